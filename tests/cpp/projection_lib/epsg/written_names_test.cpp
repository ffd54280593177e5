// Names with quotes in them survive the WKT writers: a quote inside a WKT
// string is written twice, and the text reads back with the same names.
#include <gtest/gtest.h>

#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/ogc_wkt.h"

namespace kxprojection {
namespace {

TEST(WrittenNames, QuotesAreDoubled) {
  struct Row {
    const char* name;
    const char* written;
  };
  const Row rows[] = {{"plain", "plain"}, {"a\"b", "a\"\"b"}, {"\"", "\"\""}, {"\"\"x", "\"\"\"\"x"}, {"", ""}};
  for (const Row& r : rows) EXPECT_EQ(epsg::wkt_text::written_name(r.name), r.written) << r.name;
}

TEST(WrittenNames, EsriTextOfQuotedNamesReadsBack) {
  const char* wkt =
      "PROJCS[\"a\"\"b\",GEOGCS[\"c\",DATUM[\"e\"\"f\",SPHEROID[\"g\"\"h\",6378000,300]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
      "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
      "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
  auto crs = Crs::from_wkt(wkt);
  ASSERT_TRUE(crs.ok());
  const std::string text = epsg::crs_to_wkt(crs.value());
  auto back = Crs::from_wkt(text);
  ASSERT_TRUE(back.ok()) << text;
  EXPECT_EQ(back->name(), crs->name()) << text;
  EXPECT_EQ(back->datum().name, crs->datum().name) << text;
  EXPECT_EQ(back->datum().ellipsoid.name, crs->datum().ellipsoid.name) << text;
}

}  // namespace
}  // namespace kxprojection
