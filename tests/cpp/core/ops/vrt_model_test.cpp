#include "core/ops/vrt_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/ops/text_number.h"

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

namespace vrt = gorvex::ops::vrt;
using gorvex::Error;
using kxraster::DataType;

std::string doc(const std::string& body, const std::string& root_attrs = "rasterXSize=\"100\" rasterYSize=\"50\"") {
  return "<VRTDataset " + root_attrs + ">" + body + "</VRTDataset>";
}

const char* kBand =
    "<VRTRasterBand dataType=\"Float32\" band=\"1\"><NoDataValue>-9999</NoDataValue>"
    "<ComplexSource resampling=\"bilinear\"><SourceFilename relativeToVRT=\" 1 \"> a.tif </SourceFilename>"
    "<SourceBand>2</SourceBand><SourceProperties RasterXSize=\"10\" RasterYSize=\"20\" DataType=\"Int16\"/>"
    "<SrcRect xOff=\"0.5\" yOff=\"1\" xSize=\"8\" ySize=\"9\"/><DstRect xOff=\"100\" yOff=\"0\" xSize=\"16\" "
    "ySize=\"18\"/><NODATA>nan</NODATA><ScaleRatio>0.5</ScaleRatio></ComplexSource>"
    "<SimpleSource><SourceFilename>/abs/b.tif</SourceFilename></SimpleSource>"
    "<AveragedSource><SourceFilename>c.tif</SourceFilename><NODATA>3</NODATA></AveragedSource>"
    "</VRTRasterBand>";

TEST(VrtDocument, ReadsBandsSourcesAndDefaults) {
  auto r = vrt::VrtDataset::from_xml(doc(std::string("<SRS> EPSG:4326 </SRS><GeoTransform> 1, 2 ,0,4,0,-2 "
                                                     "</GeoTransform><Other/>") +
                                         kBand));
  ASSERT_TRUE(r.ok()) << r.error().text();
  const vrt::VrtDataset& d = r.value();
  EXPECT_EQ(d.raster_x_size, 100u);
  EXPECT_EQ(d.raster_y_size, 50u);
  EXPECT_EQ(d.geotransform, (std::array<double, 6>{1, 2, 0, 4, 0, -2}));
  ASSERT_TRUE(d.srs.has_value());
  EXPECT_EQ(d.srs->epsg, std::optional<uint32_t>(4326));
  ASSERT_EQ(d.bands.size(), 1u);
  const vrt::VrtBand& b = d.bands[0];
  EXPECT_EQ(b.data_type, DataType(DataType::F32));
  EXPECT_EQ(b.nodata, std::optional<double>(-9999));
  ASSERT_EQ(b.sources.size(), 3u);
  const vrt::VrtSource& c = b.sources[0];
  EXPECT_TRUE(c.complex);
  EXPECT_EQ(c.filename, "a.tif");
  EXPECT_TRUE(c.relative_to_vrt);
  EXPECT_EQ(c.source_band, 2u);
  ASSERT_TRUE(c.properties.has_value());
  EXPECT_EQ(c.properties->data_type, DataType(DataType::I16));
  EXPECT_EQ(c.src_rect, (std::array<double, 4>{0.5, 1, 8, 9}));
  EXPECT_EQ(c.dst_rect, (std::array<double, 4>{100, 0, 16, 18}));
  ASSERT_TRUE(c.nodata.has_value());
  EXPECT_TRUE(std::isnan(*c.nodata));
  EXPECT_EQ(c.scale, (vrt::Scale{0, 0.5}));
  EXPECT_EQ(c.resampling, gorvex::ops::Resampling::Bilinear);

  const vrt::VrtSource& s = b.sources[1];
  EXPECT_FALSE(s.complex);
  EXPECT_FALSE(s.relative_to_vrt);
  EXPECT_EQ(s.source_band, 1u);
  EXPECT_FALSE(s.properties.has_value());
  EXPECT_TRUE(std::isnan(s.src_rect[0]) && std::isnan(s.src_rect[3]));
  EXPECT_EQ(s.dst_rect, (std::array<double, 4>{0, 0, 100, 50}));

  const vrt::VrtSource& a = b.sources[2];
  EXPECT_FALSE(a.complex);
  EXPECT_EQ(a.resampling, gorvex::ops::Resampling::Average);
  EXPECT_EQ(a.nodata, std::optional<double>(3));
}

TEST(VrtDocument, WritesAndReadsBackExactly) {
  vrt::VrtDataset d;
  d.raster_x_size = 7;
  d.raster_y_size = 3;
  d.geotransform = std::array<double, 6>{0.1 + 0.2, 1.0 / 3, 0, -30.5, 0, -1e-7 / 3};
  d.srs = gorvex::crs::SpatialRef{.wkt = "GEOGCS[\"x\"]", .epsg = 4326};
  vrt::VrtBand band{DataType::U16, 65535.0, {}};
  vrt::VrtSource c;
  c.filename = "dir/a&b \"q\".tif";
  c.relative_to_vrt = true;
  c.source_band = 3;
  c.properties = vrt::SourceProperties{10, 20, DataType::U16};
  c.src_rect = {0.125, 12.5, 1e20, 2.5e-7};
  c.dst_rect = {-1, 0, 3, 4};
  c.nodata = 0;
  c.scale = vrt::Scale{1.5, -2};
  c.complex = true;
  c.resampling = gorvex::ops::Resampling::CubicSpline;
  vrt::VrtSource s = c;
  s.complex = false;
  s.filename = "/abs/b.tif";
  s.relative_to_vrt = false;
  s.src_rect = {NAN, NAN, NAN, NAN};
  s.resampling = gorvex::ops::Resampling::Average;
  band.sources = {c, s};
  d.bands = {band, vrt::VrtBand{DataType::F64, std::nullopt, {}}};

  const std::string text = d.to_xml();
  EXPECT_NE(text.find("  <SRS>EPSG:4326</SRS>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<GeoTransform>3.0000000000000004e-1, 3.3333333333333331e-1, 0.0000000000000000e0, "
                      "-3.0500000000000000e1, 0.0000000000000000e0, -3.3333333333333334e-8</GeoTransform>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      <SourceFilename relativeToVRT=\"1\">dir/a&amp;b &quot;q&quot;.tif</SourceFilename>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<SrcRect xOff=\"0.125\" yOff=\"12.5\" xSize=\"100000000000000000000\" ySize=\"0.00000025\" />"),
            std::string::npos);
  EXPECT_NE(text.find("<SimpleSource resampling=\"average\">"), std::string::npos);
  EXPECT_NE(text.find("<SrcRect xOff=\"nan\" yOff=\"nan\" xSize=\"nan\" ySize=\"nan\" />"), std::string::npos);
  EXPECT_NE(text.find("BlockXSize=\"10\" BlockYSize=\"1\" />"), std::string::npos);
  EXPECT_EQ(text.find("<?xml"), std::string::npos);

  auto back = vrt::VrtDataset::from_xml(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const vrt::VrtDataset& e = back.value();
  EXPECT_EQ(e.raster_x_size, 7u);
  EXPECT_EQ(e.geotransform, d.geotransform);  // bit for bit
  ASSERT_EQ(e.bands.size(), 2u);
  EXPECT_EQ(e.bands[0].data_type, DataType(DataType::U16));
  EXPECT_EQ(e.bands[0].nodata, std::optional<double>(65535));
  EXPECT_EQ(e.bands[1].nodata, std::nullopt);
  const vrt::VrtSource& c2 = e.bands[0].sources[0];
  EXPECT_EQ(c2.filename, c.filename);
  EXPECT_EQ(c2.relative_to_vrt, true);
  EXPECT_EQ(c2.source_band, 3u);
  EXPECT_EQ(c2.properties, c.properties);
  EXPECT_EQ(c2.src_rect, c.src_rect);
  EXPECT_EQ(c2.dst_rect, c.dst_rect);
  EXPECT_EQ(c2.nodata, c.nodata);
  EXPECT_EQ(c2.scale, c.scale);
  EXPECT_EQ(c2.resampling, c.resampling);
  // A simple source's nodata and scale are not written.
  const vrt::VrtSource& s2 = e.bands[0].sources[1];
  EXPECT_FALSE(s2.complex);
  EXPECT_EQ(s2.nodata, std::nullopt);
  EXPECT_EQ(s2.scale, std::nullopt);
  EXPECT_TRUE(std::isnan(s2.src_rect[0]));
  EXPECT_EQ(s2.resampling, gorvex::ops::Resampling::Average);
}

TEST(VrtDocument, ErrorsInReadingOrder) {
  const std::string band = "<VRTRasterBand dataType=\"Byte\"/>";
  auto src = [](const std::string& inner) {
    return "<VRTRasterBand><SimpleSource>" + inner + "</SimpleSource></VRTRasterBand>";
  };
  const std::string file = "<SourceFilename>a.tif</SourceFilename>";
  struct Case {
    std::string text;
    Error::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"<Other/>", Error::Kind::InvalidData, "not a VRT: root element is <Other>"},
      {doc(band, "subClass=\"VRTWarpedDataset\" rasterXSize=\"1\" rasterYSize=\"1\""), Error::Kind::Unsupported,
       "VRT subclass VRTWarpedDataset is not supported"},
      {doc(band, "rasterYSize=\"1\""), Error::Kind::InvalidData, "VRT: missing rasterXSize"},
      {doc(band, "rasterXSize=\"10px\" rasterYSize=\"1\""), Error::Kind::InvalidData, "VRT: missing rasterXSize"},
      {doc(band, "rasterXSize=\" 10 \" rasterYSize=\"-1\""), Error::Kind::InvalidData, "VRT: missing rasterYSize"},
      {doc("<GeoTransform>1,2,3,4,5,6,</GeoTransform>" + band), Error::Kind::InvalidData, "VRT: invalid GeoTransform"},
      {doc("<GeoTransform>1,2,3,4,5</GeoTransform>" + band), Error::Kind::InvalidData,
       "VRT: GeoTransform needs 6 values"},
      {doc(""), Error::Kind::InvalidData, "VRT: no bands"},
      {doc("<VRTRasterBand subClass=\"VRTDerivedRasterBand\"/>"), Error::Kind::Unsupported,
       "VRT band subclass VRTDerivedRasterBand is not supported"},
      {doc("<VRTRasterBand dataType=\"CFloat32\"/>"), Error::Kind::InvalidArgument, "unknown data type 'CFloat32'"},
      {doc("<VRTRasterBand><NoDataValue>1,5</NoDataValue></VRTRasterBand>"), Error::Kind::InvalidData,
       "VRT: invalid number '1,5'"},
      {doc(src("")), Error::Kind::InvalidData, "VRT: source without SourceFilename"},
      {doc(src(file + "<SourceBand>mask,1</SourceBand>")), Error::Kind::Unsupported,
       "VRT source band 'mask,1' is not supported"},
      {doc(src(file + "<LUT>0:0</LUT>")), Error::Kind::Unsupported,
       "VRT lookup tables and exponential scaling are not supported"},
      {doc(src(file + "<ScaleOffset>x</ScaleOffset>")), Error::Kind::InvalidData, "VRT: invalid number 'x'"},
      {doc("<VRTRasterBand><SimpleSource resampling=\"gauss\">" + file + "</SimpleSource></VRTRasterBand>"),
       Error::Kind::InvalidArgument, "unknown resampling method 'gauss'"},
      {doc("<VRTRasterBand><KernelFilteredSource/></VRTRasterBand>"), Error::Kind::Unsupported,
       "VRT KernelFilteredSource is not supported"},
      // The source before the kernel-filtered one is read first.
      {doc("<VRTRasterBand><SimpleSource/><KernelFilteredSource/></VRTRasterBand>"), Error::Kind::InvalidData,
       "VRT: source without SourceFilename"},
  };
  for (const Case& c : cases) {
    auto r = vrt::VrtDataset::from_xml(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
  auto empty_srs = vrt::VrtDataset::from_xml(doc("<SRS> </SRS>" + band));
  ASSERT_FALSE(empty_srs.ok());
  EXPECT_EQ(empty_srs.error().kind(), Error::Kind::Crs);
}

TEST(VrtDocument, ToleratesInvalidOptionalParts) {
  auto r = vrt::VrtDataset::from_xml(
      doc("<VRTRasterBand><SimpleSource><SourceFilename relativeToVRT=\"yes\">a.tif</SourceFilename>"
          "<SourceProperties RasterXSize=\" 10\" RasterYSize=\"5\" DataType=\"Byte\"/>"
          "<SrcRect xOff=\"1\" yOff=\"1\" xSize=\"2\"/><DstRect xOff=\"a\" yOff=\"1\" xSize=\"2\" ySize=\"2\"/>"
          "</SimpleSource></VRTRasterBand>"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  const vrt::VrtSource& s = r.value().bands[0].sources[0];
  EXPECT_FALSE(s.relative_to_vrt);
  EXPECT_FALSE(s.properties.has_value());
  EXPECT_TRUE(std::isnan(s.src_rect[0]));
  EXPECT_EQ(s.dst_rect, (std::array<double, 4>{0, 0, 100, 50}));
  EXPECT_EQ(r.value().bands[0].data_type, DataType(DataType::U8));
}

TEST(VrtNumbers, FormatAndParse) {
  const std::pair<double, const char*> fmt[] = {
      {3.0, "3"},        {-0.0, "0"},  {1e15, "1000000000000000"}, {0.1, "0.1"}, {-2.5, "-2.5"},
      {1e20, "100000000000000000000"}, {2.5e-7, "0.00000025"},     {INFINITY, "inf"}, {-INFINITY, "-inf"},
      {NAN, "nan"},      {-9999, "-9999"}};
  for (const auto& [v, want] : fmt) EXPECT_EQ(vrt::fmt_number(v), want) << v;

  const std::pair<const char*, double> ok[] = {{"NaN", NAN}, {" -INF ", -INFINITY}, {"1e3", 1000},
                                               {"+inf", INFINITY}, {".5", 0.5}, {"-7.", -7}};
  for (const auto& [text, want] : ok) {
    auto r = vrt::parse_number(text);
    ASSERT_TRUE(r.ok()) << text;
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(r.value()));
    else EXPECT_EQ(r.value(), want) << text;
  }
  for (const char* bad : {"1,5", "", "e5", "1e", "0x10", "--1"}) {
    auto r = vrt::parse_number(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), "VRT: invalid number '" + std::string(gorvex::ops::trim_unicode(bad)) + "'");
  }
  const std::pair<double, const char*> gt[] = {
      {1.0, "1.0000000000000000e0"}, {-30.5, "-3.0500000000000000e1"}, {0.25, "2.5000000000000000e-1"}};
  for (const auto& [v, want] : gt) EXPECT_EQ(vrt::fmt_geotransform_value(v), want);
}

TEST(VrtDocument, WriteReplacesTheFileWhole) {
  const std::string dir = gorvex_test::make_temp_dir("vrt-write");
  ASSERT_FALSE(dir.empty());
  vrt::VrtDataset d;
  d.raster_x_size = d.raster_y_size = 1;
  d.bands.push_back({DataType::U8, std::nullopt, {}});
  ASSERT_TRUE(d.write(dir + "/a.vrt").ok());
  EXPECT_EQ(gorvex_test::read_file(dir + "/a.vrt"), d.to_xml());
  auto bad = d.write(dir + "/missing/a.vrt");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Io);
}

}  // namespace
