// Extended transverse Mercator: Krueger's series to sixth order in the third
// flattening n, evaluated with Clenshaw summation.
//
// Source: L. Krueger, "Konforme Abbildung des Erdellipsoids in der Ebene"
// (1912), in the form of C. F. F. Karney, "Transverse Mercator with an
// accuracy of a few nanometers", J. Geodesy 85 (2011) 475-485, and
// K. E. Engsager & K. Poder, "A highly accurate world wide algorithm for the
// transverse Mercator mapping (almost)", ICC 2007 (the Gaussian-latitude
// formulation and the easting limit |Ce| <= 2.623395162778, about 150 degrees
// of longitude from the central meridian on the equator).
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

constexpr double kEastingLimit = 2.623395162778;

// sum_{k=1..6} a[k-1] sin(k * arg), from sin(arg) and cos(arg).
double clens(const std::array<double, 6>& a, double sin_arg, double cos_arg) {
  double cos2 = 2.0 * cos_arg;
  double h1 = 0.0, h2 = 0.0;
  for (int k = 5; k >= 0; --k) {
    double h = -h2 + cos2 * h1 + a[k];
    h2 = h1;
    h1 = h;
  }
  return h1 * sin_arg;
}

// sum_{k=1..6} a[k-1] sin(k * w) for w = p + i q, as (real, imaginary), from
// sin p, cos p, sinh q and cosh q.
Xy clens_complex(const std::array<double, 6>& a, double sp, double cp, double sh, double ch) {
  double r = 2.0 * cp * ch, im = -2.0 * sp * sh;  // 2 cos w
  double hr = 0.0, hi = 0.0, hr1 = 0.0, hi1 = 0.0;
  for (int k = 5; k >= 0; --k) {
    double hr2 = hr1, hi2 = hi1;
    hr1 = hr;
    hi1 = hi;
    hr = -hr2 + r * hr1 - im * hi1 + a[k];
    hi = -hi2 + im * hr1 + r * hi1;
  }
  double sr = sp * ch, si = cp * sh;  // sin w
  return {sr * hr - si * hi, sr * hi + si * hr};
}

// The per-point work is arranged so that each point costs two sincos, one
// atan2, one asinh and one exp forwards: the sines and cosines of the doubled
// angles come from those of the angles, and those of an angle that atan2
// produced come from its two arguments.
void sincos_of(double v, double& s, double& c) { ::sincos(v, &s, &c); }

// A polynomial in n whose lowest power is n^(first_power).
double poly(double n, int first_power, std::initializer_list<double> c) {
  double acc = 0.0;
  const double* b = c.begin();
  for (size_t i = c.size(); i-- > 0;) acc = acc * n + b[i];
  return acc * std::pow(n, first_power);
}

class Tmerc final : public Proj {
 public:
  Tmerc(double es, double k0, double phi0) {
    double f = es / (1.0 + std::sqrt(1.0 - es));
    double n = f / (2.0 - f);
    cgb_ = {poly(n, 1, {2, -2.0 / 3, -2, 116.0 / 45, 26.0 / 45, -2854.0 / 675}),
            poly(n, 2, {7.0 / 3, -8.0 / 5, -227.0 / 45, 2704.0 / 315, 2323.0 / 945}),
            poly(n, 3, {56.0 / 15, -136.0 / 35, -1262.0 / 105, 73814.0 / 2835}),
            poly(n, 4, {4279.0 / 630, -332.0 / 35, -399572.0 / 14175}),
            poly(n, 5, {4174.0 / 315, -144838.0 / 6237}),
            poly(n, 6, {601676.0 / 22275})};
    cbg_ = {poly(n, 1, {-2, 2.0 / 3, 4.0 / 3, -82.0 / 45, 32.0 / 45, 4642.0 / 4725}),
            poly(n, 2, {5.0 / 3, -16.0 / 15, -13.0 / 9, 904.0 / 315, -1522.0 / 945}),
            poly(n, 3, {-26.0 / 15, 34.0 / 21, 8.0 / 5, -12686.0 / 2835}),
            poly(n, 4, {1237.0 / 630, -12.0 / 5, -24832.0 / 14175}),
            poly(n, 5, {-734.0 / 315, 109598.0 / 31185}),
            poly(n, 6, {444337.0 / 155925})};
    utg_ = {poly(n, 1, {-0.5, 2.0 / 3, -37.0 / 96, 1.0 / 360, 81.0 / 512, -96199.0 / 604800}),
            poly(n, 2, {-1.0 / 48, -1.0 / 15, 437.0 / 1440, -46.0 / 105, 1118711.0 / 3870720}),
            poly(n, 3, {-17.0 / 480, 37.0 / 840, 209.0 / 4480, -5569.0 / 90720}),
            poly(n, 4, {-4397.0 / 161280, 11.0 / 504, 830251.0 / 7257600}),
            poly(n, 5, {-4583.0 / 161280, 108847.0 / 3991680}),
            poly(n, 6, {-20648693.0 / 638668800})};
    gtu_ = {poly(n, 1, {0.5, -2.0 / 3, 5.0 / 16, 41.0 / 180, -127.0 / 288, 7891.0 / 37800}),
            poly(n, 2, {13.0 / 48, -3.0 / 5, 557.0 / 1440, 281.0 / 630, -1983433.0 / 1935360}),
            poly(n, 3, {61.0 / 240, -103.0 / 140, 15061.0 / 26880, 167603.0 / 181440}),
            poly(n, 4, {49561.0 / 161280, -179.0 / 168, 6601661.0 / 7257600}),
            poly(n, 5, {34729.0 / 80640, -3418889.0 / 1995840}),
            poly(n, 6, {212378941.0 / 319334400})};
    double n2 = n * n;
    qn_ = k0 / (1.0 + n) * (1.0 + n2 * (0.25 + n2 * (1.0 / 64 + n2 / 256)));
    double z = phi0 + clens(cbg_, std::sin(2.0 * phi0), std::cos(2.0 * phi0));
    zb_ = -qn_ * (z + clens(gtu_, std::sin(2.0 * z), std::cos(2.0 * z)));
  }

  std::string debug() const override {
    std::string out = debug_fields("Tmerc", {{"qn", qn_}, {"zb", zb_}});
    auto series = [&](const char* name, const std::array<double, 6>& c) {
      out += std::string(" ") + name + ": " + debug_fields("", {{"1", c[0]}, {"2", c[1]}, {"3", c[2]}, {"4", c[3]},
                                                                 {"5", c[4]}, {"6", c[5]}});
    };
    series("cgb", cgb_);
    series("cbg", cbg_);
    series("utg", utg_);
    series("gtu", gtu_);
    return out;
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double sp, cp;
    sincos_of(phi, sp, cp);
    double cn = phi + clens(cbg_, 2.0 * sp * cp, cp * cp - sp * sp);
    double sin_cn, cos_cn, sin_l, cos_l;
    sincos_of(cn, sin_cn, cos_cn);
    sincos_of(lam, sin_l, cos_l);
    double yy = sin_cn, xx = cos_l * cos_cn;
    double r = std::sqrt(yy * yy + xx * xx);  // both below 1 in magnitude: no overflow
    cn = std::atan2(yy, xx);
    double u = sin_l * cos_cn / r;  // tan Ce
    // Ce = asinh(u) = log(t) with t = |u| + sqrt(1 + u^2), so exp(2 Ce) = t^2
    // without a second transcendental call; log1p keeps small |u| accurate.
    double au = std::fabs(u);
    double root = std::sqrt(1.0 + au * au);
    double ce = std::copysign(std::log1p(au + au * au / (1.0 + root)), u);
    double t = au + root;
    double e2 = u < 0.0 ? 1.0 / (t * t) : t * t;
    double sn, cnn;
    if (r > 0.0) {
      sn = yy / r;
      cnn = xx / r;
    } else {
      sincos_of(cn, sn, cnn);
    }
    double ie2 = 1.0 / e2;
    Xy d = clens_complex(gtu_, 2.0 * sn * cnn, cnn * cnn - sn * sn, 0.5 * (e2 - ie2), 0.5 * (e2 + ie2));
    cn += d.x;
    ce += d.y;
    if (!(std::fabs(ce) <= kEastingLimit)) return std::nullopt;
    return Xy{qn_ * ce, qn_ * cn + zb_};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double ce = x / qn_;
    if (!(std::fabs(ce) <= kEastingLimit)) return std::nullopt;
    double cn = (y - zb_) / qn_;
    double s2, c2;
    sincos_of(2.0 * cn, s2, c2);
    double e2 = std::exp(2.0 * ce), ie2 = 1.0 / e2;
    Xy d = clens_complex(utg_, s2, c2, 0.5 * (e2 - ie2), 0.5 * (e2 + ie2));
    cn += d.x;
    ce += d.y;
    // With Ce' = atan(sinh Ce): tan Ce' = sinh Ce, so both atan2 calls below
    // take sinh Ce and cos Cn scaled by sqrt(1 + sinh^2 Ce) > 0.
    double sh = std::sinh(ce);
    double sin_cn, cos_cn;
    sincos_of(cn, sin_cn, cos_cn);
    double lam = std::atan2(sh, cos_cn);
    double h = std::hypot(sh, cos_cn);
    double rr = std::sqrt(sin_cn * sin_cn + h * h);  // h is at most about 7: no overflow
    cn = std::atan2(sin_cn, h);
    double sn = sin_cn / rr, cnn = h / rr;
    return Xy{lam, cn + clens(cgb_, 2.0 * sn * cnn, cnn * cnn - sn * sn)};
  }

 private:
  double qn_ = 0.0, zb_ = 0.0;
  std::array<double, 6> cgb_{}, cbg_{}, utg_{}, gtu_{};
};

}  // namespace

Result<ProjRef> make_tmerc(ProjSetup& s) { return ProjRef(std::make_shared<Tmerc>(s.ell.es, s.k0, s.phi0)); }

Result<ProjRef> make_utm(ProjSetup& s) {
  auto zone = s.params.f64("zone");
  if (!zone) return kxbase::Err(Error::crs("utm needs +zone"));
  if (!(*zone >= 1.0 && *zone <= 60.0)) return kxbase::Err(Error::crs("invalid UTM zone"));
  double z = std::trunc(*zone);
  s.lam0 = ((z - 1.0) * 6.0 - 180.0 + 3.0) * kDegToRad;
  s.phi0 = 0.0;
  s.k0 = 0.9996;
  s.x0 = 500000.0;
  s.y0 = s.params.has("south") ? 10000000.0 : 0.0;
  return ProjRef(std::make_shared<Tmerc>(s.ell.es, 0.9996, 0.0));
}

}  // namespace gorvex::crs::projections
