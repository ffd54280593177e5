// The vector library's Shapefile and GeoParquet formats with the projection
// engine installed: .prj texts identified as EPSG codes, codes written as the
// catalogue's WKT, and no .prj for a code the catalogue does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "projection_lib/bridges/vector_crs.h"
#include "support/file_io.h"
#include "support/temp_dir.h"
#include "vector_lib/shapefile/shapefile.h"

namespace kxvector {
namespace {

class LibBinaryCrs : public ::testing::Test {
 protected:
  void SetUp() override {
    crs::install_projection_services();
    ASSERT_TRUE(tmp_.ok());
  }
  std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }
  gorvex_test::TempDir tmp_{"gorvex-kxcrs"};
};

Layer one_point() {
  Layer l("p");
  Feature f;
  f.geometry = Geometry::point(1, 2);
  l.push(f);
  return l;
}

TEST_F(LibBinaryCrs, ShapefilePrjIsIdentifiedAndWrittenFromTheCatalogue) {
  Layer l = one_point();
  l.set_crs_epsg(32633);
  ASSERT_TRUE(shapefile::write(l, path("p.shp")).ok());
  const std::string prj = gorvex_test::read_file(path("p.prj"));
  EXPECT_EQ(prj, crs::ogc_wkt_from_epsg(32633).value());
  // Read back: the text as the WKT, the code identified from it.
  gorvex_test::write_file(path("p.prj"), "\n  " + prj + "  \n");
  auto r = shapefile::read(path("p"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r.value().crs);
  EXPECT_EQ(r.value().crs->wkt, prj);
  EXPECT_EQ(r.value().crs->epsg, 32633u);

  // A code the catalogue does not know gets no .prj at all, and the stale one goes.
  l.set_crs_epsg(999999);
  ASSERT_TRUE(shapefile::write(l, path("p.shp")).ok());
  EXPECT_FALSE(std::filesystem::exists(path("p.prj")));
  // A WKT of the layer's own is written as it stands.
  l.set_crs_epsg(std::nullopt);
  l.set_crs_wkt("LOCAL_CS[\"mine\"]");
  ASSERT_TRUE(shapefile::write(l, path("p.shp")).ok());
  EXPECT_EQ(gorvex_test::read_file(path("p.prj")), "LOCAL_CS[\"mine\"]");
}

}  // namespace
}  // namespace kxvector
