#include "core/drivers/vector/geoparquet/geoparquet.h"

#include <gtest/gtest.h>

#include "base/dates.h"
#include "core/byte_source.h"
#include "core/parquet/reader.h"
#include "core/vector_columns.h"
#include "support/temp_dir.h"
#include "vector_lib/wkb.h"

#include <cstring>
#include <fstream>
#include <limits>

namespace gorvex::geoparquet {
namespace {

using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

Layer point_layer(std::optional<uint32_t> epsg) {
  Layer l("pts");
  if (epsg) l.set_crs_epsg(*epsg);
  EXPECT_TRUE(l.add_feature(Geometry(kxvector::Point{Coord::xy(1, 2)})).ok());
  return l;
}

Result<parquet::FileReader> open_bytes(const Layer& l) {
  KX_ASSIGN_OR_RETURN(auto bytes, to_bytes(l));
  return parquet::FileReader::open(memory_source(std::move(bytes)));
}

TEST(GeoParquetWriter, GeoDocumentForWgs84AndWithoutCrs) {
  const std::string covering =
      R"("covering":{"bbox":{"xmin":["geometry_bbox","xmin"],"ymin":["geometry_bbox","ymin"],"xmax":["geometry_bbox","xmax"],"ymax":["geometry_bbox","ymax"]}})";
  // EPSG:4326 is written as itself: without a crs key readers would take
  // OGC:CRS84, which names no EPSG code.
  const std::string wgs84 = geo_metadata(point_layer(4326));
  EXPECT_EQ(wgs84.rfind(R"({"version":"1.1.0","primary_column":"geometry","columns":{"geometry":{"encoding":"WKB","geometry_types":["Point"],)" +
                            covering + R"(,"bbox":[1.0,2.0,1.0,2.0],"crs":{)", 0),
            0u)
      << wgs84;
  EXPECT_NE(wgs84.find(R"("id":{"authority":"EPSG","code":4326})"), std::string::npos) << wgs84;
  EXPECT_EQ(geo_metadata(point_layer(std::nullopt)),
            R"({"version":"1.1.0","primary_column":"geometry","columns":{"geometry":{"encoding":"WKB","geometry_types":["Point"],)" +
                covering + R"(,"bbox":[1.0,2.0,1.0,2.0],"crs":null}}})");
  // Another EPSG code: a PROJJSON object with its id.
  const std::string utm = geo_metadata(point_layer(32631));
  EXPECT_NE(utm.find(R"("crs":{)"), std::string::npos);
  EXPECT_NE(utm.find(R"("id":{"authority":"EPSG","code":32631})"), std::string::npos) << utm;
}

TEST(GeoParquetWriter, GeometryTypesBoxesAndEmptyGeometries) {
  Layer l("mixed");
  ASSERT_TRUE(l.add_feature(Geometry(kxvector::Point{Coord::xyz(5, 6, 7)})).ok());
  ASSERT_TRUE(l.add_feature(Geometry(kxvector::Point{Coord::xy(-1, 0)})).ok());
  ASSERT_TRUE(l.add_feature(Geometry(kxvector::LineString{})).ok());  // no coordinate
  ASSERT_TRUE(l.add_feature(std::nullopt).ok());
  const std::string geo = geo_metadata(l);
  EXPECT_NE(geo.find(R"("geometry_types":["Point Z","Point","LineString"])"), std::string::npos) << geo;
  EXPECT_NE(geo.find(R"("bbox":[-1.0,0.0,5.0,6.0])"), std::string::npos) << geo;
  auto back = parse_source(memory_source(std::move(to_bytes(l)).value()), "m", std::nullopt);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->features.size(), 4u);
  EXPECT_TRUE(back->features[0].geometry.has_value());
  // An empty geometry is written as empty WKB, not null, and reads back as one.
  ASSERT_TRUE(back->features[2].geometry.has_value());
  ASSERT_TRUE(back->features[2].geometry->is<kxvector::LineString>());
  EXPECT_TRUE(back->features[2].geometry->as<kxvector::LineString>().coords.empty());
  EXPECT_FALSE(back->features[3].geometry.has_value());
  // An empty layer: a valid file, no types, no bbox.
  Layer empty("e");
  EXPECT_EQ(geo_metadata(empty).find("\"bbox\":["), std::string::npos);
  auto e = parse_source(memory_source(std::move(to_bytes(empty)).value()), "e", std::nullopt);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(e->features.empty());
}

// Types in the order they first appear and the box of every row, over
// more rows than one run of the summary: extremes in later runs count, and a
// NaN coordinate at the start of a run adds nothing and hides nothing.
TEST(GeoParquetWriter, GeometryTypesAndBoxOverManyRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool with_nan : {false, true}) {
    SCOPED_TRACE(with_nan);
    Layer l("many");
    const size_t n = 3 * 65536 + 10;
    for (size_t i = 0; i < n; ++i) {
      Geometry g = Geometry::point(double(i % 100), double(i % 50));
      if (i == 65536 && with_nan) g = Geometry::point(nan, 1);
      if (i == 70000) g = Geometry::point(-7, 3);
      if (i == 80000) g = Geometry::line_string({Coord::xy(1, 1), Coord::xy(2, 2)});
      if (i == n - 1) g = Geometry::point(Coord::xyz(1, 99, 5));
      ASSERT_TRUE(l.add_feature(std::move(g)).ok());
    }
    const std::string geo = geo_metadata(l);
    EXPECT_NE(geo.find(R"("geometry_types":["Point","LineString","Point Z"])"), std::string::npos) << geo;
    EXPECT_NE(geo.find(R"("bbox":[-7.0,0.0,99.0,99.0])"), std::string::npos) << geo;
  }
}

TEST(GeoParquetWriter, ColumnKindsAndCellConversions) {
  Layer l("t");
  l.add_field(FieldDef("small", FieldType::Integer));
  l.add_field(FieldDef("big", FieldType::Integer));
  l.add_field(FieldDef("txt", FieldType::Text));
  l.add_field(FieldDef("flag", FieldType::Boolean));
  l.add_field(FieldDef("geometry", FieldType::Integer));  // clashes with the geometry column
  l.add_field(FieldDef("day", FieldType::Date));
  kxvector::Feature f;
  f.attributes = {FieldValue::integer(7), FieldValue::integer(3000000000), FieldValue::real(0.1),
                  FieldValue::text("yes"), FieldValue::integer(1), FieldValue::date("1970-01-02")};
  l.push(f);
  f.attributes = {FieldValue::real(-2.9), FieldValue::real(1e300), FieldValue::real(1e21)};  // shorter list
  f.fid = 1;
  l.push(f);
  f.attributes = {FieldValue::text("12"), FieldValue::null(), FieldValue::boolean(true), FieldValue::boolean(true)};
  f.fid = 2;
  l.push(f);
  auto file = open_bytes(l);
  ASSERT_TRUE(file.ok()) << file.error();
  const auto schema = file->arrow_schema();
  std::vector<std::string> names;
  for (const auto& fd : schema->fields) names.push_back(fd.name);
  // The field keeps its name; the geometry columns give way, and "geo" says which they are.
  EXPECT_EQ(names, (std::vector<std::string>{"small", "big", "txt", "flag", "geometry", "day", "wkb_geometry",
                                             "wkb_geometry_bbox"}));
  const std::string geo = geo_metadata(l);
  EXPECT_NE(geo.find(R"("primary_column":"wkb_geometry","columns":{"wkb_geometry":{)"), std::string::npos) << geo;
  EXPECT_NE(geo.find(R"("ymax":["wkb_geometry_bbox","ymax"])"), std::string::npos) << geo;
  // The text "12" in an Integer field makes it 64-bit and is written null.
  EXPECT_EQ(schema->fields[0].type->id, arrow::TypeId::Int64);
  EXPECT_EQ(schema->fields[1].type->id, arrow::TypeId::Int64);
  EXPECT_EQ(schema->fields[4].type->id, arrow::TypeId::Int32);
  EXPECT_EQ(schema->fields[5].type->id, arrow::TypeId::Date32);
  auto t = file->read_all();
  ASSERT_TRUE(t.ok());
  const auto& b = t->batches.at(0);
  EXPECT_EQ(b.columns[0]->value<int64_t>(1), -2);
  EXPECT_TRUE(b.columns[0]->is_null(2));
  EXPECT_EQ(b.columns[1]->value<int64_t>(1), INT64_MAX);
  EXPECT_EQ(b.columns[2]->bytes(0), "0.1");
  EXPECT_EQ(b.columns[2]->bytes(1), "1000000000000000000000");
  EXPECT_EQ(b.columns[2]->bytes(2), "true");
  // Text and integers in a Boolean column are null, not false.
  EXPECT_TRUE(b.columns[3]->is_null(0));
  EXPECT_TRUE(b.columns[3]->is_valid(2));
  EXPECT_EQ(b.columns[5]->value<int32_t>(0), 1);
  EXPECT_TRUE(b.columns[5]->is_null(1));
}

TEST(GeoParquetWriter, RowGroupsHoldAtMost65536Rows) {
  Layer l("many");
  l.features.resize(65537);
  for (size_t i = 0; i < l.features.size(); ++i) {
    l.features[i].geometry = Geometry(kxvector::Point{Coord::xy(static_cast<double>(i), 0)});
    l.features[i].fid = i;
  }
  auto file = open_bytes(l);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file->num_row_groups(), 2u);
  EXPECT_EQ(file->row_group_rows(0), 65536);
  EXPECT_EQ(file->row_group_rows(1), 1);
}

TEST(GeoParquetReader, BboxPrunesRowGroupsByCoveringAndKeepsFileFids) {
  // 300,000 points along x, so each row group covers its own x range.
  Layer l("line");
  l.set_crs_epsg(4326);
  l.features.resize(300000);
  for (size_t i = 0; i < l.features.size(); ++i) {
    l.features[i].geometry = Geometry(kxvector::Point{Coord::xy(static_cast<double>(i), static_cast<double>(i % 7))});
    l.features[i].fid = i;
  }
  auto bytes = to_bytes(l);
  ASSERT_TRUE(bytes.ok());
  auto src = memory_source(std::move(bytes).value());
  auto file = parquet::FileReader::open(src);
  ASSERT_TRUE(file.ok());
  const GeoInfo info = geo_info(*file);
  ASSERT_TRUE(info.covering_column.has_value());
  // x in [131000, 131072]: only group 1 (65536..131071) and group 2's first row.
  const Rect box{131000, 0, 131072, 6};
  EXPECT_EQ(prune_row_groups(*file, info, box), (std::vector<size_t>{1, 2}));
  // An edge touch keeps the group; a box beyond every group keeps none.
  EXPECT_EQ(prune_row_groups(*file, info, Rect{0, -5, 0, 0}), (std::vector<size_t>{0}));
  EXPECT_TRUE(prune_row_groups(*file, info, Rect{400000, 0, 500000, 6}).empty());
  auto layer = parse_source(src, "line", box);
  ASSERT_TRUE(layer.ok()) << layer.error();
  ASSERT_EQ(layer->features.size(), 73u);
  EXPECT_EQ(layer->features.front().fid, 131000u);
  EXPECT_EQ(layer->features.back().fid, 131072u);
  EXPECT_EQ(layer->crs->epsg, 4326u);
}

TEST(GeoParquetReader, FooterRowCountsBeyondTheFileFailWithoutReservingThem) {
  // Two row groups of a layer with attributes; the footer then claims 2^40
  // rows (and bytes) for the second. The read reserves its columns from the
  // row counts before any group is decoded, so it must bound them by the
  // file's size and report the group that lied, not try terabytes.
  Layer l("rows");
  l.add_field(FieldDef("n", FieldType::Integer));
  l.add_field(FieldDef("t", FieldType::Text));
  l.features.resize(65537);
  for (size_t i = 0; i < l.features.size(); ++i) {
    l.features[i].geometry = Geometry(kxvector::Point{Coord::xy(static_cast<double>(i), 0)});
    l.features[i].attributes = {FieldValue::integer(static_cast<int64_t>(i)), FieldValue::text("x")};
    l.features[i].fid = i;
  }
  auto bytes = to_bytes(l);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  std::vector<uint8_t>& file = *bytes;
  uint32_t footer_len;
  std::memcpy(&footer_len, file.data() + file.size() - 8, 4);
  const size_t footer_at = file.size() - 8 - footer_len;
  auto meta = kxbase::parquet::parse_file_metadata(std::span(file).subspan(footer_at, footer_len));
  ASSERT_TRUE(meta.ok());
  ASSERT_EQ(meta->row_groups.size(), 2u);
  constexpr int64_t kClaimed = int64_t{1} << 40;
  meta->row_groups[1].num_rows = kClaimed;
  meta->row_groups[1].total_byte_size = kClaimed;
  meta->num_rows = 65536 + kClaimed;
  const std::vector<uint8_t> footer = kxbase::parquet::serialize_file_metadata(*meta);
  file.resize(footer_at);
  file.insert(file.end(), footer.begin(), footer.end());
  const uint32_t len = static_cast<uint32_t>(footer.size());
  file.insert(file.end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 4);
  file.insert(file.end(), {'P', 'A', 'R', '1'});
  auto read = parse_source_columns(memory_source(std::move(file)), "rows", std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), Error::Kind::InvalidData) << read.error();
  EXPECT_NE(read.error().text().find("1099511627776"), std::string::npos) << read.error();
}

TEST(GeoParquetReader, ProjjsonEpsgRules) {
  struct Case {
    const char* json;
    std::optional<uint32_t> code;
  };
  const std::vector<Case> cases = {
      {R"({"id":{"authority":"epsg","code":"+4326"}})", 4326},
      {R"({"id":{"authority":"EPSG","code":"4326x"},"source_crs":{"id":{"authority":"EPSG","code":3857}}})", std::nullopt},
      {R"({"ids":[{"authority":"OGC","code":"CRS84"}]})", 4326},
      {R"({"type":"GeographicCRS","datum_ensemble":{"name":"World Geodetic System 1984 ensemble"}})", 4326},
      {R"({"type":"ProjectedCRS","source_crs":{"id":{"authority":"EPSG","code":32631}}})", 32631},
      {R"({"id":{"authority":"EPSG","code":-5}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(projjson_epsg(Json::parse(c.json)), c.code) << c.json;
}

// The layer written batch by batch is the layer written whole, byte for
// byte, across row groups: kinds that the values settle late (a 64-bit
// integer, a time that does not parse) and dates that all parse.
TEST(GeoParquetWriter, StreamWritesTheBytesOfTheWholeLayer) {
  gorvex_test::TempDir dir("pq-stream");
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    Layer l("rows");
    l.set_crs_epsg(3857);
    l.add_field(FieldDef("n", FieldType::Integer));
    l.add_field(FieldDef("day", FieldType::Date));
    l.add_field(FieldDef("at", FieldType::DateTime));
    l.add_field(FieldDef("name", FieldType::Text));
    const size_t rows = kRowGroupRows * 5 + 123;
    for (size_t i = 0; i < rows; ++i) {
      kxvector::Feature f;
      f.fid = i;
      if (i % 1000 != 7) f.geometry = i == rows - 2 ? Geometry::line_string({Coord::xyz(1, 2, 3), Coord::xyz(4, 5, 6)})
                                                    : Geometry::point(double(i % 999), double(i / 999));
      const bool last = i + 1 == rows;
      f.attributes = {FieldValue::integer(variant == 0 && last ? int64_t(1) << 40 : int64_t(i)),
                      i % 11 == 0 ? FieldValue::null() : FieldValue::date("2000-03-0" + std::to_string(1 + i % 9)),
                      variant == 1 && last ? FieldValue::text("later") : FieldValue::date_time("2001-02-03T04:05:06Z"),
                      FieldValue::text("n" + std::to_string(i % 17))};
      l.features.push_back(std::move(f));
    }
    auto whole = to_bytes(l);
    ASSERT_TRUE(whole.ok()) << whole.error();
    auto stream = StreamWriter::begin(l);
    ASSERT_TRUE(stream.ok());
    for (size_t at = 0, step = 1000; at < rows; at += step, step = step * 2 + 1) {
      const size_t end = std::min(rows, at + step);
      ASSERT_TRUE(stream->append(std::vector<kxvector::Feature>(l.features.begin() + std::ptrdiff_t(at),
                                                                l.features.begin() + std::ptrdiff_t(end))).ok());
    }
    const std::string path = dir.path() + "/s" + std::to_string(variant) + ".parquet";
    auto done = std::move(*stream).finish(path);
    ASSERT_TRUE(done.ok()) << done.error();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(bytes == std::string(whole->begin(), whole->end())) << bytes.size() << " against " << whole->size();
    auto file = parquet::FileReader::open(memory_source(std::move(whole).value()));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->metadata().row_groups.size(), 6u);
  }
}

// The layer as columns, as a reader that keeps columns holds it.
vector::LayerColumns columns_of(const Layer& l) {
  vector::LayerColumns c;
  c.values.resize(l.schema.fields().size());
  std::vector<uint8_t> wkb;
  for (const auto& f : l.features) {
    wkb.clear();
    if (f.geometry) kxvector::geometry::wkb_write(wkb, *f.geometry, kxvector::geometry::WkbMeasures::Write);
    c.append_row(f.fid, f.attributes, f.geometry ? &wkb : nullptr);
  }
  return c;
}

// A layer held as columns is written as the same layer held as Features,
// byte for byte, across row groups: its buffers are read in place, its
// dates (month ends, leap days, years apart) read as the date parser
// reads them, and a day that no month has turns the column to text.
TEST(GeoParquetWriter, ColumnsWriteTheBytesOfTheFeatures) {
  struct Case {
    const char* name;
    std::vector<std::string> days;  // cycled over the rows
    bool dates;                     // whether the column stays a date column
  };
  const std::vector<Case> cases = {
      {"calendar",
       {"2000-02-28", "2000-02-29", "2000-03-01", "1900-02-28", "1900-03-01", "2021-12-31", "2022-01-01",
        "0001-01-01", "9999-12-31", "1969-12-31", "2024-02-29", "2024-02-29", "2024-03-31"},
       true},
      {"no such day", {"2021-02-27", "2021-02-28", "2021-02-29"}, false},
      {"no such month", {"2021-12-01", "2021-13-01"}, false},
      {"day zero", {"2021-12-01", "2021-12-00"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer l("cols");
    l.set_crs_epsg(4326);
    l.add_field(FieldDef("code", FieldType::Integer));
    l.add_field(FieldDef("value", FieldType::Float));
    l.add_field(FieldDef("day", FieldType::Date));
    l.add_field(FieldDef("name", FieldType::Text));
    const size_t rows = kRowGroupRows * 2 + 77;
    for (size_t i = 0; i < rows; ++i) {
      kxvector::Feature f;
      f.fid = i;
      // Points on a lattice (boxes whose max corner is the min one), a
      // polygon now and then, a row without geometry.
      if (i % 5000 == 17) {
        f.geometry = Geometry::polygon({Coord::xy(0, 0), Coord::xy(3, 0), Coord::xy(3, 2), Coord::xy(0, 0)});
      } else if (i % 4000 != 9) {
        f.geometry = Geometry::point(double(i % 1000) * 0.25, double(i / 1000) * 0.25);
      }
      f.attributes = {FieldValue::integer(int64_t(i % 300) - 150), FieldValue::real(double(i) * 0.5),
                      i % 13 == 0 ? FieldValue::null() : FieldValue::date(c.days[i % c.days.size()]),
                      FieldValue::text("name " + std::to_string(i))};
      l.features.push_back(std::move(f));
    }
    auto features = to_bytes(l);
    ASSERT_TRUE(features.ok()) << features.error();
    const vector::LayerColumns cols = columns_of(l);
    auto columns = to_bytes(l, cols);
    ASSERT_TRUE(columns.ok()) << columns.error();
    EXPECT_TRUE(*columns == *features) << columns->size() << " against " << features->size();
    auto file = parquet::FileReader::open(memory_source(std::move(columns).value()));
    ASSERT_TRUE(file.ok()) << file.error();
    const auto schema = file->arrow_schema();
    ASSERT_EQ(schema->fields[2].type->id, c.dates ? arrow::TypeId::Date32 : arrow::TypeId::Utf8);
    auto t = file->read_all();
    ASSERT_TRUE(t.ok()) << t.error();
    size_t row = 0;
    for (const auto& b : t->batches)
      for (int64_t r = 0; r < b.length; ++r, ++row) {
        const std::string& text = c.days[row % c.days.size()];
        ASSERT_EQ(b.columns[2]->is_null(r), row % 13 == 0) << row;
        if (row % 13 == 0) continue;
        if (c.dates) ASSERT_EQ(b.columns[2]->value<int32_t>(r), *kxbase::dates::parse_date(text)) << row;
        else ASSERT_EQ(b.columns[2]->bytes(r), text) << row;
        // The box of a point is the point.
        const auto& box = *b.columns[b.columns.size() - 1];
        if (box.is_valid(r) && row % 5000 != 17) {
          ASSERT_EQ(arrow::struct_field(box, 0)->value<double>(r), double(row % 1000) * 0.25) << row;
          ASSERT_EQ(arrow::struct_field(box, 2)->value<double>(r), double(row % 1000) * 0.25) << row;
          ASSERT_EQ(arrow::struct_field(box, 3)->value<double>(r), double(row / 1000) * 0.25) << row;
        }
      }
    EXPECT_EQ(row, rows);
  }
}

// The box of every row read from its WKB is the geometry's own box, bit for
// bit: rings of every length from 1 to 13 (the box is taken four
// coordinates at a time, then the rest), with z or not, over coordinates
// where order alone does not fix the bound: zeros of both signs (the first
// met stays), NaN (ignored) and infinities, and a ring of NaN only.
TEST(GeoParquetWriter, ColumnBoxesAreTheGeometriesBoxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {-0.0, 0.0, 1.5, -2.25, nan, inf, -inf, 1e300, 3.0, -0.0, 0.0, 7.0};
  uint64_t seed = 12345;
  const auto next = [&seed](size_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((seed >> 33) % n);
  };
  Layer l("boxes");
  for (size_t i = 0; i < 4000; ++i) {
    const bool z = i % 3 == 0;
    std::vector<std::vector<Coord>> rings(1 + next(2));
    for (auto& ring : rings) {
      const size_t n = 1 + next(13);
      for (size_t k = 0; k < n; ++k) {
        const double x = values[next(values.size())], y = values[next(values.size())];
        ring.push_back(z ? Coord::xyz(x, y, double(k)) : Coord::xy(x, y));
      }
    }
    if (i == 5) rings = {{Coord::xy(nan, nan), Coord::xy(nan, nan)}};
    Geometry g = i % 4 == 1 ? Geometry::line_string(rings[0])
                            : Geometry::polygon(rings[0], std::vector<std::vector<Coord>>(rings.begin() + 1, rings.end()));
    ASSERT_TRUE(l.add_feature(std::move(g)).ok());
  }
  auto features = to_bytes(l);
  ASSERT_TRUE(features.ok()) << features.error();
  const vector::LayerColumns cols = columns_of(l);
  auto columns = to_bytes(l, cols);
  ASSERT_TRUE(columns.ok()) << columns.error();
  EXPECT_TRUE(*columns == *features) << columns->size() << " against " << features->size();
}

}  // namespace
}  // namespace gorvex::geoparquet
