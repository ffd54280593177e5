#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/arcinfo_prj.h"

#include <charconv>

#include "base/text.h"
#include "core/crs/def_new.h"
#include "core/crs/epsg.h"
#include "core/crs/identify.h"
#include "core/crs/wkt1.h"
#include "core/crs/wkt1_writer.h"
#include "projection_lib/bridges/raster_crs.h"
#include "projection_lib/epsg/ogc_wkt.h"

namespace gorvex::drivers::common {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The zone of an ESRI UTM name: an optional '+' then decimal digits that fit
// in 32 bits.
std::optional<uint32_t> zone_of(std::string_view zone) {
  if (!zone.empty() && zone.front() == '+') zone.remove_prefix(1);
  for (char c : zone) {
    if (!is_digit(c)) return std::nullopt;
  }
  return parse_u32(zone);
}

// Whether `rest` (what follows an authority prefix) is digits, quotes,
// optional white space and nothing else; gives the digits.
std::optional<uint32_t> fits(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i;
  if (i == 0) return std::nullopt;
  const std::string_view digits = rest.substr(0, i);
  while (i < rest.size() && rest[i] == '"') ++i;
  while (i < rest.size() && kxbase::ascii_is_space(rest[i])) ++i;
  if (i + 1 != rest.size() || rest[i] != ']') return std::nullopt;
  return parse_u32(digits);
}

// Does the code's own CRS have the kind the text's keyword declares? A code
// found for a PROJCS must be projected and one found for a GEOGCS geographic;
// geocentric and vertical codes never describe such texts.
bool kind_matches(uint32_t code, std::string_view trimmed) {
  const size_t bracket = trimmed.find('[');
  const std::string keyword = kxbase::ascii_upper(kxbase::ascii_trim(trimmed.substr(0, bracket)));
  auto ref = crs::SpatialRef::from_epsg(code);
  if (!ref.ok()) return false;
  auto kxp = ref.value().to_kxp();
  if (!kxp.ok()) return false;
  const kxprojection::ProjectionTag kind = kxp.value().kind();
  if (kind == kxprojection::ProjectionTag::Geocentric || kind == kxprojection::ProjectionTag::Vertical) return false;
  const bool geographic = kind == kxprojection::ProjectionTag::Geographic;
  if (keyword.starts_with("PROJ") && geographic) return false;
  if (keyword.starts_with("GEOG") && !geographic) return false;
  return true;
}

// An engineering CRS text (LOCAL_CS, ENGCRS, ENGINEERINGCRS node): no
// spatial reference reads it, but writers that record local grids (GeoTIFF
// citations and units) need it kept as it is.
std::optional<kxraster::CrsInfo> engineering_wkt(std::string_view trimmed) {
  const size_t bracket = trimmed.find('[');
  if (bracket == std::string_view::npos || trimmed.back() != ']') return std::nullopt;
  const std::string keyword = kxbase::ascii_upper(kxbase::ascii_trim(trimmed.substr(0, bracket)));
  if (keyword != "LOCAL_CS" && keyword != "ENGCRS" && keyword != "ENGINEERINGCRS") return std::nullopt;
  kxraster::CrsInfo info;
  info.wkt = std::string(trimmed);
  return info;
}

// Is the text one whole WKT node (brackets closed, nothing after it)?
bool complete_wkt(std::string_view trimmed) {
  if (!crs::looks_like_wkt(trimmed)) return false;
  size_t pos = 0;
  if (!crs::wkt1::node(trimmed, pos)) return false;
  return kxbase::ascii_trim(trimmed.substr(pos)).empty();
}

// The WKT1 text that names the code of `ref` (ref.epsg, as the CRS is
// reported): the registry's text with its AUTHORITY nodes, which readers
// need to identify the code and to choose the code's datum operations (a
// datum known only by its name and figures gets no shift), with AXIS nodes
// for grids counting northing first (easting first where the CRS's own
// text lists them so), as crs::wkt::named_wkt adds them. None when `ref`
// has no code or the embedded table no text for it.
std::optional<std::string> code_wkt(const crs::SpatialRef& ref) {
  static constexpr std::string_view kNorthingFirst = ",AXIS[\"Northing\",NORTH],AXIS[\"Easting\",EAST]";
  static constexpr std::string_view kEastingFirst = ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";
  if (!ref.epsg) return std::nullopt;
  const crs::epsg::Entry* row = crs::epsg::get(*ref.epsg);
  if (!row || row->wkt.empty()) return std::nullopt;
  std::string text = row->wkt;
  if (crs::wkt::counts_northing_first(*ref.epsg))
    text = crs::wkt::with_axis_nodes(text, crs::wkt::lists_axes_otherwise(ref, *ref.epsg) ? kEastingFirst : kNorthingFirst);
  return text;
}

}  // namespace

std::optional<uint32_t> esri_name_epsg(std::string_view name) {
  if (name == "GCS_WGS_1984") return 4326;
  if (name == "GCS_ETRS_1989") return 4258;
  if (name == "GCS_North_American_1983") return 4269;
  if (name == "GCS_North_American_1927") return 4267;
  if (name == "WGS_1984_Web_Mercator_Auxiliary_Sphere") return 3857;
  struct Utm { std::string_view prefix; uint32_t north; uint32_t south; bool north_only; };
  static constexpr Utm kUtm[] = {{"WGS_1984_UTM_Zone_", 32600, 32700, false},
                                 {"NAD_1983_UTM_Zone_", 26900, 0, true},
                                 {"NAD_1927_UTM_Zone_", 26700, 0, true}};
  for (const Utm& u : kUtm) {
    if (name.size() < u.prefix.size() + 2 || name.substr(0, u.prefix.size()) != u.prefix) continue;
    const char last = name.back();
    const std::optional<uint32_t> zone = zone_of(name.substr(u.prefix.size(), name.size() - u.prefix.size() - 1));
    if (!zone) return std::nullopt;
    if (last == 'N') return u.north + *zone;
    if (u.north_only) return std::nullopt;
    return u.south + *zone;
  }
  return std::nullopt;
}

std::optional<uint32_t> root_epsg(std::string_view text) {
  if (text.empty() || text.back() != ']') return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - 1);
  static constexpr std::string_view kWkt2 = "ID[\"EPSG\",";
  static constexpr std::string_view kWkt1 = "AUTHORITY[\"EPSG\",\"";
  for (std::string_view prefix : {kWkt2, kWkt1}) {
    const size_t at = body.rfind(prefix);
    if (at == std::string_view::npos) continue;
    if (std::optional<uint32_t> code = fits(body.substr(at + prefix.size()))) return code;
  }
  return std::nullopt;
}

std::optional<std::string> custom_proj4(std::string_view wkt) {
  if (!kxbase::ascii_istarts_with(wkt, "PROJCS[")) return std::nullopt;
  const std::string upper = kxbase::ascii_upper(wkt);
  if (upper.find("PROJECTION[\"CUSTOM_PROJ4\"]") == std::string::npos) return std::nullopt;
  constexpr std::string_view kExtension = "EXTENSION[\"PROJ4\",\"";
  const size_t at = upper.find(kExtension);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + kExtension.size();
  const size_t end = wkt.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(kxbase::ascii_trim(wkt.substr(start, end - start)));
}

std::optional<kxraster::CrsInfo> crs_from_text(std::string_view text) {
  const std::string_view trimmed = kxbase::ascii_trim(text);
  if (std::optional<uint32_t> code = root_epsg(trimmed)) {
    // The registry's definition of the code; the text itself for codes the
    // registry cannot build, and for a text whose AXIS nodes list the
    // code's grid otherwise than the registry (which writers then keep).
    kxraster::CrsInfo info = kxraster::crs_info_from_epsg(*code);
    if (!info.wkt || crs::wkt::lists_axes_otherwise(crs::SpatialRef{std::string(trimmed), std::nullopt, *code}, *code))
      info.wkt = std::string(trimmed);
    return info;
  }
  if (trimmed.empty()) return std::nullopt;
  // The keyword form of old .prj files ("Projection UTM", "Zone 33", ...).
  if (is_arcinfo_prj(trimmed)) {
    const std::optional<std::string> definition = arcinfo_prj_definition(trimmed);
    if (!definition) return std::nullopt;
    auto ref = crs::SpatialRef::parse(*definition);
    if (!ref.ok() || ref.value().is_empty()) return std::nullopt;
    kxraster::CrsInfo info = ref.value().to_crs_info();
    if (!info.wkt) info.wkt = ref.value().to_wkt();
    return info;
  }
  // A CRS no WKT1 method names, carried as its PROJ text in a PROJ4
  // extension (the "custom_proj4" projection): the PROJ text is the CRS.
  if (std::optional<std::string> proj = custom_proj4(trimmed)) {
    if (auto ref = crs::SpatialRef::from_proj4(*proj); ref.ok()) return ref.value().to_crs_info();
  }
  auto parsed = crs::SpatialRef::parse(trimmed);
  if (!parsed.ok()) return engineering_wkt(trimmed);
  if (parsed.value().is_empty()) return std::nullopt;
  const crs::SpatialRef& ref = parsed.value();
  std::optional<uint32_t> code;
  const size_t q1 = trimmed.find('"');
  const size_t q2 = q1 == std::string_view::npos ? q1 : trimmed.find('"', q1 + 1);
  if (q2 != std::string_view::npos) code = esri_name_epsg(trimmed.substr(q1 + 1, q2 - q1 - 1));
  // A name is only a claim: a text named "WGS_1984_UTM_Zone_23S" on another
  // ellipsoid or datum is no WGS 84 grid.
  if (code && code != ref.epsg && !crs::datum_stands_for(trimmed, *code)) code.reset();
  if (!code && ref.epsg && kind_matches(*ref.epsg, trimmed)) code = ref.epsg;
  kxraster::CrsInfo info;
  info.wkt = ref.wkt;
  if (!info.wkt && code) {
    if (auto wkt = kxprojection::epsg::to_ogc_wkt(*code); wkt.ok()) info.wkt = std::move(wkt).value();
  }
  info.proj4 = ref.proj;
  info.epsg = code;
  return info;
}

Result<kxraster::CrsInfo> parse_crs_text(std::string_view text) {
  auto ref = crs::SpatialRef::parse(text);
  if (!ref.ok()) {
    if (auto local = engineering_wkt(kxbase::ascii_trim(text))) return *local;
    return kxbase::Err(std::move(ref).error());
  }
  // A text the library cannot read as a CRS is refused here, with what was
  // not understood, rather than kept and written into files as it stands
  // (or dropped, leaving no CRS and no error).
  // A whole WKT text in a form the engine has no method for is kept as it
  // stands: readers elsewhere may know it.
  if (auto def = crs::def_of(ref.value()); !def.ok() && !complete_wkt(kxbase::ascii_trim(text))) {
    if (auto local = engineering_wkt(kxbase::ascii_trim(text))) return *local;
    return kxbase::Err(Error::crs("cannot read the CRS '" + std::string(kxbase::ascii_trim(text)).substr(0, 200) +
                                  "': " + def.error().message()));
  }
  kxraster::CrsInfo info = ref.value().to_crs_info();
  if (!info.wkt && !info.epsg)
    return kxbase::Err(Error::crs("the CRS '" + std::string(kxbase::ascii_trim(text)).substr(0, 200) +
                                  "' has no WKT form here"));
  return info;
}

std::optional<std::string> wkt_of(const kxraster::CrsInfo& crs) {
  // A CRS reported as a code is written as the code's registry text, with
  // its AUTHORITY nodes: a text without them (a file's own keys or an ESRI
  // side file, however equal in figures) leaves readers no code and no
  // datum operation. A text of its own that already names the code is kept
  // as written; the registry's own text gets the axes code_wkt adds.
  const auto own_text_names_code = [&] {
    if (!crs.wkt || root_epsg(kxbase::ascii_trim(*crs.wkt)) != crs.epsg) return false;
    const crs::epsg::Entry* row = crs::epsg::get(*crs.epsg);
    return !row || row->wkt != *crs.wkt;
  };
  if (crs.epsg && !own_text_names_code()) {
    if (std::optional<std::string> text = code_wkt(crs::SpatialRef{crs.wkt, crs.proj4, crs.epsg}))
      return text;
  }
  if (crs.wkt) return crs.wkt;
  return crs::SpatialRef{crs.wkt, crs.proj4, crs.epsg}.to_wkt();
}

std::string crs_label(const kxraster::CrsInfo& crs) {
  if (crs.epsg) return "EPSG:" + std::to_string(*crs.epsg);
  if (crs.wkt) {
    if (std::optional<std::string> name = crs::wkt_name(*crs.wkt)) return *name;
  }
  return "unknown";
}

std::optional<std::string> crs_display(const kxraster::CrsInfo& crs) {
  if (crs.epsg) return "EPSG:" + std::to_string(*crs.epsg);
  return crs.wkt;
}

crs::SpatialRef spatial_ref(const kxraster::CrsInfo& crs) {
  crs::SpatialRef ref{crs.wkt, crs.proj4, crs.epsg};
  // A text naming no datum stands for no registry code, whatever its figures.
  if (!ref.epsg && ref.wkt && crs::states_datum(*ref.wkt)) {
    if (std::optional<kxraster::CrsInfo> found = crs_from_text(*ref.wkt)) ref.epsg = found->epsg;
  }
  return ref;
}

std::optional<std::string> file_wkt(const kxraster::CrsInfo& crs) { return crs::wkt::file_wkt(spatial_ref(crs)); }

std::optional<std::string> named_wkt(const kxraster::CrsInfo& crs) {
  return crs::wkt::named_wkt(spatial_ref(crs));
}

std::optional<std::string> prj_wkt(const kxraster::CrsInfo& crs) { return crs::wkt::prj_wkt(spatial_ref(crs)); }

}  // namespace gorvex::drivers::common
