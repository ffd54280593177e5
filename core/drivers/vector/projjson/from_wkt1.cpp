// WKT1 to PROJJSON: the entry point, identifiers, units and geographic CRSs.
#include <array>
#include <cmath>

#include "base/text.h"
#include "core/crs/identify.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/vector/projjson/builders.h"
#include "core/drivers/vector/projjson/tables.h"

namespace gorvex::drivers::projjson {

namespace {

struct EnsembleMember {
  std::string_view name;
  uint32_t code;
};
constexpr EnsembleMember kWgs84Members[] = {
    {"World Geodetic System 1984 (Transit)", 1166}, {"World Geodetic System 1984 (G730)", 1152},
    {"World Geodetic System 1984 (G873)", 1153},    {"World Geodetic System 1984 (G1150)", 1154},
    {"World Geodetic System 1984 (G1674)", 1155},   {"World Geodetic System 1984 (G1762)", 1156},
    {"World Geodetic System 1984 (G2139)", 1309},   {"World Geodetic System 1984 (G2296)", 1383},
};
constexpr EnsembleMember kEtrs89Members[] = {
    {"European Terrestrial Reference Frame 1989", 1178}, {"European Terrestrial Reference Frame 1990", 1179},
    {"European Terrestrial Reference Frame 1991", 1180}, {"European Terrestrial Reference Frame 1992", 1181},
    {"European Terrestrial Reference Frame 1993", 1182}, {"European Terrestrial Reference Frame 1994", 1183},
    {"European Terrestrial Reference Frame 1996", 1184}, {"European Terrestrial Reference Frame 1997", 1185},
    {"European Terrestrial Reference Frame 2000", 1186}, {"European Terrestrial Reference Frame 2005", 1204},
    {"European Terrestrial Reference Frame 2014", 1206}, {"European Terrestrial Reference Frame 2020", 1382},
};
struct Ensemble {
  uint32_t datum_code;
  std::string_view accuracy;
  std::span<const EnsembleMember> members;
};
constexpr Ensemble kEnsembles[] = {{6326, "2.0", kWgs84Members}, {6258, "0.1", kEtrs89Members}};

// A float as a JSON number; non-finite values have none and become null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

std::string underscores_to_spaces(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// Removes white space as Unicode defines it from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s) {
  auto space_len = [](std::string_view t, bool at_end) -> size_t {
    if (t.empty()) return 0;
    const unsigned char c = at_end ? t.back() : t.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    static constexpr std::string_view kSpaces[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (std::string_view sp : kSpaces)
      if (at_end ? t.ends_with(sp) : t.starts_with(sp)) return sp.size();
    return 0;
  };
  while (size_t n = space_len(s, false)) s.remove_prefix(n);
  while (size_t n = space_len(s, true)) s.remove_suffix(n);
  return s;
}

// WGS 84 as the target of a bound CRS, in the form PROJ gives a TOWGS84's hub.
constexpr std::string_view kWgs84Target = R"({"type":"GeographicCRS","name":"WGS 84","datum":{"type":)"
    R"("GeodeticReferenceFrame","name":"World Geodetic System 1984","ellipsoid":{"name":"WGS 84",)"
    R"("semi_major_axis":6378137,"inverse_flattening":298.257223563}},"coordinate_system":{"subtype":)"
    R"("ellipsoidal","axis":[{"name":"Latitude","abbreviation":"lat","direction":"north","unit":"degree"},)"
    R"({"name":"Longitude","abbreviation":"lon","direction":"east","unit":"degree"}]},)"
    R"("id":{"authority":"EPSG","code":4326}})";

Json parameter(std::string_view name, double value, Json unit, uint32_t code) {
  Json p = Json::object();
  p["name"] = std::string(name);
  p["value"] = number(value);
  p["unit"] = std::move(unit);
  p["id"] = id(code);
  return p;
}

Json unit_object(std::string_view type, std::string_view name, double factor) {
  Json u = Json::object();
  u["type"] = std::string(type);
  u["name"] = std::string(name);
  u["conversion_factor"] = factor;
  return u;
}

// The TOWGS84 shift of a GEOGCS or PROJCS text as the transformation of a
// bound CRS (position vector, or translations alone when that is all it
// holds); none without one.
std::optional<Json> towgs84_transformation(const Node& top) {
  const Node* geogcs = kxbase::ascii_iequals(top.keyword, "GEOGCS") ? &top : top.child("GEOGCS");
  const Node* datum = geogcs ? geogcs->child("DATUM") : nullptr;
  const Node* shift = datum ? datum->child("TOWGS84") : nullptr;
  if (!shift || (shift->args.size() != 3 && shift->args.size() != 7)) return std::nullopt;
  std::array<double, 7> v{};
  for (size_t i = 0; i < shift->args.size(); ++i) {
    auto x = shift->number(i);
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  const bool translations = v[3] == 0 && v[4] == 0 && v[5] == 0 && v[6] == 0;
  Json method = Json::object();
  method["name"] = translations ? "Geocentric translations (geog2D domain)" : "Position Vector transformation (geog2D domain)";
  method["id"] = id(translations ? 9603 : 9606);
  Json params = Json::array();
  constexpr std::string_view kAxes[] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i)
    params.push_back(parameter(std::string(kAxes[i]) + "-axis translation", v[i], "metre", 8605 + i));
  if (!translations) {
    for (int i = 0; i < 3; ++i)
      params.push_back(parameter(std::string(kAxes[i]) + "-axis rotation", v[3 + i],
                                 unit_object("AngularUnit", "arc-second", 4.84813681109536e-06), 8608 + i));
    params.push_back(parameter("Scale difference", v[6], unit_object("ScaleUnit", "parts per million", 1e-06), 8611));
  }
  Json t = Json::object();
  t["name"] = "Transformation from unknown to WGS84";
  t["method"] = std::move(method);
  t["parameters"] = std::move(params);
  return t;
}

}  // namespace

Json id(uint32_t code) {
  Json j = Json::object();
  j["authority"] = "EPSG";
  j["code"] = code;
  return j;
}

Json unit(const Node* node, std::string_view kind) {
  const bool linear = kind == "LinearUnit";
  if (!node) return linear ? "metre" : "degree";
  const double factor = node->number(1).value_or(1.0);
  const std::string* text = node->text(0);
  std::string name = text ? underscores_to_spaces(*text) : "";
  if (linear && std::fabs(factor - 1.0) < 1e-12) return "metre";
  if (!linear && std::fabs(factor - 0.017453292519943295) < 1e-15) return "degree";
  std::optional<uint32_t> code = node->epsg();
  if (linear && std::fabs(factor - 0.3048006096012192) < 1e-12) {
    name = "US survey foot";
    code = 9003;
  } else if (linear && std::fabs(factor - 0.3048) < 1e-12) {
    name = "foot";
    code = 9002;
  }
  Json u = Json::object();
  u["type"] = std::string(kind);
  u["name"] = name;
  u["conversion_factor"] = number(factor);
  if (code) u["id"] = id(*code);
  return u;
}

std::optional<Json> geographic(const Node& geogcs, bool latitude_first) {
  const Node* datum = geogcs.child("DATUM");
  if (!datum || datum->args.empty()) return std::nullopt;
  const Node* spheroid = datum->child("SPHEROID");
  if (!spheroid) return std::nullopt;
  const auto a = spheroid->number(1);
  const auto rf = spheroid->number(2);
  if (!a || !rf) return std::nullopt;

  const std::string* datum_text = datum->text(0);
  const auto datum_code = datum->epsg();
  const tables::Datum* row = nullptr;
  for (const auto& r : tables::datums()) {
    bool match = false;
    if (datum_text)
      for (std::string_view alias : r.wkt1_names) match = match || kxbase::ascii_iequals(*datum_text, alias);
    if (match || datum_code == r.code) {
      row = &r;
      break;
    }
  }

  Json ellipsoid = Json::object();
  const std::string* sph_name = spheroid->text(0);
  ellipsoid["name"] = sph_name ? underscores_to_spaces(*sph_name) : "";
  ellipsoid["semi_major_axis"] = number(*a);
  if (*rf != 0.0) ellipsoid["inverse_flattening"] = number(*rf);
  else ellipsoid["semi_minor_axis"] = number(*a);
  if (auto c = spheroid->epsg()) ellipsoid["id"] = id(*c);

  std::string datum_name;
  if (row) {
    datum_name = std::string(row->name);
  } else {
    std::string_view t = datum_text ? std::string_view(*datum_text) : std::string_view();
    if (crs::esri_unknown_datum(t)) {
      // Readers hold ESRI's name for a datum known by its figure alone as
      // it stands: respelt, it names another datum.
      datum_name = std::string(t);
    } else {
      while (t.starts_with("D_")) t.remove_prefix(2);
      datum_name = underscores_to_spaces(std::string(t));
    }
  }
  const std::optional<uint32_t> datum_id = datum_code ? datum_code : row ? std::optional<uint32_t>(row->code) : std::nullopt;
  const Ensemble* ensemble = nullptr;
  if (row)
    for (const auto& e : kEnsembles)
      if (e.datum_code == row->code) ensemble = &e;

  // A prime meridian other than Greenwich is a member of the datum (WKT1
  // gives its longitude in degrees whatever the GEOGCS's unit).
  std::optional<Json> prime_meridian;
  if (const Node* primem = geogcs.child("PRIMEM"); primem && primem->number(1).value_or(0.0) != 0.0) {
    Json pm = Json::object();
    const std::string* pm_name = primem->text(0);
    pm["name"] = pm_name ? *pm_name : "";
    pm["longitude"] = number(*primem->number(1));
    prime_meridian = std::move(pm);
  }

  Json crs = Json::object();
  crs["type"] = "GeographicCRS";
  const std::string* name = geogcs.text(0);
  crs["name"] = name ? *name : "";
  if (ensemble) {
    Json d = Json::object();
    d["name"] = datum_name + " ensemble";
    Json members = Json::array();
    for (const auto& m : ensemble->members) {
      Json member = Json::object();
      member["name"] = std::string(m.name);
      member["id"] = id(m.code);
      members.push_back(std::move(member));
    }
    d["members"] = std::move(members);
    d["ellipsoid"] = std::move(ellipsoid);
    d["accuracy"] = std::string(ensemble->accuracy);
    if (datum_id) d["id"] = id(*datum_id);
    crs["datum_ensemble"] = std::move(d);
    if (prime_meridian) crs["prime_meridian"] = std::move(*prime_meridian);
  } else {
    Json d = Json::object();
    d["type"] = "GeodeticReferenceFrame";
    d["name"] = datum_name;
    d["ellipsoid"] = std::move(ellipsoid);
    if (prime_meridian) d["prime_meridian"] = std::move(*prime_meridian);
    if (datum_id) d["id"] = id(*datum_id);
    crs["datum"] = std::move(d);
  }

  const auto axes = geogcs.children("AXIS");
  bool lat_first = latitude_first;
  if (!axes.empty()) {
    const std::string* dir = axes.front()->text(1);
    lat_first = dir && kxbase::ascii_iequals(*dir, "north");
  }
  const Json u = unit(geogcs.child("UNIT"), "AngularUnit");
  Json lat = Json::object();
  lat["name"] = "Geodetic latitude";
  lat["abbreviation"] = "Lat";
  lat["direction"] = "north";
  lat["unit"] = u;
  Json lon = Json::object();
  lon["name"] = "Geodetic longitude";
  lon["abbreviation"] = "Lon";
  lon["direction"] = "east";
  lon["unit"] = u;
  Json cs = Json::object();
  cs["subtype"] = "ellipsoidal";
  cs["axis"] = lat_first ? Json::array({lat, lon}) : Json::array({lon, lat});
  crs["coordinate_system"] = std::move(cs);
  if (auto c = geogcs.epsg()) crs["id"] = id(*c);
  return crs;
}

std::optional<Json> from_wkt1(std::string_view wkt, std::optional<uint32_t> code) {
  Parser parser(trim_unicode(wkt));
  auto top = parser.node();
  if (!top) return std::nullopt;
  parser.skip_space();
  if (!parser.at_end()) return std::nullopt;

  std::optional<Json> built;
  if (kxbase::ascii_iequals(top->keyword, "GEOGCS"))
    built = geographic(*top, code.has_value() || top->epsg().has_value());
  else if (kxbase::ascii_iequals(top->keyword, "PROJCS")) {
    // A coded registry text without axes may be a grid counting northing
    // first, which the PROJJSON must say or readers name no code.
    const std::optional<uint32_t> named = code ? code : top->epsg();
    const bool bare = named && top->children("AXIS").empty();
    built = projected(*top, bare && crs::wkt::counts_northing_first(*named), bare);
  }
  if (!built || !built->is_object()) return std::nullopt;

  if (!code) code = top->epsg();
  if (code) (*built)["id"] = id(*code);  // replaces an "id" where it stands, else appends

  Json out = Json::object();
  out["$schema"] = std::string(kSchemaUrl);
  // A CRS of its own with a shift to WGS 84 is bound to WGS 84 by it, or
  // readers lose the shift (a registry code carries its own operations).
  if (!code) {
    if (std::optional<Json> transformation = towgs84_transformation(*top)) {
      out["type"] = "BoundCRS";
      out["source_crs"] = std::move(*built);
      out["target_crs"] = Json::parse(kWgs84Target);
      out["transformation"] = std::move(*transformation);
      return out;
    }
  }
  for (auto& [key, value] : built->items()) out[key] = std::move(value);
  // A PROJ string the WKT keeps beside its nodes, stating what they cannot
  // (a shifted or wrapped meridian, the IMW polyconic's lon_1): PROJ reads
  // it back from the remarks, where it writes it itself.
  if (std::optional<std::string> proj = crs::wkt::kept_proj_string(wkt))
    out["remarks"] = "PROJ CRS string: " + *proj;
  return out;
}

}  // namespace gorvex::drivers::projjson
