// General oblique transformation (+proj=ob_tran): any projection (+o_proj),
// or plain longitude and latitude, drawn about a rotated pole. The rotated
// pole grids of climate models are its o_proj=longlat form.
//
// Source: Snyder, USGS PP 1395, chapter 5, eqs. 5-7 and 5-8b (the position
// about the new pole, forward) and 5-9 and 5-10b (back). The pole of the
// rotated graticule lies at latitude o_lat_p of the unrotated one; o_lon_p
// turns the rotated longitudes. The inner projection has no central
// meridian or false origin of its own: the outer definition applies +lon_0,
// +x_0 and +y_0 once.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/crs/def.h"
#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class ObTran final : public Proj {
 public:
  ObTran(Def inner, double phip, double lamp, double a)
      : inner_(std::move(inner)), sphip_(std::sin(phip)), cphip_(std::cos(phip)), lamp_(lamp), a_(a) {}

  std::string debug() const override {
    return debug_fields("ObTran", {{"sin_phip", sphip_}, {"cos_phip", cphip_}, {"lamp", lamp_}, {"a", a_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    const double cosphi = std::cos(phi), sinphi = std::sin(phi), coslam = std::cos(lam);
    const double rlam =
        wrap_lon(std::atan2(cosphi * std::sin(lam), sphip_ * cosphi * coslam + cphip_ * sinphi) + lamp_);
    const double rphi = std::asin(std::clamp(sphip_ * sinphi - cphip_ * cosphi * coslam, -1.0, 1.0));
    const auto p = inner_.project(rlam, rphi);
    if (!p) return std::nullopt;
    // The inner answers metres, or degrees for longlat; the definition
    // multiplies by a again.
    return Xy{(*p)[0] / a_, (*p)[1] / a_};
  }

  std::optional<Xy> inv(double x, double y) const override {
    const auto r = inner_.unproject(x * a_, y * a_);
    if (!r) return std::nullopt;
    const double rlam = (*r)[0] - lamp_, rphi = (*r)[1];
    const double cosphi = std::cos(rphi), sinphi = std::sin(rphi), coslam = std::cos(rlam);
    const double phi = std::asin(std::clamp(sphip_ * sinphi + cphip_ * cosphi * coslam, -1.0, 1.0));
    const double lam = std::atan2(cosphi * std::sin(rlam), sphip_ * cosphi * coslam - cphip_ * sinphi);
    return Xy{lam, phi};
  }

 private:
  Def inner_;
  double sphip_, cphip_, lamp_, a_;
};

}  // namespace

Result<ProjRef> make_ob_tran(ProjSetup& s) {
  const std::optional<std::string> o_proj = s.params.str("o_proj");
  if (!o_proj || o_proj->empty() || *o_proj == "ob_tran")
    return kxbase::Err(Error::crs("+proj=ob_tran needs +o_proj naming another projection"));
  const std::optional<double> phip = s.params.angle("o_lat_p");
  const std::optional<double> lamp = s.params.angle("o_lon_p");
  // The pole given by a great circle (o_lon_1/o_lat_1...) or by a centre and
  // an azimuth (o_lon_c, o_lat_c, o_alpha) is not read: refused, not guessed.
  if (!phip || !lamp || !std::isfinite(*phip) || !std::isfinite(*lamp))
    return kxbase::Err(Error::crs("+proj=ob_tran needs +o_lat_p and +o_lon_p"));
  // The inner projection takes the figure of the earth and its own
  // parameters; the central meridian, false origin, unit and prime meridian
  // belong to the outer definition.
  std::string inner = "+proj=" + *o_proj;
  for (const Params::Entry& e : s.params.entries()) {
    if (e.key == "proj" || e.key.starts_with("o_") || e.key == "lon_0" || e.key == "x_0" || e.key == "y_0" ||
        e.key == "units" || e.key == "to_meter" || e.key == "pm" || e.key == "lon_wrap" || e.key == "axis" ||
        e.key == "type" || e.key == "init")
      continue;
    inner += " +" + e.key;
    if (e.value) inner += "=" + *e.value;
  }
  KX_ASSIGN_OR_RETURN(Def def, Def::from_proj(inner));
  return ProjRef(std::make_shared<ObTran>(std::move(def), *phip, *lamp, s.ell.a));
}

}  // namespace gorvex::crs::projections
