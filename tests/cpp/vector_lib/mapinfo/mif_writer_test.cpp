#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "support/temp_dir.h"
#include "vector_lib/mapinfo/mapinfo.h"

namespace kxvector::mapinfo {
namespace {

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::pair<std::string, std::string> texts(const Layer& l, const MifWriteOptions& options = {}) {
  auto r = to_pair_string(l, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : std::pair<std::string, std::string>();
}

// The data section: every line after "Data".
std::string data_section(const Layer& l) {
  const std::string mif = texts(l).first;
  return mif.substr(mif.find("Data\n") + 5);
}

Layer worked_example() {
  Layer l = Layer("example").with_epsg(4326);
  l.add_field(FieldDef("id", FieldType::Integer));
  l.add_field(FieldDef("name", FieldType::Text));
  l.add_field(FieldDef("ok", FieldType::Boolean));
  Feature a;
  a.geometry = Geometry::point(1.5, 2);
  a.attributes = {FieldValue::integer(1), FieldValue::text("say \"hi\""), FieldValue::boolean(true)};
  Feature b;
  b.geometry = Geometry::polygon(xys({{0, 0}, {4, 0}, {4, 4}}), {xys({{1, 1}, {2, 1}, {2, 2}, {1, 1}})});
  b.attributes = {FieldValue::integer(2), FieldValue::null(), FieldValue::boolean(false)};
  Feature c;
  c.attributes = {FieldValue::integer(-3), FieldValue::text("x")};
  for (Feature* f : {&a, &b, &c}) l.push(std::move(*f));
  return l;
}

TEST(MifWriter, WorkedExampleByteForByte) {
  const auto [mif, mid] = texts(worked_example());
  EXPECT_EQ(mif,
            "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nCoordSys Earth Projection 1, 104\nColumns 3\n"
            "  id Integer\n  name Char(254)\n  ok Logical\nData\n"
            "Point 1.5 2\nRegion 2\n4\n0 0\n4 0\n4 4\n0 0\n4\n1 1\n2 1\n2 2\n1 1\nNone\n");
  EXPECT_EQ(mid, "1,\"say \"\"hi\"\"\",T\n2,,F\n-3,\"x\",\n");
}

TEST(MifWriter, CoordSysLines) {
  // Stands in for the CRS catalogue: 3857 projected, 4269 geographic, others unknown.
  MifWriteOptions catalogue;
  catalogue.epsg_wkt = [](uint32_t code) -> std::optional<std::string> {
    if (code == 3857) return "PROJCS[\"WGS 84 / Pseudo-Mercator\",GEOGCS[\"WGS 84\"]]";
    if (code == 2955) return "PROJCS[\"NAD83(CSRS) / UTM zone 11N\",GEOGCS[\"NAD83(CSRS)\"]]";
    if (code == 4269) return "GEOGCS[\"NAD83\"]";
    return std::nullopt;
  };
  const std::string utm = "CoordSys Earth Projection 8, 104, \"m\", ";
  const std::string nad83 = "CoordSys Earth Projection 8, 74, \"m\", ";
  struct Case {
    std::optional<uint32_t> epsg;
    std::optional<std::string> wkt;
    std::string line;
  } cases[] = {
      {std::nullopt, std::nullopt, "CoordSys Earth Projection 1, 0"},
      {4326, std::nullopt, "CoordSys Earth Projection 1, 104"},
      {std::nullopt, "GEOGCS[\"x\"]", "CoordSys Earth Projection 1, 0"},
      // A record with only a projected WKT is never labelled longitude/latitude.
      {std::nullopt, "PROJCS[\"x\"]", "CoordSys NonEarth Units \"m\""},
      {32601, std::nullopt, utm + "-177, 0, 0.9996, 500000, 0"},
      {32660, std::nullopt, utm + "177, 0, 0.9996, 500000, 0"},
      {32760, std::nullopt, utm + "177, 0, 0.9996, 500000, 10000000"},
      {32701, std::nullopt, utm + "-177, 0, 0.9996, 500000, 10000000"},
      // NAD 83 zones on MapInfo's NAD 83 datum (74), never on WGS 84.
      {26901, std::nullopt, nad83 + "-177, 0, 0.9996, 500000, 0"},
      {26923, std::nullopt, nad83 + "-45, 0, 0.9996, 500000, 0"},
      // NAD83(CSRS) has no datum number here: not written as WGS 84.
      {2955, std::nullopt, "CoordSys NonEarth Units \"m\""},
      {3857, std::nullopt, "CoordSys NonEarth Units \"m\""},
      {4269, std::nullopt, "CoordSys Earth Projection 1, 0"},
      {999999, std::nullopt, "CoordSys Earth Projection 1, 0"},
  };
  for (const Case& c : cases) {
    Layer l("l");
    if (c.epsg) l.set_crs_epsg(c.epsg);
    if (c.wkt) l.set_crs_wkt(c.wkt);
    auto line = coordsys_line(l.crs, catalogue);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), c.line) << (c.epsg ? *c.epsg : 0);
    EXPECT_NE(texts(l, catalogue).first.find("\n" + c.line + "\nColumns 0\n"), std::string::npos);
  }
  // Without a catalogue a code outside the fixed rows cannot be told
  // projected from geographic: refused rather than guessed.
  auto guessed = coordsys_line(LayerCrs{std::nullopt, 3857}, {});
  ASSERT_FALSE(guessed.ok());
  EXPECT_EQ(guessed.error().kind(), GeoError::Kind::Projection);
  EXPECT_TRUE(coordsys_line(LayerCrs{std::nullopt, 32633}, {}).ok());
}

TEST(MifWriter, GeometryStatementsAndNumbers) {
  Layer l("l");
  for (Geometry g : {Geometry::line_string(xys({{0, 0}, {1, 1}})), Geometry::line_string(xys({{0, 0}, {1, 1}, {2, 0}})),
                     Geometry::line_string({}), Geometry(MultiPoint{xys({{1e-7, 1e21}})}),
                     Geometry(MultiLineString{{xys({{0, 0}, {1, 0}}), {}}}),
                     Geometry::point(Coord::xyzm(-0.0, 0.1, 5, 6)),
                     Geometry::multi_polygon({{xys({{0, 0}, {1, 0}, {1, 1}}), {}}, {xys({{5, 5}, {6, 5}}), {{}}}}),
                     Geometry::point(std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity())}) {
    Feature f;
    f.geometry = std::move(g);
    l.push(std::move(f));
  }
  EXPECT_EQ(data_section(l),
            "Line 0 0 1 1\n"
            "Pline 3\n0 0\n1 1\n2 0\n"
            "Pline 0\n"
            "Multipoint 1\n0.0000001 1000000000000000000000\n"
            "Pline Multiple 2\n2\n0 0\n1 0\n0\n"
            "Point -0 0.1\n"
            "Region 3\n4\n0 0\n1 0\n1 1\n0 0\n2\n5 5\n6 5\n0\n"
            "Point NaN -inf\n");
}

TEST(MifWriter, MidValuesAndFieldlessLayers) {
  Layer l("l");
  for (auto [name, type] : {std::pair{"f", FieldType::Float}, {"b", FieldType::Blob}, {"d", FieldType::Date},
                            {"t", FieldType::DateTime}, {"j", FieldType::Json}})
    l.add_field(FieldDef(name, type));
  Feature f;
  f.attributes = {FieldValue::real(2.0), FieldValue::blob({1, 2, 3}), FieldValue::date("2024-01-02"),
                  FieldValue::date_time("2024-01-02T03:04:05.25"), FieldValue::text("{\"a\":1}"), FieldValue::integer(9)};
  l.push(f);
  // Dates are unquoted digits, as other readers of the pair take them.
  f.attributes = {FieldValue::null(), FieldValue::null(), FieldValue::text("1999-12-31"),
                  FieldValue::date_time("2024-01-02 23:59:59"), FieldValue::null()};
  l.push(std::move(f));
  const auto [mif, mid] = texts(l);
  EXPECT_NE(mif.find("Columns 5\n  f Float\n  b Char(254)\n  d Date\n  t DateTime\n  j Char(254)\nData\nNone\n"),
            std::string::npos);
  EXPECT_EQ(mid, "2,\"010203\",20240102,20240102030405250,\"{\"\"a\"\":1}\"\n"
                 ",,19991231,20240102235959000,\n");

  // Integer columns are 32-bit; one value beyond makes the column LargeInt.
  for (const auto& [values, word] : std::vector<std::pair<std::vector<int64_t>, std::string>>{
           {{-2147483648LL, 2147483647LL}, "Integer"},
           {{1, 2147483648LL}, "LargeInt"},
           {{-2147483649LL}, "LargeInt"},
           {{-9223372036854775807LL - 1}, "LargeInt"}}) {
    Layer n("n");
    n.add_field(FieldDef("v", FieldType::Integer));
    std::string want_mid;
    for (int64_t v : values) {
      Feature row;
      row.attributes = {FieldValue::integer(v)};
      n.push(std::move(row));
      want_mid += std::to_string(v) + "\n";
    }
    const auto [n_mif, n_mid] = texts(n);
    EXPECT_NE(n_mif.find("Columns 1\n  v " + word + "\nData\n"), std::string::npos) << n_mif;
    EXPECT_EQ(n_mid, want_mid);
  }

  Layer bare("bare");
  bare.push(Feature{});
  bare.push(Feature{});
  EXPECT_EQ(texts(bare).second, "\n\n");
  const auto [empty_mif, empty_mid] = texts(Layer("empty"));
  EXPECT_TRUE(empty_mif.ends_with("Columns 0\nData\n"));
  EXPECT_EQ(empty_mid, "");
}

// What the pair cannot hold is refused before any file is touched.
TEST(MifWriter, RefusesWhatThePairCannotHoldAndWritesNothing) {
  gorvex_test::TempDir dir("mif-refuse");
  ASSERT_TRUE(dir.ok());
  auto with_field = [](std::string name, FieldValue v) {
    Layer l("l");
    l.add_field(FieldDef(std::move(name), FieldType::Text));
    Feature f;
    f.attributes = {std::move(v)};
    l.push(std::move(f));
    return l;
  };
  Layer collection("gc");
  Feature f;
  f.geometry = Geometry(GeometryCollection{{Geometry::point(1, 2)}});
  collection.push(std::move(f));
  const Layer cases[] = {collection, with_field("two words", FieldValue::text("x")),
                         with_field("nbsp\xC2\xA0name", FieldValue::text("x")), with_field("", FieldValue::text("x")),
                         with_field("ok", FieldValue::text("line\nbreak")),
                         with_field("ok", FieldValue::text("carriage\rreturn")),
                         with_field("ok", FieldValue::date("2024\n"))};
  // A Date or DateTime column holds dates only.
  auto dated = [](FieldType type, FieldValue v) {
    Layer l("l");
    l.add_field(FieldDef("d", type));
    Feature f;
    f.attributes = {std::move(v)};
    l.push(std::move(f));
    return l;
  };
  const Layer date_cases[] = {dated(FieldType::Date, FieldValue::date("yesterday")),
                              dated(FieldType::Date, FieldValue::date("2024-13-01")),
                              dated(FieldType::Date, FieldValue::integer(20240101)),
                              dated(FieldType::DateTime, FieldValue::date_time("2024-01-02T03:04"))};
  for (const Layer& l : date_cases) {
    auto r = write(l, dir.file("out.mif"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), GeoError::Kind::NotImplemented) << r.error().text();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << r.error().text();
  }
  for (const Layer& l : cases) {
    auto r = write(l, dir.file("out.mif"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), GeoError::Kind::NotImplemented) << r.error().text();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << r.error().text();
  }
  auto mid_path = write(worked_example(), dir.file("out.MID"));
  ASSERT_FALSE(mid_path.ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MifWriter, WritesBothFilesByPairedPaths) {
  gorvex_test::TempDir dir("mif-write");
  ASSERT_TRUE(dir.ok());
  const Layer l = worked_example();
  const auto [mif, mid] = texts(l);
  dir.write("x.mid", "stale rows\nstale rows\nstale rows\nstale rows\n");
  ASSERT_TRUE(write(l, dir.file("x")).ok());
  EXPECT_EQ(slurp(dir.file("x.mif")), mif);
  EXPECT_EQ(slurp(dir.file("x.mid")), mid);
  ASSERT_TRUE(write(l, dir.file("Y.MIF")).ok());
  EXPECT_EQ(slurp(dir.file("Y.MIF")), mif);
  EXPECT_EQ(slurp(dir.file("Y.mid")), mid);
  auto failed = write(l, dir.file("missing/z.mif"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), GeoError::Kind::Io);
}

// What the reader gets back from the writer: Earth Projection 1 returns as
// EPSG 4326, a MultiPolygon of disjoint parts stays one, a collection is
// refused rather than turned into a feature without geometry.
TEST(MifWriter, ReadsBackThroughTheReader) {
  Layer l = worked_example();
  Feature m;
  m.geometry = Geometry::multi_polygon({{xys({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), {}},
                                        {xys({{5, 5}, {6, 5}, {6, 6}, {5, 6}}), {}}});
  m.attributes = {FieldValue::integer(4)};
  l.push(std::move(m));
  const auto [mif, mid] = texts(l);
  auto back = parse_pair_str(mif, mid);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const Layer& r = back.value();
  ASSERT_TRUE(r.crs);
  EXPECT_EQ(r.crs->epsg, 4326u);
  ASSERT_EQ(r.features.size(), 4u);
  EXPECT_EQ(r.features[1].geometry,
            Geometry::polygon(xys({{0, 0}, {4, 0}, {4, 4}, {0, 0}}), {xys({{1, 1}, {2, 1}, {2, 2}, {1, 1}})}));
  ASSERT_TRUE(r.features[3].geometry && r.features[3].geometry->is<MultiPolygon>());
  EXPECT_EQ(r.features[3].geometry->as<MultiPolygon>().polygons.size(), 2u);
  EXPECT_EQ(r.features[0].get(1), FieldValue::text("say \"hi\""));
  EXPECT_TRUE(r.features[1].get(1).is_null());
  EXPECT_EQ(r.features[2].get(0), FieldValue::integer(-3));
  EXPECT_TRUE(r.features[2].get(2).is_null());
}

}  // namespace
}  // namespace kxvector::mapinfo
