#include <algorithm>

#include "base/text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/key_values.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/rst/rst.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::rst {

namespace {

using kxraster::DataType;

bool is_builtin_name(const std::string& lower) {
  return lower.empty() || lower == "latlong" || lower == "plane" || lower.starts_with("utm-");
}

// The value of the first line of a .ref text whose lower-cased text begins
// with `key`: after its first ':', trimmed and lower-cased.
std::optional<std::string> ref_entry(std::string_view text, std::string_view key) {
  for (std::string_view line : common::split_lines(text)) {
    const std::string lower = kxbase::ascii_lower(line);
    if (!lower.starts_with(key)) continue;
    const size_t colon = lower.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::string(kxbase::ascii_trim(std::string_view(lower).substr(colon + 1)));
  }
  return std::nullopt;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::optional<kxraster::CrsInfo> crs_from_ref(std::string_view name, const std::string& path) {
  const std::string lower = kxbase::ascii_lower(name);
  if (lower.empty() || lower == "plane") return std::nullopt;
  if (lower == "latlong") return kxraster::crs_info_from_epsg(4326);
  if (lower.starts_with("utm-")) {
    std::string_view zone = std::string_view(lower).substr(4);
    if (zone.empty()) return std::nullopt;
    const bool south = zone.back() == 's';
    zone.remove_suffix(1);
    if (zone.starts_with('+')) zone.remove_prefix(1);
    if (zone.empty()) return std::nullopt;
    uint32_t z = 0;
    for (char c : zone) {
      if (c < '0' || c > '9') return std::nullopt;
      if (__builtin_mul_overflow(z, 10u, &z) || __builtin_add_overflow(z, static_cast<uint32_t>(c - '0'), &z))
        return std::nullopt;
    }
    uint32_t code;
    if (__builtin_add_overflow(z, south ? 32700u : 32600u, &code)) return std::nullopt;
    return kxraster::crs_info_from_epsg(code);
  }
  Result<std::string> text = common::read_text_file(folder_of(path) + std::string(name) + ".ref");
  if (!text.ok()) return std::nullopt;
  if (ref_entry(*text, "projection") != std::optional<std::string>("none")) return std::nullopt;
  const std::optional<std::string> datum = ref_entry(*text, "datum");
  if (!datum) return std::nullopt;
  if (*datum == "wgs84" || *datum == "wgs_1984") return kxraster::crs_info_from_epsg(4326);
  if (*datum == "nad83" || *datum == "north_american_datum_1983") return kxraster::crs_info_from_epsg(4269);
  if (*datum == "nad27" || *datum == "north_american_datum_1927") return kxraster::crs_info_from_epsg(4267);
  return std::nullopt;
}

Result<RasterDataset> read(const std::string& path) {
  const std::string doc_path = common::sibling(path, "rdc");
  const std::string data_path = common::sibling(path, "rst");
  KX_ASSIGN_OR_RETURN(std::string text, common::read_text_file(doc_path));
  const common::KeyValues kv = common::parse_key_values(text, ':', false);

  const std::string* dt = kv.get("data type");
  const std::string type_name = dt ? kxbase::ascii_lower(*dt) : std::string();
  DataType type = DataType::U8;
  uint64_t bands = 1;
  if (type_name == "byte") type = DataType::U8;
  else if (type_name == "integer") type = DataType::I16;
  else if (type_name == "real") type = DataType::F32;
  else if (type_name == "rgb24") bands = 3;
  else
    return kxbase::Err(Error::unsupported(doc_path + ": Idrisi data type '" + type_name + "' is not supported"));
  if (const std::string* ft = kv.get("file type"); ft && kxbase::ascii_lower(*ft) != "binary")
    return kxbase::Err(Error::unsupported(doc_path + ": only binary Idrisi files are supported"));
  const std::optional<uint64_t> cols = kv.count("columns");
  if (!cols) return kxbase::Err(Error::invalid_data(doc_path + ": missing 'columns'"));
  const std::optional<uint64_t> rows = kv.count("rows");
  if (!rows) return kxbase::Err(Error::invalid_data(doc_path + ": missing 'rows'"));

  // A reference file is looked for beside the data only: a name that could
  // lead elsewhere is refused before anything else is read.
  const std::string* ref = kv.get("ref. system");
  const std::string ref_name = ref ? *ref : std::string();
  if (!is_builtin_name(kxbase::ascii_lower(ref_name)) && !common::is_bare_file_name(ref_name))
    return kxbase::Err(
        Error::invalid_data(doc_path + ": reference system '" + ref_name + "' is not a file name beside the data"));

  common::RawLayout layout;
  layout.columns = *cols;
  layout.rows = *rows;
  layout.bands = bands;
  layout.data_type = type;
  layout.interleave = common::Interleave::Bip;
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, common::read_raw(data_path, layout));
  if (bands == 3) {
    // The file holds blue, green, red.
    auto* v = data.get_if<uint8_t>();
    const size_t plane = *cols * *rows;
    std::swap_ranges(v->begin(), v->begin() + plane, v->begin() + 2 * plane);
  }

  const double c = static_cast<double>(*cols), r = static_cast<double>(*rows);
  const double min_x = kv.number("min. x").value_or(0), max_x = kv.number("max. x").value_or(c);
  const double min_y = kv.number("min. y").value_or(0), max_y = kv.number("max. y").value_or(r);
  common::GeoTransform gt{min_x, (max_x - min_x) / c, 0, max_y, 0, -(max_y - min_y) / r};
  common::make_north_up(data, *cols, *rows, bands, gt);

  std::optional<double> nodata;
  if (const std::string* def = kv.get("flag def'n")) {
    const std::string d = kxbase::ascii_lower(*def);
    if (d == "background" || d == "missing data") nodata = kv.number("flag value");
  }

  std::optional<kxraster::CrsInfo> crs = crs_from_ref(ref_name, path);
  if (!crs && ref_name.empty()) {
    const std::string* units = kv.get("ref. units");
    const std::string u = units ? kxbase::ascii_lower(*units) : std::string();
    if (u == "m" || u == "meter" || u == "metre" || u == "meters") {
      kxraster::CrsInfo local;
      local.wkt = R"(LOCAL_CS["Unknown",UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH]])";
      crs = std::move(local);
    }
  }
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(*cols, *rows, bands, std::move(data), gt, nodata,
                                                                   crs.value_or(kxraster::CrsInfo{})));
  // The extent lines (or their defaults, the image's own cells) place the
  // grid: the reference readers take it as a grid like any other.
  raster.grid_stated = true;
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::RST};
}

}  // namespace gorvex::drivers::rst
