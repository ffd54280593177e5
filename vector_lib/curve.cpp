#include "vector_lib/curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace kxvector::geometry {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kStep = kArcStepDegrees * std::numbers::pi / 180.0;

std::optional<double> lerp(const std::optional<double>& a, const std::optional<double>& b, double t) {
  if (!a) return std::nullopt;
  if (!b) return a;
  return *a + (*b - *a) * t;
}

bool same_xy(const Coord& a, const Coord& b) { return a.x == b.x && a.y == b.y; }

// Turn from angle `from` to angle `to` in the given direction, in (0, 2*pi].
double turn(double from, double to, bool ccw) {
  double d = ccw ? to - from : from - to;
  d = std::fmod(d, kTwoPi);
  if (d <= 0) d += kTwoPi;
  return d;
}

struct Circle {
  double cx, cy, r;
};

// Appends the steps strictly between `a` and `b` along the circle, turning by
// `sweep` (signed: positive counter-clockwise) from angle `a0`, then `b`
// itself.
void append_part(std::vector<Coord>& out, const Circle& c, double a0, double sweep, const Coord& a,
                 const Coord& b) {
  const double n_steps = std::ceil(std::abs(sweep) / kStep - 1e-9);
  const int n = static_cast<int>(std::clamp(n_steps, 1.0, 360.0 / kArcStepDegrees + 1));
  for (int k = 1; k < n; ++k) {
    const double t = double(k) / n;
    const double ang = a0 + sweep * t;
    Coord p = Coord::xy(c.cx + c.r * std::cos(ang), c.cy + c.r * std::sin(ang));
    p.z = lerp(a.z, b.z, t);
    p.m = lerp(a.m, b.m, t);
    out.push_back(p);
  }
  out.push_back(b);
}

void append_straight(std::vector<Coord>& out, const Coord& mid, const Coord& end) {
  if (out.empty() || !same_xy(out.back(), mid)) out.push_back(mid);
  if (!same_xy(out.back(), end)) out.push_back(end);
}

}  // namespace

void append_arc(std::vector<Coord>& out, const Coord& start, const Coord& mid, const Coord& end) {
  if (out.empty()) out.push_back(start);
  const bool finite = std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(mid.x) &&
                      std::isfinite(mid.y) && std::isfinite(end.x) && std::isfinite(end.y);
  if (!finite || same_xy(start, mid) || same_xy(mid, end)) return append_straight(out, mid, end);

  Circle c;
  bool ccw = true;
  if (same_xy(start, end)) {
    // A full circle: `mid` is the point opposite the start.
    c = {(start.x + mid.x) / 2, (start.y + mid.y) / 2, std::hypot(mid.x - start.x, mid.y - start.y) / 2};
  } else {
    // Circumcentre, computed relative to the start to keep far-off
    // coordinates accurate.
    const double bx = mid.x - start.x, by = mid.y - start.y;
    const double ex = end.x - start.x, ey = end.y - start.y;
    const double cross = bx * ey - by * ex;
    const double b2 = bx * bx + by * by, e2 = ex * ex + ey * ey;
    // Collinear within rounding: the circle is a line.
    if (std::abs(cross) <= 1e-12 * std::sqrt(b2 * e2)) return append_straight(out, mid, end);
    const double d = 2 * cross;
    const double ux = (ey * b2 - by * e2) / d, uy = (bx * e2 - ex * b2) / d;
    c = {start.x + ux, start.y + uy, std::hypot(ux, uy)};
    ccw = cross > 0;
  }
  if (!std::isfinite(c.r) || c.r == 0) return append_straight(out, mid, end);
  const double t0 = std::atan2(start.y - c.cy, start.x - c.cx);
  const double t1 = std::atan2(mid.y - c.cy, mid.x - c.cx);
  const double t2 = std::atan2(end.y - c.cy, end.x - c.cx);
  const double sign = ccw ? 1.0 : -1.0;
  const double sweep1 = sign * turn(t0, t1, ccw);
  const double sweep2 = sign * turn(t1, t2, ccw);
  append_part(out, c, t0, sweep1, start, mid);
  append_part(out, c, t1, sweep2, mid, end);
}

CurveResult<std::vector<Coord>> linearize_circular_string(std::span<const Coord> points) {
  std::vector<Coord> out;
  if (points.empty()) return out;
  if (points.size() < 3 || points.size() % 2 == 0)
    return kxbase::Err("CircularString has " + std::to_string(points.size()) +
                       " points (an odd number of at least 3 is needed)");
  out.reserve(1 + (points.size() / 2) * (2 * 180 / size_t(kArcStepDegrees)));
  out.push_back(points[0]);
  for (size_t i = 0; i + 2 < points.size(); i += 2) append_arc(out, points[i], points[i + 1], points[i + 2]);
  return out;
}

CurveResult<std::vector<Coord>> linearize_circle(const Coord& a, const Coord& b, const Coord& c) {
  const double bx = b.x - a.x, by = b.y - a.y;
  const double ex = c.x - a.x, ey = c.y - a.y;
  const double cross = bx * ey - by * ex;
  const double b2 = bx * bx + by * by, e2 = ex * ex + ey * ey;
  if (!std::isfinite(cross) || !(std::abs(cross) > 1e-12 * std::sqrt(b2 * e2)))
    return kxbase::Err(std::string("Circle through collinear or repeated points"));
  const double d = 2 * cross;
  const double ux = (ey * b2 - by * e2) / d, uy = (bx * e2 - ex * b2) / d;
  // The point opposite the start; the full circle through it is drawn
  // counter-clockwise and turned round when the points run clockwise.
  Coord opposite = a;
  opposite.x = a.x + 2 * ux;
  opposite.y = a.y + 2 * uy;
  std::vector<Coord> out;
  append_arc(out, a, opposite, a);
  if (cross < 0) std::reverse(out.begin(), out.end());
  return out;
}

CurveResult<std::vector<Coord>> join_curve_pieces(std::vector<std::vector<Coord>> pieces) {
  std::vector<Coord> out;
  for (auto& piece : pieces) {
    if (piece.empty()) continue;
    if (out.empty()) {
      out = std::move(piece);
      continue;
    }
    const Coord& last = out.back();
    const Coord& first = piece.front();
    // The writer of a piece repeats the previous piece's end exactly; allow
    // only rounding of the last bits.
    const double tol = 1e-9 * std::max({1.0, std::abs(last.x), std::abs(last.y)});
    if (!(std::abs(first.x - last.x) <= tol && std::abs(first.y - last.y) <= tol))
      return kxbase::Err("CompoundCurve pieces do not join: one ends at (" + std::to_string(last.x) + " " +
                         std::to_string(last.y) + "), the next starts at (" + std::to_string(first.x) + " " +
                         std::to_string(first.y) + ")");
    out.insert(out.end(), piece.begin() + 1, piece.end());
  }
  return out;
}

std::optional<GeometryType> linearized_kind(uint32_t code) {
  switch (code) {
    case 8:
    case 9: return GeometryType::LineString;
    case 10: return GeometryType::Polygon;
    case 11: return GeometryType::MultiLineString;
    case 12: return GeometryType::MultiPolygon;
    default: return std::nullopt;
  }
}

std::optional<GeometryType> linearized_kind(std::string_view upper_name) {
  static constexpr std::pair<std::string_view, GeometryType> kNames[] = {
      {"CIRCULARSTRING", GeometryType::LineString}, {"COMPOUNDCURVE", GeometryType::LineString},
      {"CURVE", GeometryType::LineString},          {"CURVEPOLYGON", GeometryType::Polygon},
      {"SURFACE", GeometryType::Polygon},           {"MULTICURVE", GeometryType::MultiLineString},
      {"MULTISURFACE", GeometryType::MultiPolygon},
  };
  for (const auto& [name, kind] : kNames)
    if (name == upper_name) return kind;
  return std::nullopt;
}

Ring ring_of_line(std::vector<Coord> line) {
  if (line.size() >= 2 && line.back() == line.front()) line.pop_back();
  return line;
}

}  // namespace kxvector::geometry
