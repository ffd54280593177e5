// The codestream's main header: the marker scan, the parse with its
// defaults (GeoJp2 building, declared in geo_jp2.h) and the size limits
// checked before any decoder allocates.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

// Every marker from SOC up to the first SOD (main header and the first
// tile-part header). A length field below 2 or past the end fails with
// "Marker 0x{:04X} has invalid length {}" at the length field's offset; a
// header cut before a length field just ends the scan.
Jp2Result<std::vector<MarkerSegment>> scan_main_header(std::span<const uint8_t> codestream);

// Limits on what a codestream may ask a decoder to allocate.
namespace image_limits {
// Isot is 16 bits: no codestream addresses more tiles.
inline constexpr uint64_t kMaxTiles = 65535;
// Samples of the decoded image (all components); 64 GiB as 32-bit samples.
inline constexpr uint64_t kMaxSamples = uint64_t{1} << 34;
// Samples one codestream byte may describe. The densest real streams (a
// constant image in one 32768 x 32768 precinct) stay below 2^24.
inline constexpr uint64_t kMaxSamplesPerByte = uint64_t{1} << 24;
}  // namespace image_limits

// Checks the SIZ geometry and the image size of a parsed header: non-empty
// tiles and image area, a tile grid as T.800 A.5.1 requires, subsampling
// factors of at least 1, at most kMaxTiles tiles, and width x height x
// components within kMaxSamples and what `codestream_length` bytes can code.
Jp2Result<void> check_image_limits(const GeoJp2& image, uint64_t codestream_length);

// Tiles across and down the SIZ tile grid (0 when the grid is invalid).
uint64_t tiles_across(const Siz& siz);
uint64_t tiles_down(const Siz& siz);

}  // namespace kxraster::formats::jpeg2000_core
