#include "core/crs/def.h"

#include <cmath>
#include <string>

#include "base/text.h"
#include "core/crs/epsg.h"
#include "core/crs/kx_proj.h"
#include "core/crs/params.h"
#include "core/crs/wkt1.h"
#include "core/crs/wkt2.h"
#include "projection_lib/crs.h"
#include "projection_lib/proj_string/datum_resolution.h"
#include "projection_lib/proj_string/parser.h"

namespace gorvex::crs {

namespace {

struct NamedDatum {
  std::string_view name;
  std::string_view ellps;
  uint32_t geog;
};

constexpr NamedDatum kDatums[] = {
    {"WGS84", "WGS84", 4326},   {"NAD83", "GRS80", 4269},      {"NAD27", "clrk66", 4267},
    {"ire65", "mod_airy", 4299}, {"GGRS87", "GRS80", 4121},     {"nzgd49", "intl", 4272},
    {"OSGB36", "airy", 4277},   {"potsdam", "bessel", 4314},   {"carthage", "clrk80ign", 4223},
    {"hermannskogel", "bessel", 4312},
};

const NamedDatum* find_datum(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  for (const auto& d : kDatums)
    if (d.name == *name) return &d;
  return nullptr;
}

std::optional<uint32_t> code_or_none(uint32_t code) {
  if (code == 0) return std::nullopt;
  return code;
}

// The table row of an +init=epsg:N reference, or none for any other init form.
std::optional<uint32_t> init_epsg(const Params& params) {
  auto init = params.str("init");
  if (!init || init->size() < 6) return std::nullopt;
  if (!kxbase::ascii_istarts_with(*init, "epsg:")) return std::nullopt;
  return parse_u32(std::string_view(*init).substr(5));
}

bool finite_all(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The PROJ string of these parameters without one key, in their text order.
std::string without_key(const Params& params, std::string_view key) {
  std::string out;
  for (const Params::Entry& e : params.entries()) {
    if (e.key == key) continue;
    out += (out.empty() ? "+" : " +") + e.key;
    if (e.value) out += "=" + *e.value;
  }
  return out;
}

}  // namespace

Result<Def> Def::from_proj(std::string_view text) {
  const Params params = Params::parse(text);

  if (auto code = init_epsg(params)) {
    const epsg::Entry* row = epsg::get(*code);
    if (!row) return kxbase::Err(Error::crs("unknown EPSG code " + std::to_string(*code)));
    KX_ASSIGN_OR_RETURN(Def def, from_proj(row->proj));
    def.ops = row->ops;
    def.datum = code_or_none(row->datum);
    def.geog = code_or_none(row->geog);
    return def;
  }

  auto proj_name = params.str("proj");
  if (!proj_name) return kxbase::Err(Error::crs("no +proj in '" + std::string(text) + "'"));
  const NamedDatum* named_datum = find_datum(params.str("datum"));

  Def def;
  if (auto ell = datum::ellipsoid(params)) {
    def.ell = *ell;
  } else if (auto name = params.str("ellps")) {
    // A name spelled in another case is still PROJ's ellipsoid; one that is
    // none would leave WGS 84 in its place.
    auto e = kxprojection::proj_string::ellipsoid_from_key(*name);
    if (!e) return kxbase::Err(Error::crs("unknown ellipsoid '" + *name + "' in '" + std::string(text) + "'"));
    def.ell = math::Ell::from_es(e->a, e->e2);
  } else if (named_datum) {
    if (auto e = math::Ell::named(named_datum->ellps)) def.ell = *e;
  } else if (auto name = params.str("datum")) {
    auto built = kxprojection::epsg::from_proj_string("+proj=longlat +datum=" + *name);
    if (!built.ok()) return kxbase::Err(Error::crs("unknown datum '" + *name + "' in '" + std::string(text) + "'"));
    const kxprojection::Ellipsoid& e = built.value().datum().ellipsoid;
    def.ell = math::Ell::from_es(e.a, e.e2);
  }
  // PROJ's datum names are its ten, spelt as it spells them: "+datum=nad27"
  // is no datum, and read as a bare ellipsoid it would lose its shift.
  if (auto name = params.str("datum"); name && !named_datum)
    return kxbase::Err(Error::crs("unknown datum '" + *name + "' in '" + std::string(text) + "'"));
  if (params.has("R_A") && def.ell.es != 0.0) {
    const double es = def.ell.es, e = def.ell.e;
    double a = def.ell.a;
    if (e >= 1e-7)
      a *= std::sqrt(0.5 * (1.0 - es) * (1.0 / (1.0 - es) - (0.5 / e) * std::log((1.0 - e) / (1.0 + e))));
    def.ell = math::Ell{a, 0.0, 0.0, 1.0};
  }

  std::optional<double> to_meter;
  if (auto tm = params.str("to_meter")) {
    auto slash = tm->find('/');
    if (slash != std::string::npos) {
      auto num = parse_number(std::string_view(*tm).substr(0, slash));
      auto den = parse_number(std::string_view(*tm).substr(slash + 1));
      if (num && den) to_meter = *num / *den;
    } else {
      to_meter = parse_number(*tm);
    }
  }
  if (!to_meter) {
    // A unit that is none of PROJ's is refused, never taken for metres.
    to_meter = 1.0;
    if (auto units = params.str("units")) {
      to_meter = math::unit_to_meter(*units);
      if (!to_meter)
        return kxbase::Err(Error::crs("unknown unit '" + *units + "' in '" + std::string(text) + "'"));
    }
  }
  def.to_meter = *to_meter;

  double pm_deg = 0.0;
  if (auto pm = params.str("pm")) {
    // A number, a meridian's name or an angle in PROJ's DMS form ("2d30");
    // anything else is refused rather than taken for Greenwich.
    if (auto named = math::prime_meridian(*pm)) pm_deg = *named;
    else if (auto angle = parse_angle(*pm)) pm_deg = *angle / kDegToRad;
    else return kxbase::Err(Error::crs("unknown prime meridian '" + *pm + "' in '" + std::string(text) + "'"));
  }
  def.pm = pm_deg * kDegToRad;

  if (auto axis = params.str("axis"); axis && axis->size() >= 2) {
    auto ok = [](char c) { return c == 'e' || c == 'n' || c == 's' || c == 'w'; };
    if (ok((*axis)[0]) && ok((*axis)[1])) def.axis = {(*axis)[0], (*axis)[1]};
  }

  ProjSetup setup{params, def.ell};
  setup.phi0 = params.angle("lat_0").value_or(0.0);
  setup.lam0 = params.angle("lon_0").value_or(0.0);
  setup.k0 = params.f64("k_0").value_or(params.f64("k").value_or(1.0));
  setup.x0 = params.f64("x_0").value_or(0.0);
  setup.y0 = params.f64("y_0").value_or(0.0);

  // Values that would poison every point are refused here, once.
  if (!finite_all({def.ell.a, def.ell.es, setup.phi0, setup.lam0, setup.k0, setup.x0, setup.y0, def.to_meter,
                   def.pm}) ||
      !(def.ell.a > 0.0) || !(def.ell.es >= 0.0 && def.ell.es < 1.0) || def.to_meter == 0.0)
    return kxbase::Err(Error::crs("invalid parameter values in '" + std::string(text) + "'"));

  const std::string& name = *proj_name;
  if (name == "longlat" || name == "latlong" || name == "lonlat" || name == "latlon") {
    def.phi0 = setup.phi0;
    def.lam0 = setup.lam0;
    def.x0 = setup.x0;
    def.y0 = setup.y0;
    if (params.has("lon_wrap")) {
      def.lon_wrap = params.angle("lon_wrap");
      if (!def.lon_wrap || !std::isfinite(*def.lon_wrap))
        return kxbase::Err(Error::crs("invalid parameter values in '" + std::string(text) + "'"));
    }
  } else if (ProjFactory make = find_projection(name)) {
    KX_ASSIGN_OR_RETURN(def.proj, make(setup));
    def.ell = setup.ell;
    def.phi0 = setup.phi0;
    def.lam0 = setup.lam0;
    def.x0 = setup.x0;
    def.y0 = setup.y0;
    if (!finite_all({def.lam0, def.phi0, def.x0, def.y0}))
      return kxbase::Err(Error::crs("invalid parameter values in '" + std::string(text) + "'"));
  } else {
    // The definition turns longitudes to the prime meridian's before any
    // projection sees them; the library would add +pm to its central
    // meridian a second time, so it gets the string without it.
    auto crs = kxprojection::epsg::from_proj_string(params.has("pm") ? without_key(params, "pm") : std::string(text));
    if (!crs.ok()) return kxbase::Err(Error(crs.error()));
    def.proj = std::make_shared<KxProj>(std::move(crs).value(), def.ell.a, def.to_meter);
    def.phi0 = setup.phi0;
    def.lam0 = def.x0 = def.y0 = 0.0;
  }

  def.to_deg = params.f64("to_deg").value_or(1.0);
  if (!std::isfinite(def.to_deg) || def.to_deg == 0.0)
    return kxbase::Err(Error::crs("invalid parameter values in '" + std::string(text) + "'"));

  if (auto shift = params.list("towgs84"); shift && (shift->size() == 3 || shift->size() == 7)) {
    bool any = false;
    for (double v : *shift) any = any || v != 0.0;
    if (any) {
      auto op = std::make_shared<datum::Op>();
      op->steps = datum::towgs84_steps(def.ell, *shift);
      def.ops.push_back(std::move(op));
    }
    return def;
  }

  if (named_datum) {
    if (const epsg::Entry* row = epsg::get(named_datum->geog)) {
      def.ops = row->ops;
      def.datum = code_or_none(row->datum);
      def.geog = named_datum->geog;
    }
  }
  return def;
}

std::optional<Def> Def::wkt_conversion(std::string_view text) {
  size_t pos = 0;
  auto node = wkt1::node(text, pos);
  if (!node) return std::nullopt;
  auto converted = wkt2::any_to_proj(*node);
  if (!converted) return std::nullopt;
  auto def = from_proj(converted->proj);
  if (!def.ok()) return std::nullopt;
  return std::move(def).value();
}

}  // namespace gorvex::crs
