// The vector library's GeoPackage writer is a second, minimal writer beside
// the core's; the files differ where that writer keeps its own layout.
#include <gtest/gtest.h>

#include "base/sqlite/format.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/sqlite/db.h"
#include "support/file_io.h"
#include "support/temp_dir.h"
#include "vector_lib/geopackage/geopackage.h"

namespace {

TEST(LibraryGeoPackageWriter, HeaderAndPagesDifferFromTheCoreWriter) {
  kxvector::Layer layer("pts");
  layer.add_field(kxvector::FieldDef("name", kxvector::FieldType::Text));
  ASSERT_TRUE(layer.add_feature(kxvector::Geometry::point(1, 2), {{"name", kxvector::FieldValue::text("a")}}).ok());
  gorvex_test::TempDir dir("gpkg-two-writers");
  ASSERT_TRUE(gorvex::drivers::gpkg::write(std::span(&layer, 1), dir.file("core.gpkg")).ok());
  ASSERT_TRUE(kxvector::geopackage::write(layer, dir.file("library.gpkg")).ok());
  const auto core = gorvex_test::read_bytes(dir.file("core.gpkg"));
  const auto library = gorvex_test::read_bytes(dir.file("library.gpkg"));
  ASSERT_GE(core.size(), 100u);
  ASSERT_GE(library.size(), 100u);
  // user_version 10400 against 10200, page size 4096 against 65536; the same
  // application id.
  EXPECT_EQ(kxbase::sqlite::be32(core, 60), 10400u);
  EXPECT_EQ(kxbase::sqlite::be32(library, 60), 10200u);
  EXPECT_EQ(kxbase::sqlite::be16(core, 16), 4096u);
  EXPECT_EQ(kxbase::sqlite::be16(library, 16), 1u);
  EXPECT_EQ(kxbase::sqlite::be32(core, 68), kxbase::sqlite::be32(library, 68));
  // The core's engine reads the library's file: one image format.
  auto db = gorvex::sqlite::Db::open(library);
  ASSERT_TRUE(db.ok());
  auto table = db->table("pts");
  ASSERT_TRUE(table.ok());
  ASSERT_EQ(table->rows.size(), 1u);
  EXPECT_EQ(*table->get(table->rows[0], "name"), gorvex::sqlite::Value(std::string("a")));
}

}  // namespace
