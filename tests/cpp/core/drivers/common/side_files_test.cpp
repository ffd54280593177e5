#include "core/drivers/common/side_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/pam.h"
#include "core/crs/spatial_ref.h"
#include "projection_lib/bridges/raster_crs.h"
#include "support/temp_dir.h"

namespace gorvex::drivers::common {
namespace {

namespace fs = std::filesystem;

class SideFileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(gorvex_test::process_temp_dir()) / ("side_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& text) const { std::ofstream(path(name), std::ios::binary) << text; }
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST(MakeRaster, NorthUpAndSouthUpGeotransforms) {
  auto r = make_raster(2, 100, 1, kxraster::RasterData(std::vector<float>(200, 1.0f)),
                       {500000, 30, 0, 4100000, 0, -30}, std::nullopt, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->x_min, 500000);
  EXPECT_EQ(r->y_min, 4100000 - 3000);
  EXPECT_EQ(r->cell_size_x, 30);
  EXPECT_EQ(r->cell_size_y, 30);
  EXPECT_EQ(r->nodata, -9999);
  EXPECT_EQ(r->data_type, kxraster::DataType::F32);

  auto up = make_raster(1, 2, 1, kxraster::RasterData(std::vector<uint8_t>{1, 2}), {0, 1, 0, 10, 0, 2}, 5.0, {});
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->y_min, 10);
  EXPECT_EQ(up->cell_size_y, 2);
  EXPECT_EQ(up->nodata, 5);
  EXPECT_EQ(*up->data.get_if<uint8_t>(), (std::vector<uint8_t>{1, 2}));
}

TEST(MakeRaster, KeepsARotatedAffineAndRefusesOneThatIsNotFinite) {
  // Positive pixel height with a rotation: nothing flipped, every term kept.
  for (GeoTransform gt : {GeoTransform{0, 1, 0.5, 0, 0, -1}, GeoTransform{7, -2, 0, 9, 0.25, 3}}) {
    auto r = make_raster(1, 2, 1, kxraster::RasterData(std::vector<uint8_t>{1, 2}), gt, std::nullopt, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_rotated());
    EXPECT_EQ(r->geotransform(), gt);
    EXPECT_EQ(*r->data.get_if<uint8_t>(), (std::vector<uint8_t>{1, 2}));
  }
  for (GeoTransform gt : {GeoTransform{0, 1, 0, 0, NAN, -1}, GeoTransform{INFINITY, 1, 0.5, 0, 0, -1}}) {
    auto r = make_raster(1, 1, 1, kxraster::RasterData(std::vector<uint8_t>{1}), gt, std::nullopt, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
    EXPECT_EQ(r.error().text(), "the geotransform has a term that is not a finite number");
  }
}

TEST(SampleText, FormatValueAndParseF64) {
  using kxraster::DataType;
  EXPECT_EQ(format_value(DataType::F32, 0.1), "0.1");
  EXPECT_EQ(format_value(DataType::F64, 0.1), "0.1");
  EXPECT_EQ(format_value(DataType::I16, -9999), "-9999");
  EXPECT_EQ(format_value(DataType::F32, NAN), "nan");
  EXPECT_EQ(format_value(DataType::F64, -INFINITY), "-inf");
  EXPECT_EQ(format_value(DataType::F32, -3.4028234663852886e38), "-340282350000000000000000000000000000000");
  EXPECT_EQ(format_nodata(INFINITY), "inf");

  struct Case { const char* text; std::optional<double> v; };
  for (const Case& c : {Case{"  -Infinity ", -INFINITY}, Case{"1e-3", 0.001}, Case{"+2.5", 2.5},
                        Case{".5", 0.5}, Case{"", std::nullopt}, Case{"abc", std::nullopt},
                        Case{"1,5", std::nullopt}, Case{"0x10", std::nullopt}, Case{"1e", std::nullopt}}) {
    EXPECT_EQ(parse_f64(c.text), c.v) << c.text;
  }
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_TRUE(std::isnan(*parse_f64("+nan")));
}

TEST(CrsText, TrailingAuthorityCodes) {
  const std::string wkt2 = R"(PROJCRS["WGS 84 / UTM zone 33N",BASEGEOGCRS["WGS 84",ID["EPSG",4326]],ID["EPSG",32633]])";
  auto a = crs_from_text("  " + wkt2 + "\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->epsg, 32633u);
  EXPECT_EQ(a->wkt, kxraster::crs_info_from_epsg(32633).wkt);  // the registry's definition of the code
  ASSERT_TRUE(a->wkt);
  EXPECT_EQ(a->wkt->rfind("PROJCS[\"WGS 84 / UTM zone 33N", 0), 0u);
  // A code the table does not hold keeps the text as its WKT.
  const std::string odd = R"(GEOGCS["x",AUTHORITY["EPSG","1"]])";
  EXPECT_EQ(crs_from_text(odd)->wkt, odd);
  const std::string wkt1 = R"(GEOGCS["WGS 84",DATUM["WGS_1984"],AUTHORITY["EPSG","4326"]])";
  EXPECT_EQ(crs_from_text(wkt1)->epsg, 4326u);
  // The last authority belongs to an inner element: no code from it.
  EXPECT_EQ(root_epsg(R"(GEOGCS["x",DATUM["d",AUTHORITY["EPSG","6326"]],PRIMEM["G",0]])"), std::nullopt);
  EXPECT_EQ(root_epsg(R"(GEOGCS["x",AUTHORITY["EPSG","99999999999"]])"), std::nullopt);
}

TEST(CrsText, EsriNames) {
  struct Case { const char* name; std::optional<uint32_t> code; };
  for (const Case& c : {Case{"GCS_WGS_1984", 4326}, Case{"WGS_1984_UTM_Zone_33S", 32733},
                        Case{"WGS_1984_UTM_Zone_33N", 32633}, Case{"WGS_1984_UTM_Zone_+7X", 32707},
                        Case{"NAD_1983_UTM_Zone_10N", 26910}, Case{"NAD_1983_UTM_Zone_10S", std::nullopt},
                        Case{"NAD_1927_UTM_Zone_11N", 26711}, Case{"WGS_1984_UTM_Zone_+N", std::nullopt},
                        Case{"WGS_1984_UTM_Zone_-N", std::nullopt}, Case{"WGS_1984_UTM_Zone_N", std::nullopt},
                        Case{"gcs_wgs_1984", std::nullopt},
                        Case{"WGS_1984_Web_Mercator_Auxiliary_Sphere", 3857}}) {
    EXPECT_EQ(esri_name_epsg(c.name), c.code) << c.name;
  }
  const std::string esri = R"(PROJCS["WGS_1984_UTM_Zone_33S",GEOGCS["GCS_WGS_1984"],PROJECTION["Transverse_Mercator"]])";
  auto info = crs_from_text(esri);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->epsg, 32733u);
  EXPECT_EQ(info->wkt, esri);
  EXPECT_FALSE(crs_from_text("not a crs at all"));
  EXPECT_FALSE(crs_from_text(""));
}

TEST(CrsText, UserTextLabelsAndDisplay) {
  EXPECT_EQ(parse_crs_text("EPSG:3857")->epsg, 3857u);
  EXPECT_TRUE(parse_crs_text("EPSG:3857")->wkt);
  EXPECT_EQ(parse_crs_text("EPSG:999999").error().text(), "coordinate reference system: unknown EPSG code 999999");
  EXPECT_EQ(wkt_of(kxraster::CrsInfo{.epsg = 4326}), gorvex::crs::SpatialRef::from_epsg(4326)->wkt);
  for (const char* text : {"urn:ogc:def:crs:EPSG::4326", "http://www.opengis.net/def/crs/EPSG/0/4326", "epsg:4326",
                           " EPSG:4326 ", "4326"}) {
    auto r = parse_crs_text(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->epsg, 4326u) << text;
  }
  for (const char* text : {"EPSG:", "EPSG:abc", ""}) EXPECT_FALSE(parse_crs_text(text).ok()) << text;
  EXPECT_EQ(parse_crs_text("+proj=longlat +datum=WGS84")->proj4, "+proj=longlat +datum=WGS84");
  auto bad = parse_crs_text("nonsense");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "coordinate reference system: cannot parse 'nonsense'");
  // Engineering CRSs are kept as text, from users and from data alike.
  const std::string local = R"(LOCAL_CS["my grid",UNIT["m",1]])";
  EXPECT_EQ(parse_crs_text(" " + local + "\n")->wkt, local);
  EXPECT_EQ(crs_from_text(local)->wkt, local);
  EXPECT_EQ(crs_from_text(local)->epsg, std::nullopt);
  kxraster::CrsInfo named;
  named.wkt = local;
  EXPECT_EQ(crs_label(named), "my grid");
  EXPECT_EQ(crs_display(named), named.wkt);
  EXPECT_EQ(crs_label({}), "unknown");
  EXPECT_EQ(crs_display({}), std::nullopt);
  named.epsg = 32633;
  EXPECT_EQ(crs_label(named), "EPSG:32633");
}

TEST(CrsText, IdentifiesCodesOfTextsWithoutClosingAuthority) {
  // The catalogue's OGC texts carry no authority node: the code comes from
  // identification, kept because its kind matches the text's keyword.
  struct Case { std::string text; std::optional<uint32_t> code; };
  const std::string utm_ogc = *kxraster::crs_info_from_epsg(32633).wkt;
  for (const Case& c : {Case{utm_ogc, 32633}, Case{"EPSG:3857", 3857}, Case{"urn:ogc:def:crs:EPSG::4326", 4326}}) {
    auto info = crs_from_text(c.text);
    ASSERT_TRUE(info) << c.text;
    EXPECT_EQ(info->epsg, c.code) << c.text;
    EXPECT_TRUE(info->wkt) << c.text;
  }
}

TEST_F(SideFileDir, CrsTextFromDataNeverOpensFiles) {
  put("crs.txt", "EPSG:32633");
  EXPECT_FALSE(crs_from_text(path("crs.txt")));
  auto parsed = parse_crs_text(path("crs.txt"));
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().text(), "coordinate reference system: cannot parse '" + path("crs.txt") + "'");
}

TEST_F(SideFileDir, PrjOfACustomCrsIsWrittenInFileForm) {
  // A transverse Mercator without a code, given as a PROJ string, is written
  // as the file writer's PROJCS.
  kxraster::CrsInfo crs;
  crs.proj4 = "+proj=tmerc +lat_0=0 +lon_0=9.5 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m";
  ASSERT_TRUE(write_prj(path("t.shp"), crs).ok());
  const std::string text = get("t.prj");
  EXPECT_EQ(text.rfind("PROJCS[", 0), 0u) << text;
  EXPECT_NE(text.find("PROJECTION[\"Transverse_Mercator\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("PARAMETER[\"central_meridian\",9.5]"), std::string::npos) << text;
}

TEST_F(SideFileDir, PrjOfAnIdentifiedCrsIsWrittenInEsriForm) {
  // The same grid on meridian 9 is WGS 84 / UTM zone 32N: its .prj is the
  // ESRI text that readers of side files name.
  kxraster::CrsInfo crs;
  crs.proj4 = "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m";
  ASSERT_TRUE(write_prj(path("u.shp"), crs).ok());
  const std::string text = get("u.prj");
  EXPECT_NE(text.find("GEOGCS[\"GCS_WGS"), std::string::npos) << text;
  EXPECT_NE(text.find("DATUM[\"D_"), std::string::npos) << text;
  EXPECT_NE(text.find("PARAMETER[\"Central_Meridian\",9"), std::string::npos) << text;
  EXPECT_EQ(text.find("AUTHORITY"), std::string::npos) << text;
  EXPECT_EQ(text.find("AXIS"), std::string::npos) << text;
  // Geographic CRSs keep the registry's OGC text, which those readers name.
  kxraster::CrsInfo geographic;
  geographic.epsg = 4326;
  ASSERT_TRUE(write_prj(path("g.shp"), geographic).ok());
  EXPECT_NE(get("g.prj").find("AUTHORITY[\"EPSG\",\"4326\"]"), std::string::npos);
}

TEST_F(SideFileDir, SiblingPrefersLowerThenUpperCase) {
  put("dem.bil", "");
  EXPECT_EQ(sibling(path("dem.bil"), "hdr"), path("dem.hdr"));
  put("dem.HDR", "");
  EXPECT_EQ(sibling(path("dem.bil"), "hdr"), path("dem.HDR"));
  put("dem.hdr", "");
  EXPECT_EQ(sibling(path("dem.bil"), "HDR"), path("dem.hdr"));
}

TEST_F(SideFileDir, PrjRoundTrip) {
  kxraster::CrsInfo crs;
  crs.wkt = R"(GEOGCS["WGS 84",DATUM["WGS_1984"],AUTHORITY["EPSG","4326"]])";
  ASSERT_TRUE(write_prj(path("a.TIF"), crs).ok());
  // The code the text closes with is written in its file form.
  EXPECT_EQ(get("a.prj"), *gorvex::crs::SpatialRef::from_epsg(4326)->wkt);
  auto back = read_prj(path("a.TIF"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->epsg, 4326u);
  EXPECT_FALSE(read_prj(path("missing.tif")));
  // No WKT: nothing written, no error.
  ASSERT_TRUE(write_prj(path("b.tif"), kxraster::CrsInfo{}).ok());
  EXPECT_FALSE(fs::exists(path("b.prj")));
}

TEST_F(SideFileDir, PamWriteAndReadBack) {
  ASSERT_TRUE(write_pam_with(path("n.tif"), std::nullopt, -9999.0, 3).ok());
  const std::string doc = get("n.tif.aux.xml");
  EXPECT_EQ(doc,
            "<PAMDataset>\n"
            "  <PAMRasterBand band=\"1\">\n    <NoDataValue>-9999</NoDataValue>\n  </PAMRasterBand>\n"
            "  <PAMRasterBand band=\"2\">\n    <NoDataValue>-9999</NoDataValue>\n  </PAMRasterBand>\n"
            "  <PAMRasterBand band=\"3\">\n    <NoDataValue>-9999</NoDataValue>\n  </PAMRasterBand>\n"
            "</PAMDataset>\n");
  // Nothing to record: nothing written.
  ASSERT_TRUE(write_pam_with(path("e.tif"), kxraster::CrsInfo{}, std::nullopt, 1).ok());
  ASSERT_TRUE(write_pam_with(path("f.tif"), std::nullopt, 1.0, 0).ok());
  EXPECT_FALSE(fs::exists(path("e.tif.aux.xml")));
  EXPECT_FALSE(fs::exists(path("f.tif.aux.xml")));

  kxraster::CrsInfo crs;
  // A transverse Mercator without a code: written in the file form, escaped,
  // and read back as that text.
  crs.proj4 = "+proj=tmerc +lat_0=0 +lon_0=10 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m";
  ASSERT_TRUE(write_pam_with(path("c.tif"), crs, NAN, 1).ok());
  EXPECT_NE(get("c.tif.aux.xml").find("<SRS dataAxisToSRSAxisMapping=\"1,2\">PROJCS[&quot;"), std::string::npos);
  auto pam = read_pam(path("c.tif"));
  ASSERT_TRUE(pam);
  ASSERT_TRUE(pam->crs);
  EXPECT_EQ(pam->crs->wkt, file_wkt(crs));
  EXPECT_EQ(pam->crs->epsg, std::nullopt);
  ASSERT_TRUE(pam->nodata);
  EXPECT_TRUE(std::isnan(*pam->nodata));
  // A CRS known by its code alone is written with the table's WKT and read
  // back with its code.
  ASSERT_TRUE(write_pam_with(path("d.tif"), kxraster::CrsInfo{.epsg = 32633}, std::nullopt, 1).ok());
  auto coded = read_pam(path("d.tif"));
  ASSERT_TRUE(coded && coded->crs);
  EXPECT_EQ(coded->crs->epsg, 32633u);
  EXPECT_EQ(coded->crs->wkt, kxraster::crs_info_from_epsg(32633).wkt);
  EXPECT_FALSE(coded->nodata);
  EXPECT_FALSE(pam->geotransform);
  // A grid counting northing first is written with its axes (readers name
  // no code for it without them) and the columns mapped to its second axis.
  ASSERT_TRUE(write_pam_with(path("g.tif"), kxraster::CrsInfo{.epsg = 31467}, std::nullopt, 1).ok());
  const std::string gk = get("g.tif.aux.xml");
  EXPECT_NE(gk.find("<SRS dataAxisToSRSAxisMapping=\"2,1\">"), std::string::npos);
  EXPECT_NE(gk.find("AXIS[&quot;Northing&quot;,NORTH],AXIS[&quot;Easting&quot;,EAST],AUTHORITY[&quot;EPSG&quot;,&quot;31467&quot;]]"),
            std::string::npos);
  auto northing = read_pam(path("g.tif"));
  ASSERT_TRUE(northing && northing->crs);
  EXPECT_EQ(northing->crs->epsg, 31467u);
}

TEST(Pam, ParsesFirstElementsAndToleratesMalformedOnes) {
  PamInfo a = parse_pam(
      "<PAMDataset><GeoTransform> 10, 1, 0, 20, 0, -1 </GeoTransform>"
      "<PAMRasterBand band=\"1\"><NoDataValue>7</NoDataValue></PAMRasterBand>"
      "<PAMRasterBand band=\"2\"><NoDataValue>8</NoDataValue></PAMRasterBand></PAMDataset>");
  EXPECT_EQ(a.geotransform, (GeoTransform{10, 1, 0, 20, 0, -1}));
  EXPECT_EQ(a.nodata, 7.0);
  EXPECT_FALSE(a.crs);
  // Five numbers (one item unparsable) give no geotransform.
  EXPECT_FALSE(parse_pam("<GeoTransform>1,x,0,2,0,-1</GeoTransform>").geotransform);
  // A closing tag inside the opening tag, or none at all: the element is absent.
  EXPECT_FALSE(parse_pam("<NoDataValue</NoDataValue>>5").nodata);
  EXPECT_FALSE(parse_pam("<NoDataValue>5").nodata);
  EXPECT_EQ(parse_pam("<NoDataValue a=\"1\">&amp;</NoDataValue>").nodata, std::nullopt);
}

}  // namespace
}  // namespace gorvex::drivers::common
