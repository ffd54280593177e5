#include "core/crs/proj.h"

#include <cmath>

namespace gorvex::crs {

namespace math {

Mlfn Mlfn::make(double es) {
  Mlfn r;
  r.es = es;
  r.en[0] = 1.0 - es * (0.25 + es * (3.0 / 64.0 + es * (5.0 / 256.0 + es * 175.0 / 16384.0)));
  r.en[1] = es * (0.75 - es * (3.0 / 64.0 + es * (5.0 / 256.0 + es * 175.0 / 16384.0)));
  double t = es * es;
  r.en[2] = t * (15.0 / 32.0 - es * (5.0 / 384.0 + es * 175.0 / 24576.0));
  t *= es;
  r.en[3] = t * (35.0 / 96.0 - es * 175.0 / 30720.0);
  r.en[4] = t * es * 315.0 / 1024.0;
  return r;
}

double Mlfn::m(double phi) const {
  double s = std::sin(phi), c = std::cos(phi);
  double s2 = s * s;
  return en[0] * phi - s * c * (en[1] + s2 * (en[2] + s2 * (en[3] + s2 * en[4])));
}

double Mlfn::inv(double mu) const {
  double phi = mu;
  for (int i = 0; i < 10; ++i) {
    double s = std::sin(phi);
    double w = 1.0 - es * s * s;
    double d = (m(phi) - mu) * w * std::sqrt(w) / (1.0 - es);
    phi -= d;
    if (std::fabs(d) < 1e-11) break;
  }
  return phi;
}

double tsfn(double phi, double e) {
  double s = e * std::sin(phi);
  return std::tan(0.5 * (kHalfPi - phi)) / std::pow((1.0 - s) / (1.0 + s), 0.5 * e);
}

double msfn(double phi, double es) {
  double s = std::sin(phi);
  return std::cos(phi) / std::sqrt(1.0 - es * s * s);
}

double qsfn(double phi, double e, double one_es) {
  double s = std::sin(phi);
  if (e < 1e-7) return 2.0 * s;
  double con = e * s;
  return one_es * (s / (1.0 - con * con) - (0.5 / e) * std::log((1.0 - con) / (1.0 + con)));
}

std::array<double, 3> authalic_coeffs(double es) {
  double es2 = es * es, es3 = es2 * es;
  return {es / 3.0 + 31.0 * es2 / 180.0 + 517.0 * es3 / 5040.0, 23.0 * es2 / 360.0 + 251.0 * es3 / 3780.0,
          761.0 * es3 / 45360.0};
}

double authalic_lat(double beta, const std::array<double, 3>& apa) {
  double t = beta + beta;
  return beta + apa[0] * std::sin(t) + apa[1] * std::sin(t + t) + apa[2] * std::sin(t + t + t);
}

double authalic_inverse(double q, double qp, double e, double one_es, const std::array<double, 3>& apa) {
  double ratio = q / qp;
  ratio = ratio > 1.0 ? 1.0 : (ratio < -1.0 ? -1.0 : ratio);
  double phi = authalic_lat(std::asin(ratio), apa);
  if (e < 1e-7) return phi;
  const double es = e * e;
  for (int i = 0; i < 3; ++i) {
    double s = std::sin(phi), c = std::cos(phi);
    double w = 1.0 - es * s * s;
    double dq = 2.0 * one_es * c / (w * w);
    if (!(dq > 1e-9)) break;  // at the poles q is flat: the series value stands
    double d = (qsfn(phi, e, one_es) - q) / dq;
    phi -= d;
    if (std::fabs(d) < 1e-15) break;
  }
  return phi;
}

}  // namespace math

Xy polish_inverse(const Proj& p, double x, double y, Xy start) {
  constexpr double h = 1e-8;
  Xy cur = start;
  double best = INFINITY;
  Xy best_pt = start;
  for (int i = 0; i < 4; ++i) {
    auto f = p.fwd(cur.x, cur.y);
    if (!f) break;
    double rx = x - f->x, ry = y - f->y;
    double r = std::fabs(rx) + std::fabs(ry);
    if (r < best) {
      best = r;
      best_pt = cur;
    }
    if (r < 1e-16) break;
    auto fl = p.fwd(cur.x + h, cur.y);
    auto fp = p.fwd(cur.x, cur.y + h);
    if (!fl || !fp) break;
    double a = (fl->x - f->x) / h, b = (fp->x - f->x) / h;
    double c = (fl->y - f->y) / h, d = (fp->y - f->y) / h;
    double det = a * d - b * c;
    if (!(std::fabs(det) > 0.0)) break;
    cur.x += (d * rx - b * ry) / det;
    cur.y += (a * ry - c * rx) / det;
  }
  return best_pt;
}

Mode mode_of(double phi0) {
  if (std::fabs(std::fabs(phi0) - kHalfPi) < 1e-10) return phi0 < 0.0 ? Mode::SPole : Mode::NPole;
  if (std::fabs(phi0) < 1e-10) return Mode::Equit;
  return Mode::Obliq;
}

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::NPole: return "NPole";
    case Mode::SPole: return "SPole";
    case Mode::Equit: return "Equit";
    case Mode::Obliq: return "Obliq";
  }
  return "?";
}

}  // namespace gorvex::crs
