// Which grid reader the raster dispatch picks for a file, and what it adds.
#include <gtest/gtest.h>

#include "core/drivers/dispatch.h"
#include "grid_test_support.h"

namespace gorvex::drivers {
namespace {

using formats::RasterDriver;

class GridDispatch : public gorvex_test::GridDir {};

std::string surfer_2x2() {
  std::string out = "DSBB";
  out += gorvex_test::le_bytes(std::vector<int16_t>{2, 2});
  out += gorvex_test::le_bytes(std::vector<double>{0, 1, 0, 1, 0, 0});
  return out + gorvex_test::le_bytes(std::vector<float>{1, 2, 3, 4});
}

TEST_F(GridDispatch, ReaderByHeaderSignatureAndExtension) {
  put("e.img", "\x01");
  put("e.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 1\n");
  put("h.img", std::string("EHFA_HEADER_TAG") + "\x02");
  put("h.hdr", "ncols 1\nnrows 1\nnbits 8\n");
  put("s.dat", surfer_2x2());
  put("n.bil", "\x01");
  put("n.grd", "not a grid");
  put("a.asc", "ncols 1\nnrows 1\ncellsize 1\n5\n");
  put("x.xyz", "0 0 1\n");
  const std::vector<std::pair<std::string, std::optional<RasterDriver>>> cases = {
      {"e.img", RasterDriver::ENVI},  // no Imagine signature, an ENVI header
      {"e.hdr", RasterDriver::ENVI},
      {"s.dat", RasterDriver::GSBG},  // the signature, whatever the extension
      {"n.bil", std::nullopt},
      {"n.grd", std::nullopt},
      {"a.asc", RasterDriver::AAIGrid},
      {"x.xyz", RasterDriver::XYZ},
  };
  for (const auto& [name, want] : cases) {
    const Answer<RasterDataset> a = read(path(name));
    ASSERT_EQ(a.has_value(), want.has_value()) << name;
    if (!a) continue;
    ASSERT_TRUE(a->ok()) << name << ": " << a->error().text();
    EXPECT_EQ((*a)->driver, *want) << name;
  }
  // An Imagine signature decides even with an EHdr header beside the file:
  // the Imagine reader is chosen, and it refuses this truncated file rather
  // than the EHdr reader serving its header bytes as samples.
  const Answer<RasterDataset> imagine = read(path("h.img"));
  ASSERT_TRUE(imagine.has_value());
  ASSERT_FALSE(imagine->ok());
  EXPECT_EQ(imagine->error().text(), "Imagine: truncated");
}

TEST_F(GridDispatch, PamSideFileFillsWhatTheFormatLacks) {
  put("p.xyz", "0.5 0.5 1\n");
  put("p.xyz.aux.xml",
      "<PAMDataset>\n  <SRS>EPSG:32633</SRS>\n  <PAMRasterBand band=\"1\">\n    <NoDataValue>-1</NoDataValue>\n"
      "  </PAMRasterBand>\n</PAMDataset>\n");
  const Answer<RasterDataset> a = read(path("p.xyz"));
  ASSERT_TRUE(a && a->ok());
  EXPECT_EQ((*a)->raster.crs.epsg, 32633u);
  EXPECT_TRUE((*a)->nodata_set);
  EXPECT_EQ((*a)->raster.nodata, -1);
  // A failed read is returned as it is: no other reader is tried.
  put("bad.asc", "nrows 1\n");
  const Answer<RasterDataset> bad = read(path("bad.asc"));
  ASSERT_TRUE(bad && !bad->ok());
  EXPECT_EQ(bad->error().text(), path("bad.asc") + ": missing ncols");
}

TEST_F(GridDispatch, WritersByDriver) {
  const kxraster::Raster r = gorvex_test::grid(2, 2, 1, kxraster::DataType::U8, {1, 2, 3, 4});
  const std::vector<std::pair<RasterDriver, std::vector<std::string>>> cases = {
      {RasterDriver::AAIGrid, {"w.asc"}},         {RasterDriver::XYZ, {"w.xyz"}},
      {RasterDriver::GSBG, {"w.grd"}},            {RasterDriver::SAGA, {"w.sdat", "w.sgrd"}},
      {RasterDriver::RST, {"w.rst", "w.rdc"}},    {RasterDriver::ENVI, {"w.envi", "w.hdr"}},
      {RasterDriver::EHdr, {"w.bil", "w.hdr"}},   {RasterDriver::ERS, {"w.ers", "w"}},
  };
  for (const auto& [driver, files] : cases) {
    const Answer<void> a = write(r, std::nullopt, path(files[0]), driver, {});
    ASSERT_TRUE(a && a->ok()) << formats::name(driver);
    for (const std::string& f : files) EXPECT_TRUE(exists(f)) << f;
    const Answer<RasterDataset> back = read(path(files[0]));
    ASSERT_TRUE(back && back->ok()) << files[0];
    EXPECT_EQ((*back)->raster.data.to_f64_vec(), (std::vector<double>{1, 2, 3, 4})) << files[0];
  }
}

}  // namespace
}  // namespace gorvex::drivers
