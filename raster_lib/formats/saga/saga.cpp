#include "raster_lib/formats/saga/saga.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/formats/common/binary_samples.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::saga {
namespace {

using kxbase::Err;
using kxbase::IoError;

constexpr header::NumberRules kSagaNumbers{.trim = true, .float_expected = "float"};

std::string header_path(const std::string& path) {
  return path.ends_with(".sdat") ? io_utils::with_extension(path, "sgrd") : path;
}

bool is_true(std::string_view v) { return kxbase::ascii_iequals(io_utils::trim(v), "true"); }

std::optional<DataType> type_of(const std::string& name) {
  if (name == "BYTE" || name == "BYTE_UNSIGNED") return DataType::U8;
  if (name == "WORD" || name == "SHORT_UNSIGNED" || name == "SHORTINT_UNSIGNED") return DataType::U16;
  if (name == "SHORT" || name == "SHORTINT") return DataType::I16;
  if (name == "DWORD" || name == "INTEGER_UNSIGNED") return DataType::U32;
  if (name == "INT" || name == "INTEGER") return DataType::I32;
  if (name == "FLOAT") return DataType::F32;
  if (name == "DOUBLE") return DataType::F64;
  return std::nullopt;
}

std::string_view name_of(DataType t) {
  switch (t) {
    case DataType::U8: return "BYTE";
    case DataType::U16: return "WORD";
    case DataType::I16: return "SHORT";
    case DataType::U32: return "DWORD";
    case DataType::I32: return "INT";
    case DataType::F32: return "FLOAT";
    case DataType::F64: return "DOUBLE";
    default: return {};
  }
}

RasterResult<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(RasterError(IoError::last_os_error()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(RasterError(IoError::last_os_error()));
  return bytes;
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  const std::string hdr = header_path(path);
  auto text = read_all(hdr);
  if (!text.ok()) return Err(std::move(text).error());
  if (!kxbase::is_valid_utf8(*text))
    return Err(RasterError(IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  std::string name;
  DataType type = DataType::F32;
  bool big = false, top_to_bottom = false;
  std::optional<double> xmin, ymin, cellsize;
  std::optional<uint64_t> cols, rows;
  double nodata = -99999;
  uint64_t offset = 0;
  std::istringstream lines(*text);
  std::string raw;
  while (std::getline(lines, raw)) {
    auto kv = io_utils::parse_key_value(io_utils::trim(raw));
    if (!kv) continue;
    const std::string& key = kv->first;
    const std::string& value = kv->second;
    auto real = [&](std::optional<double>& slot) -> RasterResult<void> {
      auto v = header::parse_f64(key, value, kSagaNumbers);
      if (!v.ok()) return Err(std::move(v).error());
      slot = *v;
      return {};
    };
    auto count = [&](std::optional<uint64_t>& slot) -> RasterResult<void> {
      auto v = header::parse_usize(key, value);
      if (!v.ok()) return Err(std::move(v).error());
      slot = *v;
      return {};
    };
    RasterResult<void> r;
    if (key == "name") name = value;
    else if (key == "dataformat") {
      std::optional<DataType> t = type_of(kxbase::ascii_upper(io_utils::trim(value)));
      if (!t) return Err(RasterError::parse_error("DATAFORMAT", value, "BYTE|SHORT|DWORD|INT|FLOAT|DOUBLE"));
      type = *t;
    } else if (key == "byteorder_big") big = is_true(value);
    else if (key == "toptobottom") top_to_bottom = is_true(value);
    else if (key == "position_xmin") r = real(xmin);
    else if (key == "position_ymin") r = real(ymin);
    else if (key == "cellsize") r = real(cellsize);
    else if (key == "cellcount_x") r = count(cols);
    else if (key == "cellcount_y") r = count(rows);
    else if (key == "nodata_value") {
      std::optional<double> v;
      r = real(v);
      if (v) nodata = *v;
    } else if (key == "datafile_offset") {
      auto v = header::parse_usize(key, value);
      offset = v.ok() ? *v : 0;
    }
    if (!r.ok()) return Err(std::move(r).error());
  }
  if (!cols) return Err(RasterError::missing_field("CELLCOUNT_X"));
  if (!rows) return Err(RasterError::missing_field("CELLCOUNT_Y"));
  if (!cellsize) return Err(RasterError::missing_field("CELLSIZE"));
  if (!xmin) return Err(RasterError::missing_field("POSITION_XMIN"));
  if (!ymin) return Err(RasterError::missing_field("POSITION_YMIN"));
  if (*cols == 0 || *rows == 0) return Err(RasterError::invalid_dimensions(*cols, *rows));

  auto data = read_all(io_utils::with_extension(hdr, "sdat"));
  if (!data.ok()) return Err(std::move(data).error());
  const size_t w = type.size_bytes();
  // The sample count is checked against the file before anything is allocated.
  const bool overflow = *rows > UINT64_MAX / w / *cols;
  const uint64_t need = overflow ? UINT64_MAX : *cols * *rows * w;
  if (overflow || offset > data->size() || data->size() - offset < need)
    return Err(RasterError(IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
  const size_t c = size_t(*cols), n = size_t(*cols * *rows);
  std::vector<double> values(n);
  const auto* p = reinterpret_cast<const unsigned char*>(data->data()) + offset;
  for (size_t i = 0; i < n; ++i) values[i] = binary_samples::decode(p + i * w, type, big);
  if (!top_to_bottom)
    for (size_t r = 0; r < size_t(*rows) / 2; ++r)
      std::swap_ranges(values.begin() + long(r * c), values.begin() + long((r + 1) * c),
                       values.begin() + long((size_t(*rows) - 1 - r) * c));

  RasterConfig config{.cols = c, .rows = size_t(*rows), .bands = 1, .x_min = *xmin - 0.5 * *cellsize,
                      .y_min = *ymin - 0.5 * *cellsize, .cell_size = *cellsize, .cell_size_y = std::nullopt,
                      .nodata = nodata, .data_type = type, .crs = {}, .metadata = {}};
  config.metadata.emplace_back("name", name);
  config.metadata.emplace_back("saga_byteorder_big", big ? "true" : "false");
  if (std::optional<std::string> prj = header::read_prj_sidecar(hdr)) {
    config.crs.wkt = *prj;
    config.metadata.emplace_back("saga_prj_text", std::move(*prj));
  }
  return Raster::from_data(std::move(config), std::move(values));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1) return Err(RasterError::unsupported_data_type("SAGA writer currently supports single-band rasters only"));
  const DataType type = raster.data_type;
  if (name_of(type).empty())
    return Err(RasterError::unsupported_data_type(std::string("SAGA writer does not support ") +
                                                  (type == DataType::I8 ? "I8" : type == DataType::U64 ? "U64" : "I64")));
  const std::string hdr = header_path(path);
  std::string name = "unnamed";
  for (const auto& [k, v] : raster.metadata)
    if (k == "name") {
      name = v;
      break;
    }
  bool big = false;
  for (const auto& [k, v] : raster.metadata)
    if (kxbase::ascii_iequals(k, "byteorder_big") || kxbase::ascii_iequals(k, "saga_byteorder_big")) {
      const std::string t = kxbase::ascii_lower(io_utils::trim(v));
      big = t == "1" || t == "y" || t == "yes" || t == "true" || t == "big" || t == "msb" || t == "msbfirst";
      break;
    }
  const size_t n = raster.band_len();
  const RasterStatistics s = raster.statistics_for_index_range_with_mode(0, n, kStatsFast);
  const double zmin = s.valid_count ? s.min : 0, zmax = s.valid_count ? s.max : 0;
  std::string stem = io_utils::utf8_lossy(std::filesystem::path(hdr).stem().native());

  std::string text;
  auto line = [&](std::string_view key, int tabs, std::string_view value) {
    text.append(key).append(size_t(tabs), '\t').append("=");
    if (!value.empty()) text.append(" ").append(value);
    text.push_back('\n');
  };
  auto f = [](double v, unsigned d) { return io_utils::format_float(v, d); };
  line("NAME", 3, name);
  line("DESCRIPTION", 2, "");
  line("UNIT", 3, "");
  line("DATAFORMAT", 2, name_of(type));
  line("DATAFILE_OFFSET", 2, "0");
  line("BYTEORDER_BIG", 2, big ? "TRUE" : "FALSE");
  line("POSITION_XMIN", 2, f(raster.x_min + 0.5 * raster.cell_size_x, 10));
  line("POSITION_YMIN", 2, f(raster.y_min + 0.5 * raster.cell_size_y, 10));
  line("CELLCOUNT_X", 2, std::to_string(raster.cols));
  line("CELLCOUNT_Y", 2, std::to_string(raster.rows));
  line("CELLSIZE", 2, f(raster.cell_size_x, 10));
  line("Z_FACTOR", 2, "1.000000");
  line("Z_MIN", 3, f(zmin, 6));
  line("Z_MAX", 3, f(zmax, 6));
  line("NODATA_VALUE", 2, f(raster.nodata, 6));
  line("TOPTOBOTTOM", 2, "FALSE");
  line("DATAFILE_NAME", 2, stem + ".sdat");

  std::string data;
  data.reserve(n * type.size_bytes());
  for (size_t r = raster.rows; r-- > 0;)
    for (size_t c = 0; c < raster.cols; ++c) binary_samples::append(data, raster.data.get_f64(r * raster.cols + c), type, big);
  if (auto w = kxbase::write_file_atomic(hdr, text); !w.ok()) return Err(RasterError(std::move(w).error()));
  if (auto w = kxbase::write_file_atomic(io_utils::with_extension(hdr, "sdat"), data); !w.ok())
    return Err(RasterError(std::move(w).error()));
  return header::write_prj_sidecar(hdr, header::prj_text_for_write(raster, {"saga_prj_text", "saga_prj_wkt"}));
}

}  // namespace kxraster::formats::saga
