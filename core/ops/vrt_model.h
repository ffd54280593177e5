// The VRT document model: a virtual grid whose bands are drawn from windows
// of other rasters, its reader (from_xml) and its writer (to_xml, write).
// All records are plain values; none holds an open file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "core/ops/toolkit.h"
#include "raster_lib/data_type.h"

namespace gorvex::ops::vrt {

struct SourceProperties {
  size_t width = 0;
  size_t height = 0;
  kxraster::DataType data_type;
  bool operator==(const SourceProperties&) const = default;
};

// Linear rescaling: value × ratio + offset.
struct Scale {
  double offset = 0;
  double ratio = 1;
  bool operator==(const Scale&) const = default;
};

struct VrtSource {
  std::string filename;
  bool relative_to_vrt = false;
  size_t source_band = 1;
  std::optional<SourceProperties> properties;  // informational only
  // x offset, y offset, x size, y size in source pixels; all NaN: not given
  // (the whole source).
  std::array<double, 4> src_rect{};
  // The window's place in the virtual grid, in virtual pixels.
  std::array<double, 4> dst_rect{};
  std::optional<double> nodata;
  // UseMaskBand: the file's own nodata samples are left out, as NODATA ones.
  bool use_mask_band = false;
  std::optional<Scale> scale;
  bool complex = false;
  Resampling resampling = Resampling::Nearest;
};

struct VrtBand {
  kxraster::DataType data_type;
  std::optional<double> nodata;
  // The band's unit conversion (<Offset>, <Scale>): physical value =
  // sample * scale + offset. Metadata only; the samples are not changed.
  std::optional<double> offset;
  std::optional<double> scale;
  std::vector<VrtSource> sources;  // later sources are drawn over earlier ones
};

struct VrtDataset {
  size_t raster_x_size = 0;
  size_t raster_y_size = 0;
  std::optional<std::array<double, 6>> geotransform;
  std::optional<crs::SpatialRef> srs;
  std::vector<VrtBand> bands;

  // Reads a VRT document (errors: InvalidData and Unsupported texts starting
  // "VRT" or "not a VRT", and those of the XML reader and the name parsers).
  static Result<VrtDataset> from_xml(std::string_view text);
  // The document text; never fails.
  std::string to_xml() const;
  // Writes to_xml() to the path (through a temporary sibling).
  Result<void> write(const std::string& path) const;
};

// "nan", integers below 1e15 without a fraction, else the shortest
// round-trip digits positionally; "inf", "-inf".
std::string fmt_number(double v);
// Trimmed; "nan" any case, "inf", "+inf", "-inf" any case, else a decimal
// number. InvalidData "VRT: invalid number '{}'".
Result<double> parse_number(std::string_view text);
// Sixteen digits after the point in exponent form: 1.0000000000000000e0.
std::string fmt_geotransform_value(double v);
// "Byte", "Int8", ..., "Float64".
const char* vrt_type_name(kxraster::DataType t);

}  // namespace gorvex::ops::vrt
