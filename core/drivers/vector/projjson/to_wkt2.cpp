// PROJJSON to WKT2: the same CRS model in the other encoding, member for
// node, so nothing is lost to a fixed table of methods or units.
#include <string>
#include <tuple>
#include <utility>

#include "base/number_format.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/projjson/tables.h"

namespace gorvex::drivers::projjson {

namespace {

std::optional<std::string> string_of(const Json* j, std::string_view key) {
  const Json* m = member(j, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::string num(double v) { return kxbase::format_shortest(v); }

std::string wkt_quoted(std::string_view text) { return "\"" + wkt_str(text) + "\""; }

enum class UnitKind { Angle, Length, Scale };

// The WKT2 unit node of a PROJJSON unit (a name or an object); `fallback` is
// the kind a value without a recognisable unit has.
std::string unit_node(const Json* unit, UnitKind fallback) {
  UnitKind kind = fallback;
  std::string name;
  double factor = 1.0;
  if (unit && unit->is_string()) {
    name = unit->get<std::string>();
    if (name == "degree") kind = UnitKind::Angle, factor = tables::kDegree;
    else if (name == "metre") kind = UnitKind::Length;
    else if (name == "unity") kind = UnitKind::Scale;
    else std::tie(name, factor) = unit_wkt(unit, fallback != UnitKind::Angle);
  } else if (unit && unit->is_object()) {
    const std::string type = string_of(unit, "type").value_or("");
    if (type == "AngularUnit") kind = UnitKind::Angle;
    else if (type == "LinearUnit") kind = UnitKind::Length;
    else if (type == "ScaleUnit") kind = UnitKind::Scale;
    std::tie(name, factor) = unit_wkt(unit, kind == UnitKind::Length);
  } else {
    std::tie(name, factor) = unit_wkt(nullptr, fallback != UnitKind::Angle);
    if (fallback == UnitKind::Scale) name = "unity", factor = 1.0;
  }
  const char* keyword = kind == UnitKind::Angle ? "ANGLEUNIT" : kind == UnitKind::Length ? "LENGTHUNIT" : "SCALEUNIT";
  return std::string(keyword) + "[" + wkt_quoted(name) + "," + num(factor) + "]";
}

// A measure: a bare number (in `fallback`'s default unit) or {value, unit}.
std::optional<std::pair<double, std::string>> measure(const Json* m, UnitKind fallback) {
  if (!m) return std::nullopt;
  if (m->is_number()) return std::pair{m->get<double>(), unit_node(nullptr, fallback)};
  if (!m->is_object()) return std::nullopt;
  const Json* value = member(m, "value");
  if (!value || !value->is_number()) return std::nullopt;
  return std::pair{value->get<double>(), unit_node(member(m, "unit"), fallback)};
}

std::optional<std::string> ellipsoid(const Json* e) {
  if (!e || !e->is_object()) return std::nullopt;
  const std::string name = string_of(e, "name").value_or("unknown");
  const auto a = measure(member(e, "semi_major_axis"), UnitKind::Length);
  const auto radius = measure(member(e, "radius"), UnitKind::Length);
  if (radius) return "ELLIPSOID[" + wkt_quoted(name) + "," + num(radius->first) + ",0," + radius->second + "]";
  if (!a) return std::nullopt;
  double rf = 0.0;
  if (const Json* inv = member(e, "inverse_flattening"); inv && inv->is_number()) {
    rf = inv->get<double>();
  } else if (const auto b = measure(member(e, "semi_minor_axis"), UnitKind::Length)) {
    if (b->first != a->first) rf = a->first / (a->first - b->first);
  } else {
    return std::nullopt;
  }
  return "ELLIPSOID[" + wkt_quoted(name) + "," + num(a->first) + "," + num(rf) + "," + a->second + "]";
}

// DATUM (or ENSEMBLE) and PRIMEM of a geodetic CRS object.
std::optional<std::string> geodetic_body(const Json& crs) {
  const Json* datum = member(&crs, "datum");
  const bool ensemble = !datum;
  if (!datum) datum = member(&crs, "datum_ensemble");
  if (!datum || !datum->is_object()) return std::nullopt;
  const auto ell = ellipsoid(member(datum, "ellipsoid"));
  if (!ell) return std::nullopt;
  std::string out = std::string(ensemble ? "ENSEMBLE[" : "DATUM[") + wkt_quoted(string_of(datum, "name").value_or("unknown")) +
                    "," + *ell + "]";
  const Json* pm = member(datum, "prime_meridian");
  if (!pm) pm = member(&crs, "prime_meridian");
  if (pm) {
    const auto lon = measure(member(pm, "longitude"), UnitKind::Angle);
    if (!lon) return std::nullopt;
    out += ",PRIMEM[" + wkt_quoted(string_of(pm, "name").value_or("unknown")) + "," + num(lon->first) + "," +
           lon->second + "]";
  }
  return out;
}

std::optional<std::string> coordinate_system(const Json& crs, UnitKind fallback) {
  const Json* cs = member(&crs, "coordinate_system");
  const Json* axes = member(cs, "axis");
  if (!axes || !axes->is_array() || axes->empty()) return std::nullopt;
  std::string out = "CS[" + string_of(cs, "subtype").value_or(fallback == UnitKind::Angle ? "ellipsoidal" : "Cartesian") +
                    "," + std::to_string(axes->size()) + "]";
  for (const Json& axis : *axes) {
    const auto direction = string_of(&axis, "direction");
    if (!direction || direction->find_first_of("[]\",") != std::string::npos) return std::nullopt;
    std::string name = string_of(&axis, "name").value_or("");
    if (auto abbr = string_of(&axis, "abbreviation")) name += " (" + *abbr + ")";
    out += ",AXIS[" + wkt_quoted(name) + "," + *direction + "," + unit_node(member(&axis, "unit"), fallback) + "]";
  }
  return out;
}

bool angular_parameter(std::string_view name) {
  for (std::string_view part : {"atitude", "ongitude", "zimuth", "ngle"})
    if (name.find(part) != std::string_view::npos) return true;
  return false;
}

std::optional<std::string> conversion(const Json* conv) {
  if (!conv || !conv->is_object()) return std::nullopt;
  const auto method = string_of(member(conv, "method"), "name");
  if (!method) return std::nullopt;
  std::string out = "CONVERSION[" + wkt_quoted(string_of(conv, "name").value_or("unknown")) + ",METHOD[" +
                    wkt_quoted(*method) + "]";
  if (const Json* params = member(conv, "parameters"); params && params->is_array()) {
    for (const Json& p : *params) {
      const auto name = string_of(&p, "name");
      const Json* value = member(&p, "value");
      if (!name || !value || !value->is_number()) return std::nullopt;
      const UnitKind fallback = angular_parameter(*name)                     ? UnitKind::Angle
                                : name->find("cale") != std::string::npos ? UnitKind::Scale
                                                                          : UnitKind::Length;
      out += ",PARAMETER[" + wkt_quoted(*name) + "," + num(value->get<double>()) + "," +
             unit_node(member(&p, "unit"), fallback) + "]";
    }
  }
  return out + "]";
}

}  // namespace

std::optional<std::string> to_wkt2(const Json& crs) {
  if (!crs.is_object()) return std::nullopt;
  const std::string type = string_of(&crs, "type").value_or("");
  const std::string name = string_of(&crs, "name").value_or("unknown");
  if (type == "GeographicCRS" || type == "GeodeticCRS") {
    const auto body = geodetic_body(crs);
    const auto cs = coordinate_system(crs, UnitKind::Angle);
    if (!body || !cs) return std::nullopt;
    return "GEOGCRS[" + wkt_quoted(name) + "," + *body + "," + *cs + "]";
  }
  if (type != "ProjectedCRS") return std::nullopt;
  const Json* base = member(&crs, "base_crs");
  if (!base || !base->is_object()) return std::nullopt;
  const auto body = geodetic_body(*base);
  const auto conv = conversion(member(&crs, "conversion"));
  const auto cs = coordinate_system(crs, UnitKind::Length);
  if (!body || !conv || !cs) return std::nullopt;
  return "PROJCRS[" + wkt_quoted(name) + ",BASEGEOGCRS[" + wkt_quoted(string_of(base, "name").value_or("unknown")) + "," +
         *body + "]," + *conv + "," + *cs + "]";
}

}  // namespace gorvex::drivers::projjson
