#include <charconv>
#include <cmath>
#include <cstring>

#include "core/drivers/aaigrid/aaigrid.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/common/text_chunks.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::aaigrid {

namespace {

using kxraster::DataType;

// A float text with ".0" after integral values, written at `out`.
char* write_float(char* out, double v, bool single) {
  char* end = common::write_shortest(out, v, single);
  if (std::isfinite(v) && std::find_if(out, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  return end;
}

// An integer nodata value in the raster's type range, as an integer.
std::string integer_text(DataType type, double v) {
  if (std::isnan(v)) return "0";
  if (type == DataType::U64) {
    if (v <= 0) return "0";
    if (v >= 18446744073709551615.0) return std::to_string(UINT64_MAX);
    return std::to_string(static_cast<uint64_t>(v));
  }
  if (v <= -9223372036854775808.0) return std::to_string(INT64_MIN);
  if (v >= 9223372036854775807.0) return std::to_string(INT64_MAX);
  return std::to_string(static_cast<int64_t>(v));
}

void pad(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  out.append(key.size() < 13 ? 13 - key.size() : 1, ' ');
  out += value;
  out += '\n';
}

}  // namespace

std::string float_text(DataType type, double v) {
  char buf[400];
  return std::string(buf, write_float(buf, v, type == DataType::F32));
}

Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path) {
  if (raster.bands != 1)
    return kxbase::Err(Error::unsupported("Esri ASCII grids hold one band, not " + std::to_string(raster.bands)));
  if (raster.cols == 0 || raster.rows == 0)
    return kxbase::Err(Error::unsupported("Esri ASCII grids need at least one column and one row"));

  std::string header;
  pad(header, "ncols", std::to_string(raster.cols));
  pad(header, "nrows", std::to_string(raster.rows));
  pad(header, "xllcorner", common::header_number(raster.x_min));
  pad(header, "yllcorner", common::header_number(raster.y_min));
  if (raster.cell_size_x == raster.cell_size_y) {
    pad(header, "cellsize", common::header_number(raster.cell_size_x));
  } else {
    pad(header, "dx", common::header_number(raster.cell_size_x));
    pad(header, "dy", common::header_number(raster.cell_size_y));
  }
  const DataType type = raster.data_type;
  if (nodata) pad(header, "NODATA_value", type.is_integer() ? integer_text(type, *nodata) : float_text(type, *nodata));

  // The body goes to the file chunk by chunk as it is formatted: a grid's
  // text is several times its samples' size.
  const size_t cols = raster.cols;
  const size_t rows_per_chunk = std::max<size_t>(1, (size_t{1} << 18) / cols);
  common::ByteStream body = [&raster, cols, rows_per_chunk,
                              header = std::move(header)](const auto& write) -> Result<void> {
    KX_RETURN_IF_ERROR(write(std::string_view(header)));
    return raster.data.visit([&](const auto& vec) -> Result<void> {
      using T = typename std::decay_t<decltype(vec)>::value_type;
      return common::format_chunks_into(
          raster.rows, rows_per_chunk,
          [&](size_t r0, size_t r1, std::string& out) {
            out.reserve((r1 - r0) * cols * 10);
            char buf[400];
            for (size_t r = r0; r < r1; ++r) {
              const T* row = vec.data() + r * cols;
              for (size_t c = 0; c < cols; ++c) {
                char* end;
                if constexpr (std::is_integral_v<T>) end = std::to_chars(buf, buf + sizeof buf, row[c]).ptr;
                else end = write_float(buf, static_cast<double>(row[c]), std::is_same_v<T, float>);
                if (c + 1 < cols) *end++ = ' ';
                out.append(buf, end);
              }
              out += '\n';
            }
          },
          write);
    });
  };

  std::vector<common::OutputFile> files;
  files.push_back({.path = path, .bytes = {}, .stream = std::move(body)});
  const std::string prj = kxraster::io_utils::with_extension(path, "prj");
  if (std::optional<std::string> wkt = common::prj_wkt(raster.crs)) files.push_back({prj, std::move(*wkt)});
  return common::write_dataset(files, {prj, kxraster::io_utils::with_extension(path, "PRJ"), common::pam_path(path)});
}

}  // namespace gorvex::drivers::aaigrid
