// The raster library's format registry: detection of a path's format from
// directory markers, signatures, the extension and header content, and
// reading and writing dispatched by format.
//
// Formats whose reader or writer is not part of this build answer with an
// error naming the format (RasterError::Other); the dispatch is otherwise
// transparent: readers' and writers' errors come back unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"
#include "raster_lib/raster_format.h"

namespace kxraster::raster_format {

// "Esri ASCII grid", "GeoTIFF", ... for messages.
std::string_view name(RasterFormat format);

// The format of a path. UnknownFormat payloads: ".map — not recognized as
// PCRaster CSF map", ".{ext} — no matching .hdr sidecar found", ".img — not
// recognized as HFA (missing EHFA_HEADER_TAG) or ENVI (no .hdr sidecar)",
// else "." and the lower-cased extension. Io only when a grd file cannot be
// opened, or an asc/txt file cannot be opened or a line of its first 32
// cannot be read (invalid UTF-8 included).
RasterResult<RasterFormat> detect(const std::string& path);

// The format's reader with the path; any value outside the enumeration
// reads as EsriAscii.
RasterResult<Raster> read(RasterFormat format, const std::string& path);

// The format's writer. GeoTiff writes with every option unset, Jpeg2000
// with its defaults; Hfa is read only and writes nothing.
RasterResult<void> write(RasterFormat format, const Raster& raster, const std::string& path);

}  // namespace kxraster::raster_format

namespace kxraster {

// Paths as text (invalid UTF-8 replaced by U+FFFD), then the registry.
RasterResult<Raster> read_with_format(const std::filesystem::path& path, RasterFormat format);
RasterResult<void> write_with_format(const Raster& raster, const std::filesystem::path& path, RasterFormat format);
RasterResult<void> write_geotiff_with_options(const Raster& raster, const std::filesystem::path& path,
                                              const GeoTiffWriteOptions& options);
// GeoTIFF options of a COG write, all three set: COG layout with tile_size
// or 512, bigtiff or false, compression or Deflate.
GeoTiffWriteOptions cog_geotiff_options(const CogWriteOptions& options);
RasterResult<void> write_cog_with_options(const Raster& raster, const std::filesystem::path& path,
                                          const CogWriteOptions& options);

}  // namespace kxraster
