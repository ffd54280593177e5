#include "raster_lib/formats/envi/envi.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/formats/common/binary_samples.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::envi {
namespace {

using kxbase::Err;
using kxbase::IoError;

enum class Interleave { Bsq, Bil, Bip };

std::string header_path(const std::string& path) {
  return io_utils::extension_lower(path) == "hdr" ? path : io_utils::with_extension(path, "hdr");
}

bool exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

RasterResult<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(RasterError(IoError::last_os_error()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(RasterError(IoError::last_os_error()));
  return bytes;
}

std::optional<DataType> type_of_code(std::string_view code) {
  if (code == "1") return DataType::U8;
  if (code == "2") return DataType::I16;
  if (code == "3") return DataType::I32;
  if (code == "4") return DataType::F32;
  if (code == "5") return DataType::F64;
  if (code == "12") return DataType::U16;
  if (code == "13") return DataType::U32;
  if (code == "14") return DataType::I64;
  if (code == "15") return DataType::U64;
  return std::nullopt;
}

// int8 goes out as int16 (code 2): code 1 is unsigned, and -1 would come back as 255.
DataType stored_type(DataType t) { return t == DataType::I8 ? DataType(DataType::I16) : t; }

int code_of(DataType t) {
  switch (t) {
    case DataType::U8: return 1;
    case DataType::I16: return 2;
    case DataType::I32: return 3;
    case DataType::F32: return 4;
    case DataType::F64: return 5;
    case DataType::U16: return 12;
    case DataType::U32: return 13;
    case DataType::I64: return 14;
    default: return 15;  // U64
  }
}

// The file index of band-sequential sample (b, r, c).
size_t file_index(Interleave il, size_t b, size_t r, size_t c, size_t bands, size_t rows, size_t cols) {
  switch (il) {
    case Interleave::Bil: return r * bands * cols + b * cols + c;
    case Interleave::Bip: return (r * cols + c) * bands + b;
    default: return b * rows * cols + r * cols + c;
  }
}

// A data file name from a header must stay inside the header's folder.
bool plain_member_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Samples of a 64-bit integer type, read as they are: through a double
// they would lose every value beyond 2^53.
template <class T>
std::vector<T> decode_exact(const unsigned char* p, Interleave il, size_t bands, size_t rows, size_t cols, bool big) {
  std::vector<T> out(bands * rows * cols);
  for (size_t b = 0; b < bands; ++b)
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < cols; ++c) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, p + file_index(il, b, r, c, bands, rows, cols) * sizeof(T), sizeof(T));
        if (big) std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&out[b * rows * cols + r * cols + c], bytes, sizeof(T));
      }
  return out;
}

template <class T>
void append_exact(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// The EPSG code a "map info" names: UTM zones on WGS 84, NAD83 and NAD27, and
// WGS 84 geographic, the forms written below.
std::optional<uint32_t> code_of_map_info(std::string_view projection, std::string_view zone, std::string_view hemisphere,
                                         std::string_view datum) {
  if (kxbase::ascii_iequals(projection, "Geographic Lat/Lon"))
    return kxbase::ascii_iequals(datum, "WGS-84") ? std::optional<uint32_t>(4326) : std::nullopt;
  if (!kxbase::ascii_iequals(projection, "UTM")) return std::nullopt;
  const std::optional<double> z = header::to_f64(zone);
  if (!z || *z < 1 || *z > 60 || *z != std::floor(*z)) return std::nullopt;
  const uint32_t n = static_cast<uint32_t>(*z);
  const bool south = kxbase::ascii_iequals(hemisphere, "South");
  if (kxbase::ascii_iequals(datum, "WGS-84")) return (south ? 32700 : 32600) + n;
  if (south) return std::nullopt;
  if (kxbase::ascii_iequals(datum, "North America 1983") && n <= 23) return 26900 + n;
  if (kxbase::ascii_iequals(datum, "North America 1927") && n <= 22) return 26700 + n;
  return std::nullopt;
}

// The "map info" projection, zone, hemisphere and datum of an EPSG code, as
// ENVI headers name them; none for codes without such a name.
struct MapInfoName {
  std::string projection;
  std::string zone_and_datum;  // ", <zone>, <North|South>, <datum>" or ", <datum>"
};
std::optional<MapInfoName> map_info_of_code(uint32_t code) {
  auto utm = [](uint32_t zone, const char* hemisphere, const char* datum) {
    return MapInfoName{"UTM", ", " + std::to_string(zone) + ", " + hemisphere + ", " + datum};
  };
  if (code >= 32601 && code <= 32660) return utm(code - 32600, "North", "WGS-84");
  if (code >= 32701 && code <= 32760) return utm(code - 32700, "South", "WGS-84");
  if (code >= 26901 && code <= 26923) return utm(code - 26900, "North", "North America 1983");
  if (code >= 26701 && code <= 26722) return utm(code - 26700, "North", "North America 1927");
  if (code == 4326) return MapInfoName{"Geographic Lat/Lon", ", WGS-84"};
  return std::nullopt;
}

}  // namespace

std::string envi_data_path(const std::string& header) {
  std::string base = header;
  while (base.ends_with(".hdr")) base.resize(base.size() - 4);
  while (base.ends_with(".HDR")) base.resize(base.size() - 4);
  for (const char* ext : {".img", ".dat", ".bin", ".raw", ""})
    if (exists(base + ext)) return base + ext;
  return base + ".img";
}

RasterResult<Raster> read(const std::string& path) {
  const std::string hdr = header_path(path);
  auto text = read_all(hdr);
  if (!text.ok()) return Err(std::move(text).error());
  if (!kxbase::is_valid_utf8(*text))
    return Err(RasterError(IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  const size_t eol = text->find('\n');
  const std::string_view first = io_utils::trim(std::string_view(*text).substr(0, eol));
  if (!kxbase::ascii_iequals(first, "ENVI"))
    return Err(RasterError::corrupt_data("not an ENVI header: first line is '" + std::string(first) + "'"));
  std::string joined = *text;
  int depth = 0;
  for (char& c : joined) {
    if (c == '{') ++depth;
    else if (c == '}') depth = std::max(0, depth - 1);
    else if ((c == '\n' || c == '\r') && depth > 0) c = ' ';
  }
  std::optional<uint64_t> cols, rows;
  uint64_t bands = 1, offset = 0;
  DataType type = DataType::F32;
  Interleave il = Interleave::Bsq;
  bool big = false;
  // Without a "data ignore value" no sample is missing: NaN matches none.
  double nodata = std::numeric_limits<double>::quiet_NaN();
  std::optional<std::string> data_file, projection, datum, units, crs_text;
  std::optional<uint32_t> map_code;
  std::string description;
  double ul_x = 0, ul_y = 0, cell_x = 1, cell_y = 1;
  std::istringstream lines(joined);
  std::string raw;
  while (std::getline(lines, raw)) {
    const std::string_view t = io_utils::trim(raw);
    if (t.empty() || kxbase::ascii_iequals(t, "ENVI")) continue;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = kxbase::ascii_lower(io_utils::trim(t.substr(0, eq)));
    std::string_view value = io_utils::trim(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
      value = io_utils::trim(value.substr(1, value.size() - 2));
    if (key == "samples" || key == "lines" || key == "bands") {
      auto v = header::parse_usize(key, value);
      if (!v.ok()) return Err(std::move(v).error());
      if (key == "samples") cols = *v;
      else if (key == "lines") rows = *v;
      else bands = *v;
    } else if (key == "header offset") {
      auto v = header::parse_usize(key, value);
      offset = v.ok() ? *v : 0;
    } else if (key == "data type") {
      // Complex (6, 9) and other codes have no sample type here: refused,
      // not read as float32 words of another layout.
      const std::optional<DataType> known = type_of_code(io_utils::trim(value));
      if (!known)
        return Err(RasterError::not_implemented("ENVI data type " + std::string(io_utils::trim(value)) +
                                                " is not supported"));
      type = *known;
    } else if (key == "interleave") {
      const std::string v = kxbase::ascii_lower(value);
      il = v == "bil" ? Interleave::Bil : v == "bip" ? Interleave::Bip : Interleave::Bsq;
    } else if (key == "byte order") {
      big = value != "0";
    } else if (key == "data ignore value") {
      nodata = header::to_f64(value).value_or(nodata);
    } else if (key == "data file") {
      data_file = std::string(value);
    } else if (key == "description") {
      description = std::string(value);
    } else if (key == "coordinate system string") {
      crs_text = std::string(value);
    } else if (key == "map info") {
      std::vector<std::string_view> parts;
      size_t start = 0;
      for (;;) {
        const size_t comma = value.find(',', start);
        parts.push_back(io_utils::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      if (parts.size() < 7) continue;
      if (!parts[0].empty()) projection = std::string(parts[0]);
      auto num = [&](size_t i, double fallback) { return header::to_f64(parts[i]).value_or(fallback); };
      const double ref_x = num(1, 1), ref_y = num(2, 1), east = num(3, 0), north = num(4, 0);
      cell_x = std::fabs(num(5, 1));
      cell_y = std::fabs(num(6, 1));
      ul_x = east - (ref_x - 1) * cell_x;
      ul_y = north + (ref_y - 1) * cell_y;
      if (parts.size() >= 8 && !parts[7].empty()) datum = std::string(parts[7]);
      if (parts.size() >= 11 && !parts[10].empty()) units = std::string(parts[10]);
      if (parts.size() >= 10) map_code = code_of_map_info(parts[0], parts[7], parts[8], parts[9]);
      else if (parts.size() >= 8) map_code = code_of_map_info(parts[0], {}, {}, parts[7]);
    }
  }
  if (!cols) return Err(RasterError::missing_field("samples"));
  if (!rows) return Err(RasterError::missing_field("lines"));
  if (*cols == 0 || *rows == 0 || bands == 0) return Err(RasterError::invalid_dimensions(*cols, *rows));

  std::string data_path;
  if (data_file) {
    if (!plain_member_name(*data_file))
      return Err(RasterError::corrupt_data("ENVI data file '" + *data_file + "' is not a file name beside the header"));
    const size_t slash = hdr.rfind('/');
    data_path = (slash == std::string::npos ? std::string(".") : hdr.substr(0, slash)) + "/" + *data_file;
  } else if (path != hdr && exists(path)) {
    data_path = path;  // opened by its data file, whatever its extension
  } else {
    data_path = envi_data_path(hdr);
  }
  auto data = read_all(data_path);
  if (!data.ok()) return Err(std::move(data).error());
  const size_t w = type.size_bytes();
  // The sample count is checked against the file before anything is allocated.
  const bool overflow = *rows > UINT64_MAX / *cols || bands > UINT64_MAX / w / (*rows * *cols);
  const uint64_t need = overflow ? UINT64_MAX : *cols * *rows * bands * w;
  if (overflow || offset > data->size() || data->size() - offset < need)
    return Err(RasterError(IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
  const size_t c = size_t(*cols), r = size_t(*rows), nb = size_t(bands);
  const auto* p = reinterpret_cast<const unsigned char*>(data->data()) + offset;
  std::vector<double> values;
  std::optional<RasterData> exact;
  if (type == DataType::I64) exact = RasterData(decode_exact<int64_t>(p, il, nb, r, c, big));
  else if (type == DataType::U64) exact = RasterData(decode_exact<uint64_t>(p, il, nb, r, c, big));
  else values.resize(c * r * nb);
  for (size_t b = 0; !exact && b < nb; ++b)
    for (size_t row = 0; row < r; ++row)
      for (size_t col = 0; col < c; ++col)
        values[b * r * c + row * c + col] =
            binary_samples::decode(p + file_index(il, b, row, col, nb, r, c) * w, type, big);

  RasterConfig config{.cols = c, .rows = r, .bands = nb, .x_min = ul_x, .y_min = ul_y - double(r) * cell_y,
                      .cell_size = cell_x, .cell_size_y = cell_y, .nodata = nodata, .data_type = type, .crs = {},
                      .metadata = {}};
  config.metadata.emplace_back("description", description);
  config.metadata.emplace_back("envi_interleave", il == Interleave::Bil ? "bil" : il == Interleave::Bip ? "bip" : "bsq");
  if (projection) config.metadata.emplace_back("envi_map_projection", *projection);
  if (datum) config.metadata.emplace_back("envi_map_datum", *datum);
  if (units) config.metadata.emplace_back("envi_map_units", *units);
  if (crs_text) {
    config.crs.wkt = *crs_text;
    config.metadata.emplace_back("envi_coordinate_system_string", *crs_text);
  }
  if (map_code) config.crs.epsg = map_code;
  if (exact) return Raster::from_data_native(std::move(config), std::move(*exact));
  return Raster::from_data(std::move(config), std::move(values));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  const std::string hdr = header_path(path);
  const std::string data_path = envi_data_path(hdr);
  auto exact = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : raster.metadata)
      if (k == key) return v;
    return std::nullopt;
  };
  auto any_case = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : raster.metadata)
      if (kxbase::ascii_iequals(k, key)) return v;
    return std::nullopt;
  };
  const std::string description = exact("description").value_or("Created by kxgrid");
  const std::string il_name = kxbase::ascii_lower(exact("envi_interleave").value_or("bsq"));
  const Interleave il = il_name == "bil" ? Interleave::Bil : il_name == "bip" ? Interleave::Bip : Interleave::Bsq;
  std::string projection = any_case("envi_map_projection").value_or("Geographic Lat/Lon");
  std::optional<std::string> datum = any_case("envi_map_datum"), units = any_case("envi_map_units");
  // A CRS known by its code alone is named in the map info, as ENVI names it.
  std::string zone_and_datum;
  const std::optional<MapInfoName> named = raster.crs.epsg ? map_info_of_code(*raster.crs.epsg) : std::nullopt;
  if (named) {
    projection = named->projection;
    zone_and_datum = named->zone_and_datum;
    datum.reset();
  }
  const DataType type = stored_type(raster.data_type);
  auto f = [](double v) { return io_utils::format_float(v, 10); };

  std::string text = "ENVI\ndescription = {" + description + "}\n";
  text += "samples = " + std::to_string(raster.cols) + "\nlines   = " + std::to_string(raster.rows) +
          "\nbands   = " + std::to_string(raster.bands) + "\nheader offset = 0\nfile type = ENVI Standard\n";
  text += "data type = " + std::to_string(code_of(type)) + "\ninterleave = " +
          (il == Interleave::Bil ? "bil" : il == Interleave::Bip ? "bip" : "bsq") +
          "\nsensor type = Unknown\nbyte order = 0\n";
  text += "map info = {" + projection + ", 1, 1, " + f(raster.x_min) + ", " + f(raster.y_max()) + ", " +
          f(raster.cell_size_x) + ", " + f(raster.cell_size_y) + zone_and_datum;
  if (datum) {
    text += ", " + *datum;
    if (units) text += ", units=" + *units;
  }
  text += "}\n";
  // The CRS in the .prj form of every side-file writer (the one the readers'
  // own ENVI writers store here); the header's own text without a CRS.
  std::optional<std::string> crs = header::prj_text_for_write(raster, {});
  if (!crs) crs = any_case("envi_coordinate_system_string");
  if (crs) text += "coordinate system string = {" + *crs + "}\n";
  // The shortest text that reads back to the same value (1e-7 is not 0);
  // NaN on an integer band is the raster without a nodata value.
  if (!(std::isnan(raster.nodata) && !type.is_float()))
    text += "data ignore value = " + kxbase::format_shortest(raster.nodata) + "\n";
  const size_t slash = data_path.rfind('/');
  text += "data file = " + (slash == std::string::npos ? data_path : data_path.substr(slash + 1)) + "\n";

  const size_t rows = raster.rows, cols = raster.cols, bands = raster.bands, n = rows * cols * bands;
  std::vector<size_t> order(n);  // file position -> band-sequential index
  for (size_t b = 0; b < bands; ++b)
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < cols; ++c) order[file_index(il, b, r, c, bands, rows, cols)] = b * rows * cols + r * cols + c;
  std::string block;
  block.reserve(n * type.size_bytes());
  if (const auto* v = raster.data.get_if<int64_t>())
    for (size_t i = 0; i < n; ++i) append_exact(block, (*v)[order[i]]);
  else if (const auto* u = raster.data.get_if<uint64_t>())
    for (size_t i = 0; i < n; ++i) append_exact(block, (*u)[order[i]]);
  else
    for (size_t i = 0; i < n; ++i) binary_samples::append(block, raster.data.get_f64(order[i]), type, false);
  if (auto w = kxbase::write_file_atomic(hdr, text); !w.ok()) return Err(RasterError(std::move(w).error()));
  if (auto w = kxbase::write_file_atomic(data_path, block); !w.ok()) return Err(RasterError(std::move(w).error()));
  return {};
}

}  // namespace kxraster::formats::envi
