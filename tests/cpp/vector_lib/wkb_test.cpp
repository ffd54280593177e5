#include "vector_lib/wkb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vector_lib/curve.h"
#include "vector_lib/test_support.h"
#include "support/small_stack.h"

namespace kxvector {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::to_hex;
using testing::xy;
using testing::xyz;

const std::string kEof = "I/O error: failed to fill whole buffer";

// ------------------------------------------------------------------ writing --

struct LayoutCase {
  const char* name;
  Geometry geometry;
  std::vector<uint8_t> bytes;
};

std::vector<LayoutCase> layout_cases() {
  const Coord a = xy(0, 0), b = xy(1, 0), c = xy(1, 1);
  return {
      {"point", Geometry::point(1, 2), from_hex("01 01000000 000000000000f03f 0000000000000040")},
      {"point z", Geometry::point(xyz(1, 2, 3)), Bytes().header(1001).f64s({1, 2, 3})},
      {"point m is never written", Geometry::point(Coord::xym(1, 2, 9)), Bytes().header(1).f64s({1, 2})},
      {"point zm writes z only", Geometry::point(Coord::xyzm(1, 2, 3, 9)), Bytes().header(1001).f64s({1, 2, 3})},
      {"empty line", Geometry::line_string({}), from_hex("01 02000000 00000000")},
      {"line with one z writes 0 for the missing z", Geometry::line_string({xyz(0, 0, 5), xy(1, 1)}),
       Bytes().header(1002).u32(2).f64s({0, 0, 5, 1, 1, 0})},
      {"open ring written closed", Geometry::polygon({a, b, c}),
       Bytes().header(3).u32(1).u32(4).f64s({0, 0, 1, 0, 1, 1, 0, 0})},
      {"closed ring written as stored", Geometry::polygon({a, b, c, a}),
       Bytes().header(3).u32(1).u32(4).f64s({0, 0, 1, 0, 1, 1, 0, 0})},
      {"ring closes with z of the first", Geometry::polygon({xyz(0, 0, 7), b, c}),
       Bytes().header(1003).u32(1).u32(4).f64s({0, 0, 7, 1, 0, 0, 1, 1, 0, 0, 0, 7})},
      {"hole written closed after exterior", Geometry::polygon({a, b, c}, {{xy(.5, .2), xy(.8, .2), xy(.8, .5)}}),
       Bytes().header(3).u32(2).u32(4).f64s({0, 0, 1, 0, 1, 1, 0, 0})
           .u32(4).f64s({.5, .2, .8, .2, .8, .5, .5, .2})},
      {"empty polygon has no ring", Geometry::polygon({}), from_hex("01 03000000 00000000")},
      {"empty polygon member has no ring", Geometry(MultiPolygon{{Polygon{}}}),
       from_hex("01 06000000 01000000 01 03000000 00000000")},
      {"hole beside an empty exterior keeps both rings", Geometry::polygon({}, {{a, b, c}}),
       Bytes().header(3).u32(2).u32(0).u32(4).f64s({0, 0, 1, 0, 1, 1, 0, 0})},
      {"multipoint decides z per member", Geometry(MultiPoint{{xyz(1, 2, 3), xy(4, 5)}}),
       Bytes().header(1004).u32(2).header(1001).f64s({1, 2, 3}).header(1).f64s({4, 5})},
      {"multilinestring", Geometry(MultiLineString{{{a, b}, {}}}),
       Bytes().header(5).u32(2).header(2).u32(2).f64s({0, 0, 1, 0}).header(2).u32(0)},
      {"multipolygon members closed", Geometry(MultiPolygon{{Polygon{{a, b, c}, {}}}}),
       Bytes().header(6).u32(1).header(3).u32(1).u32(4).f64s({0, 0, 1, 0, 1, 1, 0, 0})},
      {"collection with a 3-D member", Geometry(GeometryCollection{{Geometry::point(xyz(1, 2, 3)), Geometry::line_string({a, b})}}),
       Bytes().header(1007).u32(2).header(1001).f64s({1, 2, 3}).header(2).u32(2).f64s({0, 0, 1, 0})},
      {"empty collection", Geometry(GeometryCollection{}), from_hex("01 07000000 00000000")},
  };
}

TEST(WkbWriter, ByteLayouts) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(c.geometry.to_wkb()), to_hex(c.bytes));
    EXPECT_EQ(geometry::wkb_size(c.geometry), c.bytes.size());
  }
}

// With measures asked for: ISO M (2000) and ZM (3000) codes decided per
// geometry and member, 0 for a coordinate without m, and reading back gives
// the same bytes.
TEST(WkbWriter, MeasuresWhenAsked) {
  const Coord a = xy(0, 0), b = xy(1, 0), c = xy(1, 1);
  const LayoutCase cases[] = {
      {"point m", Geometry::point(Coord::xym(1, 2, 9)), Bytes().header(2001).f64s({1, 2, 9})},
      {"point zm", Geometry::point(Coord::xyzm(1, 2, 3, 9)), Bytes().header(3001).f64s({1, 2, 3, 9})},
      {"plain point unchanged", Geometry::point(1, 2), Bytes().header(1).f64s({1, 2})},
      {"line with one m writes 0 for the missing m", Geometry::line_string({Coord::xym(0, 0, 5), b}),
       Bytes().header(2002).u32(2).f64s({0, 0, 5, 1, 0, 0})},
      {"ring closes with m of the first", Geometry::polygon({Coord::xyzm(0, 0, 7, 1), b, c}),
       Bytes().header(3003).u32(1).u32(4).f64s({0, 0, 7, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 7, 1})},
      {"multipoint decides m per member", Geometry(MultiPoint{{Coord::xym(1, 2, 3), xy(4, 5)}}),
       Bytes().header(2004).u32(2).header(2001).f64s({1, 2, 3}).header(1).f64s({4, 5})},
      {"collection member with m", Geometry(GeometryCollection{{Geometry::point(Coord::xym(1, 2, 3)),
                                                                 Geometry::line_string({a, b})}}),
       Bytes().header(2007).u32(2).header(2001).f64s({1, 2, 3}).header(2).u32(2).f64s({0, 0, 1, 0})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> out;
    geometry::wkb_write(out, k.geometry, geometry::WkbMeasures::Write);
    EXPECT_EQ(to_hex(out), to_hex(k.bytes));
    EXPECT_EQ(geometry::wkb_size(k.geometry, geometry::WkbMeasures::Write), k.bytes.size());
    auto back = Geometry::from_wkb(out);
    ASSERT_TRUE(back.ok()) << back.error().text();
    std::vector<uint8_t> again;
    geometry::wkb_write(again, *back, geometry::WkbMeasures::Write);
    EXPECT_EQ(to_hex(again), to_hex(k.bytes));
  }
}

// Empty geometries keep the dimensions their type code states, read and
// written again byte for byte (the blobs are GDAL's, as pyogrio reads them
// from a GeoPackage); an empty member of a 3-D multi is written 3-D.
TEST(WkbReader, EmptiesKeepTheirDimensions) {
  const char* blobs[] = {
      "01 ea030000 00000000",  // LINESTRING Z EMPTY
      "01 eb030000 00000000",  // POLYGON Z EMPTY
      "01 d2070000 00000000",  // LINESTRING M EMPTY
      "01 d3070000 00000000",  // POLYGON M EMPTY
      "01 ba0b0000 00000000",  // LINESTRING ZM EMPTY
      "01 ec030000 00000000",  // MULTIPOINT Z EMPTY
      "01 ee030000 00000000",  // MULTIPOLYGON Z EMPTY
      "01 ef030000 01000000 01 ea030000 00000000",  // GEOMETRYCOLLECTION Z (LINESTRING Z EMPTY)
      "01 e9030000 000000000000f87f 000000000000f87f 000000000000f87f",  // POINT Z EMPTY
      "01 03000000 00000000",  // POLYGON EMPTY
  };
  for (const char* hex : blobs) {
    SCOPED_TRACE(hex);
    auto g = Geometry::from_wkb(from_hex(hex));
    ASSERT_TRUE(g.ok()) << g.error().text();
    std::vector<uint8_t> out;
    geometry::wkb_write(out, *g, geometry::WkbMeasures::Write);
    EXPECT_EQ(to_hex(out), to_hex(from_hex(hex)));
    EXPECT_EQ(geometry::wkb_size(*g, geometry::WkbMeasures::Write), out.size());
  }
  auto z = Geometry::from_wkb(from_hex("01 ea030000 00000000"));
  ASSERT_TRUE(z.ok());
  EXPECT_TRUE(z->has_z());
  EXPECT_FALSE(z->has_m());
  // A declared z never outweighs the coordinates: with any, they decide.
  Geometry line = Geometry::line_string({xy(0, 0), xy(1, 1)});
  line.declare_dims(true, false);
  EXPECT_FALSE(line.has_z());
  const Geometry multi = Geometry(MultiLineString{{{xyz(0, 0, 1), xyz(1, 1, 2)}, {}}});
  EXPECT_EQ(to_hex(multi.to_wkb()),
            to_hex(Bytes().header(1005).u32(2).header(1002).u32(2).f64s({0, 0, 1, 1, 1, 2}).header(1002).u32(0)));
}

TEST(WkbWriter, AppendsToExistingBuffer) {
  std::vector<uint8_t> out{0xAA};
  geometry::wkb_write(out, Geometry::point(1, 2));
  geometry::wkb_write(out, Geometry::line_string({}));
  EXPECT_EQ(to_hex(out), "aa" + to_hex(Geometry::point(1, 2).to_wkb()) + "010200000000000000");
}

// ------------------------------------------------------------------ reading --

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Geometry expected;
};

TEST(WkbReader, TypeCodesAndByteOrders) {
  const std::vector<DecodeCase> cases = {
      {"ISO ZM 3001", Bytes().header(3001).f64s({1, 2, 3, 4}), Geometry::point(Coord::xyzm(1, 2, 3, 4))},
      {"ISO M 2001", Bytes().header(2001).f64s({1, 2, 4}), Geometry::point(Coord::xym(1, 2, 4))},
      {"ISO Z 1001", Bytes().header(1001).f64s({1, 2, 3}), Geometry::point(xyz(1, 2, 3))},
      {"EWKB Z", Bytes().header(0x80000001).f64s({1, 2, 3}), Geometry::point(xyz(1, 2, 3))},
      {"EWKB M", Bytes().header(0x40000001).f64s({1, 2, 4}), Geometry::point(Coord::xym(1, 2, 4))},
      {"EWKB ZM", Bytes().header(0xC0000001).f64s({1, 2, 3, 4}), Geometry::point(Coord::xyzm(1, 2, 3, 4))},
      {"EWKB SRID is read past", Bytes().header(0xA0000002).u32(4326).u32(2).f64s({1, 2, 3, 4, 5, 6}),
       Geometry::line_string({xyz(1, 2, 3), xyz(4, 5, 6)})},
      {"EWKB SRID big-endian", Bytes(false).header(0x20000001).u32(4326).f64s({7, 8}), Geometry::point(7, 8)},
      {"EWKB high bits other than the flags ignored", Bytes().header(0x10000001).f64s({1, 2}), Geometry::point(1, 2)},
      {"big-endian (byte 0)", Bytes(false).header(1002).u32(1).f64s({1, 2, 3}), Geometry::line_string({xyz(1, 2, 3)})},
      {"any byte but 1 means big-endian", Bytes(false).u8(7).u32(1).f64s({1, 2}), Geometry::point(1, 2)},
      {"members carry their own byte order",
       Bytes(true).header(4).u32(2).order(false).header(1).f64s({1, 2}).order(true).header(1001).f64s({3, 4, 5}),
       Geometry(MultiPoint{{xy(1, 2), xyz(3, 4, 5)}})},
      {"closed ring stored open", Bytes().header(3).u32(1).u32(4).f64s({0, 0, 1, 0, 1, 1, 0, 0}),
       Geometry::polygon({xy(0, 0), xy(1, 0), xy(1, 1)})},
      {"ring whose ends differ in z stays as read", Bytes().header(1003).u32(1).u32(3).f64s({0, 0, 1, 1, 0, 0, 0, 0, 2}),
       Geometry::polygon({xyz(0, 0, 1), xyz(1, 0, 0), xyz(0, 0, 2)})},
      {"two-point closed ring keeps one point", Bytes().header(3).u32(1).u32(2).f64s({5, 5, 5, 5}),
       Geometry::polygon({xy(5, 5)})},
      {"polygon with zero rings", Bytes().header(3).u32(0), Geometry::polygon({})},
      {"polygon with one empty ring", Bytes().header(3).u32(1).u32(0), Geometry::polygon({})},
      {"trailing bytes ignored", Bytes().header(1).f64s({1, 2}).u32(0xDEADBEEF), Geometry::point(1, 2)},
      {"nested collections",
       Bytes().header(7).u32(2).header(7).u32(1).header(6).u32(1).header(3).u32(1).u32(3).f64s({0, 0, 1, 0, 0, 1})
           .header(5).u32(1).header(2).u32(0),
       Geometry(GeometryCollection{{Geometry(GeometryCollection{{Geometry(MultiPolygon{{Polygon{{xy(0, 0), xy(1, 0), xy(0, 1)}, {}}}})}}),
                                    Geometry(MultiLineString{{{}}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Geometry::from_wkb(c.bytes);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(WkbReader, ReadsBackEveryWrittenLayout) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    auto r = Geometry::from_wkb(c.bytes);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Decoding drops m, restores written z, and stores rings open; writing
    // the result again must give the same bytes.
    EXPECT_EQ(to_hex(r->to_wkb()), to_hex(c.bytes));
  }
  auto mp = Geometry::from_wkb(Geometry(MultiPoint{{xyz(1, 2, 3), xy(4, 5)}}).to_wkb());
  ASSERT_TRUE(mp.ok());
  EXPECT_EQ(*mp, Geometry(MultiPoint{{xyz(1, 2, 3), xy(4, 5)}})) << "mixed members keep their own dimension";
}

struct ErrorCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string text;
};

TEST(WkbReader, RejectsBadInputWithExactTexts) {
  const std::vector<ErrorCase> cases = {
      {"empty input", {}, kEof},
      {"byte order only", {1}, kEof},
      {"truncated type code", {1, 1, 0}, kEof},
      {"truncated point", Bytes().header(1).f64(1), kEof},
      {"count promises more coordinates", Bytes().header(2).u32(3).f64s({0, 0, 1, 1}), kEof},
      {"huge coordinate count", Bytes().header(2).u32(0xFFFFFFFF).f64s({0, 0}), kEof},
      {"huge ring count", Bytes().header(3).u32(0xFFFFFFFF).u32(0), kEof},
      {"huge member count", Bytes().header(7).u32(0xFFFFFFFF).header(1).f64s({0, 0}), kEof},
      {"huge multipoint count", Bytes().header(4).u32(0xFFFFFFFF), kEof},
      {"EWKB SRID cut off", Bytes().header(0x20000001).u8(0xE6), kEof},
      {"type 17", Bytes().header(17), "Unsupported WKB geometry type 17 (Triangle)"},
      {"type 1017", Bytes().header(1017), "Unsupported WKB geometry type 17 (Triangle)"},
      {"type 0", Bytes().header(0), "Unsupported WKB geometry type 0 (Geometry)"},
      {"type 3000 (M, base 1000)", Bytes().header(3000), "Unsupported WKB geometry type 1000"},
      {"EWKB base 15", Bytes().header(0x80000000u | 15), "Unsupported WKB geometry type 15 (PolyhedralSurface)"},
      {"type 13", Bytes().header(13), "Unsupported WKB geometry type 13 (Curve)"},
      {"circular string of two points", Bytes().header(8).u32(2).f64s({0, 0, 1, 1}),
       "Invalid WKB at offset 0: CircularString has 2 points (an odd number of at least 3 is needed)"},
      {"compound curve with a gap", Bytes().header(9).u32(2).header(2).u32(2).f64s({0, 0, 1, 0}).header(2).u32(2).f64s({2, 0, 3, 0}),
       "Invalid WKB at offset 0: CompoundCurve pieces do not join: one ends at (1.000000 0.000000), the next starts at "
       "(2.000000 0.000000)"},
      {"compound curve holding a compound curve", Bytes().header(9).u32(1).header(9).u32(0),
       "Invalid WKB at offset 9: CompoundCurve child not LineString or CircularString"},
      {"curve polygon holding a point", Bytes().header(10).u32(1).header(1).f64s({0, 0}),
       "Invalid WKB at offset 9: CurvePolygon ring not a curve"},
      {"multicurve holding a polygon", Bytes().header(11).u32(1).header(3).u32(0),
       "Invalid WKB at offset 9: MultiCurve child not a curve"},
      {"multisurface holding a line", Bytes().header(12).u32(1).header(2).u32(0),
       "Invalid WKB at offset 9: MultiSurface child not Polygon or CurvePolygon"},
      {"curve inside a curve polygon cut off", Bytes().header(10).u32(1).header(8).u32(3).f64s({0, 0}), kEof},
      {"bad type inside a collection", Bytes().header(7).u32(1).header(99), "Unsupported WKB geometry type 99"},
      {"multipoint holding a line", Bytes().header(4).u32(1).header(2).u32(0),
       "Invalid WKB at offset 0: MultiPoint child not Point"},
      {"multilinestring holding a point", Bytes().header(5).u32(1).header(1).f64s({0, 0}),
       "Invalid WKB at offset 0: MultiLineString child not LineString"},
      {"multipolygon holding a point", Bytes().header(6).u32(2).header(3).u32(0).header(1).f64s({0, 0}),
       "Invalid WKB at offset 0: MultiPolygon child not Polygon"},
      {"second member truncated", Bytes().header(4).u32(2).header(1).f64s({0, 0}).header(1).f64(1), kEof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Geometry::from_wkb(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

// The curve kinds in every dimension and flag form read as their linear
// kinds, through the one linearisation (vector_lib/curve.h).
TEST(WkbReader, LinearisesCurveKinds) {
  const std::vector<Coord> half = [] {
    std::vector<Coord> out;
    geometry::append_arc(out, xy(0, 0), xy(1, 1), xy(2, 0));
    return out;
  }();
  const std::vector<Coord> half_z = [] {
    std::vector<Coord> out;
    geometry::append_arc(out, xyz(0, 0, 1), xyz(1, 1, 2), xyz(2, 0, 3));
    return out;
  }();
  const std::vector<Coord> half_m = [] {
    std::vector<Coord> out;
    geometry::append_arc(out, Coord::xym(0, 0, 5), Coord::xym(1, 1, 6), Coord::xym(2, 0, 7));
    return out;
  }();
  const std::vector<Coord> half_zm = [] {
    std::vector<Coord> out;
    geometry::append_arc(out, Coord::xyzm(0, 0, 1, 5), Coord::xyzm(1, 1, 2, 6), Coord::xyzm(2, 0, 3, 7));
    return out;
  }();
  // Half circle, then a straight piece back to the start: a closed D shape.
  std::vector<Coord> d_ring = half;
  d_ring.push_back(xy(0, 0));
  const Ring d_open(d_ring.begin(), d_ring.end() - 1);
  const std::vector<uint8_t> arc2d = Bytes().header(8).u32(3).f64s({0, 0, 1, 1, 2, 0});
  const std::vector<uint8_t> back = Bytes().header(2).u32(2).f64s({2, 0, 0, 0});
  const std::vector<uint8_t> compound = Bytes().header(9).u32(2).raw(arc2d).raw(back);
  const std::vector<uint8_t> curve_polygon = Bytes().header(10).u32(1).raw(compound);
  const Polygon square{{xy(5, 5), xy(6, 5), xy(6, 6)}, {}};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Geometry expected;
  } cases[] = {
      {"CircularString", arc2d, Geometry::line_string(half)},
      {"CircularString Z", Bytes().header(1008).u32(3).f64s({0, 0, 1, 1, 1, 2, 2, 0, 3}), Geometry::line_string(half_z)},
      {"CircularString M", Bytes().header(2008).u32(3).f64s({0, 0, 5, 1, 1, 6, 2, 0, 7}), Geometry::line_string(half_m)},
      {"CircularString ZM", Bytes().header(3008).u32(3).f64s({0, 0, 1, 5, 1, 1, 2, 6, 2, 0, 3, 7}),
       Geometry::line_string(half_zm)},
      {"CircularString EWKB Z", Bytes().header(0x80000008u).u32(3).f64s({0, 0, 1, 1, 1, 2, 2, 0, 3}),
       Geometry::line_string(half_z)},
      {"CircularString EWKB ZM with SRID", Bytes().header(0xE0000008u).u32(4326).u32(3).f64s({0, 0, 1, 5, 1, 1, 2, 6, 2, 0, 3, 7}),
       Geometry::line_string(half_zm)},
      {"CircularString big-endian", Bytes(false).header(8).u32(3).f64s({0, 0, 1, 1, 2, 0}), Geometry::line_string(half)},
      {"empty CircularString", Bytes().header(8).u32(0), Geometry::line_string({})},
      {"CompoundCurve", compound, Geometry::line_string(d_ring)},
      {"CompoundCurve Z of Z pieces",
       Bytes().header(1009).u32(2).header(1008).u32(3).f64s({0, 0, 1, 1, 1, 2, 2, 0, 3}).header(1002).u32(2).f64s({2, 0, 3, 0, 0, 4}),
       Geometry::line_string([&] {
         auto l = half_z;
         l.push_back(xyz(0, 0, 4));
         return l;
       }())},
      {"CurvePolygon", curve_polygon, Geometry::polygon(d_open)},
      {"CurvePolygon with a straight hole",
       Bytes().header(10).u32(2).raw(compound).header(2).u32(4).f64s({0.5, 0.1, 1.5, 0.1, 1, 0.5, 0.5, 0.1}),
       Geometry::polygon(d_open, {{xy(0.5, 0.1), xy(1.5, 0.1), xy(1, 0.5)}})},
      {"MultiCurve", Bytes().header(11).u32(3).raw(arc2d).raw(back).raw(compound),
       Geometry(MultiLineString{{half, {xy(2, 0), xy(0, 0)}, d_ring}})},
      {"MultiSurface", Bytes().header(12).u32(2).raw(curve_polygon).header(3).u32(1).u32(3).f64s({5, 5, 6, 5, 6, 6}),
       Geometry(MultiPolygon{{Polygon{d_open, {}}, square}})},
      {"MultiSurface in a collection", Bytes().header(7).u32(1).header(12).u32(1).raw(curve_polygon),
       Geometry(GeometryCollection{{Geometry(MultiPolygon{{Polygon{d_open, {}}}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Geometry::from_wkb(c.bytes);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

std::vector<uint8_t> nested_collections(size_t levels) {
  Bytes b;
  for (size_t i = 0; i < levels; ++i) b.header(7).u32(1);
  b.header(1).f64s({1, 2});
  return b;
}

TEST(WkbReader, CapsNestingDepth) {
  // kMaxWkbDepth collections around a point: the point sits at the deepest
  // accepted level.
  auto ok = Geometry::from_wkb(nested_collections(geometry::kMaxWkbDepth));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->coord_count(), 1u);

  auto deep = Geometry::from_wkb(nested_collections(geometry::kMaxWkbDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind(), GeoError::Kind::InvalidWkb);
  EXPECT_EQ(deep.error().text(), "Invalid WKB at offset 585: geometry nested deeper than 64 levels");

  // Far beyond the cap (a stack-exhausting depth if unbounded) fails the same way.
  auto hostile = Geometry::from_wkb(nested_collections(200000));
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().kind(), GeoError::Kind::InvalidWkb);
}

TEST(WkbCursor, ReadsConsecutiveGeometriesAndStopsAtEndOnTruncation) {
  std::vector<uint8_t> buf;
  geometry::wkb_write(buf, Geometry::point(1, 2));
  geometry::wkb_write(buf, Geometry::line_string({xy(3, 4)}));
  const size_t first_len = Geometry::point(1, 2).to_wkb().size();
  geometry::WkbCursor cur{buf, 0};
  auto a = geometry::wkb_read(cur);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(cur.pos, first_len);
  auto b = geometry::wkb_read(cur);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, Geometry::line_string({xy(3, 4)}));
  EXPECT_EQ(cur.pos, buf.size());

  std::vector<uint8_t> cut(buf.begin(), buf.end() - 3);
  geometry::WkbCursor cur2{cut, first_len};
  auto c = geometry::wkb_read(cur2);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), kEof);
  EXPECT_EQ(cur2.pos, cut.size());
  // A count too large for the bytes left also leaves the cursor at the end.
  std::vector<uint8_t> huge = Bytes().header(2).u32(1000).f64s({0, 0});
  geometry::WkbCursor cur3{huge, 0};
  ASSERT_FALSE(geometry::wkb_read(cur3).ok());
  EXPECT_EQ(cur3.pos, huge.size());
  // So does a cursor handed in past the end of its data.
  geometry::WkbCursor past{huge, huge.size() + 5};
  auto p = geometry::wkb_read(past);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text(), kEof);
  EXPECT_EQ(past.pos, huge.size());
}

// Deterministic replay of mutated encodings: every prefix and a spread of
// single-byte corruptions of real blobs must decode or fail cleanly.
TEST(WkbReader, SurvivesTruncationAndCorruption) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& c : layout_cases()) seeds.push_back(c.bytes);
  seeds.push_back(nested_collections(5));
  seeds.push_back(Bytes(false).header(0xE0000006).u32(4326).u32(1).header(3003).u32(1).u32(3)
                      .f64s({0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}));
  const uint8_t probes[] = {0x00, 0x01, 0x07, 0x20, 0x40, 0x7F, 0x80, 0xC0, 0xE8, 0xFF};
  size_t decoded = 0, failed = 0;
  for (const auto& seed : seeds) {
    for (size_t len = 0; len < seed.size(); ++len) {
      std::vector<uint8_t> prefix(seed.begin(), seed.begin() + len);
      auto r = Geometry::from_wkb(prefix);
      ASSERT_FALSE(r.ok()) << "a strict prefix of " << to_hex(seed) << " decoded at length " << len;
    }
    for (size_t i = 0; i < seed.size(); ++i) {
      for (uint8_t p : probes) {
        std::vector<uint8_t> m = seed;
        m[i] = p;
        auto r = Geometry::from_wkb(m);
        (r.ok() ? decoded : failed)++;
        if (r.ok()) (void)r->to_wkb();
      }
    }
  }
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(failed, 0u);
}

TEST(WkbReader, CapsNestingDepthOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    auto r = Geometry::from_wkb(nested_collections(depth));
    if (r.ok()) return "ok";
    const std::string text = r.error().text();
    return text.substr(text.find(": ") + 2);
  };
  gorvex_test::expect_cap_holds_on_small_stacks(geometry::kMaxWkbDepth, outcome,
                                                "geometry nested deeper than 64 levels");
}

}  // namespace
}  // namespace kxvector
