#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/drivers/vector/mapinfo/tab.h"
#include "support/temp_dir.h"

namespace {

namespace tab = gorvex::drivers::mapinfo::tab;
using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

template <class T>
T get(const std::string& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

kxvector::Feature feature(std::optional<Geometry> g, std::vector<FieldValue> values = {}) {
  kxvector::Feature f;
  f.geometry = std::move(g);
  f.attributes = std::move(values);
  return f;
}

TEST(MapInfoTabWriter, EmptyLayerHeader) {
  kxvector::Layer layer("empty");
  auto files = tab::to_files(layer);
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(files->tab,
            "!table\n!version 300\n!charset Neutral\n\nDefinition Table\n  Type NATIVE Charset \"Neutral\"\n"
            "  Fields 0\n");
  EXPECT_EQ(files->dat.size(), 34u);  // header, end of header, end of file
  EXPECT_EQ(files->dat[32], 13);
  EXPECT_EQ(files->dat[33], 26);
  EXPECT_TRUE(files->id.empty());
  const std::string& map = files->map;
  // The header block and an empty one: readers take the header in one read
  // of 1024 bytes.
  ASSERT_EQ(map.size(), 1024u);
  EXPECT_EQ(map.find_first_not_of('\0', 512), std::string::npos);
  EXPECT_EQ(get<int32_t>(map, 0x100), 42424242);
  EXPECT_EQ(get<int16_t>(map, 0x104), 500);
  EXPECT_EQ(get<double>(map, 0x170), 1e6);
  EXPECT_EQ(get<double>(map, 0x178), 1e6);
  EXPECT_EQ(get<double>(map, 0x180), 0.0);
  EXPECT_TRUE(std::signbit(get<double>(map, 0x180)));
  EXPECT_TRUE(std::signbit(get<double>(map, 0x188)));
  EXPECT_EQ(get<int32_t>(map, 0x130), 0);  // no index
  EXPECT_EQ(map[0x15F], 0);
  for (size_t at = 0x110; at < 0x120; at += 4) EXPECT_EQ(get<int32_t>(map, at), 0);
  EXPECT_EQ(static_cast<uint8_t>(map[8]), 166);  // object length table
}

TEST(MapInfoTabWriter, ColumnPlanAndValues) {
  kxvector::Layer layer("t");
  layer.add_field(FieldDef("a b", FieldType::Text, 20, 0, true));
  layer.add_field(FieldDef("A-B", FieldType::Text, 0, 0, true));
  layer.add_field(FieldDef("big", FieldType::Integer));
  layer.add_field(FieldDef("when", FieldType::DateTime));
  layer.add_field(FieldDef("day", FieldType::Date));
  layer.add_field(FieldDef("ok", FieldType::Boolean));
  layer.add_field(FieldDef("small", FieldType::Integer));
  std::string long_text = "a";
  for (int i = 0; i < 150; ++i) long_text += "\xC3\xA9";
  layer.push(feature(std::nullopt, {FieldValue::text("\xC3\xA9t\xC3\xA9"), FieldValue::text(long_text),
                                    FieldValue::integer(3000000000),
                                    FieldValue::date_time("2024-03-05T10:20:30.5"), FieldValue::date("2024-02-09"),
                                    FieldValue::boolean(true), FieldValue::real(-7.9)}));
  auto files = tab::to_files(layer);
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_NE(files->tab.find("    a_b Char (20) ;\n    A_B_1 Char (254) ;\n    big LargeInt ;\n"
                            "    when DateTime ;\n    day Date ;\n    ok Logical ;\n    small Integer ;\n"),
            std::string::npos)
      << files->tab;
  // Read back through the reader: values, and the cut at a whole character.
  auto back = tab::parse(files->tab, files->dat, files->map, files->id, "t");
  ASSERT_TRUE(back.ok()) << back.error();
  const auto& f = back->features.at(0);
  EXPECT_EQ(f.get(0), FieldValue::text("\xC3\xA9t\xC3\xA9"));
  // 254 bytes would end inside a character: 253 are kept.
  EXPECT_EQ(f.get(1), FieldValue::text(long_text.substr(0, 253)));
  EXPECT_EQ(f.get(2), FieldValue::integer(3000000000));
  EXPECT_EQ(f.get(3), FieldValue::date_time("2024-03-05T10:20:30.500"));
  EXPECT_EQ(f.get(4), FieldValue::date("2024-02-09"));
  EXPECT_EQ(f.get(5), FieldValue::boolean(true));
  EXPECT_EQ(f.get(6), FieldValue::integer(-7));
  const size_t rec = 32 * 7 + 33;
  EXPECT_EQ(get<int32_t>(files->dat, rec + 1 + 20 + 254 + 8 + 4), 37230500);  // 10:20:30.5 in ms
  // Logicals are the bytes 1 and 0 that MapInfo readers expect, not letters.
  EXPECT_EQ(files->dat[rec + 1 + 20 + 254 + 8 + 8 + 4], 1);
}

TEST(MapInfoTabWriter, TableLimitsAreRefusedBeforeWriting) {
  kxvector::Layer wide("w");
  for (int i = 0; i < 2047; ++i) wide.add_field(FieldDef("f" + std::to_string(i), FieldType::Integer));
  auto r = tab::to_files(wide);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::Unsupported);
  kxvector::Layer long_rec("l");
  for (int i = 0; i < 300; ++i) long_rec.add_field(FieldDef("t" + std::to_string(i), FieldType::Text));
  EXPECT_EQ(tab::to_files(long_rec).error().kind(), gorvex::Error::Kind::Unsupported);

  kxvector::Layer parts("p");
  kxvector::MultiLineString ml;
  for (int i = 0; i < 32768; ++i) ml.lines.push_back({Coord::xy(i, 0), Coord::xy(i, 1)});
  parts.push(feature(Geometry(ml)));
  gorvex_test::TempDir dir("mapinfo-w");
  auto w = tab::write(parts, dir.file("p.tab"));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), "MapInfo TAB: an object with more than 32767 parts");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MapInfoTabWriter, BlocksAndIndexDepth) {
  // 26 object blocks of points: 35 records of 14 bytes fill one block.
  kxvector::Layer layer("p");
  for (int i = 0; i < 26 * 35; ++i) layer.push(feature(Geometry::point(i, -i)));
  auto files = tab::to_files(layer);
  ASSERT_TRUE(files.ok());
  const std::string& map = files->map;
  EXPECT_EQ(map[0x15F], 2);
  const int32_t root = get<int32_t>(map, 0x130);
  EXPECT_EQ(get<int16_t>(map, root), 1);
  EXPECT_EQ(get<int16_t>(map, root + 2), 2);
  const int32_t leaf1 = get<int32_t>(map, root + 4 + 16), leaf2 = get<int32_t>(map, root + 24 + 16);
  EXPECT_EQ(get<int16_t>(map, leaf1 + 2), 25);
  EXPECT_EQ(get<int16_t>(map, leaf2 + 2), 1);
  EXPECT_EQ(get<int32_t>(map, 0x13C), 26 * 35);

  // A line of 100 points that starts a fresh coordinate block runs into a
  // second one, linked by its next address.
  kxvector::Layer lines("l");
  std::vector<Coord> pts;
  for (int i = 0; i < 100; ++i) pts.push_back(Coord::xy(i, i % 7));
  lines.push(feature(Geometry::line_string(pts)));
  auto lf = tab::to_files(lines);
  const std::string& lm = lf->map;
  EXPECT_EQ(get<int16_t>(lm, 512), 3);
  EXPECT_EQ(get<int16_t>(lm, 512 + 2), 504);
  EXPECT_EQ(get<int32_t>(lm, 512 + 4), 1024);
  EXPECT_EQ(get<int16_t>(lm, 1024 + 2), 800 - 504);
  EXPECT_EQ(get<int16_t>(lm, 1536), 2);  // then the object block
  auto back = tab::parse(lf->tab, lf->dat, lf->map, lf->id, "l");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->features[0].geometry->as<kxvector::LineString>().coords, pts);
}

TEST(MapInfoTabWriter, RoundTripsEveryGeometryType) {
  const Geometry poly = Geometry::polygon({Coord::xy(0, 0), Coord::xy(10, 0), Coord::xy(10, 10), Coord::xy(0, 10)},
                                          {{Coord::xy(2, 2), Coord::xy(2, 3), Coord::xy(3, 3)}});
  const std::vector<std::pair<std::optional<Geometry>, std::optional<Geometry>>> cases = {
      {Geometry::point(1.25, -3.5), std::nullopt},
      {Geometry::line_string({Coord::xy(0, 0), Coord::xy(1.5, 2.25)}), std::nullopt},
      {Geometry(kxvector::MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(5, 5), Coord::xy(6, 7)}}}),
       std::nullopt},
      {poly, std::nullopt},
      {Geometry::multi_polygon({{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}},
                                {{Coord::xy(5, 5), Coord::xy(6, 5), Coord::xy(6, 6)}, {}}}),
       std::nullopt},
      {Geometry(kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}), std::nullopt},
      {Geometry(kxvector::GeometryCollection{}), Geometry()},  // an empty collection: no object
      {std::nullopt, Geometry()},
  };
  kxvector::Layer layer("all");
  layer.set_crs_epsg(32633);
  for (const auto& c : cases) layer.push(feature(c.first));
  gorvex_test::TempDir dir("mapinfo-rt");
  ASSERT_TRUE(tab::write(layer, dir.file("all.tab")).ok());
  auto back = tab::read(dir.file("all.tab"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->crs->epsg, 32633u);
  ASSERT_EQ(back->features.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& got = back->features[i].geometry;
    EXPECT_EQ(back->features[i].fid, i + 1);
    if (cases[i].second) {
      EXPECT_FALSE(got.has_value()) << i;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << i;
    Geometry want = *cases[i].first;
    EXPECT_EQ(got->type(), want.type()) << i;
    // Regions come back with open rings; the frame's precision is far
    // finer than these coordinates.
    auto a = got->all_coords();
    auto b = want.all_coords();
    ASSERT_EQ(a.size(), b.size()) << i;
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_NEAR(a[k]->x, b[k]->x, 1e-6) << i;
      EXPECT_NEAR(a[k]->y, b[k]->y, 1e-6) << i;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("all.id")));

  // A collection with parts is refused, naming the feature, and nothing is
  // written.
  kxvector::Layer with_parts("c");
  with_parts.push(feature(Geometry::point(1, 1)));
  with_parts.push(feature(Geometry(kxvector::GeometryCollection{{Geometry::point(1, 1)}})));
  auto refused = tab::write(with_parts, dir.file("c.tab"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("feature 2 is a geometry collection"), std::string::npos)
      << refused.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.tab")));
}

}  // namespace
