#include "core/drivers/vector/csv/csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>
#include "support/temp_dir.h"

namespace {

namespace csv = gorvex::drivers::csv;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Layer;

Layer parsed(const std::string& text, const std::string& path = "t.csv", const csv::CsvOptions& o = {}) {
  auto r = csv::parse(text, path, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Layer();
}

std::vector<FieldType> types(const Layer& l) {
  std::vector<FieldType> out;
  for (const auto& f : l.schema.fields()) out.push_back(f.field_type);
  return out;
}

std::vector<std::vector<std::string>> records(const std::string& text, char delim) {
  csv::Records r(text, static_cast<unsigned char>(delim));
  std::vector<std::vector<std::string>> out;
  while (auto rec = r.next()) out.push_back(*rec);
  return out;
}

std::string temp_path(const std::string& name) {
  return gorvex_test::process_temp_dir() + "/" + name;
}

TEST(CsvReader, PointColumnsTypesAndLonLatGuess) {
  const Layer far = parsed("id,lon,lat\n1,10.5,20\n2,-200,5\n");
  EXPECT_EQ(far.name, "t");
  ASSERT_EQ(far.features.size(), 2u);
  EXPECT_EQ(far.features[1].fid, 1u);
  EXPECT_EQ(types(far), (std::vector{FieldType::Integer, FieldType::Float, FieldType::Integer}));
  EXPECT_EQ(far.geometry_type, kxvector::GeometryType::Point);
  EXPECT_FALSE(far.crs);
  EXPECT_EQ(*far.features[0].geometry, kxvector::Geometry::point(10.5, 20));

  const Layer near = parsed("id,lon,lat\n1,10.5,20\n2,-20,5\n");
  ASSERT_TRUE(near.crs);
  EXPECT_EQ(near.crs->epsg, 4326u);
  EXPECT_FALSE(near.crs->wkt);
}

TEST(CsvReader, HeaderMatching) {
  EXPECT_TRUE(csv::matches_name(" X ", {}, {"x"}));
  EXPECT_TRUE(csv::matches_name("Longitude_deg", {"longitude*"}, {"x"}));
  EXPECT_FALSE(csv::matches_name("Longitude_deg", {}, {"x", "longitude"}));
  EXPECT_TRUE(csv::matches_name("anything", {"*"}, {}));
  const Layer l = parsed(" X , Y \n1,2\n");
  ASSERT_TRUE(l.features[0].geometry);
  csv::CsvOptions o;
  o.x_columns = {"longitude*"};
  o.y_columns = {"lat*"};
  const Layer custom = parsed("Longitude_deg,Latitude_deg\n3,4\n", "t.csv", o);
  EXPECT_EQ(*custom.features[0].geometry, kxvector::Geometry::point(3, 4));
}

TEST(CsvReader, Delimiters) {
  struct Row {
    std::string first_line;
    unsigned char want;
  } rows[] = {{"a,b,c", ','},   {"a;b;c", ';'},   {"a\tb", '\t'}, {"a|b", '|'},
              {"a,b,c;d;e", ';'}, {"a,b;c;d,x", ';'}, {"abc", ','},  {"\"a;b;c\",d", ','}};
  for (const Row& r : rows) EXPECT_EQ(csv::guess_delimiter(r.first_line + "\nx"), r.want) << r.first_line;

  const std::string tsv = temp_path("upper.TSV");
  std::ofstream(tsv) << "a,b\tc\n1,2\t3\n";
  auto read = csv::read(tsv, {});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().schema.size(), 2u);
  EXPECT_EQ(read.value().schema.field(0).name, "a,b");
  EXPECT_EQ(parsed("a;b\n1;2\n").schema.size(), 2u);
}

TEST(CsvReader, Quoting) {
  EXPECT_EQ(records("a;\"b;c\";d", ';'), (std::vector<std::vector<std::string>>{{"a", "b;c", "d"}}));
  EXPECT_EQ(records("\"x\"\"y\"", ','), (std::vector<std::vector<std::string>>{{"x\"y"}}));
  EXPECT_EQ(records("\"multi\nline\",2\r\nnext", ','),
            (std::vector<std::vector<std::string>>{{"multi\nline", "2"}, {"next"}}));
  EXPECT_EQ(records("ab\"c,\"ab\"cd,  \"q\"", ','), (std::vector<std::vector<std::string>>{{"ab\"c", "abcd", "q"}}));
  EXPECT_EQ(records("a,\n\nb,c\rd", ','),
            (std::vector<std::vector<std::string>>{{"a", ""}, {""}, {"b", "c"}, {"d"}}));
}

TEST(CsvReader, NonAsciiDelimiterCutsCharacters) {
  // The delimiter byte 0xA9 ends the characters U+00E9 and U+20A9: the cut
  // lead bytes become one U+FFFD each.
  EXPECT_EQ(records("caf\xC3\xA9x", '\xA9'), (std::vector<std::vector<std::string>>{{"caf\xEF\xBF\xBD", "x"}}));
  EXPECT_EQ(records("a\xE2\x82\xA9" "b", '\xA9'),
            (std::vector<std::vector<std::string>>{{"a\xEF\xBF\xBD", "b"}}));
}

TEST(CsvReader, BlankAndSpaceLines) {
  const Layer l = parsed("x,y,n\n1,2,a\n\n\n   \n3,4,b\n");
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_FALSE(l.features[1].geometry);
  for (size_t j = 0; j < 3; ++j) EXPECT_TRUE(l.features[1].get(j).is_null());
}

TEST(CsvReader, WktColumnChoice) {
  const Layer l = parsed("id,geometry\n1,\n2,POINT (1 2)\n3,nonsense\n");
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_FALSE(l.features[0].geometry);
  EXPECT_EQ(*l.features[1].geometry, kxvector::Geometry::point(1, 2));
  EXPECT_FALSE(l.features[2].geometry);
  EXPECT_EQ(l.schema.field(1).field_type, FieldType::Text);
  EXPECT_FALSE(l.geometry_type);

  // A wkt column whose first value is no WKT is passed over for a later one.
  const Layer later = parsed("wkt,geom\nhello,\"LINESTRING (0 0,1 1)\"\n");
  ASSERT_TRUE(later.features[0].geometry);
  EXPECT_TRUE(later.features[0].geometry->is<kxvector::LineString>());
  const Layer none = parsed("wkt\nhello\n");
  EXPECT_FALSE(none.features[0].geometry);
  EXPECT_EQ(*none.features[0].get(0).if_text(), "hello");

  csv::CsvOptions drop;
  drop.keep_geometry_columns = false;
  EXPECT_EQ(parsed("id,geometry\n1,POINT (1 2)\n", "t.csv", drop).schema.size(), 1u);
  EXPECT_EQ(parsed("a,x,y,z\n1,2,3,4\n", "t.csv", drop).schema.size(), 1u);
}

TEST(CsvReader, TypeInference) {
  struct Row {
    std::vector<std::string_view> texts;
    FieldType want;
  } rows[] = {
      {{"1", "2.5", ""}, FieldType::Float},
      {{"1", "abc"}, FieldType::Text},
      {{"2020-01-01", "2020-01-01 10:00:00"}, FieldType::DateTime},
      {{"2020-01-01"}, FieldType::Date},
      {{"2020-01-01T10:00:00.5Z"}, FieldType::DateTime},
      // Zero-padded codes stay text, as other CSV readers keep them.
      {{"007"}, FieldType::Text},
      {{"0", "-0", "10"}, FieldType::Integer},
      {{"1.5", "00.5"}, FieldType::Text},
      {{"9223372036854775808"}, FieldType::Float},
      {{"-9223372036854775808"}, FieldType::Integer},
      {{"true"}, FieldType::Text},
      {{"inf"}, FieldType::Text},
      {{"1e5", " 2 "}, FieldType::Float},
      {{"", "  "}, FieldType::Text},
      {{"2020-01-01", "5"}, FieldType::Text},
  };
  for (const Row& r : rows) EXPECT_EQ(csv::infer_type(r.texts), r.want);

  // The forms of delimited tables, as GDAL's type detection reads them.
  const Row delimited[] = {
      {{"inf", "-inf", "nan", "1"}, FieldType::Float},
      {{"INF", "NaN", "2"}, FieldType::Float},
      {{"-nan"}, FieldType::Text},
      {{"Infinity"}, FieldType::Text},
      {{"2024/02/29", "1900/03/01"}, FieldType::Date},
      {{"2024-02-30"}, FieldType::Text},
      {{"2024/02/29 12:00", "2024-02-29T12:00:00.5+05:45"}, FieldType::DateTime},
      {{"2024-02-29 12:00:00+02", "2024-02-29 12:00:00-0530", "2024-02-29 12:00:00Z"}, FieldType::DateTime},
      {{"2024-02-29 24:00:00"}, FieldType::Text},
      {{"2024-02-29T12:00:00 noon"}, FieldType::Text},
      {{"2024/02-29"}, FieldType::Date},
      {{"2024-2-29"}, FieldType::Text},
  };
  for (const Row& r : delimited) EXPECT_EQ(csv::infer_type(r.texts, true), r.want) << r.texts.front();

  // Such values are held as ISO 8601 texts and non-finite floats.
  const Layer d = parsed("d,t,v\n2024/02/29,2024/02/29 12:00+02,-inf\n2024-01-05,2024-01-05T01:02:03.250Z,nan\n");
  EXPECT_EQ(types(d), (std::vector{FieldType::Date, FieldType::DateTime, FieldType::Float}));
  EXPECT_EQ(d.features[0].get(0).if_date()->text, "2024-02-29");
  EXPECT_EQ(d.features[0].get(1).if_date_time()->text, "2024-02-29T12:00:00+02:00");
  EXPECT_EQ(d.features[1].get(1).if_date_time()->text, "2024-01-05T01:02:03.250Z");
  EXPECT_EQ(*d.features[0].get(2).if_float(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*d.features[1].get(2).if_float()));

  const Layer l = parsed("v,w\n1,007\n2.5,8\n,9\n");
  EXPECT_EQ(*l.features[0].get(0).if_float(), 1.0);
  EXPECT_TRUE(l.features[2].get(0).is_null());
  EXPECT_EQ(*l.features[0].get(1).if_text(), "007");

  csv::CsvOptions text_only;
  text_only.infer_types = false;
  const Layer t = parsed("v,w\n1,2\n", "t.csv", text_only);
  EXPECT_EQ(types(t), (std::vector{FieldType::Text, FieldType::Text}));
}

TEST(CsvReader, DuplicateAndEmptyHeaders) {
  const Layer l = parsed("a,a,,b\n1,2,3,4\n");
  ASSERT_EQ(l.schema.size(), 3u);
  EXPECT_EQ(l.schema.field(1).name, "field_3");
  EXPECT_EQ(*l.features[0].get(0).if_integer(), 1);
  EXPECT_EQ(*l.features[0].get(1).if_integer(), 3);
  EXPECT_EQ(*l.features[0].get(2).if_integer(), 4);
}

TEST(CsvReader, EmptyFileHeaderOnlyAndEncodings) {
  auto empty = csv::parse("", "e.csv", {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), gorvex::Error::Kind::InvalidData);
  EXPECT_EQ(empty.error().text(), "CSV: empty file");

  const Layer header = parsed("a,b\n");
  EXPECT_EQ(types(header), (std::vector{FieldType::Text, FieldType::Text}));
  EXPECT_TRUE(header.features.empty());
  EXPECT_FALSE(header.crs);

  EXPECT_EQ(parsed("\xEF\xBB\xBFname\nx\n").schema.field(0).name, "name");
  // ISO-8859-1 text: "café" with a Latin-1 e acute.
  EXPECT_EQ(*parsed("name\ncaf\xE9\n").features[0].get(0).if_text(), "caf\xC3\xA9");

  auto missing = csv::read(temp_path("does-not-exist.csv"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), gorvex::Error::Kind::Io);
}

TEST(CsvReader, GivenCrsWins) {
  csv::CsvOptions o;
  gorvex::crs::SpatialRef crs;
  crs.epsg = 3857;
  o.crs = crs;
  const Layer l = parsed("x,y\n1,2\n", "t.csv", o);
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(l.crs->epsg, 3857u);
  EXPECT_TRUE(l.crs->wkt);
}

Layer point_layer() {
  Layer l("pts");
  l.add_field(kxvector::FieldDef("name", FieldType::Text));
  kxvector::Feature f;
  f.geometry = kxvector::Geometry::point(1.5, 2);
  f.attributes = {FieldValue::text("A")};
  l.push(f);
  return l;
}

std::string text_of(const Layer& l, const csv::CsvOptions& o = {}) {
  auto r = csv::to_string(l, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : "";
}

TEST(CsvWriter, WktAndXyColumns) {
  Layer l = point_layer();
  EXPECT_EQ(text_of(l), "WKT,name\nPOINT (1.5 2),A\n");
  csv::CsvOptions xy;
  xy.write_xy = true;
  EXPECT_EQ(text_of(l, xy), "X,Y,name\n1.5,2,A\n");
  kxvector::Feature f;
  f.geometry = kxvector::Geometry(kxvector::Point{kxvector::Coord::xyz(3, 4, 7)});
  f.attributes = {FieldValue::text("B")};
  l.push(f);
  l.push(kxvector::Feature{});
  EXPECT_EQ(text_of(l, xy), "X,Y,Z,name\n1.5,2,,A\n3,4,7,B\n,,,\n");
}

TEST(CsvWriter, XyNeedsPoints) {
  Layer l("lines");
  kxvector::Feature f;
  f.geometry = kxvector::Geometry::line_string({kxvector::Coord::xy(0, 0), kxvector::Coord::xy(1, 1)});
  l.push(f);
  csv::CsvOptions xy;
  xy.write_xy = true;
  const std::string path = temp_path("refused.csv");
  std::filesystem::remove(path);
  auto r = csv::write(l, path, xy);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidArgument);
  EXPECT_EQ(r.error().text(), "CSV: writing geometries as X/Y columns needs a point layer");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(text_of(l), "WKT\n\"LINESTRING (0 0,1 1)\"\n");
}

TEST(CsvWriter, CellsAndQuoting) {
  Layer l("t");
  for (const char* n : {"i", "f", "b", "blob", "t", "d"}) l.add_field(kxvector::FieldDef(n, FieldType::Text));
  kxvector::Feature f;
  f.attributes = {FieldValue::integer(-5), FieldValue::real(3.0), FieldValue::boolean(true),
                  FieldValue::blob({0x0F, 0xA0}), FieldValue::text("a,b"), FieldValue::date("2020-01-01")};
  l.push(f);
  kxvector::Feature g;
  g.attributes = {FieldValue::null(), FieldValue::real(NAN), FieldValue::boolean(false), FieldValue::blob({}),
                  FieldValue::text("say \"hi\""), FieldValue::text("end ")};
  l.push(g);
  kxvector::Feature shorter;
  shorter.attributes = {FieldValue::integer(1)};
  l.push(shorter);
  // A whole real keeps its fraction, so that it reads back as a real.
  EXPECT_EQ(text_of(l), "i,f,b,blob,t,d\n-5,3.0,1,0FA0,\"a,b\",2020-01-01\n,NaN,0,,\"say \"\"hi\"\"\",\"end \"\n1,,,,,\n");
  csv::CsvOptions semi;
  semi.delimiter = ';';
  Layer s("s");
  s.add_field(kxvector::FieldDef("t", FieldType::Text));
  kxvector::Feature a, b;
  a.attributes = {FieldValue::text("a,b")};
  b.attributes = {FieldValue::text("a;b")};
  s.push(a);
  s.push(b);
  EXPECT_EQ(text_of(s, semi), "t\na,b\n\"a;b\"\n");
}

TEST(CsvWriter, EmptyLayers) {
  Layer l("e");
  EXPECT_EQ(text_of(l), "\n");
  l.add_field(kxvector::FieldDef("a", FieldType::Integer));
  EXPECT_EQ(text_of(l), "a\n");
}

TEST(CsvWriter, FileRoundTrip) {
  Layer l = point_layer();
  l.add_field(kxvector::FieldDef("n", FieldType::Integer));
  l.features[0].attributes.push_back(FieldValue::integer(42));
  const std::string path = temp_path("round.tsv");
  ASSERT_TRUE(csv::write(l, path, {}).ok());
  auto back = csv::read(path, [] {
    csv::CsvOptions o;
    o.delimiter = ',';
    return o;
  }());
  ASSERT_TRUE(back.ok());
  const Layer& r = back.value();
  EXPECT_EQ(*r.features[0].geometry, kxvector::Geometry::point(1.5, 2));
  EXPECT_EQ(*r.features[0].get(1).if_text(), "A");
  EXPECT_EQ(*r.features[0].get(2).if_integer(), 42);
}

}  // namespace
