#include "core/drivers/gpkg_raster/gpkg_raster.h"

#include "../grid_test_support.h"
#include "core/drivers/vector/gpkg/raster_writer.h"
#include "raster_lib/image/codecs.h"

namespace gorvex::drivers::gpkg_raster {
namespace {

using gorvex_test::failure;

Tile bytes_tile(size_t channels, std::vector<uint8_t> samples) {
  Tile t;
  t.width = uint32_t(samples.size() / channels);
  t.height = 1;
  t.channels = channels;
  t.samples = std::move(samples);
  return t;
}

std::vector<double> values(const Tile& t) {
  std::vector<double> out;
  for (size_t i = 0; i < t.size(); ++i) out.push_back(t.at(i));
  return out;
}

TEST(GpkgRasterBands, GrayAndColourPixelsToTheWantedBands) {
  const struct {
    size_t channels;
    std::vector<uint8_t> in;
    size_t wanted;
    std::vector<double> out;
  } cases[] = {
      {1, {7, 9}, 4, {7, 7, 7, 255, 9, 9, 9, 255}},
      {2, {7, 100}, 3, {7, 7, 7}},
      {2, {7, 100}, 2, {7, 100}},
      {3, {1, 2, 3}, 1, {1}},
      {3, {1, 2, 3}, 2, {1, 255}},
      {4, {1, 2, 3, 4}, 3, {1, 2, 3}},
      {4, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {3, {1, 2, 3, 4, 5}, 4, {1, 2, 3, 255, 4, 4, 4, 5}},  // a short last pixel is gray
  };
  for (const auto& c : cases) {
    const Tile t = select_bands(bytes_tile(c.channels, c.in), c.wanted);
    EXPECT_EQ(values(t), c.out) << c.channels << " -> " << c.wanted;
    EXPECT_EQ(t.channels, c.wanted);
  }
}

std::span<const uint8_t> span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(GpkgRasterTiles, DecodesBySignatureAndNamesFailures) {
  std::vector<uint8_t> px(256 * 256 * 2);
  for (size_t i = 0; i < px.size(); i += 2) px[i] = uint8_t(i >> 9), px[i + 1] = uint8_t(i);
  auto png16 = gpkg::encode_png(1, true, px);
  ASSERT_TRUE(png16.ok());
  auto t = decode_tile(*png16);
  ASSERT_TRUE(t.ok()) << failure(t);
  EXPECT_EQ(t->channels, 1u);
  EXPECT_EQ(t->at(3), double(uint16_t(px[6] << 8 | px[7])));
  auto jpeg = kxraster::image::encode_jpeg(std::vector<uint8_t>(16 * 8 * 3, 90), 16, 8, 3, 90);
  ASSERT_TRUE(jpeg.ok());
  auto j = decode_tile(*jpeg);
  ASSERT_TRUE(j.ok()) << failure(j);
  EXPECT_EQ(j->channels, 3u);
  EXPECT_EQ(j->width, 16u);
  const struct {
    std::string blob;
    std::string want;
  } bad[] = {
      {"GIF89a....", "InvalidData: GeoPackage tile: unsupported tile format (PNG, JPEG and TIFF are supported)"},
      {"", "InvalidData: GeoPackage tile: unsupported tile format (PNG, JPEG and TIFF are supported)"},
      {"\xFF\xD8", "InvalidData: GeoPackage tile: "},
      {"\x89PNG", "InvalidData: GeoPackage tile: "},
      {std::string("II*\0\0\0\0\0", 8), "InvalidData: GeoPackage tile: "},
  };
  for (const auto& c : bad) {
    auto r = decode_tile(span(c.blob));
    EXPECT_EQ(failure(r).substr(0, c.want.size()), c.want) << failure(r);
  }
}

TEST(GpkgTileEncoding, PngTilesMatrixRowsAndStatisticsSamples) {
  auto bad = gpkg::encode_png(4, false, std::vector<uint8_t>(100));
  EXPECT_EQ(failure(bad).substr(0, 30), "InvalidData: GeoPackage tile: ");
  using Row = gpkg::TileMatrixRow;
  EXPECT_EQ(gpkg::tile_matrix_rows(1, 0.5, 0.25),
            (std::vector<Row>{{0, 1, 1, 256, 256, 1.0, 0.5}, {1, 2, 2, 256, 256, 0.5, 0.25}}));
  EXPECT_EQ(gpkg::tile_matrix_rows(0, 3, 3), (std::vector<Row>{{0, 1, 1, 256, 256, 3, 3}}));
  std::vector<double> tile(256 * 256);
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = double(i);
  const auto right = gpkg::tile_samples(tile, 1, 0, 300, 200);
  EXPECT_EQ(right.size(), 44u * 200u);
  EXPECT_EQ(right[44], 256.0);  // the second row starts after 44 kept values
  EXPECT_EQ(gpkg::tile_samples(tile, 0, 0, 300, 200).size(), 256u * 200u);
}

}  // namespace
}  // namespace gorvex::drivers::gpkg_raster

namespace gorvex::drivers::gpkg_raster {
namespace {

class GpkgInt16Coverage : public gorvex_test::GridDir {};

// Every Int16 value has a code of its own, the nodata value's among them, so
// the extremes and the nodata come back as written whatever the nodata is.
TEST_F(GpkgInt16Coverage, EveryValueAndTheNodataRoundTripExactly) {
  for (const double nodata : {-9999.0, -32768.0, 32767.0, 0.0}) {
    // Valid -32768 cells go with nodata -32768 only: other nulls take code
    // 65535 and leave no code for them.
    std::vector<double> edges = {-32768, -9999, 0, 32767, -1, 1, 32766, -32767};
    if (nodata != -32768.0) edges[0] = -32767;
    const kxraster::Raster raster = gorvex_test::grid(8, 1, 1, kxraster::DataType::I16, edges);
    const std::string path = this->path("e.gpkg");
    ASSERT_TRUE(gpkg::add_raster(raster, nodata, path, std::nullopt, {}).ok()) << nodata;
    auto back = read(path);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->raster.data_type, kxraster::DataType::I16);
    EXPECT_TRUE(back->nodata_set);
    EXPECT_EQ(back->raster.nodata, nodata);
    EXPECT_EQ(back->raster.data.to_f64_vec(), edges) << nodata;
  }
}

TEST_F(GpkgInt16Coverage, NodataTheTilesCannotHoldIsRefusedBeforeWriting) {
  const kxraster::Raster raster = gorvex_test::grid(2, 1, 1, kxraster::DataType::I16, {1, 2});
  const kxraster::Raster low = gorvex_test::grid(2, 1, 1, kxraster::DataType::I16, {1, -32768});
  for (const auto& [r_in, nodata] : std::vector<std::pair<kxraster::Raster, double>>{
           {raster, 32768.0}, {raster, -40000.0}, {raster, 0.5}, {low, -9999.0}}) {
    const auto r = gpkg::add_raster(r_in, nodata, path("bad.gpkg"), std::nullopt, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_FALSE(exists("bad.gpkg"));
  }
}

}  // namespace
}  // namespace gorvex::drivers::gpkg_raster
