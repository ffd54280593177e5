// The raster library's registry cannot call this library (it sits below
// it); installing hands it the GeoTIFF reader and writer adapters together.
// Idempotent and cheap: the core calls it before every use of the registry.
#pragma once

namespace kxgeotiff {

void install_raster_codec();

}  // namespace kxgeotiff
