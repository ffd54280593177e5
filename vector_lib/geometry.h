// Geometry: the one geometry value of the library.
//
// A tagged union of seven kinds over Coord lists. Geometries are plain owned
// values: copying one copies all its coordinates; nothing is shared or lazy.
// The variant index is the kind's number (and WKB base type - 1), so the
// order of the alternatives below is fixed.
//
// Use it as a std::variant: std::visit(f, g), std::get_if<Polygon>(&g),
// std::holds_alternative<Point>(g), or the helpers is<T>() / as<T>().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vector_lib/bbox.h"
#include "vector_lib/coord.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/ring.h"

namespace kxvector {

// Deepest nesting of collection members any reader builds (the top-level
// geometry is level 0, a multi's members level 1, each collection adds one).
// Decoders of every format cap recursion here, so hostile input cannot
// exhaust the stack, and walks over geometries may recurse freely.
inline constexpr size_t kMaxGeometryNesting = 64;

// Names a kind of geometry without content; same order as Geometry.
enum class GeometryType : uint8_t {
  Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon, GeometryCollection,
};

// "Point", "LineString", ... as the format libraries write them.
std::string_view geometry_type_name(GeometryType t);
// The type of an exact name written by geometry_type_name; none otherwise.
std::optional<GeometryType> parse_geometry_type(std::string_view name);

struct Point {
  Coord coord;
  friend bool operator==(const Point&, const Point&) = default;
};

struct LineString {
  std::vector<Coord> coords;
  friend bool operator==(const LineString&, const LineString&) = default;
};

struct Polygon {
  Ring exterior;
  std::vector<Ring> interiors;  // holes
  friend bool operator==(const Polygon&, const Polygon&) = default;
};

struct MultiPoint {
  std::vector<Coord> points;
  friend bool operator==(const MultiPoint&, const MultiPoint&) = default;
};

struct MultiLineString {
  std::vector<std::vector<Coord>> lines;
  friend bool operator==(const MultiLineString&, const MultiLineString&) = default;
};

struct MultiPolygon {
  std::vector<Polygon> polygons;
  friend bool operator==(const MultiPolygon&, const MultiPolygon&) = default;
};

class Geometry;

struct GeometryCollection {
  std::vector<Geometry> geometries;
  friend bool operator==(const GeometryCollection&, const GeometryCollection&);
};

using GeometryVariant = std::variant<Point, LineString, Polygon, MultiPoint, MultiLineString,
                                     MultiPolygon, GeometryCollection>;

class Geometry : public GeometryVariant {
 public:
  using GeometryVariant::GeometryVariant;
  using GeometryVariant::operator=;

  // A Point at the origin; there is no empty point.
  Geometry() = default;

  // --- builders -------------------------------------------------------------
  static Geometry point(double x, double y) { return Point{Coord::xy(x, y)}; }
  static Geometry point(const Coord& c) { return Point{c}; }
  static Geometry line_string(std::vector<Coord> coords) { return LineString{std::move(coords)}; }
  // The rings become the polygon's rings unchanged: no closing, reordering,
  // orientation change or length check.
  static Geometry polygon(std::vector<Coord> exterior, std::vector<std::vector<Coord>> holes = {}) {
    return Polygon{std::move(exterior), std::move(holes)};
  }
  // Each (exterior, holes) pair becomes one member, unchanged, in order.
  static Geometry multi_polygon(
      std::vector<std::pair<std::vector<Coord>, std::vector<std::vector<Coord>>>> members);

  // --- inspection -----------------------------------------------------------
  GeometryType type() const { return static_cast<GeometryType>(index()); }
  template <class T> bool is() const { return std::holds_alternative<T>(*this); }
  template <class T> T& as() { return std::get<T>(*this); }
  template <class T> const T& as() const { return std::get<T>(*this); }

  const GeometryVariant& variant() const { return *this; }
  GeometryVariant& variant() { return *this; }

  // Calls f(const Coord&) for every coordinate in storage order: a point's
  // one coordinate; a line's or multi-point's in order; a polygon's exterior
  // then each hole; multi-lines and multi-polygons member by member;
  // collections member by member, recursively. Repeated closing coordinates
  // of rings are visited as stored.
  template <class F> void for_each_coord(F&& f) const;
  // The same walk with mutable access (in-place coordinate transforms).
  template <class F> void for_each_coord(F&& f);

  // Pointers to every coordinate, in the storage order of for_each_coord.
  // They borrow the geometry. Prefer for_each_coord where a walk suffices.
  std::vector<const Coord*> all_coords() const;
  size_t coord_count() const;
  // True when the geometry holds no coordinate at all.
  bool is_empty() const { return coord_count() == 0; }
  // True when at least one coordinate carries z; for a geometry without any
  // coordinate, when it declares z (declared_z, of itself or of a member).
  bool has_z() const;
  bool has_m() const;

  // The dimensions a geometry states beside its coordinates. Coordinates
  // carry their own z and m, so these matter only where there is none: they
  // keep "LINESTRING Z EMPTY" from turning into "LINESTRING EMPTY" on the way
  // from one file to another. Decoders set them from the type they read.
  bool declared_z() const { return declared_z_; }
  bool declared_m() const { return declared_m_; }
  void declare_dims(bool z, bool m) {
    declared_z_ = z;
    declared_m_ = m;
  }

  // Box of the x and y values of all coordinates, NaN skipped per axis (see
  // BBox::expand); none when the geometry holds no coordinate.
  std::optional<BBox> bbox() const;

  // --- binary encodings (wkb.cpp, gpkg_blob.cpp) ---------------------------
  // ISO WKB, little-endian, Z codes when any coordinate has z, never M; every
  // ring is written closed. Never fails.
  std::vector<uint8_t> to_wkb() const;
  // Decodes one WKB geometry from the start of `data` (both byte orders, ISO
  // and EWKB type codes); trailing bytes are ignored.
  static GeoResult<Geometry> from_wkb(std::span<const uint8_t> data);
  // GeoPackage binary geometry: header with envelope (when there is a
  // coordinate) and the srs id, then to_wkb(). Never fails.
  std::vector<uint8_t> to_gpkg_wkb(int32_t srs_id) const;
  // The geometry and srs id of a GeoPackage blob.
  static GeoResult<std::pair<Geometry, int32_t>> from_gpkg_wkb(std::span<const uint8_t> data);

 private:
  bool declared_z_ = false;
  bool declared_m_ = false;
};

// --- template and inline definitions -----------------------------------------

namespace detail {
template <class G, class F>
void for_each_coord_impl(G& g, F& f) {
  switch (g.index()) {
    case 0: f(std::get<Point>(g).coord); break;
    case 1: for (auto& c : std::get<LineString>(g).coords) f(c); break;
    case 2: {
      auto& p = std::get<Polygon>(g);
      for (auto& c : p.exterior) f(c);
      for (auto& r : p.interiors) for (auto& c : r) f(c);
      break;
    }
    case 3: for (auto& c : std::get<MultiPoint>(g).points) f(c); break;
    case 4: for (auto& l : std::get<MultiLineString>(g).lines) for (auto& c : l) f(c); break;
    case 5:
      for (auto& p : std::get<MultiPolygon>(g).polygons) {
        for (auto& c : p.exterior) f(c);
        for (auto& r : p.interiors) for (auto& c : r) f(c);
      }
      break;
    case 6: for (auto& m : std::get<GeometryCollection>(g).geometries) for_each_coord_impl(m, f); break;
    default: break;
  }
}
}  // namespace detail

template <class F>
void Geometry::for_each_coord(F&& f) const { detail::for_each_coord_impl(*this, f); }
template <class F>
void Geometry::for_each_coord(F&& f) { detail::for_each_coord_impl(*this, f); }

inline bool operator==(const GeometryCollection& a, const GeometryCollection& b) {
  return a.geometries == b.geometries;
}

}  // namespace kxvector
