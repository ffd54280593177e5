// The vector library's GeoPackage reader and writer with the projection
// engine installed: EPSG names and WKT come from the catalogue.
#include <gtest/gtest.h>

#include "projection_lib/bridges/vector_crs.h"
#include "vector_lib/geopackage/geopackage.h"

namespace kxvector {
namespace {

using sqlite::SqlVal;

TEST(LibGeoPackageCrs, CatalogueNamesAndWktForCodes) {
  crs::install_projection_services();
  const std::optional<std::string> utm = crs::ogc_wkt_from_epsg(32633);
  ASSERT_TRUE(utm);

  // Written: a code without WKT gets the catalogue's name and WKT.
  Layer layer("pts");
  layer.set_crs_epsg(32633);
  ASSERT_TRUE(layer.add_feature(Geometry::point(500000, 5400000)).ok());
  auto db = geopackage::layers_to_db(std::span(&layer, 1));
  ASSERT_TRUE(db.ok());
  auto srs = db->select_all("gpkg_spatial_ref_sys");
  ASSERT_EQ(srs->size(), 4u);
  EXPECT_EQ((*srs)[3][0], SqlVal(std::string("WGS 84 / UTM zone 33N (EPSG:32633)")));
  EXPECT_EQ((*srs)[3][4], SqlVal(*utm));
  auto back = geopackage::read_first_layer(*db);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->crs, (LayerCrs{utm, 32633}));

  // Read: an "undefined" definition of an EPSG row is replaced by the
  // catalogue's WKT; an undefined srs id with a WKT is identified.
  const struct {
    int64_t srs_id;
    const char* org;
    std::string definition;
    LayerCrs crs;
  } cases[] = {
      {32633, "EPSG", "undefined", LayerCrs{utm, 32633}},
      {0, "NONE", *utm, LayerCrs{utm, 32633}},
  };
  for (const auto& c : cases) {
    sqlite::Db image = sqlite::Db::new_empty();
    ASSERT_TRUE(image.create_table(geopackage::kSpatialRefSysSql).ok());
    ASSERT_TRUE(image.create_table(geopackage::kGeometryColumnsSql).ok());
    ASSERT_TRUE(image.create_table("CREATE TABLE t (fid INTEGER PRIMARY KEY, geom BLOB)").ok());
    ASSERT_TRUE(image
                    .insert("gpkg_spatial_ref_sys", {SqlVal(std::string("n")), SqlVal(c.srs_id),
                                                     SqlVal(std::string(c.org)), SqlVal(c.srs_id),
                                                     SqlVal(c.definition), SqlVal()})
                    .ok());
    ASSERT_TRUE(image
                    .insert("gpkg_geometry_columns",
                            {SqlVal(std::string("t")), SqlVal(std::string("geom")), SqlVal(std::string("POINT")),
                             SqlVal(c.srs_id), SqlVal(int64_t{0}), SqlVal(int64_t{0})})
                    .ok());
    auto read = geopackage::read_first_layer(image);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->crs, c.crs) << c.srs_id;
  }
}

}  // namespace
}  // namespace kxvector
