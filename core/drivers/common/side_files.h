// What the core's raster drivers share besides CRS text and PAM: rasters from
// GDAL-style geotransforms, side-file lookup, .prj side files, number text of
// headers, and whole-file writes that never leave a partial file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::common {

// Origin x, pixel width, row rotation, origin y, column rotation, pixel height.
using GeoTransform = std::array<double, 6>;

// A raster from samples (band-sequential, row 0 north) and a geotransform.
// Rotation terms other than 0 keep the whole affine as given (a term that is
// not finite is InvalidData). A positive pixel height without rotation keeps
// origin y as the south edge. Nodata defaults to -9999.
Result<kxraster::Raster> make_raster(size_t cols, size_t rows, size_t bands, kxraster::RasterData samples,
                                     const GeoTransform& gt, std::optional<double> nodata,
                                     kxraster::CrsInfo crs);

// The side file of `path` with extension `ext`: the lower-case candidate when
// it exists, else the upper-case one when it exists, else the lower-case one.
std::string sibling(std::string_view path, std::string_view ext);

// The CRS of the .prj side file; none when missing, unreadable or unparsable.
std::optional<kxraster::CrsInfo> read_prj(std::string_view path);
// Writes the .prj side file (lower-case extension) with prj_wkt of the CRS,
// no final newline; nothing when the CRS gives no WKT.
Result<void> write_prj(std::string_view path, const kxraster::CrsInfo& crs);

// Header text of a value: "nan", "inf", "-inf", else the fewest digits that
// read back as the value (as a 32-bit float for Float32 data), positional,
// integral values without fraction.
std::string format_value(kxraster::DataType type, double v);
// The nodata text of tags and PAM files: format_value for 64-bit floats.
std::string format_nodata(double v);

// A decimal float, or the words nan, inf, infinity with optional sign in any
// case, surrounding white space allowed; none for anything else.
std::optional<double> parse_f64(std::string_view text);

// Writes the bytes to a temporary sibling and renames it over `path`, so a
// failure never leaves a partial file or destroys the old one.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes);
// Headers and side files are small; a file past this is no header.
inline constexpr uint64_t kMaxTextFile = 64ull << 20;
// The whole file, or an I/O error (also for anything but a regular file:
// a FIFO, a device, a folder); InvalidData past kMaxTextFile.
Result<std::string> read_text_file(const std::string& path);

}  // namespace gorvex::drivers::common
