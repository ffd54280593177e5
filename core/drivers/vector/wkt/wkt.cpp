#include "core/drivers/vector/wkt/wkt.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <vector>

#include "base/number_format.h"
#include "base/stack_room.h"
#include "base/text.h"
#include "core/drivers/vector/text_common.h"
#include "vector_lib/curve.h"

namespace gorvex::drivers::wkt {

using kxvector::Coord;
using kxvector::Geometry;

namespace {

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_num_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// The curve kinds (7 to 11) are read linearised (vector_lib/curve.h). The
// surface kinds (12 to 14) have no type of their own in the geometry model:
// a triangle is the polygon it bounds, a TIN or polyhedral surface the
// multi-polygon of its faces.
constexpr std::string_view kKinds[] = {"POINT",          "LINESTRING",    "POLYGON",      "MULTIPOINT",
                                       "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION",
                                       "CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON", "MULTICURVE",
                                       "MULTISURFACE",   "TRIANGLE",     "TIN",          "POLYHEDRALSURFACE"};
enum Kind : int {
  kPoint, kLineString, kPolygon, kMultiPoint, kMultiLineString, kMultiPolygon, kCollection,
  kCircularString, kCompoundCurve, kCurvePolygon, kMultiCurve, kMultiSurface,
  kTriangle, kTin, kPolyhedralSurface,
};

// Index of an upper-cased keyword in kKinds; -1 when it is none of them.
int kind_of(std::string_view w) {
  for (int i = 0; i < int(std::size(kKinds)); ++i)
    if (kKinds[i] == w) return i;
  return -1;
}

struct Tags {
  bool z = false;
  bool m = false;
};

// The kind of a keyword that may carry its dimension glued on
// ("POINTZ", "LINESTRINGZM"); -1 when it names no kind.
int tagged_kind_of(std::string_view w, Tags& tags) {
  if (const int k = kind_of(w); k >= 0) return k;
  const auto stem = [&](size_t n) { return kind_of(w.substr(0, w.size() - n)); };
  if (w.size() > 2 && w.ends_with("ZM") && stem(2) >= 0) {
    tags = {true, true};
    return stem(2);
  }
  if (w.size() > 1 && w.back() == 'M' && stem(1) >= 0) {
    tags = {false, true};
    return stem(1);
  }
  if (w.size() > 1 && w.back() == 'Z' && stem(1) >= 0) {
    tags = {true, false};
    return stem(1);
  }
  return -1;
}

// What Parser::geometry produced.
enum class Outcome { Geometry, Empty, Failure };

// The empty geometry of a kind, with the dimensions its text states: the
// empty point is the point of NaN x and y (NaN z and m where stated), as WKB
// stores it; the curve and surface kinds are empties of the kinds they read
// as.
Geometry empty_of(int kind, Tags tags) {
  Geometry g;
  switch (kind) {
    case kPoint: {
      Coord c = Coord::xy(NAN, NAN);
      if (tags.z) c.z = NAN;
      if (tags.m) c.m = NAN;
      g = kxvector::Point{c};
      break;
    }
    case kLineString:
    case kCircularString:
    case kCompoundCurve: g = kxvector::LineString{}; break;
    case kPolygon:
    case kTriangle:
    case kCurvePolygon: g = kxvector::Polygon{}; break;
    case kMultiPoint: g = kxvector::MultiPoint{}; break;
    case kMultiLineString:
    case kMultiCurve: g = kxvector::MultiLineString{}; break;
    case kCollection: g = kxvector::GeometryCollection{}; break;
    default: g = kxvector::MultiPolygon{}; break;
  }
  g.declare_dims(tags.z, tags.m);
  return g;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= s_.size(); }

  bool eat(char c) {
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string word() {
    skip_ws();
    std::string w;
    while (pos_ < s_.size() && is_letter(s_[pos_])) {
      w.push_back(kxbase::ascii_upper(s_[pos_++]));
    }
    return w;
  }

  std::optional<double> number() {
    skip_ws();
    const size_t start = pos_;
    while (pos_ < s_.size() && is_num_char(s_[pos_])) ++pos_;
    if (pos_ > start) return drivers::vector::parse_float(s_.substr(start, pos_ - start), false);
    if (word() == "NAN") return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }

  std::optional<Coord> coord(Tags tags) {
    const auto x = number();
    if (!x) return std::nullopt;
    const auto y = number();
    if (!y) return std::nullopt;
    Coord c = Coord::xy(*x, *y);
    double extras[2];
    size_t n = 0;
    for (;;) {
      skip_ws();
      if (at_end()) break;
      const char ch = s_[pos_];
      if (!((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.' || ch == 'N' || ch == 'n')) break;
      const auto v = number();
      if (!v) return std::nullopt;
      if (n < 2) extras[n] = *v;
      ++n;
    }
    if (n >= 2) {
      c.z = extras[0];
      c.m = extras[1];
    } else if (n == 1) {
      if (tags.m && !tags.z) c.m = extras[0];
      else c.z = extras[0];
    }
    return c;
  }

  bool coords(Tags tags, std::vector<Coord>& out) {
    if (!eat('(')) return false;
    do {
      auto c = coord(tags);
      if (!c) return false;
      out.push_back(*c);
    } while (eat(','));
    return eat(')');
  }

  bool ring(Tags tags, kxvector::Ring& out) {
    if (!coords(tags, out)) return false;
    if (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y) out.pop_back();
    return true;
  }

  bool polygon(Tags tags, kxvector::Polygon& out) {
    if (!eat('(')) return false;
    if (!ring(tags, out.exterior)) return false;
    while (eat(',')) {
      kxvector::Ring r;
      if (!ring(tags, r)) return false;
      out.interiors.push_back(std::move(r));
    }
    return eat(')');
  }

  // '(' item {',' item} ')'.
  template <class F>
  bool list(F&& item) {
    if (!eat('(')) return false;
    do {
      if (!item()) return false;
    } while (eat(','));
    return eat(')');
  }

  // One member of a curve container: bare "(...)" text (a LineString, or a
  // Polygon where `bare_polygon`), or a keyword of one of the `allowed`
  // kinds and its text. The member comes out linearised.
  Outcome curve_member(Tags tags, std::initializer_list<int> allowed, bool bare_polygon, Geometry& out,
                       size_t depth) {
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '(') {
      if (bare_polygon) {
        kxvector::Polygon p;
        if (!polygon(tags, p)) return Outcome::Failure;
        out = std::move(p);
      } else {
        kxvector::LineString l;
        if (!coords(tags, l.coords)) return Outcome::Failure;
        out = std::move(l);
      }
      return Outcome::Geometry;
    }
    const size_t mark = pos_;
    Tags ignored;
    const int k = tagged_kind_of(word(), ignored);
    pos_ = mark;
    if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) return Outcome::Failure;
    if (depth >= kxvector::kMaxGeometryNesting) return Outcome::Failure;
    return geometry(out, depth + 1);
  }

  // The members of a curve container, each handed over linearised; EMPTY
  // members are skipped.
  template <class Sink>
  bool curve_members(Tags tags, std::initializer_list<int> allowed, bool bare_polygon, size_t depth, Sink&& sink) {
    return list([&] {
      Geometry member;
      const Outcome o = curve_member(tags, allowed, bare_polygon, member, depth);
      if (o == Outcome::Failure) return false;
      if (o == Outcome::Geometry) sink(std::move(member));
      return true;
    });
  }

  Outcome geometry(Geometry& out, size_t depth) {
    std::string w = word();
    Tags tags;
    const int kind = tagged_kind_of(w, tags);
    if (kind < 0) return Outcome::Failure;
    size_t mark = pos_;
    std::string t = word();
    if (t.empty()) {
      pos_ = mark;
    } else if (t == "EMPTY") {
      out = empty_of(kind, tags);
      return Outcome::Empty;
    } else if (t == "Z" || t == "M" || t == "ZM") {
      tags = {t != "M", t != "Z"};
      mark = pos_;
      if (word() == "EMPTY") {
        out = empty_of(kind, tags);
        return Outcome::Empty;
      }
      pos_ = mark;
    } else {
      return Outcome::Failure;
    }
    switch (kind) {
      case 0: {
        std::vector<Coord> cs;
        if (!coords(tags, cs)) return Outcome::Failure;
        out = kxvector::Point{cs.front()};
        return Outcome::Geometry;
      }
      case 1: {
        kxvector::LineString l;
        if (!coords(tags, l.coords)) return Outcome::Failure;
        out = std::move(l);
        return Outcome::Geometry;
      }
      case kPolygon:
      case kTriangle: {
        kxvector::Polygon p;
        if (!polygon(tags, p)) return Outcome::Failure;
        out = std::move(p);
        return Outcome::Geometry;
      }
      case 3: {
        kxvector::MultiPoint mp;
        const bool ok = list([&] {
          skip_ws();
          if (pos_ < s_.size() && s_[pos_] == '(') return coords(tags, mp.points);
          auto c = coord(tags);
          if (!c) return false;
          mp.points.push_back(*c);
          return true;
        });
        if (!ok) return Outcome::Failure;
        out = std::move(mp);
        return Outcome::Geometry;
      }
      case 4: {
        kxvector::MultiLineString ml;
        const bool ok = list([&] {
          std::vector<Coord> line;
          if (!coords(tags, line)) return false;
          ml.lines.push_back(std::move(line));
          return true;
        });
        if (!ok) return Outcome::Failure;
        out = std::move(ml);
        return Outcome::Geometry;
      }
      case kMultiPolygon:
      case kTin:
      case kPolyhedralSurface: {
        kxvector::MultiPolygon mpoly;
        const bool ok = list([&] {
          kxvector::Polygon p;
          if (!polygon(tags, p)) return false;
          mpoly.polygons.push_back(std::move(p));
          return true;
        });
        if (!ok) return Outcome::Failure;
        out = std::move(mpoly);
        return Outcome::Geometry;
      }
      case kCircularString: {
        std::vector<Coord> cs;
        if (!coords(tags, cs)) return Outcome::Failure;
        auto line = kxvector::geometry::linearize_circular_string(cs);
        if (!line.ok()) return Outcome::Failure;
        out = kxvector::LineString{std::move(line).value()};
        return Outcome::Geometry;
      }
      case kCompoundCurve: {
        std::vector<std::vector<Coord>> pieces;
        if (!curve_members(tags, {kLineString, kCircularString}, false, depth, [&](Geometry&& g) {
              pieces.push_back(std::move(g.as<kxvector::LineString>().coords));
            }))
          return Outcome::Failure;
        auto line = kxvector::geometry::join_curve_pieces(std::move(pieces));
        if (!line.ok()) return Outcome::Failure;
        out = kxvector::LineString{std::move(line).value()};
        return Outcome::Geometry;
      }
      case kCurvePolygon: {
        std::vector<kxvector::Ring> rings;
        if (!curve_members(tags, {kLineString, kCircularString, kCompoundCurve}, false, depth, [&](Geometry&& g) {
              rings.push_back(kxvector::geometry::ring_of_line(std::move(g.as<kxvector::LineString>().coords)));
            }))
          return Outcome::Failure;
        kxvector::Polygon p;
        if (!rings.empty()) {
          p.exterior = std::move(rings.front());
          p.interiors.assign(std::make_move_iterator(rings.begin() + 1), std::make_move_iterator(rings.end()));
        }
        out = std::move(p);
        return Outcome::Geometry;
      }
      case kMultiCurve: {
        kxvector::MultiLineString ml;
        if (!curve_members(tags, {kLineString, kCircularString, kCompoundCurve}, false, depth, [&](Geometry&& g) {
              ml.lines.push_back(std::move(g.as<kxvector::LineString>().coords));
            }))
          return Outcome::Failure;
        out = std::move(ml);
        return Outcome::Geometry;
      }
      case kMultiSurface: {
        kxvector::MultiPolygon mp;
        if (!curve_members(tags, {kPolygon, kCurvePolygon}, true, depth, [&](Geometry&& g) {
              mp.polygons.push_back(std::move(g.as<kxvector::Polygon>()));
            }))
          return Outcome::Failure;
        out = std::move(mp);
        return Outcome::Geometry;
      }
      default: {
        // Members nest one level deeper; the cap keeps hostile text from
        // exhausting the stack.
        if (depth >= kxvector::kMaxGeometryNesting || !kxbase::stack_has_room()) return Outcome::Failure;
        kxvector::GeometryCollection gc;
        const bool ok = list([&] {
          Geometry member;
          const Outcome o = geometry(member, depth + 1);
          if (o == Outcome::Failure) return false;
          gc.geometries.push_back(std::move(member));
          return true;
        });
        if (!ok) return Outcome::Failure;
        out = std::move(gc);
        return Outcome::Geometry;
      }
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

void write_num(std::string& out, double v) { out += kxbase::format_shortest(v); }

void write_coord(std::string& out, const Coord& c, bool with_z) {
  write_num(out, c.x);
  out.push_back(' ');
  write_num(out, c.y);
  if (with_z) {
    out.push_back(' ');
    write_num(out, c.z.value_or(0.0));
  }
}

void write_coords(std::string& out, const std::vector<Coord>& cs, bool with_z, bool ring) {
  out.push_back('(');
  for (size_t i = 0; i < cs.size(); ++i) {
    if (i) out.push_back(',');
    write_coord(out, cs[i], with_z);
  }
  // Closed on output unless it already repeats its first position (a NaN
  // never compares equal, so such a ring is closed again).
  if (ring && cs.size() >= 2 && !(cs.back().x == cs.front().x && cs.back().y == cs.front().y)) {
    out.push_back(',');
    write_coord(out, cs.front(), with_z);
  }
  out.push_back(')');
}

void write_polygon(std::string& out, const kxvector::Polygon& p, bool with_z) {
  out.push_back('(');
  write_coords(out, p.exterior, with_z, true);
  for (const auto& r : p.interiors) {
    out.push_back(',');
    write_coords(out, r, with_z, true);
  }
  out.push_back(')');
}

}  // namespace

std::optional<Geometry> parse(std::string_view text) {
  text = drivers::vector::trim_unicode(text);
  if (text.size() >= 5) {
    if (kxbase::ascii_istarts_with(text, "srid=")) {
      const size_t semi = text.find(';');
      if (semi == std::string_view::npos) return std::nullopt;
      text.remove_prefix(semi + 1);
    }
  }
  Parser p(text);
  Geometry g;
  if (p.geometry(g, 0) == Outcome::Failure) return std::nullopt;
  p.skip_ws();
  if (!p.at_end()) return std::nullopt;
  return g;
}

bool is_empty(std::string_view text) {
  text = drivers::vector::trim_unicode(text);
  if (text.size() >= 5 && kxbase::ascii_istarts_with(text, "srid=")) {
    const size_t semi = text.find(';');
    if (semi == std::string_view::npos) return false;
    text.remove_prefix(semi + 1);
  }
  Parser p(text);
  Geometry g;
  if (p.geometry(g, 0) != Outcome::Empty) return false;
  p.skip_ws();
  return p.at_end();
}

namespace {

// A geometry without any position: written "KIND EMPTY", the one form WKT
// readers take for it ("MULTIPOINT ()" is refused by every reader).
bool without_positions(const Geometry& g) {
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      const Coord& c = g.as<kxvector::Point>().coord;
      return std::isnan(c.x) && std::isnan(c.y);
    }
    case kxvector::GeometryType::LineString: return g.as<kxvector::LineString>().coords.empty();
    case kxvector::GeometryType::Polygon: return g.as<kxvector::Polygon>().exterior.empty();
    case kxvector::GeometryType::MultiPoint: return g.as<kxvector::MultiPoint>().points.empty();
    case kxvector::GeometryType::MultiLineString: return g.as<kxvector::MultiLineString>().lines.empty();
    case kxvector::GeometryType::MultiPolygon: return g.as<kxvector::MultiPolygon>().polygons.empty();
    case kxvector::GeometryType::GeometryCollection:
      return g.as<kxvector::GeometryCollection>().geometries.empty();
  }
  return false;
}

}  // namespace

void write_geometry(std::string& out, const Geometry& g, bool with_z) {
  out += kKinds[g.index()];
  if (without_positions(g)) {
    // The empty keeps the z it states; a caller's z for a whole column
    // does not give one to an empty that has none.
    out += with_z && g.has_z() ? " Z EMPTY" : " EMPTY";
    return;
  }
  if (with_z && !g.is<kxvector::GeometryCollection>()) out += " Z";
  out.push_back(' ');
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      const std::vector<Coord> one{g.as<kxvector::Point>().coord};
      write_coords(out, one, with_z, false);
      return;
    }
    case kxvector::GeometryType::LineString:
      write_coords(out, g.as<kxvector::LineString>().coords, with_z, false);
      return;
    case kxvector::GeometryType::Polygon:
      write_polygon(out, g.as<kxvector::Polygon>(), with_z);
      return;
    case kxvector::GeometryType::MultiPoint: {
      const auto& pts = g.as<kxvector::MultiPoint>().points;
      out.push_back('(');
      for (size_t i = 0; i < pts.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('(');
        write_coord(out, pts[i], with_z);
        out.push_back(')');
      }
      out.push_back(')');
      return;
    }
    case kxvector::GeometryType::MultiLineString: {
      const auto& lines = g.as<kxvector::MultiLineString>().lines;
      out.push_back('(');
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back(',');
        write_coords(out, lines[i], with_z, false);
      }
      out.push_back(')');
      return;
    }
    case kxvector::GeometryType::MultiPolygon: {
      const auto& polys = g.as<kxvector::MultiPolygon>().polygons;
      out.push_back('(');
      for (size_t i = 0; i < polys.size(); ++i) {
        if (i) out.push_back(',');
        write_polygon(out, polys[i], with_z);
      }
      out.push_back(')');
      return;
    }
    case kxvector::GeometryType::GeometryCollection: {
      const auto& members = g.as<kxvector::GeometryCollection>().geometries;
      out.push_back('(');
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        write_geometry(out, members[i], with_z);
      }
      out.push_back(')');
      return;
    }
  }
}

}  // namespace gorvex::drivers::wkt
