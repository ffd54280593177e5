#include "core/crs/wkt2.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/text.h"

namespace gorvex::crs::wkt2 {

namespace {

using wkt1::Node;

constexpr double kRadPerDeg = 0.017453292519943295;

const Node* child_any(const Node& n, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (const Node* c = n.child(name)) return c;
  return nullptr;
}

// The conversion factor of a unit child of `n` (radians, metres or unity per
// unit); none when `n` has no such child or its factor is unusable.
std::optional<double> unit_of(const Node& n, std::initializer_list<std::string_view> names) {
  const Node* unit = child_any(n, names);
  if (!unit) return std::nullopt;
  const std::optional<double> f = unit->num(1);
  if (!f || !std::isfinite(*f) || *f <= 0.0) return std::nullopt;
  return f;
}

std::string keyword_of(const Node& n) { return kxbase::ascii_upper(n.keyword); }

bool is_projected_keyword(std::string_view upper) { return upper == "PROJCRS" || upper == "PROJECTEDCRS"; }

bool is_geodetic_keyword(std::string_view upper) {
  return upper == "GEOGCRS" || upper == "GEOGRAPHICCRS" || upper == "GEODCRS" || upper == "GEODETICCRS";
}

// An angle parameter by its (normalised) name, for a parameter that states
// no unit of its own.
bool angular_name(std::string_view name) {
  for (std::string_view part : {"latitude", "longitude", "azimuth", "angle", "meridian", "parallel"})
    if (name.find(part) != std::string_view::npos) return true;
  return false;
}

// Parameters by normalised name, in degrees, metres and unity.
class ParamTable {
 public:
  void add(std::string name, double value) { rows_.emplace_back(std::move(name), value); }
  std::optional<double> get(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names)
      for (const auto& [key, value] : rows_)
        if (key == name) return value;
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, double>> rows_;
};

class ProjWriter {
 public:
  void token(std::string_view key, double v) { add(std::string(key) + "=" + kxbase::format_shortest(v)); }
  void opt(std::string_view key, const std::optional<double>& v) {
    if (v) token(key, *v);
  }
  void add(std::string_view t) {
    if (!out_.empty()) out_ += ' ';
    out_ += '+';
    out_ += t;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

enum class Kind {
  Tmerc, TmercSouth, Lcc1sp, Lcc1spB, Lcc2sp, Lcc2spMichigan, Aea, ColUrban, Cass, CassHyperbolic, PolarA,
  PolarB, HotineA, HotineB, Laea, LaeaSpherical, Sterea, MercA, MercB, PseudoMerc, Aeqd, Guam, Poly, Krovak,
  KrovakNorth, KrovakModified, KrovakModifiedNorth, EqEarth, Labrd, Eqc, Cea, CeaSpherical, Nzmg, LocalOrtho,
  MercSpherical, Ortho, Gstmerc, Nsper, ImwP, PeirceSquare, PeirceDiamond,
};

// EPSG method names, normalised, with the names WKT1 gives the same methods
// where writers mix the two.
const std::pair<std::string_view, Kind> kMethods[] = {
    {"transversemercator", Kind::Tmerc},
    {"transversemercator3d", Kind::Tmerc},
    {"gausskruger", Kind::Tmerc},
    {"transversemercatorsouthorientated", Kind::TmercSouth},
    {"lambertconicconformal1sp", Kind::Lcc1sp},
    {"lambertconformalconic1sp", Kind::Lcc1sp},
    {"lambertconicconformal1spvariantb", Kind::Lcc1spB},
    {"lambertconicconformal2sp", Kind::Lcc2sp},
    {"lambertconformalconic2sp", Kind::Lcc2sp},
    {"lambertconicconformal2spbelgium", Kind::Lcc2sp},
    {"lambertconicconformal2spmichigan", Kind::Lcc2spMichigan},
    {"albersequalarea", Kind::Aea},
    {"colombiaurban", Kind::ColUrban},
    {"cassinisoldner", Kind::Cass},
    {"hyperboliccassinisoldner", Kind::CassHyperbolic},
    {"polarstereographicvarianta", Kind::PolarA},
    {"polarstereographicvariantb", Kind::PolarB},
    {"hotineobliquemercatorvarianta", Kind::HotineA},
    {"hotineobliquemercatorvariantb", Kind::HotineB},
    {"lambertazimuthalequalarea", Kind::Laea},
    {"lambertazimuthalequalareaspherical", Kind::LaeaSpherical},
    {"obliquestereographic", Kind::Sterea},
    {"mercatorvarianta", Kind::MercA},
    {"mercatorvariantb", Kind::MercB},
    {"popularvisualisationpseudomercator", Kind::PseudoMerc},
    {"azimuthalequidistant", Kind::Aeqd},
    {"modifiedazimuthalequidistant", Kind::Aeqd},
    {"guamprojection", Kind::Guam},
    {"americanpolyconic", Kind::Poly},
    {"krovak", Kind::Krovak},
    {"krovaknorthorientated", Kind::KrovakNorth},
    {"krovakmodified", Kind::KrovakModified},
    {"krovakmodifiednorthorientated", Kind::KrovakModifiedNorth},
    {"equalearth", Kind::EqEarth},
    {"labordeobliquemercator", Kind::Labrd},
    {"equidistantcylindrical", Kind::Eqc},
    {"equidistantcylindricalspherical", Kind::Eqc},
    {"mercatorspherical", Kind::MercSpherical},
    {"lambertcylindricalequalarea", Kind::Cea},
    {"lambertcylindricalequalareaspherical", Kind::CeaSpherical},
    {"newzealandmapgrid", Kind::Nzmg},
    {"localorthographic", Kind::LocalOrtho},
    {"orthographic", Kind::Ortho},
    {"gaussschreibertransversemercator", Kind::Gstmerc},
    {"verticalperspective", Kind::Nsper},
    {"internationalmapoftheworldpolyconic", Kind::ImwP},
    {"peircequincuncialsquare", Kind::PeirceSquare},
    {"peircequincuncialdiamond", Kind::PeirceDiamond},
};

std::optional<Kind> find_method(std::string_view normalised) {
  for (const auto& [name, kind] : kMethods)
    if (name == normalised) return kind;
  return std::nullopt;
}

// The Krovak methods fix the pseudo standard parallel at 78.5 degrees; a text
// with another one describes a grid the projection cannot give.
constexpr double kKrovakPseudoParallel = 78.5;

std::string direction(const Node* axis) {
  return axis->args.size() >= 2 ? wkt1::norm(axis->args[1].text) : std::string();
}

bool axes_point(const std::vector<const Node*>& axes, std::string_view first, std::string_view second) {
  return axes.size() >= 2 && direction(axes[0]) == first && direction(axes[1]) == second;
}


}  // namespace

bool is_crs_keyword(std::string_view keyword) {
  const std::string upper = kxbase::ascii_upper(keyword);
  return is_projected_keyword(upper) || is_geodetic_keyword(upper);
}

std::optional<wkt1::Converted> to_proj(const Node& top) {
  const std::string keyword = keyword_of(top);
  const bool projected = is_projected_keyword(keyword);
  if (!projected && !is_geodetic_keyword(keyword)) return std::nullopt;
  const Node* geog = projected ? child_any(top, {"BASEGEOGCRS", "BASEGEODCRS"}) : &top;
  if (!geog) return std::nullopt;
  if (!projected) {
    // A derived geographic CRS (a rotated pole) is not its base: without a
    // reading of its conversion it is no CRS of ours, rather than the base.
    if (top.child("DERIVINGCONVERSION")) return std::nullopt;
    // A geodetic CRS on a Cartesian system is geocentric: no PROJ longlat.
    if (const Node* cs = top.child("CS"); cs && !cs->args.empty() && wkt1::norm(cs->args[0].text) != "ellipsoidal")
      return std::nullopt;
  }

  const Node* datum = child_any(*geog, {"DATUM", "GEODETICDATUM", "TRF", "ENSEMBLE"});
  if (!datum) return std::nullopt;
  const Node* ellipsoid = child_any(*datum, {"ELLIPSOID", "SPHEROID"});
  if (!ellipsoid) ellipsoid = child_any(*geog, {"ELLIPSOID", "SPHEROID"});
  if (!ellipsoid) return std::nullopt;
  std::optional<double> a = ellipsoid->num(1);
  const std::optional<double> rf = ellipsoid->num(2);
  if (!a || !rf || !std::isfinite(*a) || *a <= 0.0 || !std::isfinite(*rf) || *rf < 0.0) return std::nullopt;
  *a *= unit_of(*ellipsoid, {"LENGTHUNIT", "UNIT"}).value_or(1.0);

  // The angular unit the geodetic CRS states for values without their own.
  double base_angle = unit_of(*geog, {"ANGLEUNIT", "UNIT"}).value_or(kRadPerDeg);
  if (!projected) {
    for (const Node* axis : top.children("AXIS")) {
      if (auto f = unit_of(*axis, {"ANGLEUNIT", "UNIT"})) {
        base_angle = *f;
        break;
      }
    }
  }

  double pm = 0.0;  // degrees east of Greenwich
  if (const Node* primem = child_any(*geog, {"PRIMEM", "PRIMEMERIDIAN"})) {
    const std::optional<double> value = primem->num(1);
    if (!value) return std::nullopt;
    pm = *value * unit_of(*primem, {"ANGLEUNIT", "UNIT"}).value_or(base_angle) / kRadPerDeg;
  }

  auto datum_tokens = [&](ProjWriter& w, bool sphere_of_a) {
    w.token("a", *a);
    if (sphere_of_a || *rf == 0.0) w.token("b", *a);
    else w.token("rf", *rf);
    if (pm != 0.0) w.token("pm", pm);
  };

  if (!projected) {
    double deg = base_angle / kRadPerDeg;
    if (std::fabs(deg - 1.0) < 1e-9) deg = 1.0;
    else if (std::fabs(deg - 0.9) < 1e-9) deg = 0.9;  // grads
    ProjWriter w;
    w.add("proj=longlat");
    datum_tokens(w, false);
    if (deg != 1.0) w.token("to_deg", deg);
    return wkt1::Converted{w.take(), top};
  }

  // The linear unit of the grid: its axes', else the one the CRS states.
  const std::vector<const Node*> axes = top.children("AXIS");
  std::optional<double> to_meter;
  for (const Node* axis : axes) {
    if ((to_meter = unit_of(*axis, {"LENGTHUNIT", "UNIT"}))) break;
  }
  if (!to_meter) to_meter = unit_of(top, {"LENGTHUNIT", "UNIT"});
  if (!to_meter) to_meter = 1.0;

  const Node* conversion = child_any(top, {"CONVERSION", "DERIVINGCONVERSION"});
  if (!conversion) return std::nullopt;
  const Node* method_node = child_any(*conversion, {"METHOD", "PROJECTION"});
  if (!method_node || method_node->args.empty() || method_node->args[0].kind != wkt1::Arg::Kind::Quoted)
    return std::nullopt;
  const std::optional<Kind> kind = find_method(wkt1::norm(method_node->args[0].text));
  if (!kind) return std::nullopt;

  ParamTable params;
  for (const Node* p : conversion->children("PARAMETER")) {
    if (p->args.empty() || p->args[0].kind != wkt1::Arg::Kind::Quoted) continue;
    std::optional<double> value = p->num(1);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    std::string name = wkt1::norm(p->args[0].text);
    if (auto f = unit_of(*p, {"ANGLEUNIT"})) {
      *value *= *f / kRadPerDeg;
    } else if (auto f = unit_of(*p, {"LENGTHUNIT"})) {
      *value *= *f;
    } else if (auto f = unit_of(*p, {"SCALEUNIT"})) {
      *value *= *f;
    } else if (angular_name(name)) {
      *value *= unit_of(*p, {"UNIT"}).value_or(base_angle) / kRadPerDeg;
    } else if (name.find("scale") == std::string::npos) {
      *value *= unit_of(*p, {"UNIT"}).value_or(*to_meter);
    }
    params.add(std::move(name), *value);
  }

  const auto lat_nat = params.get({"latitudeofnaturalorigin", "latitudeoforigin"});
  const auto lon_nat = params.get({"longitudeofnaturalorigin", "centralmeridian", "longitudeoforigin"});
  const auto k_nat = params.get({"scalefactoratnaturalorigin", "scalefactor"});
  const auto lat_fo = params.get({"latitudeoffalseorigin"});
  const auto lon_fo = params.get({"longitudeoffalseorigin"});
  const auto lat_1 = params.get({"latitudeof1ststandardparallel", "standardparallel1"});
  const auto lat_2 = params.get({"latitudeof2ndstandardparallel", "standardparallel2"});
  const auto lat_c = params.get({"latitudeofprojectioncentre", "latitudeofcenter"});
  const auto lon_c = params.get({"longitudeofprojectioncentre", "longitudeofcenter"});
  const auto azimuth = params.get({"azimuthatprojectioncentre", "azimuthofinitialline", "azimuth"});
  const auto k_c = params.get({"scalefactoratprojectioncentre", "scalefactoroninitialline"});
  const auto lat_ts = params.get({"latitudeofstandardparallel"});
  const auto lon_origin = params.get({"longitudeoforigin"});
  const double x_0 = params.get({"falseeasting", "eastingatfalseorigin", "eastingatprojectioncentre"}).value_or(0.0);
  const double y_0 =
      params.get({"falsenorthing", "northingatfalseorigin", "northingatprojectioncentre"}).value_or(0.0);

  ProjWriter w;
  bool sphere_of_a = false;
  std::optional<double> sphere;  // the radius of a spherical method's sphere
  bool south_west = false;
  // Grids whose method fixes no axes of its own, counted southing or
  // westing (the Ferro Cassini grids).
  const bool own_axes = *kind == Kind::TmercSouth || *kind == Kind::Krovak || *kind == Kind::KrovakNorth ||
                        *kind == Kind::KrovakModified || *kind == Kind::KrovakModifiedNorth;
  const std::optional<std::string> axis_token = own_axes ? std::nullopt : wkt1::turned_axes(axes);
  switch (*kind) {
    case Kind::Tmerc:
    case Kind::TmercSouth:
      w.add("proj=tmerc");
      if (*kind == Kind::TmercSouth) w.add("axis=wsu");
      w.token("lat_0", lat_nat.value_or(0.0));
      w.opt("lon_0", lon_nat);
      w.token("k", k_nat.value_or(1.0));
      break;
    case Kind::PeirceSquare:
    case Kind::PeirceDiamond:
      // Both layouts take an origin at the pole and unit scale, which the
      // PROJ string's reader checks (a text without them says 0 and 1).
      w.add("proj=peirce_q");
      w.add(*kind == Kind::PeirceSquare ? "shape=square" : "shape=diamond");
      w.token("lat_0", lat_nat.value_or(0.0));
      w.opt("lon_0", lon_nat);
      w.token("k", k_nat.value_or(1.0));
      break;
    case Kind::Gstmerc:
      w.add("proj=gstmerc");
      w.token("lat_0", lat_nat.value_or(0.0));
      w.opt("lon_0", lon_nat);
      w.token("k", k_nat.value_or(1.0));
      break;
    case Kind::Nsper: {
      // The view from a height above the sphere of the semi-major axis. A
      // topocentric origin above the ellipsoid is a view this method does
      // not draw: refused rather than placed as if at height 0.
      const auto lat_t = params.get({"latitudeoftopocentricorigin"});
      const auto lon_t = params.get({"longitudeoftopocentricorigin"});
      const auto h_0 = params.get({"ellipsoidalheightoftopocentricorigin"});
      const auto height = params.get({"viewpointheight"});
      if (!height || (h_0 && *h_0 != 0.0)) return std::nullopt;
      w.add("proj=nsper");
      w.opt("lat_0", lat_t), w.opt("lon_0", lon_t), w.token("h", *height);
      break;
    }
    case Kind::ImwP: {
      const auto first = params.get({"latitudeof1stpoint"});
      const auto second = params.get({"latitudeof2ndpoint"});
      const auto meridian = params.get({"longitudeof1stpoint"});
      if (!first || !second) return std::nullopt;
      w.add("proj=imw_p");
      w.token("lat_1", *first), w.token("lat_2", *second), w.opt("lon_1", meridian), w.opt("lon_0", lon_nat);
      break;
    }
    case Kind::Lcc1sp:
      if (!lat_nat) return std::nullopt;
      w.add("proj=lcc");
      w.token("lat_1", *lat_nat), w.token("lat_0", *lat_nat), w.opt("lon_0", lon_nat);
      w.token("k_0", k_nat.value_or(1.0));
      break;
    case Kind::Lcc1spB:
      if (!lat_nat) return std::nullopt;
      w.add("proj=lcc");
      w.token("lat_1", *lat_nat), w.token("k_0", k_nat.value_or(1.0));
      w.opt("lat_0", lat_fo), w.opt("lon_0", lon_fo);
      break;
    case Kind::Lcc2sp:
    case Kind::Lcc2spMichigan:
      if (!lat_1) return std::nullopt;
      w.add("proj=lcc");
      w.opt("lat_0", lat_fo), w.opt("lon_0", lon_fo), w.token("lat_1", *lat_1), w.opt("lat_2", lat_2);
      // Michigan's grids scale the ellipsoid, which a scale at the standard
      // parallels gives alike.
      if (*kind == Kind::Lcc2spMichigan) {
        const auto scaling = params.get({"ellipsoidscalingfactor"});
        if (!scaling) return std::nullopt;
        w.token("k_0", *scaling);
      }
      break;
    case Kind::Aea:
      w.add("proj=aea");
      w.opt("lat_0", lat_fo), w.opt("lon_0", lon_fo), w.opt("lat_1", lat_1), w.opt("lat_2", lat_2);
      break;
    case Kind::ColUrban:
      w.add("proj=col_urban");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      break;
    case Kind::Cass:
    case Kind::CassHyperbolic:
      w.add("proj=cass");
      if (*kind == Kind::CassHyperbolic) w.add("hyperbolic");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      break;
    case Kind::PolarA:
      if (!lat_nat) return std::nullopt;
      w.add("proj=stere");
      w.add(*lat_nat < 0 ? "lat_0=-90" : "lat_0=90");
      w.opt("lon_0", lon_nat), w.token("k", k_nat.value_or(1.0));
      break;
    case Kind::PolarB:
      if (!lat_ts) return std::nullopt;
      w.add("proj=stere");
      w.add(*lat_ts < 0 ? "lat_0=-90" : "lat_0=90");
      w.token("lat_ts", *lat_ts), w.opt("lon_0", lon_origin);
      break;
    case Kind::HotineA:
    case Kind::HotineB: {
      const auto gamma = params.get({"anglefromrectifiedtoskewgrid", "rectifiedgridangle"});
      // The Swiss grids are Hotine's variant B at a quarter-turn, which the
      // registry's own strings give as the Swiss oblique Mercator.
      if (*kind == Kind::HotineB && azimuth && gamma && std::fabs(*azimuth - 90.0) < 1e-9 &&
          std::fabs(*gamma - 90.0) < 1e-9) {
        w.add("proj=somerc");
        w.opt("lat_0", lat_c), w.opt("lon_0", lon_c), w.token("k_0", k_c.value_or(1.0));
        break;
      }
      w.add("proj=omerc");
      if (*kind == Kind::HotineA) w.add("no_uoff");
      w.opt("lat_0", lat_c), w.opt("lonc", lon_c), w.opt("alpha", azimuth), w.opt("gamma", gamma ? gamma : azimuth);
      w.token("k", k_c.value_or(1.0));
      break;
    }
    case Kind::Laea:
    case Kind::LaeaSpherical:
      w.add("proj=laea");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      if (*kind == Kind::LaeaSpherical) w.add("R_A");
      break;
    case Kind::Sterea:
      w.add("proj=sterea");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat), w.token("k", k_nat.value_or(1.0));
      break;
    case Kind::MercA:
      w.add("proj=merc");
      w.opt("lon_0", lon_nat), w.token("k", k_nat.value_or(1.0));
      break;
    case Kind::MercB:
      w.add("proj=merc");
      w.opt("lat_ts", lat_1), w.opt("lon_0", lon_nat);
      break;
    case Kind::PseudoMerc:
      // Spherical formulas on the sphere of the major axis.
      w.add("proj=merc");
      w.opt("lon_0", lon_nat), w.token("k", 1.0);
      sphere_of_a = true;
      break;
    case Kind::Aeqd:
    case Kind::Guam:
      w.add("proj=aeqd");
      if (*kind == Kind::Guam) w.add("guam");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      break;
    case Kind::Poly:
      w.add("proj=poly");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      break;
    case Kind::Krovak:
    case Kind::KrovakNorth:
    case Kind::KrovakModified:
    case Kind::KrovakModifiedNorth: {
      const auto pseudo = params.get({"latitudeofpseudostandardparallel"});
      if (pseudo && std::fabs(*pseudo - kKrovakPseudoParallel) > 1e-9) return std::nullopt;
      const bool modified = *kind == Kind::KrovakModified || *kind == Kind::KrovakModifiedNorth;
      w.add(modified ? "proj=mod_krovak" : "proj=krovak");
      // The method's own axes count southing and westing; the north
      // orientated methods, and AXIS nodes that say so, count easting and
      // northing.
      const bool north = *kind == Kind::KrovakNorth || *kind == Kind::KrovakModifiedNorth;
      south_west = !north && (axes.empty() || axes_point(axes, "south", "west"));
      if (south_west) w.add("axis=swu");
      w.opt("lat_0", lat_c), w.opt("lon_0", lon_origin);
      w.opt("alpha", params.get({"colatitudeofconeaxis"}));
      w.token("k", params.get({"scalefactoronpseudostandardparallel"}).value_or(0.9999));
      break;
    }
    case Kind::EqEarth:
      w.add("proj=eqearth");
      w.opt("lon_0", lon_nat);
      break;
    case Kind::Labrd:
      w.add("proj=labrd");
      w.opt("lat_0", lat_c), w.opt("lon_0", lon_c), w.opt("azi", azimuth), w.token("k", k_c.value_or(1.0));
      break;
    case Kind::Eqc:
      w.add("proj=eqc");
      w.token("lat_ts", lat_1.value_or(0.0)), w.token("lat_0", lat_nat.value_or(0.0)), w.opt("lon_0", lon_nat);
      break;
    case Kind::Cea:
    case Kind::CeaSpherical:
      w.add("proj=cea");
      w.opt("lat_ts", lat_1), w.opt("lon_0", lon_nat);
      if (*kind == Kind::CeaSpherical) w.add("R_A");
      break;
    case Kind::Nzmg:
      w.add("proj=nzmg");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      break;
    case Kind::MercSpherical: {
      // Spherical formulas on the conformal sphere at the origin's latitude.
      const double es = *rf == 0.0 ? 0.0 : (2.0 - 1.0 / *rf) / *rf;
      const double s = std::sin(lat_nat.value_or(0.0) * kRadPerDeg);
      sphere = *a * std::sqrt(1.0 - es) / (1.0 - es * s * s);
      w.add("proj=merc");
      w.opt("lon_0", lon_nat), w.token("k", k_nat.value_or(1.0));
      break;
    }
    case Kind::Ortho:
      w.add("proj=ortho");
      w.opt("lat_0", lat_nat), w.opt("lon_0", lon_nat);
      break;
    case Kind::LocalOrtho:
      w.add("proj=ortho");
      w.opt("lat_0", lat_c), w.opt("lon_0", lon_c), w.opt("alpha", azimuth), w.token("k", k_c.value_or(1.0));
      break;
  }
  if (axis_token) w.add(*axis_token);
  w.token("x_0", x_0);
  w.token("y_0", y_0);
  if (*kind == Kind::ColUrban) w.token("h_0", params.get({"projectionplaneoriginheight"}).value_or(0.0));
  w.token("to_meter", *to_meter);
  if (sphere) {
    w.token("R", *sphere);
    if (pm != 0.0) w.token("pm", pm);
  } else {
    datum_tokens(w, sphere_of_a);
  }
  return wkt1::Converted{w.take(), *geog};
}

std::optional<wkt1::Converted> any_to_proj(const Node& top) {
  return is_crs_keyword(top.keyword) ? wkt2::to_proj(top) : wkt1::to_proj(top);
}

std::optional<std::string> base_geographic_text(std::string_view text) {
  size_t pos = 0;
  const std::optional<Node> top = wkt1::node(text, pos);
  if (!top || !is_projected_keyword(keyword_of(*top))) return std::nullopt;
  const std::string upper = kxbase::ascii_upper(text);
  for (std::string_view key : {"BASEGEOGCRS", "BASEGEODCRS"}) {
    const size_t at = upper.find(key);
    if (at == std::string::npos) continue;
    size_t end = at;
    if (!wkt1::node(text, end)) return std::nullopt;
    return "GEOGCRS" + std::string(text.substr(at + key.size(), end - at - key.size()));
  }
  return std::nullopt;
}

}  // namespace gorvex::crs::wkt2
