#include "raster_lib/formats/esri_float/esri_float.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::esri_float {
namespace {

using kxbase::Err;
using kxbase::IoError;

std::string header_path(const std::string& path) {
  return kxbase::ascii_lower(path).ends_with(".hdr") ? path : io_utils::with_extension(path, "hdr");
}

RasterResult<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(RasterError(IoError::last_os_error()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(RasterError(IoError::last_os_error()));
  return bytes;
}

struct Corner {
  std::optional<double> value;
  bool centre = false;
};

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  const std::string hdr = header_path(path);
  auto text = read_all(hdr);
  if (!text.ok()) return Err(std::move(text).error());
  if (!kxbase::is_valid_utf8(*text))
    return Err(RasterError(IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  std::optional<uint64_t> cols, rows;
  std::optional<double> cellsize, xdim, ydim, ulx, uly;
  Corner x, y;
  double nodata = -9999;
  bool big_endian = false;
  std::istringstream lines(*text);
  std::string raw;
  while (std::getline(lines, raw)) {
    const std::string_view t = io_utils::trim(raw);
    if (t.empty()) continue;
    auto kv = io_utils::parse_key_value(t);
    if (!kv) continue;
    const std::string& key = kv->first;
    const std::string& value = kv->second;
    if (key == "ncols" || key == "nrows") {
      auto v = header::parse_usize(key, value);
      if (!v.ok()) return Err(std::move(v).error());
      (key == "ncols" ? cols : rows) = *v;
    } else if (key == "byteorder") {
      const std::string upper = kxbase::ascii_upper(io_utils::trim(value));
      // M, MSBFIRST and MOTOROLA are big-endian; I, LSBFIRST, INTEL little.
      big_endian = upper.starts_with('M');
    } else {
      std::optional<double>* slot = key == "cellsize" ? &cellsize : key == "xdim" ? &xdim : key == "ydim" ? &ydim
                                    : key == "ulxmap" ? &ulx : key == "ulymap" ? &uly : nullptr;
      Corner* corner = key == "xllcorner" || key == "xllcenter" ? &x : key == "yllcorner" || key == "yllcenter" ? &y : nullptr;
      const bool is_nodata = key == "nodata_value" || key == "nodata";
      if (!slot && !corner && !is_nodata) continue;
      auto v = header::parse_f64(key, value);
      if (!v.ok()) return Err(std::move(v).error());
      if (slot) *slot = *v;
      if (corner) *corner = Corner{*v, key.ends_with("center")};
      if (is_nodata) nodata = *v;
    }
  }
  if (!cols) return Err(RasterError::missing_field("NCOLS"));
  if (!rows) return Err(RasterError::missing_field("NROWS"));
  // CELLSIZE, else XDIM and YDIM, which may differ (rectangular cells).
  double cell = 0, cell_y = 0;
  if (cellsize) {
    cell = cell_y = *cellsize;
  } else {
    if (!xdim || !ydim) return Err(RasterError::missing_field("CELLSIZE or XDIM/YDIM"));
    cell = *xdim;
    cell_y = *ydim;
  }
  double x_min = 0, y_min = 0;
  if (x.value && y.value) {
    x_min = *x.value - (x.centre ? cell / 2 : 0);
    y_min = *y.value - (y.centre ? cell_y / 2 : 0);
  } else if (ulx && uly) {
    x_min = *ulx - cell / 2;
    y_min = *uly + cell_y / 2 - double(*rows) * cell_y;
  } else {
    return Err(RasterError::missing_field("XLLCORNER/XLLCENTER + YLLCORNER/YLLCENTER or ULXMAP/ULYMAP"));
  }
  if (*cols == 0 || *rows == 0) return Err(RasterError::invalid_dimensions(*cols, *rows));
  auto data = read_all(io_utils::with_extension(hdr, "flt"));
  if (!data.ok()) return Err(std::move(data).error());
  // The byte count is checked against the file before the samples are allocated.
  const bool overflow = *rows > UINT64_MAX / 4 / *cols;
  const uint64_t need = overflow ? UINT64_MAX : *cols * *rows * 4;
  if (overflow || data->size() < need)
    return Err(RasterError::corrupt_data("Esri Float Grid: expected " + std::to_string(need) + " bytes, got " +
                                         std::to_string(data->size())));
  const size_t n = size_t(need / 4);
  std::vector<double> values(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char b[4];
    std::memcpy(b, data->data() + 4 * i, 4);
    if (big_endian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    float f;
    std::memcpy(&f, b, 4);
    values[i] = f;
  }
  RasterConfig config{.cols = size_t(*cols), .rows = size_t(*rows), .bands = 1, .x_min = x_min, .y_min = y_min,
                      .cell_size = cell, .cell_size_y = cell_y, .nodata = nodata, .data_type = DataType::F32,
                      .crs = {}, .metadata = {}};
  if (std::optional<std::string> prj = header::read_prj_sidecar(hdr); prj && header::wkt_like(*prj, header::WktKeywords::Short))
    config.crs.wkt = *prj;
  return Raster::from_data(std::move(config), std::move(values));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("Esri Float Grid writer supports single-band rasters only"));
  const std::string hdr = header_path(path);
  std::string text;
  auto line = [&](std::string key, const std::string& value) {
    key.resize(14, ' ');
    text.append(key).append(value).push_back('\n');
  };
  line("ncols", std::to_string(raster.cols));
  line("nrows", std::to_string(raster.rows));
  // Corners and cell sizes as the shortest text that reads back to the same
  // value: ten decimals moved a corner such as 1/3 and dropped small cells.
  line("xllcorner", kxbase::format_shortest(raster.x_min));
  line("yllcorner", kxbase::format_shortest(raster.y_min));
  if (raster.cell_size_y == raster.cell_size_x) {
    line("cellsize", kxbase::format_shortest(raster.cell_size_x));
  } else {
    line("xdim", kxbase::format_shortest(raster.cell_size_x));
    line("ydim", kxbase::format_shortest(raster.cell_size_y));
  }
  // The shortest text that reads back as the same value: a fixed count of
  // decimals would turn 1e-10 into 0 and -3.4028234663852886e38 or
  // 123.456789012 into a nearby other number, and cells holding the nodata
  // would no longer match it.
  line("NODATA_value", kxbase::format_shortest(raster.nodata));
  line("BYTEORDER", "LSBFIRST");
  const size_t n = raster.band_len();
  std::string data(n * 4, '\0');
  for (size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(raster.data.get_f64(i));
    std::memcpy(data.data() + 4 * i, &f, 4);  // the hosts are little-endian
  }
  if (auto w = kxbase::write_file_atomic(hdr, text); !w.ok()) return Err(RasterError(std::move(w).error()));
  if (auto w = kxbase::write_file_atomic(io_utils::with_extension(hdr, "flt"), data); !w.ok())
    return Err(RasterError(std::move(w).error()));
  return header::write_prj_sidecar(hdr, header::prj_text_for_write(raster, {}));
}

}  // namespace kxraster::formats::esri_float
