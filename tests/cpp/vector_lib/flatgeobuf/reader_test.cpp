#include <gtest/gtest.h>

#include <cmath>

#include "fgb_test_support.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"
#include "vector_lib/flatgeobuf/strategies.h"

namespace kxvector::flatgeobuf {
namespace {

using testing::append_record;
using testing::install_fake_services;
using testing::feature_buffer;
using testing::file_start;
using testing::header_buffer;
using testing::points;
using testing::put;

std::string error_of(const GeoResult<Layer>& r) { return r.ok() ? "ok" : r.error().message(); }

// A layer of every geometry kind and every field type.
Layer mixed_layer() {
  Layer l("mixed");
  l.add_field(FieldDef("i", FieldType::Integer));
  l.add_field(FieldDef("f", FieldType::Float));
  l.add_field(FieldDef("t", FieldType::Text));
  l.add_field(FieldDef("b", FieldType::Boolean));
  l.add_field(FieldDef("blob", FieldType::Blob));
  l.add_field(FieldDef("d", FieldType::Date));
  l.add_field(FieldDef("dt", FieldType::DateTime));
  l.add_field(FieldDef("j", FieldType::Json));
  l.set_crs_epsg(4326);
  const std::vector<Geometry> geoms = {
      Geometry::point(1, 2),
      Geometry::point(Coord::xyz(1, 2, 3)),
      Geometry(LineString{{Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0)}}),
      Geometry::polygon({Coord::xy(0, 0), Coord::xy(4, 0), Coord::xy(4, 4), Coord::xy(0, 4)},
                        {{Coord::xy(1, 1), Coord::xy(2, 1), Coord::xy(2, 2)}}),
      Geometry(MultiPoint{{Coord::xy(5, 5), Coord::xy(6, 6)}}),
      Geometry(MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 0)}, {Coord::xy(3, 3), Coord::xy(4, 4)}}}),
      Geometry(MultiPolygon{{Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}},
                             Polygon{{Coord::xy(5, 5), Coord::xy(6, 5), Coord::xy(6, 6)}, {}}}}),
      Geometry(GeometryCollection{{Geometry::point(7, 7), Geometry(LineString{{Coord::xy(0, 0), Coord::xy(9, 9)}})}}),
  };
  int64_t i = 0;
  for (const Geometry& g : geoms) {
    Feature f;
    f.geometry = g;
    f.fid = uint64_t(i);
    f.attributes = {FieldValue::integer(i - 3),  FieldValue::real(0.5 * double(i)), FieldValue::text("tëxt " + std::to_string(i)),
                    FieldValue::boolean(i % 2), FieldValue::blob({0, 255, uint8_t(i)}), FieldValue::date("2024-01-0" + std::to_string(i + 1)),
                    FieldValue::date_time("2024-01-01T00:00:0" + std::to_string(i) + "Z"), FieldValue::text("{\"k\":" + std::to_string(i) + "}")};
    if (i == 3) f.attributes[2] = FieldValue();  // a Null in the middle
    l.push(std::move(f));
    ++i;
  }
  return l;
}

// A geometry as a file of the layer's dimensions holds it: with z 0 where
// the layer has z and the geometry none (the header declares z once).
Geometry with_layer_z(Geometry g, bool layer_z) {
  if (layer_z) g.for_each_coord([](Coord& c) { if (!c.z) c.z = 0.0; });
  return g;
}

// What a read gives back of a written layer: Date values as DateTime at
// midnight (the format has date-times only).
void expect_round_trip(const Layer& in, const Layer& out) {
  bool layer_z = false;
  for (const auto& f : in.features) layer_z = layer_z || (f.geometry && f.geometry->has_z());
  EXPECT_EQ(out.name, in.name);
  ASSERT_EQ(out.features.size(), in.features.size());
  ASSERT_EQ(out.schema.size(), in.schema.size());
  for (size_t j = 0; j < in.schema.size(); ++j) {
    const FieldType t = in.schema.field(j).field_type;
    EXPECT_EQ(out.schema.field(j).field_type, t == FieldType::Date ? FieldType::DateTime : t);
  }
  for (size_t i = 0; i < in.features.size(); ++i) {
    const std::optional<Geometry> want_geometry =
        in.features[i].geometry ? std::optional<Geometry>(with_layer_z(*in.features[i].geometry, layer_z)) : std::nullopt;
    EXPECT_EQ(out.features[i].geometry, want_geometry) << "feature " << i;
    EXPECT_EQ(out.features[i].fid, i);
    for (size_t j = 0; j < in.schema.size(); ++j) {
      const FieldValue& v = in.features[i].attributes[j];
      FieldValue want = v;
      if (const Date* d = v.if_date()) want = FieldValue::date_time(d->text + "T00:00:00");
      EXPECT_EQ(out.features[i].attributes[j], want) << "feature " << i << " field " << j;
    }
  }
}

TEST(FgbLayerReader, RoundTripsEveryKindAndTypeThroughEveryReader) {
  install_fake_services();
  const Layer in = mixed_layer();
  const std::vector<uint8_t> b = to_bytes(in);
  GeoResult<Layer> plain = from_bytes(b);
  ASSERT_TRUE(plain.ok()) << error_of(plain);
  expect_round_trip(in, plain.value());
  EXPECT_EQ(plain.value().geometry_type, std::nullopt);  // mixed kinds, none declared
  ASSERT_TRUE(plain.value().crs.has_value());
  EXPECT_EQ(plain.value().crs->epsg, 4326u);
  EXPECT_EQ(plain.value().crs->wkt, "GEOGCS[\"WGS 84\"]");
  GeoResult<Layer> exact = from_bytes_indexed_exact(b, in.features.size());
  ASSERT_TRUE(exact.ok()) << error_of(exact);
  expect_round_trip(in, exact.value());
  GeoResult<Layer> counted = from_bytes_with_expected_count(b, in.features.size());
  ASSERT_TRUE(counted.ok()) << error_of(counted);
  expect_round_trip(in, counted.value());

  // Without index (a feature without geometry), from the first candidate.
  Layer no_index = in;
  no_index.features[2].geometry.reset();
  const std::vector<uint8_t> nb = to_bytes(no_index);
  GeoResult<Layer> read = from_bytes(nb);
  ASSERT_TRUE(read.ok()) << error_of(read);
  expect_round_trip(no_index, read.value());
}

TEST(FgbLayerReader, MagicHeaderAndCountErrors) {
  std::vector<uint8_t> good = to_bytes(points(3));
  std::vector<uint8_t> patch1 = good, patch2 = good;
  patch1[7] = 1;
  patch2[7] = 2;
  std::vector<uint8_t> long_header = good;
  long_header[11] = 0x7F;
  const std::vector<uint8_t> zip = {80, 75, 3, 4, 20, 0, 0, 0, 8, 0, 0, 0};
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;  // "ok" when read
  };
  const Row rows[] = {
      {"patch byte 1", patch1, "ok"},
      {"patch byte 2", patch2, "bad magic [102, 103, 98, 3, 102, 103, 98, 2]"},
      {"a zip archive", zip, "bad magic [80, 75, 3, 4, 20, 0, 0, 0]"},
      {"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), "bad magic [102, 103, 98, 3, 102, 103, 98, 0]"},
      {"header past the end", long_header, "header extends beyond EOF"},
  };
  for (const Row& r : rows) {
    GeoResult<Layer> got = from_bytes(r.bytes);
    EXPECT_EQ(error_of(got), r.message) << r.what;
    if (!got.ok()) EXPECT_EQ(got.error().kind(), GeoError::Kind::NotFlatGeobuf);
  }
  struct ExactRow {
    std::vector<uint8_t> bytes;
    uint64_t expected;
    std::string message;
  };
  const ExactRow exact[] = {
      {good, 3, "ok"},
      {patch1, 3, "ok"},
      {good, 4, "unable to decode indexed FlatGeobuf feature stream"},
      {good, 2, "ok"},  // the first two records
      {{1, 2, 3}, 0, "indexed parse needs a known feature count"},
      {patch2, 3, "bad magic"},
      {long_header, 3, "header extends beyond EOF"},
      {good, uint64_t(1) << 62, "unable to decode indexed FlatGeobuf feature stream"},  // no allocation for it
  };
  for (const ExactRow& r : exact) EXPECT_EQ(error_of(from_bytes_indexed_exact(r.bytes, r.expected)), r.message) << r.expected;
  std::vector<uint8_t> garbage_header = good;
  for (size_t i = 12; i < 24; ++i) garbage_header[i] = 0xEE;
  EXPECT_EQ(error_of(from_bytes_indexed_exact(garbage_header, 3)), "invalid FlatGeobuf header");
}

TEST(FgbLayerReader, HandMadeFilesOfOtherWriters) {
  // Header inside its own size prefix; features with type 0 (the header's
  // type stands), a point without coordinates, a feature with properties
  // only, no index.
  const auto header = header_buffer(/*Point*/ 1, 4, 0, /*size_prefixed=*/true);
  std::vector<uint8_t> b = file_start(header, /*patch=*/1);
  append_record(b, feature_buffer(0, {1, 2}, 10));
  append_record(b, feature_buffer(0, {}, 11));
  append_record(b, feature_buffer(1, {3, 4}, std::nullopt));
  GeoResult<Layer> got = from_bytes(b);
  ASSERT_TRUE(got.ok()) << error_of(got);
  const Layer& l = got.value();
  EXPECT_EQ(l.name, "hand");
  EXPECT_EQ(l.geometry_type, GeometryType::Point);
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_EQ(l.features[0].geometry, Geometry::point(1, 2));
  EXPECT_EQ(l.features[0].attributes[0], FieldValue::integer(10));
  EXPECT_FALSE(l.features[1].geometry.has_value());  // no coordinates: no geometry, not (0, 0)
  EXPECT_EQ(l.features[1].attributes[0], FieldValue::integer(11));
  EXPECT_EQ(l.features[2].geometry, Geometry::point(3, 4));
  EXPECT_TRUE(l.features[2].attributes[0].is_null());
  // A geometry of a kind the model has no form for fails the read, naming
  // the kind, rather than leaving its feature without geometry.
  for (const auto& [code, text] : {std::pair<uint8_t, std::string>{15, "PolyhedralSurface (code 15)"},
                                   std::pair<uint8_t, std::string>{99, "code 99"}}) {
    std::vector<uint8_t> with_unknown = b;
    append_record(with_unknown, feature_buffer(code, {5, 6}, 13));
    GeoResult<Layer> refused = from_bytes(with_unknown);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), GeoError::Kind::NotImplemented);
    EXPECT_EQ(refused.error().message(), "FlatGeobuf geometry type " + text);
  }
}

TEST(FgbLayerReader, RecordScannerResyncsAndSkipsEmptyRecords) {
  const auto header = header_buffer(1, 0, 0);
  std::vector<uint8_t> b = file_start(header);
  append_record(b, feature_buffer(1, {1, 1}, 1));
  // An empty feature table (no geometry, no properties) is not a record.
  flatbuffers::FlatBufferBuilder e;
  e.Finish(fb::CreateFeature(e));
  append_record(b, std::vector<uint8_t>(e.GetBufferPointer(), e.GetBufferPointer() + e.GetSize()));
  b.insert(b.end(), {0xAB, 0xCD, 0xEF});  // junk between records
  // A body wrapped in its own size prefix and four leading bytes.
  std::vector<uint8_t> wrapped = {9, 9, 9, 9};
  const std::vector<uint8_t> inner = feature_buffer(1, {2, 2}, 2);
  put<uint32_t>(wrapped, uint32_t(inner.size()));
  wrapped.insert(wrapped.end(), inner.begin(), inner.end());
  append_record(b, wrapped);
  append_record(b, feature_buffer(1, {3, 3}, 3));
  GeoResult<Layer> got = from_bytes(b);
  ASSERT_TRUE(got.ok()) << error_of(got);
  ASSERT_EQ(got.value().features.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.value().features[i].geometry, Geometry::point(double(i + 1), double(i + 1)));
    EXPECT_EQ(got.value().features[i].fid, i);
  }
  // With an expected count the run must hold exactly that many.
  const std::vector<FgbColumn> cols{{"n", -1, true, 5}};
  const uint64_t e0 = 12 + header.GetSize();
  EXPECT_TRUE(scan_feature_run(b, cols, 1, 3, e0).has_value());
  EXPECT_FALSE(scan_feature_run(b, cols, 1, 4, e0).has_value());
  EXPECT_FALSE(scan_feature_run(b, cols, 1, 0, b.size() - 3).has_value());
}

TEST(FgbLayerReader, PropertyDecoding) {
  const std::vector<FgbColumn> cols = {{"byte", -1, true, 0},  {"ushort", -1, true, 4}, {"float", -1, true, 9},
                                       {"text", -1, true, 11}, {"big", -1, true, 15}, {"ulong", -1, true, 8}};
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<FieldValue> values;
  };
  const FieldValue N;
  const Row rows[] = {
      {"byte 0xFF, ushort 65535", {0, 0, 0xFF, 1, 0, 0xFF, 0xFF}, {FieldValue::integer(-1), FieldValue::integer(65535), N, N, N, N}},
      {"float widened", {2, 0, 0, 0, 0xC0, 0x3F}, {N, N, FieldValue::real(1.5), N, N, N}},
      {"later value wins", {0, 0, 1, 0, 0, 2}, {FieldValue::integer(2), N, N, N, N, N}},
      {"text cut short keeps the values before it", {0, 0, 7, 3, 0, 9, 0, 0, 0, 'a'}, {FieldValue::integer(7), N, N, N, N, N}},
      {"invalid UTF-8 replaced", {3, 0, 2, 0, 0, 0, 'a', 0xFF}, {N, N, N, FieldValue::text("a\xEF\xBF\xBD"), N, N}},
      {"position out of range stops", {9, 0, 1, 0, 0, 5}, {N, N, N, N, N, N}},
      {"unknown column type stops", {4, 0, 1, 0, 0, 0, 7}, {N, N, N, N, N, N}},
      {"one odd byte", {0}, {N, N, N, N, N, N}},
      {"ULong past 2^63 - 1 as decimal text", {5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {N, N, N, N, N, FieldValue::text("18446744073709551615")}},
  };
  for (const Row& r : rows) EXPECT_EQ(decode_props(r.bytes, cols), r.values) << r.what;
  EXPECT_EQ(field_type_of(15), FieldType::Text);
  EXPECT_EQ(field_type_of(8), FieldType::Text);
}

TEST(FgbLayerReader, GeometryBuildingRules) {
  const std::vector<Coord> sq = {Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 0),
                                 Coord::xyz(5, 5, 1), Coord::xy(6, 5), Coord::xyz(5, 5, 2)};
  // Rings are held open (x and y decide, z does not); ends are clamped and
  // empty parts skipped.
  const std::vector<uint32_t> ends = {4, 4, 7, 99};
  const std::vector<Ring> rings = ends_to_rings(sq, ends);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].size(), 3u);
  EXPECT_EQ(rings[1].size(), 2u);
  auto built = build_geometry(6, sq, ends);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value()->as<MultiPolygon>().polygons.size(), 2u);
  auto lines = build_geometry(5, sq, ends);
  EXPECT_EQ(lines.value()->as<MultiLineString>().lines[0].size(), 4u);  // lines are not opened
  EXPECT_TRUE(build_geometry(3, {}, {}).value()->as<Polygon>().exterior.empty());
  EXPECT_EQ(build_geometry(7, sq, {}).value(), Geometry(GeometryCollection{}));
  EXPECT_FALSE(build_geometry(1, {}, {}).value().has_value());
  for (const auto& [bad, text] : {std::pair<uint8_t, std::string>{0, "Unknown (code 0)"},
                                  std::pair<uint8_t, std::string>{13, "Curve (code 13)"},
                                  std::pair<uint8_t, std::string>{200, "code 200"}}) {
    auto r = build_geometry(bad, sq, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), GeoError::Kind::NotImplemented);
    EXPECT_EQ(r.error().message(), "FlatGeobuf geometry type " + text);
  }
  // A CircularString is linearised through its three points; one of two
  // points is a broken feature.
  auto arc = build_geometry(8, {Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0)}, {});
  ASSERT_TRUE(arc.ok());
  const auto& arc_line = arc.value()->as<LineString>().coords;
  EXPECT_EQ(arc_line.size(), 47u);
  EXPECT_EQ(arc_line.front(), Coord::xy(0, 0));
  EXPECT_EQ(arc_line.back(), Coord::xy(2, 0));
  auto short_arc = build_geometry(8, {Coord::xy(0, 0), Coord::xy(1, 1)}, {});
  ASSERT_FALSE(short_arc.ok());
  EXPECT_EQ(short_arc.error().kind(), GeoError::Kind::InvalidFgbFeature);
}

// Legacy layout: header bytes then records with their own geometry encoding.
std::vector<uint8_t> legacy_file(int records) {
  std::vector<uint8_t> header = {2, 0, 0};  // LineString, no z, unused byte
  put<int32_t>(header, 4326);
  put<uint16_t>(header, 1);
  header.push_back(1);
  header.push_back('v');
  header.push_back(7);  // Long
  header.push_back(1);
  put<int32_t>(header, 0);
  std::vector<uint8_t> b = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, 0x00};
  put<uint32_t>(b, uint32_t(header.size()));
  b.insert(b.end(), header.begin(), header.end());
  for (int i = 0; i < records; ++i) {
    std::vector<uint8_t> geom = {2, 0};
    put<uint32_t>(geom, 2);
    for (double v : {0.0, 0.0, double(i), 1.0}) put<double>(geom, v);
    put<uint32_t>(geom, 0);
    std::vector<uint8_t> props;
    put<uint16_t>(props, 0);
    put<int64_t>(props, int64_t(100 + i));
    put<uint32_t>(b, uint32_t(4 + geom.size() + props.size()));
    put<uint32_t>(b, uint32_t(geom.size()));
    b.insert(b.end(), geom.begin(), geom.end());
    b.insert(b.end(), props.begin(), props.end());
  }
  return b;
}

TEST(FgbLayerReader, LegacyLayoutAndItsExpectedCount) {
  install_fake_services();
  const std::vector<uint8_t> b = legacy_file(2);
  GeoResult<Layer> got = from_bytes(b);
  ASSERT_TRUE(got.ok()) << error_of(got);
  const Layer& l = got.value();
  EXPECT_EQ(l.name, "layer");
  EXPECT_EQ(l.geometry_type, GeometryType::LineString);
  EXPECT_EQ(l.crs->epsg, 4326u);
  EXPECT_EQ(l.crs->wkt, "GEOGCS[\"WGS 84\"]");
  ASSERT_EQ(l.features.size(), 2u);
  EXPECT_EQ(l.features[1].geometry, Geometry(LineString{{Coord::xy(0, 0), Coord::xy(1, 1)}}));
  EXPECT_EQ(l.features[1].attributes[0], FieldValue::integer(101));
  EXPECT_EQ(error_of(from_bytes_with_expected_count(b, 2)), "ok");
  EXPECT_EQ(error_of(from_bytes_with_expected_count(b, 3)),
            "legacy FlatGeobuf parse produced 2 features but header declares 3");
  std::vector<uint8_t> truncated_geom = b;
  truncated_geom[12 + testing::get<uint32_t>(b, 8) + 8 + 2] = 200;  // coordinate count far past the record
  // A geometry that cannot be read fails the read; it is not dropped.
  GeoResult<Layer> refused = from_bytes(truncated_geom);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Invalid FlatGeobuf feature 0: geom data truncated");
  struct GeomRow {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const GeomRow geoms[] = {
      {{1, 0, 1}, "geom data too short"},
      {{1, 0, 1, 0, 0, 0, 0, 0}, "geom data truncated"},
      {{1, 1, 0, 0, 0, 0, 9, 0, 0, 0}, "geom ends truncated"},
  };
  for (const GeomRow& r : geoms) {
    auto g = decode_geom(r.bytes, false);
    ASSERT_FALSE(g.ok()) << r.message;
    EXPECT_EQ(g.error().kind(), GeoError::Kind::InvalidFgbFeature);
    EXPECT_EQ(g.error().message(), r.message);
  }
}

TEST(FgbLayerReader, EmptyLayerReadsBackWithItsSchema) {
  Layer in("nothing");
  in.geometry_type = GeometryType::Polygon;
  in.add_field(FieldDef("name", FieldType::Text));
  in.add_field(FieldDef("n", FieldType::Integer));
  GeoResult<Layer> got = from_bytes(to_bytes(in));
  ASSERT_TRUE(got.ok()) << error_of(got);
  EXPECT_EQ(got.value().name, "nothing");
  EXPECT_EQ(got.value().geometry_type, GeometryType::Polygon);
  EXPECT_EQ(got.value().schema.fields(), in.schema.fields());
  EXPECT_TRUE(got.value().features.empty());
}

TEST(FgbLayerReader, RecordSearchOverALargeUnreadableTailIsBounded) {
  // An indexed header whose records are nowhere: the byte-by-byte searches
  // would take time quadratic in these 2 MB; they stop after a fixed amount
  // of work with the no-records answer instead.
  const auto header = header_buffer(1, 0, 16);
  std::vector<uint8_t> b = file_start(header);
  uint32_t seed = 7;
  for (int i = 0; i < (2 << 20); ++i) {
    seed = seed * 1664525u + 1013904223u;
    b.push_back(uint8_t(seed >> 24));
  }
  GeoResult<Layer> got = from_bytes(b);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), GeoError::Kind::NotFlatGeobuf);
  GeoResult<Layer> counted = from_bytes_with_expected_count(b, 5);
  ASSERT_FALSE(counted.ok());
}

TEST(FgbLayerReader, TruncatedAndMutatedFilesNeverCrash) {
  const std::vector<uint8_t> good = to_bytes(mixed_layer());
  for (size_t n = 0; n < good.size(); n += 29) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    (void)from_bytes_indexed_exact(cut, 8);
    (void)from_bytes_with_expected_count(cut, 8);
  }
  uint32_t seed = 1;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> bad = good;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      bad[8 + seed % (bad.size() - 8)] = uint8_t(seed >> 24);
    }
    (void)from_bytes_indexed_exact(bad, 8);
    (void)from_bytes_with_expected_count(bad, 8);
  }
}

}  // namespace
}  // namespace kxvector::flatgeobuf
