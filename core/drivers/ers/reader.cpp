#include <cmath>

#include "base/text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/key_values.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/ers/ers.h"
#include "projection_lib/bridges/raster_crs.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::ers {

namespace {

using kxraster::DataType;

bool ends_with_word(std::string_view line, std::string_view word) {
  if (line.size() < word.size() + 1 || !line.ends_with(word)) return false;
  const char before = line[line.size() - word.size() - 1];
  return before == ' ' || before == '\t';
}

common::KeyValues parse_header(std::string_view text) {
  common::KeyValues kv;
  std::vector<std::string> blocks;
  // Nesting deeper than any real header is kept from growing without bound.
  constexpr size_t kMaxDepth = 64;
  for (std::string_view raw : common::split_lines(text)) {
    const std::string_view line = kxbase::ascii_trim(raw);
    if (ends_with_word(line, "Begin")) {
      if (blocks.size() < kMaxDepth) blocks.emplace_back(kxbase::ascii_trim(line.substr(0, line.size() - 5)));
      continue;
    }
    if (line.size() >= 4 && ends_with_word(line, "End")) {
      if (!blocks.empty()) blocks.pop_back();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key;
    for (size_t i = 1; i < blocks.size(); ++i) key += blocks[i] + ".";
    key += kxbase::ascii_trim(line.substr(0, eq));
    std::string_view value = kxbase::ascii_trim(line.substr(eq + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    kv.pairs.emplace_back(kxbase::ascii_lower(key), std::string(value));
  }
  return kv;
}

std::optional<DataType> cell_type(std::string_view v) {
  if (v == "Unsigned8BitInteger") return DataType::U8;
  if (v == "Signed8BitInteger") return DataType::I8;
  if (v == "Unsigned16BitInteger") return DataType::U16;
  if (v == "Signed16BitInteger") return DataType::I16;
  if (v == "Unsigned32BitInteger") return DataType::U32;
  if (v == "Signed32BitInteger") return DataType::I32;
  if (v == "IEEE4ByteReal") return DataType::F32;
  if (v == "IEEE8ByteReal") return DataType::F64;
  return std::nullopt;
}

// A UTM zone from 1 to 60 after a prefix: digits with an optional '+'.
std::optional<uint32_t> utm_zone(std::string_view rest) {
  const std::optional<uint64_t> z = common::parse_count(rest);
  if (!z || rest.empty() || rest != kxbase::ascii_trim(rest) || *z < 1 || *z > 60) return std::nullopt;
  return static_cast<uint32_t>(*z);
}

std::string without_extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2) || dot == 0) return path;
  return path.substr(0, dot);
}

}  // namespace

std::optional<double> dms(std::string_view text) {
  std::string_view parts[3];
  size_t n = 0, start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      if (n < 3) parts[n] = text.substr(start, i - start);
      ++n;
      start = i + 1;
    }
  }
  if (n != 3) return common::parse_token_f64(text);
  double v[3];
  for (int i = 0; i < 3; ++i) {
    const std::optional<double> p = common::parse_token_f64(parts[i]);
    if (!p) return std::nullopt;
    v[i] = *p;
  }
  const double value = (std::fabs(v[0]) + v[1] / 60) + v[2] / 3600;
  std::string_view d = parts[0];
  while (!d.empty() && kxbase::ascii_is_space(d.front())) d.remove_prefix(1);
  return d.starts_with('-') ? -value : value;
}

std::optional<kxraster::CrsInfo> crs_from_erm(std::string_view projection_in, std::string_view datum_in) {
  const std::string projection = kxbase::ascii_upper(projection_in), datum = kxbase::ascii_upper(datum_in);
  auto epsg_suffix = [](const std::string& s) -> std::optional<uint32_t> {
    if (!s.starts_with("EPSG:")) return std::nullopt;
    const std::string_view rest = std::string_view(s).substr(5);
    const std::optional<uint64_t> c = common::parse_count(rest);
    if (!c || rest != kxbase::ascii_trim(rest) || *c > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*c);
  };
  if (const auto code = epsg_suffix(projection)) return kxraster::crs_info_from_epsg(*code);
  if (projection == "GEODETIC") {
    uint32_t code = 0;
    if (datum == "WGS84") code = 4326;
    else if (datum == "NAD83") code = 4269;
    else if (datum == "NAD27") code = 4267;
    else if (datum == "GDA94") code = 4283;
    else if (datum == "WGS72DOD") code = 4322;
    else if (const auto c = epsg_suffix(datum)) code = *c;
    else return std::nullopt;
    return kxraster::crs_info_from_epsg(code);
  }
  if (projection.starts_with("NUTM")) {
    const auto zone = utm_zone(std::string_view(projection).substr(4));
    if (!zone) return std::nullopt;
    const uint32_t base = datum == "NAD83" ? 26900 : datum == "NAD27" ? 26700 : 32600;
    return kxraster::crs_info_from_epsg(base + *zone);
  }
  if (projection.starts_with("SUTM")) {
    const auto zone = utm_zone(std::string_view(projection).substr(4));
    if (!zone) return std::nullopt;
    return kxraster::crs_info_from_epsg(32700 + *zone);
  }
  return std::nullopt;
}

Result<RasterDataset> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string text, common::read_text_file(path));
  const common::KeyValues kv = parse_header(text);
  const std::string* ct = kv.get("rasterinfo.celltype");
  if (!ct) return kxbase::Err(Error::invalid_data(path + ": missing 'CellType'"));
  const std::optional<DataType> type = cell_type(*ct);
  if (!type) return kxbase::Err(Error::unsupported(path + ": cell type " + *ct + " is not supported"));
  const std::optional<uint64_t> cols = kv.count("rasterinfo.nrofcellsperline");
  if (!cols) return kxbase::Err(Error::invalid_data(path + ": missing 'NrOfCellsPerLine'"));
  const std::optional<uint64_t> rows = kv.count("rasterinfo.nroflines");
  if (!rows) return kxbase::Err(Error::invalid_data(path + ": missing 'NrOfLines'"));

  common::RawLayout layout;
  layout.columns = *cols;
  layout.rows = *rows;
  layout.bands = std::max<uint64_t>(kv.count("rasterinfo.nrofbands").value_or(1), 1);
  layout.header_offset = kv.count("headeroffset").value_or(0);
  layout.data_type = *type;
  layout.interleave = common::Interleave::Bil;
  const std::string* bo = kv.get("byteorder");
  layout.little_endian = !(bo && kxbase::ascii_iequals(*bo, "MSBFirst"));

  std::string data_path = without_extension(path);
  if (const std::string* df = kv.get("datafile")) {
    // The data file lives beside the header: a name that could lead
    // elsewhere is refused before anything is read.
    if (!common::is_bare_file_name(*df))
      return kxbase::Err(Error::invalid_data(path + ": DataFile '" + *df + "' is not a file name beside the header"));
    const size_t slash = path.rfind('/');
    data_path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + *df;
  }
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, common::read_raw(data_path, layout));

  const double xdim = kv.number("rasterinfo.cellinfo.xdimension").value_or(1);
  const double ydim = kv.number("rasterinfo.cellinfo.ydimension").value_or(1);
  std::optional<std::pair<double, double>> reg;
  const auto e = kv.number("rasterinfo.registrationcoord.eastings");
  const auto n = kv.number("rasterinfo.registrationcoord.northings");
  const auto mx = kv.number("rasterinfo.registrationcoord.metersx");
  const auto my = kv.number("rasterinfo.registrationcoord.metersy");
  if (e && n) {
    reg.emplace(*e, *n);
  } else if (mx && my) {
    reg.emplace(*mx, *my);
  } else {
    const std::string* lon = kv.get("rasterinfo.registrationcoord.longitude");
    const std::string* lat = kv.get("rasterinfo.registrationcoord.latitude");
    const std::optional<double> lo = lon ? dms(*lon) : std::nullopt, la = lat ? dms(*lat) : std::nullopt;
    if (lo && la) reg.emplace(*lo, *la);
  }
  common::GeoTransform gt{0, 1, 0, 0, 0, 1};
  if (reg) {
    const double cx = kv.number("rasterinfo.registrationcellx").value_or(0);
    const double cy = kv.number("rasterinfo.registrationcelly").value_or(0);
    gt = {reg->first - cx * xdim, xdim, 0, reg->second + cy * ydim, 0, -ydim};
  }
  common::make_north_up(data, *cols, *rows, layout.bands, gt);
  const std::string* proj = kv.get("coordinatespace.projection");
  const std::string* datum = kv.get("coordinatespace.datum");
  std::optional<kxraster::CrsInfo> crs = crs_from_erm(proj ? *proj : "RAW", datum ? *datum : "WGS84");
  const std::optional<double> nodata = kv.number("rasterinfo.nullcellvalue");
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(*cols, *rows, layout.bands, std::move(data), gt,
                                                                   nodata, crs.value_or(kxraster::CrsInfo{})));
  raster.grid_stated = reg.has_value();
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::ERS};
}

}  // namespace gorvex::drivers::ers
