#include "core/drivers/vector/gpkg/builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/drivers/vector/gpkg/blob.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/sqlite/db.h"

namespace {

using namespace gorvex::drivers::gpkg;
using gorvex::crs::SpatialRef;

int64_t be64(const gorvex::sqlite::Bytes& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
  return static_cast<int64_t>(v);
}

TEST(GpkgRtree, PackingNumberingAndImages) {
  const auto entries = [](size_t n) {
    std::vector<RtreeEntry> out;
    for (size_t i = 0; i < n; ++i) {
      const float x = float(i % 7), y = float(n - i);
      out.push_back({int64_t(i + 10), {x, x + 1, y, y}});
    }
    return out;
  };
  const RtreeRows empty = build_rtree({});
  ASSERT_EQ(empty.node.size(), 1u);
  EXPECT_EQ(*empty.node[0].second[1].if_blob(), gorvex::sqlite::Bytes(1228, 0));
  EXPECT_TRUE(empty.rowid.empty() && empty.parent.empty());

  const RtreeRows one = build_rtree(entries(51));
  ASSERT_EQ(one.node.size(), 1u);
  const auto& root = *one.node[0].second[1].if_blob();
  EXPECT_EQ(root[0] << 8 | root[1], 0);
  EXPECT_EQ(root[2] << 8 | root[3], 51);
  // Cells ordered by y-key, so the entry with the smallest y comes first.
  EXPECT_EQ(be64(root, 4), 10 + 50);
  for (const auto& r : one.rowid) EXPECT_EQ(r.second[1], gorvex::sqlite::Value(int64_t{1}));

  const RtreeRows two = build_rtree(entries(52));
  ASSERT_EQ(two.node.size(), 3u);
  const auto& top = *two.node[0].second[1].if_blob();
  EXPECT_EQ(top[0] << 8 | top[1], 1);
  EXPECT_EQ(top[2] << 8 | top[3], 2);
  EXPECT_EQ(be64(top, 4), 2);
  EXPECT_EQ(be64(top, 28), 3);
  ASSERT_EQ(two.parent.size(), 2u);
  EXPECT_EQ(two.parent[0].first, 2);
  EXPECT_EQ(two.parent[1].second[1], gorvex::sqlite::Value(int64_t{1}));
  EXPECT_EQ(two.rowid.size(), 52u);

  const RtreeRows three = build_rtree(entries(51 * 51 + 1));
  EXPECT_EQ((*three.node[0].second[1].if_blob())[1], 2);

  // Bounds round outward to floats.
  for (double v : {0.1, -0.1, 1e10 + 1, -3.3e-5}) {
    EXPECT_LE(double(round_down(v)), v);
    EXPECT_GE(double(round_up(v)), v);
  }
  EXPECT_EQ(round_down(1.0), 1.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(round_up(1.0)), 0x3F800000u);
}

TEST(GpkgBuilder, SrsIdsNeverShareARowid) {
  Builder b;
  const SpatialRef custom = SpatialRef::from_wkt("LOCAL_CS[\"a\"]");
  EXPECT_EQ(b.srs_id(custom, std::nullopt, std::string("LOCAL_CS[\"a\"]")), 100001);
  // A code equal to an id already handed out gets an id of its own.
  const int64_t clash = b.srs_id(SpatialRef{std::nullopt, std::nullopt, 100001}, 100001u, std::string("x"));
  EXPECT_NE(clash, 100001);
  EXPECT_EQ(b.srs_id(SpatialRef{std::nullopt, std::nullopt, 100001}, 100001u, std::string("x")), clash);
  // Custom ids skip ids taken by EPSG rows.
  b.srs_id(SpatialRef{std::nullopt, std::nullopt, 100004}, 100004u, std::string("y"));
  const int64_t next = b.srs_id(SpatialRef::from_wkt("LOCAL_CS[\"b\"]"), std::nullopt, std::string("LOCAL_CS[\"b\"]"));
  EXPECT_NE(next, 100004);
  EXPECT_EQ(b.srs_id(SpatialRef{}, std::nullopt, std::nullopt), 99999);
  EXPECT_EQ(b.srs_id(SpatialRef{}, std::nullopt, std::nullopt), 99999);
  EXPECT_EQ(b.srs_id(SpatialRef::from_wkt("undefined"), std::nullopt, std::string("undefined")), -1);

  std::vector<int64_t> ids;
  for (const auto& r : b.spatial_ref_sys) ids.push_back(r.srs_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

  auto db = gorvex::sqlite::Db::open(std::move(b).finish());
  ASSERT_TRUE(db.ok());
  auto srs = db->table("gpkg_spatial_ref_sys");
  ASSERT_TRUE(srs.ok()) << srs.error();
  EXPECT_EQ(srs->rows.size(), ids.size());
}

TEST(GpkgBuilder, FreshBuilderIsAnEmptyGeoPackage) {
  auto db = gorvex::sqlite::Db::open(Builder().finish());
  ASSERT_TRUE(db.ok());
  auto c = contents(*db);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->vector.empty() && c->raster.empty());
  auto schema = db->schema();
  ASSERT_TRUE(schema.ok());
  size_t triggers = 0, tables = 0;
  for (const auto& e : *schema) {
    triggers += e.type == "trigger";
    tables += e.type == "table";
  }
  EXPECT_EQ(triggers, 10u);
  EXPECT_EQ(tables, 8u);  // seven gpkg_ tables and sqlite_sequence
  EXPECT_EQ(db->header_u32(60), 10400u);
  EXPECT_EQ(db->header_u32(68), 0x47504B47u);
}

// The image with its timestamps blanked: two builders may finish in
// different seconds.
std::vector<uint8_t> timeless(std::vector<uint8_t> image) {
  const std::string_view end = ".000Z";
  for (size_t i = 19; i + end.size() <= image.size(); ++i)
    if (std::equal(end.begin(), end.end(), image.begin() + i)) std::fill(image.begin() + i - 19, image.begin() + i, '0');
  return image;
}

TEST(GpkgFeatureTableStream, StoredBlobsWriteTheTableTheirDecodedGeometriesWould) {
  using kxvector::Coord;
  using kxvector::Feature;
  using kxvector::Geometry;
  kxvector::Layer header("t");
  header.add_field(kxvector::FieldDef("n", kxvector::FieldType::Integer));
  header.add_field(kxvector::FieldDef("s", kxvector::FieldType::Text));
  header.set_crs_epsg(4326);
  const std::vector<Coord> ring{Coord::xy(0, 0), Coord::xy(3, 0), Coord::xy(3, -0.0), Coord::xy(0, 0)};
  const std::vector<std::optional<Geometry>> geometries{
      Geometry::point(1, 2), Geometry::polygon(ring), std::nullopt, Geometry::line_string({Coord::xy(-1, 5)}),
      Geometry::point(Coord::xyz(1, 2, 3)),  // z: never stored, always encoded
      Geometry::multi_polygon({{ring, {}}, {ring, {}}}), Geometry::point(std::nan(""), 4)};
  const auto build = [&](bool stored) {
    Builder b;
    auto table = FeatureTableStream::begin(b, header);
    EXPECT_TRUE(table.ok());
    // Two batches, so that row ids and facts carry over between them.
    for (size_t batch = 0; batch < 2; ++batch) {
      std::vector<Feature> rows;
      std::vector<std::vector<uint8_t>> blobs;
      std::vector<StoredGeometry> kept;
      for (size_t k = 0; k < geometries.size(); ++k) {
        Feature f;
        f.attributes = {kxvector::FieldValue::integer(int64_t(k) << (20 * batch)),
                        kxvector::FieldValue::text("row " + std::to_string(k))};
        f.geometry = geometries[k];
        rows.push_back(std::move(f));
        blobs.push_back(geometries[k] ? encode_geometry(*geometries[k], table->blob_srs()) : std::vector<uint8_t>());
      }
      kept.reserve(rows.size());
      std::vector<const StoredGeometry*> as_stored(rows.size(), nullptr);
      for (size_t k = 0; stored && k < rows.size(); ++k)
        if (const auto facts = written_unchanged(blobs[k], table->blob_srs())) {
          kept.push_back({blobs[k], *facts});
          as_stored[k] = &kept.back();
          rows[k].geometry.reset();
        }
      if (stored) EXPECT_EQ(kept.size(), 5u);
      EXPECT_TRUE(table->append(rows, as_stored).ok());
    }
    std::move(*table).finish();
    return timeless(std::move(b).finish());
  };
  EXPECT_EQ(build(true), build(false));
}

}  // namespace
