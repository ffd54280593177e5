#include "core/vector_write_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace gorvex::vector_options {
namespace {

using formats::VectorDriver;
using Options = std::vector<std::pair<std::string, std::string>>;

TEST(VectorLayerOptions, SetTheWriterRecords) {
  VectorWriteOptions o;
  ASSERT_TRUE(apply_layer_options(VectorDriver::CSV, {{"separator", "Tab"}, {"GEOMETRY", "as_xy"}}, o).ok());
  EXPECT_EQ(o.csv.delimiter, '\t');
  EXPECT_TRUE(o.csv.write_xy);
  ASSERT_TRUE(apply_layer_options(VectorDriver::GeoJSON, {{"RFC7946", "YES"}}, o).ok());
  EXPECT_TRUE(o.rfc7946);
  ASSERT_TRUE(apply_layer_options(VectorDriver::PMTiles, {{"MINZOOM", "3"}, {"max_features", "10"}}, o).ok());
  EXPECT_EQ(o.tiles.minzoom, 3);
  EXPECT_EQ(o.tiles.max_features, 10u);
}

TEST(VectorLayerOptions, RefusalsNameTheValidChoicesAndChangeNothing) {
  struct Case {
    VectorDriver driver;
    Options options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {VectorDriver::CSV, {{"SEPARATOR", "SEMICOLON"}, {"DELIM", ";"}},
       "unknown layer creation option 'DELIM' for CSV (valid: SEPARATOR, GEOMETRY)"},
      {VectorDriver::CSV, {{"SEPARATOR", ":"}}, "invalid value ':' for SEPARATOR (valid: COMMA, SEMICOLON, TAB, "
                                                "SPACE, PIPE)"},
      {VectorDriver::GPKG, {{"SPATIAL_INDEX", "NO"}}, "unknown layer creation option 'SPATIAL_INDEX' for GPKG: it "
                                                      "takes none"},
      {VectorDriver::GeoJSON, {{"RFC7946", "perhaps"}}, "invalid value 'perhaps' for RFC7946 (valid: YES, NO)"},
      {VectorDriver::MBTiles, {{"TILE_FORMAT", "PNG"}}, "unknown layer creation option 'TILE_FORMAT' for MBTiles "
                                                        "(valid: NAME, DESCRIPTION, TYPE, MINZOOM, MAXZOOM, EXTENT, "
                                                        "BUFFER, MAX_SIZE, MAX_FEATURES, SIMPLIFICATION, "
                                                        "SIMPLIFICATION_MAX_ZOOM)"},
  };
  for (const Case& c : cases) {
    VectorWriteOptions o;
    auto r = apply_layer_options(c.driver, c.options, o);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), c.message);
    // The SEPARATOR taken before the refusal is not kept.
    EXPECT_FALSE(o.csv.delimiter);
  }
}

TEST(VectorLayerOptions, EveryListedNameIsTaken) {
  for (VectorDriver d : {VectorDriver::CSV, VectorDriver::GeoJSON, VectorDriver::MVT}) {
    for (std::string_view name : layer_option_names(d)) {
      const std::string value = name == "SEPARATOR" ? "PIPE" : name == "GEOMETRY" ? "AS_WKT"
                                : name == "RFC7946"   ? "NO"
                                                      : "4";
      VectorWriteOptions o;
      EXPECT_TRUE(apply_layer_options(d, {{std::string(name), value}}, o).ok()) << name;
    }
  }
}

}  // namespace
}  // namespace gorvex::vector_options
