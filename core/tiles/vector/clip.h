// Plane geometry of vector tiling: polygons (with holes) and polylines cut
// to an axis-parallel rectangle, single segments clipped, points placed on
// the rectangle's perimeter, bounding boxes, Douglas-Peucker simplification.
// Pure functions on plain coordinate lists, safe on any number of threads.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace gorvex::tiles::clip {

struct Pt {
  double x = 0;
  double y = 0;
  // Exact equality; a NaN coordinate is never equal.
  bool operator==(const Pt&) const = default;
};
using Line = std::vector<Pt>;
using Ring = std::vector<Pt>;
using Polygon = std::vector<Ring>;  // exterior first, then holes

// xmin, ymin, xmax, ymax; the boundary belongs to the rectangle.
struct Rect {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool contains(Pt p) const { return xmin <= p.x && p.x <= xmax && ymin <= p.y && p.y <= ymax; }
};

// A piece of a ring inside the rectangle, in the ring's direction, with the
// perimeter positions of its ends.
struct Chain {
  std::vector<Pt> points;
  double start = 0;
  double end = 0;
};

struct SegmentClip {
  Pt p;
  Pt q;
  bool left = false;  // the segment leaves the rectangle before its end
};

// Each polygon a list of closed rings, exterior first; may be empty.
std::vector<Polygon> clip_polygon(const std::vector<Ring>& rings, const Rect& r);
std::vector<Line> clip_line(std::span<const Pt> points, const Rect& r);
std::optional<SegmentClip> clip_segment(Pt a, Pt b, const Rect& r);
// Position in [0, 4) on the boundary, one unit per side counter-clockwise
// from (xmin, ymin); outside points are projected on their nearest side.
double perimeter_pos(const Rect& r, Pt p);
// None when every point of the (open) ring is inside.
std::optional<std::vector<Chain>> chains(std::span<const Pt> ring, const Rect& r);
void push_chain(std::vector<Chain>& chains, std::vector<Pt> points, const Rect& r);
std::vector<Pt> simplify(std::span<const Pt> points, double tolerance);

// Running box of points; NaN coordinates are ignored (a NaN bound taken
// from the first point gives way to the first number met).
class BoxBuilder {
 public:
  void add(Pt p);
  std::optional<Rect> box() const { return any_ ? std::optional<Rect>(box_) : std::nullopt; }

 private:
  Rect box_;
  bool any_ = false;
};
std::optional<Rect> bbox(std::span<const Line> lines);

// Twice the signed area (x right, y up: positive counter-clockwise).
double doubled_area(std::span<const Pt> ring);
bool point_in_ring(std::span<const Pt> ring, Pt p);

}  // namespace gorvex::tiles::clip
