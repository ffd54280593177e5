#include "raster_lib/formats/esri_ascii/esri_ascii.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::esri_ascii {
namespace {

using kxbase::Err;
using kxbase::IoError;

constexpr size_t kReadBuffer = 131072;
constexpr size_t kWriteBuffer = 262144;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A line whose first word is a number (".5", "nan" and "-inf" included) is
// the first line of samples; header lines start with a key.
bool starts_data(std::string_view line) {
  const char c = line.front();
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return true;
  const size_t end = line.find_first_of(" \t\r,");
  return header::to_f64(line.substr(0, end)).has_value();
}

// What the value texts say about the grid's type: a token with ',', '.',
// 'E' or 'e' makes it floating; an integer beyond 32 bits makes it wide,
// one beyond 64 bits huge.
struct TextKinds {
  bool floaty = false;
  bool wide = false;
  bool huge = false;
  // Integers past 2^53, which their doubles do not hold: (index, value).
  std::vector<std::pair<size_t, int64_t>> exact;
};

// The integer of an integer text, none past 64 bits.
std::optional<int64_t> whole_number(std::string_view t) {
  const char* begin = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

bool is_integer_text(std::string_view t) {
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

RasterResult<void> parse_data_line(std::string_view line, std::vector<double>& values, TextKinds& kinds) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    if (j == i) break;
    const std::string_view token = line.substr(i, j - i);
    std::optional<double> v = header::to_f64(token);
    if (!v) return Err(RasterError::corrupt_data("invalid data token: '" + std::string(token) + "'"));
    if (token.find_first_of(",.Ee") != std::string_view::npos) kinds.floaty = true;
    else if (is_integer_text(token) && (*v < -2147483648.0 || *v > 2147483647.0)) {
      kinds.wide = true;
      const std::optional<int64_t> whole = whole_number(token);
      if (!whole) kinds.huge = true;
      else if (*whole > (int64_t{1} << 53) || *whole < -(int64_t{1} << 53)) kinds.exact.emplace_back(values.size(), *whole);
    }
    values.push_back(*v);
    i = j;
  }
  return {};
}

// A float sample or nodata value: the shortest text of the value (of the
// float for F32 grids), ".0" after integral values so that the grid reads
// back as floating; "nan", "inf" and "-inf" as the readers spell them.
std::string float_text(double v, bool single) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string t = single ? kxbase::format_shortest(static_cast<float>(v)) : kxbase::format_shortest(v);
  if (t.find_first_of(".eE") == std::string::npos) t += ".0";
  return t;
}

// An integer grid's nodata as an integer of the type's range.
std::string integer_text(DataType type, double v) {
  if (type == DataType::U64) {
    if (!(v > 0)) return "0";
    if (v >= 18446744073709551615.0) return std::to_string(std::numeric_limits<uint64_t>::max());
    return std::to_string(static_cast<uint64_t>(v));
  }
  if (std::isnan(v)) return "0";
  if (v <= -9223372036854775808.0) return std::to_string(std::numeric_limits<int64_t>::min());
  if (v >= 9223372036854775807.0) return std::to_string(std::numeric_limits<int64_t>::max());
  return std::to_string(static_cast<int64_t>(v));
}

struct Axis {
  std::optional<double> value;
  bool centre = false;
};

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Err(RasterError(IoError::last_os_error()));
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBuffer);
  struct stat st{};
  const uint64_t file_size = ::fstat(fileno(file.get()), &st) == 0 ? uint64_t(st.st_size) : 0;
  struct LineBuffer {
    char* data = nullptr;
    size_t cap = 0;
    ~LineBuffer() { std::free(data); }
  } buf;
  auto next_line = [&]() -> RasterResult<std::optional<std::string_view>> {
    const ssize_t n = ::getline(&buf.data, &buf.cap, file.get());
    if (n < 0) {
      if (std::ferror(file.get())) return Err(RasterError(IoError::last_os_error()));
      return std::optional<std::string_view>();
    }
    return std::optional<std::string_view>(io_utils::trim(std::string_view(buf.data, size_t(n))));
  };

  std::optional<uint64_t> cols, rows;
  std::optional<double> cellsize, dx, dy;  // dx/dy: rectangular cells
  // NaN: the header declares no nodata value (none is made up).
  double nodata = std::numeric_limits<double>::quiet_NaN();
  std::optional<std::string> nodata_text;
  TextKinds kinds;
  Axis x, y;
  std::vector<double> values;
  for (;;) {
    auto line = next_line();
    if (!line.ok()) return Err(std::move(line).error());
    if (!*line) break;
    const std::string_view t = **line;
    if (t.empty()) continue;
    if (starts_data(t)) {
      if (auto r = parse_data_line(t, values, kinds); !r.ok()) return Err(std::move(r).error());
      break;
    }
    auto kv = io_utils::parse_key_value(t);
    if (!kv) continue;
    const std::string& key = kv->first;
    const std::string& value = kv->second;
    if (key == "ncols" || key == "nrows") {
      auto v = header::parse_usize(key, value);
      if (!v.ok()) return Err(std::move(v).error());
      (key == "ncols" ? cols : rows) = *v;
      continue;
    }
    const bool known = key == "xllcorner" || key == "xllcenter" || key == "yllcorner" || key == "yllcenter" ||
                       key == "cellsize" || key == "nodata_value" || key == "nodata" || key == "dx" || key == "dy";
    if (!known) continue;
    auto v = header::parse_f64(key, value);
    if (!v.ok()) return Err(std::move(v).error());
    if (key == "cellsize") cellsize = *v;
    else if (key == "dx") dx = *v;
    else if (key == "dy") dy = *v;
    else if (key == "nodata_value" || key == "nodata") nodata = *v, nodata_text = value;
    else {
      Axis& axis = key[0] == 'x' ? x : y;
      axis.value = *v;
      axis.centre = key.ends_with("center");
    }
  }
  if (!cols) return Err(RasterError::missing_field("ncols"));
  if (!rows) return Err(RasterError::missing_field("nrows"));
  // DX and DY in place of CELLSIZE state cells that are not square.
  const bool rectangular = !cellsize && dx && dy;
  if (rectangular) cellsize = *dx;
  if (!cellsize) return Err(RasterError::missing_field("cellsize"));
  const double cell_y = rectangular ? *dy : *cellsize;
  if (!x.value) return Err(RasterError::missing_field("xllcorner/xllcenter"));
  if (!y.value) return Err(RasterError::missing_field("yllcorner/yllcenter"));
  const double west = x.centre ? *x.value - *cellsize / 2 : *x.value;
  const double south = y.centre ? *y.value - cell_y / 2 : *y.value;
  if (*cols == 0 || *rows == 0 || *rows > UINT64_MAX / *cols) return Err(RasterError::invalid_dimensions(*cols, *rows));
  const uint64_t n = *cols * *rows;
  // Every value takes at least two bytes, so the file bounds what to reserve.
  values.reserve(size_t(std::min<uint64_t>(n, file_size / 2 + 1)));
  while (values.size() < n) {
    auto line = next_line();
    if (!line.ok()) return Err(std::move(line).error());
    if (!*line) break;
    if ((*line)->empty()) continue;
    if (auto r = parse_data_line(**line, values, kinds); !r.ok()) return Err(std::move(r).error());
  }
  if (values.size() < n)
    return Err(RasterError::corrupt_data("expected " + std::to_string(n) + " values, got " + std::to_string(values.size())));
  values.resize(size_t(n));
  // The type the core's Esri ASCII reader gives the same text: Int32 unless
  // the values or the nodata need Float32; Int64 for integers beyond 32
  // bits, Float64 for what no other type holds.
  DataType type = kinds.floaty ? DataType::F32 : DataType::I32;
  if (nodata_text) {
    const std::string_view t = *nodata_text;
    const bool plain = t.find(',') == std::string_view::npos && t.find('.') == std::string_view::npos;
    if (plain && nodata >= -2147483648.0 && nodata <= 2147483647.0) {
      // the type follows the data text
    } else if (is_integer_text(t)) {
      type = kinds.floaty || !whole_number(t) ? DataType::F64 : DataType::I64;
    } else if (!std::isfinite(nodata)) {
      type = DataType::F32;
    } else if (std::fabs(nodata) > double{FLT_MAX} || (nodata != 0 && std::fabs(nodata) < double{FLT_MIN})) {
      type = DataType::F64;
    } else {
      type = DataType::F32;
      nodata = static_cast<double>(static_cast<float>(nodata));
    }
  }
  if (type == DataType::I32 && kinds.wide) type = DataType::I64;
  if (type == DataType::I64 && kinds.huge) type = DataType::F64;
  RasterConfig config{.cols = size_t(*cols), .rows = size_t(*rows), .bands = 1, .x_min = west, .y_min = south,
                      .cell_size = *cellsize, .cell_size_y = cell_y, .nodata = nodata,
                      .data_type = type, .crs = {}, .metadata = {}};
  if (std::optional<std::string> prj = header::read_prj_sidecar(path)) {
    if (header::wkt_like(*prj)) config.crs.wkt = *prj;
    config.metadata.emplace_back("esri_ascii_prj_text", std::move(*prj));
  }
  if (type != DataType::I64) return Raster::from_data(std::move(config), std::move(values));
  std::vector<int64_t> whole(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    whole[i] = std::isnan(v) ? 0
               : v <= -9223372036854775808.0 ? std::numeric_limits<int64_t>::min()
               : v >= 9223372036854775808.0  ? std::numeric_limits<int64_t>::max()
                                             : static_cast<int64_t>(v);
  }
  for (const auto& [i, v] : kinds.exact)
    if (i < whole.size()) whole[i] = v;
  std::vector<double>().swap(values);
  return Raster::from_data_native(std::move(config), RasterData(std::move(whole)));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("Esri ASCII Grid writer currently supports single-band rasters only"));
  auto writer = kxbase::AtomicFileWriter::create(path);
  if (!writer.ok()) return Err(RasterError(std::move(writer).error()));
  std::string out;
  out.reserve(kWriteBuffer + 4096);
  auto line = [&](std::string key, const std::string& value) {
    key.resize(14, ' ');
    out.append(key).append(value).push_back('\n');
  };
  line("ncols", std::to_string(raster.cols));
  line("nrows", std::to_string(raster.rows));
  // Every number as the shortest text that reads back to the same value:
  // fixed decimals moved corners and turned 1e-7 into 0 and 0.1f into
  // 0.100000, so that cells no longer matched the nodata value.
  line("xllcorner", kxbase::format_shortest(raster.x_min));
  line("yllcorner", kxbase::format_shortest(raster.y_min));
  if (raster.cell_size_y == raster.cell_size_x) {
    line("cellsize", kxbase::format_shortest(raster.cell_size_x));
  } else {
    line("dx", kxbase::format_shortest(raster.cell_size_x));
    line("dy", kxbase::format_shortest(raster.cell_size_y));
  }
  const DataType type = raster.data_type;
  // NaN stands for "no nodata declared": no NODATA_value line.
  if (!std::isnan(raster.nodata))
    line("NODATA_value", type.is_float() ? float_text(raster.nodata, type == DataType::F32) : integer_text(type, raster.nodata));
  RasterResult<void> written = raster.data.visit([&](const auto& vec) -> RasterResult<void> {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    char buf[64];
    for (size_t row = 0; row < raster.rows; ++row) {
      const T* samples = vec.data() + row * raster.cols;
      for (size_t col = 0; col < raster.cols; ++col) {
        if (col) out.push_back(' ');
        if constexpr (std::is_integral_v<T>) out.append(buf, std::to_chars(buf, buf + sizeof buf, samples[col]).ptr);
        else out.append(float_text(static_cast<double>(samples[col]), std::is_same_v<T, float>));
      }
      out.push_back('\n');
      if (out.size() >= kWriteBuffer) {
        if (auto w = writer->append(out); !w.ok()) return Err(RasterError(std::move(w).error()));
        out.clear();
      }
    }
    return {};
  });
  if (!written.ok()) return written;
  if (auto w = writer->append(out); !w.ok()) return Err(RasterError(std::move(w).error()));
  if (auto c = writer->commit(); !c.ok()) return Err(RasterError(std::move(c).error()));
  return header::write_prj_sidecar(path, header::prj_text_for_write(raster, {"esri_ascii_prj_text"}));
}

}  // namespace kxraster::formats::esri_ascii
