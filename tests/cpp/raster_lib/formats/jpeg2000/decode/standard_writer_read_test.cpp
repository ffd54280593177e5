// The standard writer's codestreams read back through read_all_components:
// lossless colour images exactly, lossy ones (irreversible colour transform
// under MCT 1) within one grey level of opj_decompress.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../writer/opj_decode.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

// Smooth colour gradients with texture, pixel-interleaved.
std::vector<int32_t> colour_image(uint32_t w, uint32_t h, uint16_t components) {
  std::vector<int32_t> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint16_t c = 0; c < components; ++c) {
        const double v = 128 + 70 * std::sin((x + 17.0 * c) / 23.0) * std::cos(y / (19.0 + c)) +
                         25 * std::sin((x * (c + 1) + 2.0 * y) / 7.0);
        out.push_back(static_cast<int32_t>(std::clamp(v, 0.0, 255.0)));
      }
  return out;
}

}  // namespace

TEST(StandardWriterRead, ColourImagesReadBack) {
  if (!jp2_writer_test::opj_decompress_present()) GORVEX_ORACLE_SKIP() << "opj_decompress is not installed";
  gorvex_test::TempDir dir("jp2-std-read");
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* name;
    uint16_t components;
    j2k::CompressionMode mode;
  } cases[] = {
      {"rgb_lossless", 3, j2k::CompressionMode::lossless()},
      {"rgb_lossy", 3, j2k::CompressionMode::lossy(35.0f)},
      {"four_lossy", 4, j2k::CompressionMode::lossy(35.0f)},
  };
  const uint32_t w = 150, h = 110;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    j2k::GeoJp2Writer writer;
    writer.width = w;
    writer.height = h;
    writer.components = c.components;
    writer.bit_depth = 8;
    writer.decomp_levels = 4;
    writer.compression = c.mode;
    writer.color_space = c.components == 3 ? j2k::ColorSpace::Srgb : j2k::ColorSpace::MultiBand;
    const auto samples = colour_image(w, h, c.components);
    auto cs = j2k::encode_standard_codestream(writer, samples);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    auto image = j2k::GeoJp2::from_file_bytes(*cs);
    ASSERT_TRUE(image.ok()) << image.error().text();
    testing::internal::CaptureStderr();
    auto ours = image->read_all_components();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ours.ok()) << ours.error().text();
    if (c.mode.is_lossless()) {
      EXPECT_EQ(*ours, samples);
      continue;
    }
    const auto opj = jp2_writer_test::opj_decode(dir.path(), c.name, *cs, w, h, c.components);
    ASSERT_TRUE(opj.has_value()) << "opj_decompress refused the stream";
    int worst = 0;
    for (size_t i = 0; i < ours->size(); ++i)
      worst = std::max(worst, std::abs((*ours)[i] - (*opj)[i % c.components][i / c.components]));
    EXPECT_LE(worst, 1);
  }
}

// An image size that disagrees with the codestream's (a JP2 image header
// against SIZ) is refused rather than read with the wrong row length.
TEST(StandardWriterRead, ImageSizeDisagreeingWithTheCodestreamIsRefused) {
  j2k::GeoJp2Writer writer;
  writer.width = 20;
  writer.height = 12;
  writer.decomp_levels = 2;
  auto cs = j2k::encode_standard_codestream(writer, colour_image(20, 12, 1));
  ASSERT_TRUE(cs.ok()) << cs.error().text();
  for (int dh : {-1, 1}) {
    auto image = j2k::GeoJp2::from_file_bytes(*cs);
    ASSERT_TRUE(image.ok());
    image->height = uint32_t(int(image->height) + dh);
    testing::internal::CaptureStderr();
    auto r = image->read_all_components();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok()) << "height changed by " << dh;
    EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::DataSizeMismatch);
    EXPECT_EQ(r.error().first(), 20u * (12 + dh));
    EXPECT_EQ(r.error().second(), 240u);
  }
}
