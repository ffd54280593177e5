#include "core/drivers/netcdf/reader_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/drivers/common/number_list.h"
#include "core/drivers/netcdf/netcdf.h"
#include "support/temp_dir.h"

namespace gorvex::drivers::netcdf {
namespace {

Attribute text(std::string name, std::string value) {
  AttrValue v;
  v.kind = AttrValue::Kind::Text;
  v.type = kChar;
  v.text = std::move(value);
  return Attribute{std::move(name), std::move(v)};
}

Attribute numbers(std::string name, std::vector<double> values) {
  AttrValue v;
  v.kind = AttrValue::Kind::Numbers;
  v.type = kDouble;
  v.numbers = std::move(values);
  return Attribute{std::move(name), std::move(v)};
}

Variable var(std::string name, int type, std::vector<std::string> dims, std::vector<Attribute> attrs = {},
             std::optional<uint64_t> address = std::nullopt) {
  Variable v;
  v.name = std::move(name);
  v.type = type;
  for (auto& d : dims) v.dims.push_back(Dimension{std::move(d), 3});
  v.attrs = std::move(attrs);
  v.header_address = address;
  return v;
}

std::vector<std::string> names(const FileModel& m) {
  std::vector<std::string> out;
  for (const Variable* v : data_variables(m)) out.push_back(v->name);
  return out;
}

TEST(NetcdfSubdatasetName, SplitsQuotedAndBareForms) {
  struct Case {
    std::string text;
    std::optional<Subdataset> want;
  };
  const std::vector<Case> cases = {
      {R"(NETCDF:"/data/a:b.nc":temp)", Subdataset{"/data/a:b.nc", "temp"}},
      {"netcdf:/data/f.nc:temp", Subdataset{"/data/f.nc", "temp"}},
      {"NetCDF:C:/d/f.nc:v", Subdataset{"C:/d/f.nc", "v"}},
      {R"(NETCDF:"/data/f.nc":)", Subdataset{"/data/f.nc", ""}},
      {"NETCDF:f.nc", std::nullopt},
      {"NETCDF:", std::nullopt},
      {R"(NETCDF:"/data/f.nc)", std::nullopt},
      {"GPKG:/data/f.gpkg:t", std::nullopt},
      {"NETCD", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_subdataset(c.text), c.want) << c.text;
}

TEST(Hdf5SubdatasetName, SplitsAtTheQuoteOrTheLastSchemeSeparator) {
  struct Case {
    std::string text;
    std::optional<Hdf5Subdataset> want;
  };
  const std::vector<Case> cases = {
      {"HDF5:/data/f.h5://g/d", Hdf5Subdataset{"/data/f.h5", "/g/d"}},
      {R"(hdf5:"/data/a:b.h5":/d)", Hdf5Subdataset{"/data/a:b.h5", "/d"}},
      {R"(HDF5:"/data/f.h5"://d)", Hdf5Subdataset{"/data/f.h5", "/d"}},
      // A URL path keeps its own "://": the dataset follows the last one.
      {"HDF5:/vsicurl/https://host/f.h5://g/d", Hdf5Subdataset{"/vsicurl/https://host/f.h5", "/g/d"}},
      {"HDF5:/data/f.h5:///d", Hdf5Subdataset{"/data/f.h5", "/d"}},
      {"HDF5:/data/f.h5://", std::nullopt},
      {"HDF5:/data/f.h5:d", std::nullopt},
      {"HDF5:://d", std::nullopt},
      {R"(HDF5:"/data/f.h5)", std::nullopt},
      {"NETCDF:/data/f.nc:v", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hdf5_subdataset(c.text), c.want) << c.text;
}

TEST(NetcdfSignature, NeedsEightBytesOfCdfOrHdf5) {
  gorvex_test::TempDir dir("netcdf-sig");
  EXPECT_FALSE(is_netcdf(dir.write("seven", "CDF\x01\0\0\0")));
  EXPECT_TRUE(is_netcdf(dir.write("cdf9", std::string("CDF\x09\0\0\0\0", 8))));
  EXPECT_TRUE(is_netcdf(dir.write("h5", std::string("\x89HDF\r\n\x1a\n", 8))));
  EXPECT_FALSE(is_netcdf(dir.write("tiff", std::string("II*\0\x08\0\0\0", 8))));
  EXPECT_FALSE(is_netcdf(dir.file("missing")));
}

TEST(NetcdfCandidates, SkipUserTypesAndOrderNetcdf4ByHeader) {
  FileModel m;
  m.variables = {var("lat", kDouble, {"lat"}, {text("bounds", "lat_bnds")}),
                 var("lat_bnds", kDouble, {"lat", "nv"}),
                 var("lon", kDouble, {"lon"}, {numbers("bounds", {1})}),
                 var("compound", 40, {"lat", "lon"}),
                 var("chars", kChar, {"lat", "lon"}),
                 var("strings", kString, {"lat", "lon"}),
                 var("temp", kFloat, {"time", "lat", "lon"})};
  EXPECT_EQ(names(m), (std::vector<std::string>{"lat_bnds", "chars", "strings", "temp"}));

  FileModel nc4;
  nc4.kind = FileKind::NetCdf4;
  nc4.variables = {var("a", kInt, {"y", "x"}, {}, 900), var("b", kInt, {"y", "x"}),
                   var("z", kInt, {"y", "x"}, {}, 100), var("c", kInt, {"y", "x"}, {}, 900)};
  EXPECT_EQ(names(nc4), (std::vector<std::string>{"z", "a", "c", "b"}));
  nc4.kind = FileKind::Classic;
  EXPECT_EQ(names(nc4), (std::vector<std::string>{"a", "b", "z", "c"}));
}

TEST(NetcdfCandidates, DefaultPassesOverBoundsCoordinatesAndText) {
  const Variable lat_bnds = var("lat_bnds", kDouble, {"lat", "nv"});
  const Variable lat = var("lat", kDouble, {"lat"}, {text("bounds", "lat_bnds")});
  const Variable names_ = var("names", kChar, {"station", "nchar"});
  const Variable labels = var("labels", kString, {"lat", "lon"});
  const Variable lat2 = var("lat2", kDouble, {"lat", "lon"});
  const Variable z = var("z", kFloat, {"lat", "lon"}, {text("coordinates", "lat2 lon2")});
  const Variable w = var("w", kShort, {"lat", "lon"});
  struct Case {
    std::vector<Variable> vars;
    std::string want;  // empty: none
  };
  const std::vector<Case> cases = {
      {{lat, lat_bnds, names_, z}, "z"},
      {{names_, labels, w, z}, "w"},
      {{lat2, z}, "z"},
      {{names_, lat2, z}, "z"},
      {{lat, lat_bnds, names_}, "names"},
      {{labels, names_}, "labels"},
      {{z, w}, "z"},
      {{lat, lat_bnds}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    FileModel m;
    m.variables = c.vars;
    std::string all;
    for (const Variable& v : c.vars) all += v.name + " ";
    const Variable* got = default_variable(data_variables(m), m.variables);
    EXPECT_EQ(got ? got->name : "", c.want) << all;
  }
  // Only the coordinate grids themselves: the first of them.
  FileModel m;
  m.variables = {var("lat2", kDouble, {"y", "x"}), var("lon2", kDouble, {"y", "x"}),
                 var("v", kFloat, {"y"}, {text("coordinates", "lat2 lon2")})};
  const Variable* got = default_variable(data_variables(m), m.variables);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->name, "lat2");
}

TEST(NetcdfCoordinates, SpacingTest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> v;
    bool want;
  };
  const std::vector<Case> cases = {
      {{}, false},          {{1}, false},          {{1, 2}, true},           {{3, 2, 1}, true},
      {{1, 1, 1}, false},   {{0, 1, nan, 3}, false}, {{0, 1, 2.0009, 3}, true}, {{0, 1, 2.0011, 3}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(regular(c.v), c.want) << ::testing::PrintToString(c.v);
}

TEST(NetcdfCoordinates, GeoTransformTextNeedsExactlySixNumbers) {
  EXPECT_EQ(parse_geotransform("440720 60 0 3751320 0 -60 "),
            (common::GeoTransform{440720, 60, 0, 3751320, 0, -60}));
  EXPECT_EQ(parse_geotransform("1\u00a02\t3\n4 5 6"), (common::GeoTransform{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(parse_geotransform("1 2 3 4 5"), std::nullopt);
  EXPECT_EQ(parse_geotransform("1 2 3 4 5 6 7"), std::nullopt);
  EXPECT_EQ(parse_geotransform("1 2 3 4 5 6O"), std::nullopt);
  EXPECT_EQ(parse_geotransform("a 1 2 3 4 5 6"), (common::GeoTransform{1, 2, 3, 4, 5, 6}));
}

TEST(NetcdfCoordinates, CellCentresGiveEdgesAndAscendingRowsFlip) {
  const std::vector<double> x{10.25, 10.75, 11.25}, y_up{48.5, 49.5}, y_down{49.5, 48.5};
  Georeferencing up = georeferencing(3, 2, x, y_up, nullptr);
  EXPECT_EQ(up.transform, (common::GeoTransform{10, 0.5, 0, 50, 0, -1}));
  EXPECT_TRUE(up.ascending);
  Georeferencing down = georeferencing(3, 2, x, y_down, nullptr);
  EXPECT_EQ(down.transform, up.transform);
  EXPECT_FALSE(down.ascending);
  // Too short a coordinate vector is no coordinate vector.
  EXPECT_EQ(georeferencing(4, 2, x, y_up, nullptr).transform, (common::GeoTransform{0, 1, 0, 0, 0, 1}));

  Variable gm = var("crs", kInt, {}, {text("GeoTransform", "100 10 0 200 0 10")});
  Georeferencing south = georeferencing(3, 2, std::nullopt, std::nullopt, &gm);
  EXPECT_EQ(south.transform, (common::GeoTransform{100, 10, 0, 220, 0, -10}));
  EXPECT_TRUE(south.ascending);

  kxraster::RasterData d(std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  flip(d, 2, 3, 2);
  EXPECT_EQ(d.to_f64_vec(), (std::vector<double>{5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8}));
}

TEST(NetcdfGridMapping, CfParametersAsProjText) {
  struct Case {
    std::vector<Attribute> attrs;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{text("grid_mapping_name", "transverse_mercator"), numbers("longitude_of_central_meridian", {-123}),
        numbers("scale_factor_at_central_meridian", {0.9996}), numbers("false_easting", {500000})},
       "+proj=tmerc +lat_0=0 +lon_0=-123 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84"},
      {{text("grid_mapping_name", "latitude_longitude")}, "EPSG:4326"},
      {{text("grid_mapping_name", "latitude_longitude"), numbers("earth_radius", {6371000})},
       "+proj=longlat +R=6371000"},
      {{text("grid_mapping_name", "mercator"), numbers("standard_parallel", {0})},
       "+proj=merc +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84"},
      {{text("grid_mapping_name", "mercator"), numbers("inverse_flattening", {0}), numbers("semi_minor_axis", {6e6})},
       "+proj=merc +lon_0=0 +k=1 +x_0=0 +y_0=0 +a=6378137 +b=6000000"},
      {{text("grid_mapping_name", "lambert_conformal_conic"), numbers("standard_parallel", {25}),
        numbers("longitude_of_projection_origin", {265}), numbers("semi_major_axis", {6371229}),
        numbers("inverse_flattening", {298.25})},
       "+proj=lcc +lat_1=25 +lat_2=25 +lat_0=0 +lon_0=265 +x_0=0 +y_0=0 +a=6371229 +rf=298.25"},
      {{text("grid_mapping_name", "polar_stereographic"), numbers("straight_vertical_longitude_from_pole", {-45}),
        numbers("latitude_of_projection_origin", {90}), numbers("false_easting", {0.5})},
       "+proj=stere +lat_0=90 +lon_0=-45 +k=1 +x_0=0.5 +y_0=0 +datum=WGS84"},
      {{text("grid_mapping_name", "rotated_latitude_longitude")}, std::nullopt},
      {{numbers("grid_mapping_name", {1})}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Variable gm = var("gm", kInt, {}, c.attrs);
    EXPECT_EQ(cf_definition(gm), c.want) << (c.want ? *c.want : "none");
  }
}

TEST(NetcdfGridMapping, ExtendedReferenceNamesNoVariable) {
  FileModel m;
  m.variables = {var("crs", kInt, {}), var("v", kFloat, {"y", "x"}, {text("grid_mapping", "crs: lat lon")}),
                 var("w", kFloat, {"y", "x"}, {text("grid_mapping", "\u2003crs\u2003")})};
  EXPECT_EQ(grid_mapping_variable(m, m.variables[1]), nullptr);
  EXPECT_EQ(grid_mapping_variable(m, m.variables[2]), &m.variables[0]);
}

TEST(NetcdfMetadata, AttributeTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto nums = [](std::vector<double> v) { return numbers("n", std::move(v)).value; };
  EXPECT_EQ(attr_text(nums({1, 2})), "{1,2}");
  EXPECT_EQ(attr_text(nums({5})), "5");
  EXPECT_EQ(attr_text(nums({nan})), "nan");
  EXPECT_EQ(attr_text(nums({})), "{}");
  EXPECT_EQ(attr_text(nums({1.5, nan, -0.25, 1e20})), "{1.5,nan,-0.25,100000000000000000000}");
  AttrValue strings;
  strings.kind = AttrValue::Kind::Strings;
  strings.strings = {"a", "b c"};
  EXPECT_EQ(attr_text(strings), "a,b c");
  EXPECT_EQ(attr_text(text("t", "x\ny").value), "x\ny");
  EXPECT_EQ(subdataset_name("/d/a.nc", "v"), "NETCDF:\"/d/a.nc\":v");
}

}  // namespace
}  // namespace gorvex::drivers::netcdf
