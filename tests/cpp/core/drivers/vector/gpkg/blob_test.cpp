#include "core/drivers/vector/gpkg/blob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace gorvex::drivers::gpkg;
using kxvector::Coord;
using kxvector::Geometry;
using Bytes = std::vector<uint8_t>;

void u32(Bytes& b, uint32_t v, bool le = true) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(le ? v >> (8 * i) : v >> (24 - 8 * i)));
}
void f64(Bytes& b, double v, bool le = true) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(le ? bits >> (8 * i) : bits >> (56 - 8 * i)));
}
Bytes wkb_point(uint32_t type, std::vector<double> values, bool le = true) {
  Bytes b{static_cast<uint8_t>(le ? 1 : 0)};
  u32(b, type, le);
  for (double v : values) f64(b, v, le);
  return b;
}
Bytes gp(uint8_t flags, const Bytes& wkb, size_t envelope_bytes = 0) {
  Bytes b{'G', 'P', 0, flags, 0xe6, 0x10, 0, 0};
  b.insert(b.end(), envelope_bytes, 0);
  b.insert(b.end(), wkb.begin(), wkb.end());
  return b;
}

// The decoded geometry, or "error: <text>" when the blob is refused.
std::string outcome(const gorvex::Result<std::optional<Geometry>>& r) {
  if (!r.ok()) return "error: " + r.error().text();
  return *r ? std::string(kxvector::geometry_type_name((*r)->type())) : "none";
}

TEST(GpkgGeometryBlob, DecodesHeadersAndWkbForms) {
  const Bytes point = wkb_point(1, {1, 2});
  const struct {
    const char* name;
    Bytes blob;
    std::optional<Geometry> want;
  } cases[] = {
      {"no envelope", gp(0x01, point), Geometry::point(1, 2)},
      // The empty flag is a hint: the geometry after the header is read.
      {"empty flag", gp(0x11, point), Geometry::point(1, 2)},
      {"xyz envelope skips 56 bytes", gp(0x05, point, 48), Geometry::point(1, 2)},
      {"plain little-endian WKB", point, Geometry::point(1, 2)},
      {"plain big-endian WKB", wkb_point(1, {1, 2}, false), Geometry::point(1, 2)},
      {"ISO Z", wkb_point(1001, {1, 2, 3}), Geometry::point(Coord::xyz(1, 2, 3))},
      {"ISO M", wkb_point(2001, {1, 2, 4}), Geometry::point(Coord::xym(1, 2, 4))},
      {"ISO ZM", wkb_point(3001, {1, 2, 3, 4}), Geometry::point(Coord::xyzm(1, 2, 3, 4))},
      {"extended Z", wkb_point(0x80000001, {1, 2, 3}), Geometry::point(Coord::xyz(1, 2, 3))},
      {"extended M", wkb_point(0x40000001, {1, 2, 4}), Geometry::point(Coord::xym(1, 2, 4))},
      {"extended ZM", wkb_point(0xC0000001, {1, 2, 3, 4}), Geometry::point(Coord::xyzm(1, 2, 3, 4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_geometry(c.blob);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // The point of NaN x and y is the empty point, in a GeoPackage blob (empty
  // flag set or not) and as plain WKB alike: it stays a point.
  for (const Bytes& blob : {gp(0x01, wkb_point(1, {NAN, NAN})), gp(0x11, wkb_point(1, {NAN, NAN})), wkb_point(1, {NAN, NAN})}) {
    const auto nan_point = decode_geometry(blob);
    ASSERT_TRUE(nan_point.ok() && *nan_point && (*nan_point)->is<kxvector::Point>());
    EXPECT_TRUE(std::isnan((*nan_point)->as<kxvector::Point>().coord.x));
  }
}

TEST(GpkgGeometryBlob, RefusesBlobsItCannotReadNamingWhy) {
  const Bytes point = wkb_point(1, {1, 2});
  const struct {
    const char* name;
    Bytes blob;
    const char* want;
  } cases[] = {
      {"envelope code 5", gp(0x0B, point, 64), "error: GeoPackage geometry blob has envelope code 5 (0 to 4 are defined)"},
      {"shorter than its header", gp(0x09, point), "error: GeoPackage geometry blob of 29 bytes is shorter than its header"},
      {"a kind the model has no form for", gp(0x01, wkb_point(15, {})), "error: Unsupported WKB geometry type 15 (PolyhedralSurface)"},
      {"a code no WKB defines", gp(0x01, wkb_point(1099, {})), "error: the WKB has the unknown geometry type code 99"},
      {"a header cut short", Bytes{'G', 'P', 0, 1, 0xe6}, "error: GeoPackage geometry blob of 5 bytes is shorter than its header"},
      {"no magic and no byte order", Bytes{'X', 'Y', 0, 1, 0, 0, 0, 0, 1}, "error: the geometry blob starts with 58590001: neither the \"GP\" magic nor a WKB byte order"},
      {"nothing at all", Bytes{}, "error: the geometry blob is empty"},
      // A circular string is linearised rather than dropped.
      {"circular string", gp(0x01, [] {
         Bytes b{1};
         u32(b, 8);
         u32(b, 3);
         for (double v : {0., 0., 1., 1., 2., 0.}) f64(b, v);
         return b;
       }()), "LineString"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(decode_geometry(c.blob)), c.want);
  }
}

TEST(GpkgGeometryBlob, RingsMembersAndCounts) {
  // Polygon with a closed exterior and an open hole.
  Bytes poly{1};
  u32(poly, 3);
  u32(poly, 2);
  u32(poly, 4);
  for (double v : {0., 0., 1., 0., 1., 1., 0., 0.}) f64(poly, v);
  u32(poly, 3);
  for (double v : {.2, .2, .3, .2, .3, .3}) f64(poly, v);
  const auto decoded = decode_geometry(gp(0x03, poly, 32));
  ASSERT_TRUE(decoded.ok() && *decoded && (*decoded)->is<kxvector::Polygon>());
  const auto& g = **decoded;
  EXPECT_EQ(g.as<kxvector::Polygon>().exterior.size(), 3u);
  EXPECT_EQ(g.as<kxvector::Polygon>().interiors.at(0).size(), 3u);

  // A MultiPolygon whose member is a LineString is refused.
  Bytes multi{1};
  u32(multi, 6);
  u32(multi, 1);
  multi.push_back(1);
  u32(multi, 2);
  u32(multi, 0);
  EXPECT_EQ(outcome(decode_geometry(multi)), "error: Invalid WKB at offset 0: MultiPolygon child not Polygon");

  // A point count beyond the bytes left fails without allocating for it.
  Bytes line{1};
  u32(line, 2);
  u32(line, 0x7fffffff);
  EXPECT_EQ(outcome(decode_geometry(gp(0x01, line))), "error: the WKB of 9 bytes is truncated");

  // Collections nested 65 levels deep are refused rather than a crash.
  Bytes deep;
  for (int i = 0; i < 65; ++i) {
    deep.push_back(1);
    u32(deep, 7);
    u32(deep, 1);
  }
  const Bytes leaf = wkb_point(1, {0, 0});
  deep.insert(deep.end(), leaf.begin(), leaf.end());
  EXPECT_EQ(outcome(decode_geometry(deep)).rfind("error: Invalid WKB at offset", 0), 0u);
}

TEST(GpkgGeometryBlob, EncodesFlagsEnvelopeAndRoundTrips) {
  const Bytes p = encode_geometry(Geometry::point(1, 2), 4326);
  EXPECT_EQ(p[3], 0x01);
  EXPECT_EQ(p.size(), 8u + 21u);  // no envelope for points
  EXPECT_EQ(encode_geometry(Geometry::line_string({}), 0)[3], 0x11);
  // The empty point (NaN x and y) is marked empty too, without an envelope.
  const Bytes e = encode_geometry(Geometry::point(NAN, NAN), 0);
  EXPECT_EQ(e[3], 0x11);
  EXPECT_EQ(e.size(), 8u + 21u);
  const Geometry line = Geometry::line_string({Coord::xy(3, -1), Coord::xyz(-2, 7, 1)});
  const Bytes l = encode_geometry(line, -1);
  EXPECT_EQ(l[3], 0x03);
  double env[4];
  std::memcpy(env, l.data() + 8, 32);
  EXPECT_EQ(env[0], -2);
  EXPECT_EQ(env[1], 3);
  EXPECT_EQ(env[2], -1);
  EXPECT_EQ(env[3], 7);
  const int32_t srs = -1;
  EXPECT_EQ(std::memcmp(l.data() + 4, &srs, 4), 0);
  // z is written as 0 where a coordinate of a 3-D geometry has none.
  EXPECT_EQ(decode_geometry(l).value(), Geometry::line_string({Coord::xyz(3, -1, 0), Coord::xyz(-2, 7, 1)}));
}

}  // namespace

namespace {

// Whether written_unchanged's answer for `blob` holds: a blob it passes
// decodes to a geometry that encode_geometry writes back byte for byte,
// whose kind and box (to the bit) are the facts it gave.
::testing::AssertionResult passes_only_what_reencodes(const Bytes& blob, int32_t srs) {
  const auto facts = written_unchanged(blob, srs);
  if (!facts) return ::testing::AssertionSuccess();
  const auto g = decode_geometry(blob);
  if (!g.ok() || !*g) return ::testing::AssertionFailure() << "passed a blob that does not decode to a geometry";
  if (encode_geometry(**g, srs) != blob) return ::testing::AssertionFailure() << "passed a blob written otherwise";
  const auto box = (*g)->bbox();
  if (facts->type != (*g)->type() || !box || !facts->box ||
      std::memcmp(&*box, &*facts->box, sizeof(kxvector::BBox)) != 0)
    return ::testing::AssertionFailure() << "facts differ from the decoded geometry's";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(GpkgGeometryBlob, WrittenUnchangedPassesOnlyBlobsTheWriterWritesAgain) {
  const double nan = std::nan("");
  const std::vector<Coord> outer{Coord::xy(0, 0), Coord::xy(4, 0), Coord::xy(4, 4), Coord::xy(0, 0)};
  const std::vector<Coord> inner{Coord::xy(1, 1), Coord::xy(1, 2), Coord::xy(2, 2), Coord::xy(1, 1)};
  const Geometry square = Geometry::polygon(outer, {inner});
  const Geometry line = Geometry::line_string({Coord::xy(0.0, 1), Coord::xy(-0.0, 2), Coord::xy(3, -0.0)});
  Bytes moved = encode_geometry(line, 4326);
  moved[8] ^= 1;  // an envelope a bit off the box
  Bytes trailing = encode_geometry(line, 4326);
  trailing.push_back(0);
  Bytes big = gp(0x03, wkb_point(1, {1, 2}, false), 32);
  Bytes big_header = encode_geometry(Geometry::point(1, 2), 4326);
  big_header[3] = 0x00;
  Bytes version = encode_geometry(Geometry::point(1, 2), 4326);
  version[2] = 1;
  // An open ring: the writer closes it, so the bytes change.
  Bytes open_ring = gp(0x03, {}, 32);
  {
    Bytes w{1};
    u32(w, 3);
    u32(w, 1);
    u32(w, 3);
    for (double v : {0.0, 0.0, 1.0, 0.0, 1.0, 1.0}) f64(w, v);
    open_ring.insert(open_ring.end(), w.begin(), w.end());
  }
  const struct {
    const char* name;
    Bytes blob;
    bool passes;
  } cases[] = {
      {"point", encode_geometry(Geometry::point(1, 2), 4326), true},
      {"point with NaN x", encode_geometry(Geometry::point(nan, 2), 4326), true},
      {"line with both zeros", encode_geometry(line, 4326), true},
      {"line of one point", encode_geometry(Geometry::line_string({Coord::xy(5, 6)}), 4326), true},
      {"polygon with a hole", encode_geometry(square, 4326), true},
      {"multipolygon", encode_geometry(Geometry::multi_polygon({{outer, {inner}}, {inner, {}}}), 4326), true},
      {"multipoint", encode_geometry(Geometry(kxvector::MultiPoint{{Coord::xy(1, 1), Coord::xy(-1, 3)}}), 4326), true},
      {"another SRS id", encode_geometry(Geometry::point(1, 2), 3857), false},
      {"point of NaN x and y", gp(0x01, wkb_point(1, {nan, nan})), false},
      {"z", encode_geometry(Geometry::point(Coord::xyz(1, 2, 3)), 4326), false},
      {"empty", encode_geometry(Geometry::line_string({}), 4326), false},
      {"envelope off the box", moved, false},
      {"bytes after the geometry", trailing, false},
      {"big-endian WKB", big, false},
      {"big-endian header", big_header, false},
      {"version 1", version, false},
      {"xyz envelope", gp(0x05, wkb_point(1, {1, 2}), 48), false},
      {"plain WKB", wkb_point(1, {1, 2}), false},
      {"open ring", open_ring, false},
      {"collection", encode_geometry(Geometry(kxvector::GeometryCollection{{Geometry::point(1, 2)}}), 4326), false},
  };
  std::vector<Bytes> passed;
  for (const auto& c : cases) {
    EXPECT_EQ(written_unchanged(c.blob, 4326).has_value(), c.passes) << c.name;
    EXPECT_TRUE(passes_only_what_reencodes(c.blob, 4326)) << c.name;
    if (c.passes) passed.push_back(c.blob);
  }
  // Seeded byte changes to the blobs that pass: whatever still passes must
  // still be written back as it is.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int k = 0; k < 20000; ++k) {
    Bytes b = passed[next() % passed.size()];
    for (uint64_t changes = 1 + next() % 3; changes > 0; --changes) b[next() % b.size()] ^= uint8_t(1u << (next() % 8));
    ASSERT_TRUE(passes_only_what_reencodes(b, 4326)) << k;
  }
}
