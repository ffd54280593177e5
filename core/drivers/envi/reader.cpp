#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/key_values.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/envi/envi.h"
#include "projection_lib/bridges/raster_crs.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::envi {

namespace {

using kxraster::DataType;

bool is_regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool begins_with_envi(const std::string& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  char sig[4];
  const size_t n = std::fread(sig, 1, 4, f);
  std::fclose(f);
  return n == 4 && std::string_view(sig, 4) == "ENVI";
}

// The extension of the last path component, without the dot; empty when none.
std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string without_extension(std::string_view path) {
  const std::string_view ext = extension_of(path);
  return std::string(ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1));
}

std::optional<std::string> find_data_file(const std::string& header) {
  const std::string stripped = without_extension(header);
  if (!extension_of(stripped).empty() && is_regular_file(stripped)) return stripped;
  if (is_regular_file(stripped) && stripped != header) return stripped;
  for (const char* ext : {"dat", "img", "bsq", "bil", "bip", "raw", "bin", "envi"}) {
    for (const std::string& e : {std::string(ext), kxbase::ascii_upper(ext)}) {
      const std::string candidate = stripped + "." + e;
      if (candidate != header && is_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// Entries after the first line; values starting with '{' run until a '}'.
common::KeyValues parse_header(std::string_view text) {
  common::KeyValues kv;
  const std::vector<std::string_view> lines = common::split_lines(text);
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = kxbase::ascii_lower(kxbase::ascii_trim(lines[i].substr(0, eq)));
    std::string value(kxbase::ascii_trim(lines[i].substr(eq + 1)));
    if (value.starts_with('{')) {
      while (value.find('}') == std::string::npos && i + 1 < lines.size()) {
        value += '\n';
        value += lines[++i];
      }
      std::string_view v = value;
      while (v.starts_with('{')) v.remove_prefix(1);
      v = kxbase::ascii_trim(v);
      while (v.ends_with('}')) v.remove_suffix(1);
      value = std::string(kxbase::ascii_trim(v));
    }
    kv.pairs.emplace_back(std::move(key), std::move(value));
  }
  return kv;
}

std::optional<DataType> envi_type(uint64_t code) {
  switch (code) {
    case 1: return DataType::U8;
    case 2: return DataType::I16;
    case 3: return DataType::I32;
    case 4: return DataType::F32;
    case 5: return DataType::F64;
    case 12: return DataType::U16;
    case 13: return DataType::U32;
    case 14: return DataType::I64;
    case 15: return DataType::U64;
    default: return std::nullopt;
  }
}

std::optional<double> plain_number(std::string_view s) {
  // The standard float syntax, which also takes the words for infinity and NaN.
  return common::parse_token_f64(s);
}

}  // namespace

std::optional<std::string> header_path(const std::string& path) {
  if (kxbase::ascii_iequals(extension_of(path), "hdr"))
    return begins_with_envi(path) ? std::optional<std::string>(path) : std::nullopt;
  for (const std::string& c : {path + ".hdr", common::sibling(path, "hdr")})
    if (is_regular_file(c) && begins_with_envi(c)) return c;
  return std::nullopt;
}

std::optional<MapInfo> parse_map_info(std::string_view value) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const size_t len = comma == std::string_view::npos ? value.npos : comma - start;
    pieces.push_back(kxbase::ascii_trim(value.substr(start, len)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() < 7) return std::nullopt;
  double n[6];
  for (int i = 0; i < 6; ++i) {
    const std::optional<double> v = plain_number(pieces[1 + i]);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  const double rx = n[0], ry = n[1], e = n[2], north = n[3], px = n[4], py = n[5];
  bool south_up = false;
  double angle = 0;  // degrees, counter-clockwise
  for (std::string_view p : pieces) {
    if (!p.starts_with("rotation=")) continue;
    const std::optional<double> a = plain_number(kxbase::ascii_trim(p.substr(9)));
    if (!a || !std::isfinite(*a)) continue;
    if (std::fabs(*a) == 180) south_up = true;
    else angle = *a;
  }
  MapInfo mi;
  if (angle != 0 && !south_up) {
    // A grid turned counter-clockwise by the angle, its terms as the
    // reference reader builds them (px cos, px sin; py sin, -py cos), the
    // reference pixel taken off the origin as on an unturned grid.
    const double t = angle * 0.017453292519943295, c = std::cos(t), s = std::sin(t);
    mi.geotransform = common::GeoTransform{e - (rx - 1) * px, px * c, px * s, north + (ry - 1) * py, py * s, -py * c};
  } else {
    mi.geotransform = south_up ? common::GeoTransform{e - (rx - 1) * px, px, 0, north - (ry - 1) * py, 0, py}
                               : common::GeoTransform{e - (rx - 1) * px, px, 0, north + (ry - 1) * py, 0, -py};
  }
  const std::string projection = kxbase::ascii_lower(pieces[0]);
  std::optional<std::string> datum;
  for (size_t i = 7; i < pieces.size(); ++i) {
    const std::string_view p = pieces[i];
    if (p.find('=') != std::string_view::npos || plain_number(p)) continue;
    const std::string l = kxbase::ascii_lower(p);
    if (l == "north" || l == "south") continue;
    datum = l;
    break;
  }
  if (projection == "geographic lat/lon") {
    uint32_t code = 4326;
    if (datum == "wgs-72") code = 4322;
    else if (datum == "north america 1983") code = 4269;
    else if (datum == "north america 1927") code = 4267;
    mi.crs = kxraster::crs_info_from_epsg(code);
  } else if (projection == "utm") {
    if (pieces.size() < 8) return std::nullopt;
    const std::optional<uint64_t> zone = common::parse_count(pieces[7]);
    if (!zone || *zone > 100000) return std::nullopt;
    const bool south = pieces.size() > 8 && kxbase::ascii_lower(pieces[8]) == "south";
    uint64_t code = *zone + 32600;
    if (south) code = *zone + 32700;
    else if (datum == "north america 1983") code = *zone + 26900;
    else if (datum == "north america 1927") code = *zone + 26700;
    mi.crs = kxraster::crs_info_from_epsg(static_cast<uint32_t>(code));
  }
  return mi;
}

Result<RasterDataset> read(const std::string& path) {
  const std::optional<std::string> header = header_path(path);
  if (!header) return kxbase::Err(Error::invalid_data(path + ": no ENVI header"));
  std::string data_path = path;
  if (*header == path) {
    const std::optional<std::string> found = find_data_file(*header);
    if (!found) return kxbase::Err(Error::invalid_data(*header + ": no ENVI data file next to the header"));
    data_path = *found;
  }
  KX_ASSIGN_OR_RETURN(std::string text, common::read_text_file(*header));
  const common::KeyValues kv = parse_header(text);
  auto missing = [&](std::string_view key) {
    return kxbase::Err(Error::invalid_data(*header + ": missing or invalid '" + std::string(key) + "'"));
  };
  const std::optional<uint64_t> code = kv.count("data type");
  if (!code) return missing("data type");
  const std::optional<DataType> type = envi_type(*code);
  if (!type)
    return kxbase::Err(
        Error::unsupported(*header + ": ENVI data type " + std::to_string(*code) + " is not supported"));
  common::Interleave interleave = common::Interleave::Bsq;
  if (const std::string* il = kv.get("interleave")) {
    if (kxbase::ascii_iequals(*il, "bil")) interleave = common::Interleave::Bil;
    else if (kxbase::ascii_iequals(*il, "bip")) interleave = common::Interleave::Bip;
  }
  const std::optional<uint64_t> cols = kv.count("samples");
  if (!cols) return missing("samples");
  const std::optional<uint64_t> rows = kv.count("lines");
  if (!rows) return missing("lines");

  common::RawLayout layout;
  layout.columns = *cols;
  layout.rows = *rows;
  layout.bands = std::max<uint64_t>(kv.count("bands").value_or(1), 1);
  layout.header_offset = kv.count("header offset").value_or(0);
  layout.data_type = *type;
  layout.interleave = interleave;
  layout.little_endian = kv.count("byte order").value_or(0) == 0;
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, common::read_raw(data_path, layout));

  const std::optional<double> nodata = kv.number("data ignore value");
  common::GeoTransform gt{0, 1, 0, 0, 0, 1};
  bool placed = false;
  std::optional<kxraster::CrsInfo> crs;
  if (const std::string* mi_text = kv.get("map info")) {
    if (std::optional<MapInfo> mi = parse_map_info(*mi_text)) {
      gt = mi->geotransform;
      placed = true;
      crs = mi->crs;
    }
  }
  if (const std::string* cs = kv.get("coordinate system string")) {
    if (std::optional<kxraster::CrsInfo> c = common::crs_from_text(*cs)) crs = std::move(c);
  }
  common::make_north_up(data, *cols, *rows, layout.bands, gt);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(*cols, *rows, layout.bands, std::move(data), gt,
                                                                   nodata, crs.value_or(kxraster::CrsInfo{})));
  raster.grid_stated = placed;
  // Band names, gains and offsets are what the bands mean (descriptions,
  // scales, offsets).
  std::vector<BandAttributes> bands(layout.bands);
  bool any = false;
  auto each = [&](const std::string* list, auto&& take) {
    if (!list) return;
    std::string_view rest = *list;
    for (size_t b = 0; b < bands.size(); ++b) {
      const size_t comma = rest.find(',');
      take(bands[b], kxbase::ascii_trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  };
  each(kv.get("band names"), [&](BandAttributes& b, std::string_view v) {
    b.description = std::string(v);
    any = any || !v.empty();
  });
  each(kv.get("data gain values"), [&](BandAttributes& b, std::string_view v) {
    b.scale = plain_number(v);
    any = any || b.scale.has_value();
  });
  each(kv.get("data offset values"), [&](BandAttributes& b, std::string_view v) {
    b.offset = plain_number(v);
    any = any || b.offset.has_value();
  });
  if (!any) bands.clear();
  if (const std::string* names = kv.get("band names")) {
    size_t n = 0;
    std::string_view rest = *names;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view name = kxbase::ascii_trim(rest.substr(0, comma));
      if (!name.empty()) raster.metadata.push_back({"band_" + std::to_string(++n) + "_name", std::string(name)});
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::ENVI, std::move(bands)};
}

}  // namespace gorvex::drivers::envi
