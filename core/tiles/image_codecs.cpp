#include "core/tiles/image_codecs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "raster_lib/image/codecs.h"
#include "core/par.h"

namespace gorvex::tiles {
namespace {

constexpr int64_t kTile = 256;

Error image_error(const std::string& message) { return Error::invalid_data("tile image: " + message); }

// len pixels from index src of every plane, interleaved as colour then
// alpha.
template <int Bands>
void interleave_n(const Pixels& px, size_t plane, size_t src, size_t len, uint8_t* dst) {
  const uint8_t* c[Bands];
  for (int b = 0; b < Bands; ++b) c[b] = px.color.data() + size_t(b) * plane + src;
  const uint8_t* a = px.alpha.data() + src;
  for (size_t j = 0; j < len; ++j, dst += Bands + 1) {
    for (int b = 0; b < Bands; ++b) dst[b] = c[b][j];
    dst[Bands] = a[j];
  }
}

void interleave(const Pixels& px, size_t plane, size_t src, size_t len, uint8_t* dst) {
  if (px.bands == 1) return interleave_n<1>(px, plane, src, len, dst);
  if (px.bands == 3) return interleave_n<3>(px, plane, src, len, dst);
  const int n = px.bands + 1;
  for (size_t j = 0; j < len; ++j, dst += n) {
    for (int b = 0; b < px.bands; ++b) dst[b] = px.color[size_t(b) * plane + src + j];
    dst[px.bands] = px.alpha[src + j];
  }
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Image to_image(kxraster::image::Decoded d) {
  Image out;
  out.width = d.width;
  out.height = d.height;
  out.channels = static_cast<uint8_t>(d.channels);
  out.data = std::move(d.data);
  return out;
}

}  // namespace

Result<Image> decode_image(std::span<const uint8_t> b) {
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
    auto d = kxraster::image::decode_png(b, kMaxTileSide);
    if (!d.ok()) return kxbase::Err(image_error(d.error()));
    return to_image(std::move(d).value());
  }
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    auto d = kxraster::image::decode_jpeg(b, kMaxTileSide);
    if (!d.ok()) return kxbase::Err(image_error(d.error()));
    kxraster::image::Decoded img = std::move(d).value();
    // Channels as the decoded byte count says, 1 to 4.
    const uint64_t pixels = std::max<uint64_t>(uint64_t(img.width) * img.height, 1);
    int channels = static_cast<int>(std::min<uint64_t>(img.data.size() / pixels, 4));
    if (img.data.size() < pixels) channels = 1;
    img.channels = channels;
    return to_image(std::move(img));
  }
  if (b.size() > 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    auto d = kxraster::image::decode_webp(b, kMaxTileSide);
    if (!d.ok()) return kxbase::Err(image_error(d.error()));
    return to_image(std::move(d).value());
  }
  return kxbase::Err(image_error("unsupported tile format (PNG, JPEG and WebP are supported)"));
}

Result<std::vector<CutTile>> cut_tiles(const Pixels& px, uint8_t zoom, int64_t col_offset, int64_t row_offset,
                                       TileFormat format, uint8_t quality) {
  std::vector<CutTile> out;
  if (px.width == 0 || px.height == 0) return out;
  const int64_t last = (int64_t(1) << zoom) - 1;
  const int64_t x0 = std::max<int64_t>(0, floor_div(col_offset, kTile));
  const int64_t x1 = std::min<int64_t>(last, floor_div(col_offset + int64_t(px.width) - 1, kTile));
  const int64_t y0 = std::max<int64_t>(0, floor_div(row_offset, kTile));
  const int64_t y1 = std::min<int64_t>(last, floor_div(row_offset + int64_t(px.height) - 1, kTile));
  if (x1 < x0 || y1 < y0) return out;
  const size_t cols = size_t(x1 - x0 + 1), count = cols * size_t(y1 - y0 + 1);
  const int n = px.bands + 1;
  const size_t plane = size_t(px.width) * px.height;
  using Slot = std::optional<std::vector<uint8_t>>;
  KX_ASSIGN_OR_RETURN(std::vector<Slot> encoded, par::try_map(count, [&](size_t k) -> Result<Slot> {
    const int64_t ty = y0 + int64_t(k / cols), tx = x0 + int64_t(k % cols);
    std::vector<uint8_t> buf(size_t(kTile * kTile) * n, 0);
    bool any = false;
    // The tile's columns inside the pixels, the same span for every row.
    const int64_t left = tx * kTile - col_offset;
    const int64_t j0 = std::max<int64_t>(0, -left), j1 = std::min<int64_t>(kTile, int64_t(px.width) - left);
    for (int64_t i = 0; i < kTile && j0 < j1; ++i) {
      const int64_t sr = ty * kTile - row_offset + i;
      if (sr < 0 || sr >= int64_t(px.height)) continue;
      const size_t src = size_t(sr) * px.width + size_t(left + j0);
      const size_t len = size_t(j1 - j0);
      const uint8_t* a = px.alpha.data() + src;
      if (!any) any = std::any_of(a, a + len, [](uint8_t v) { return v != 0; });
      uint8_t* dst = buf.data() + size_t(i * kTile + j0) * n;
      interleave(px, plane, src, len, dst);
    }
    if (!any) return Slot();
    if (format == TileFormat::Jpeg) {
      std::vector<uint8_t> plain(size_t(kTile * kTile) * px.bands);
      for (size_t p = 0; p < size_t(kTile * kTile); ++p)
        std::memcpy(plain.data() + p * px.bands, buf.data() + p * n, px.bands);
      auto r = kxraster::image::encode_jpeg(plain, kTile, kTile, px.bands == 1 ? 1 : 3, quality);
      if (!r.ok()) return kxbase::Err(Error::invalid_data("JPEG tile: " + r.error()));
      return Slot(std::move(r).value());
    }
    if (format == TileFormat::Webp) {
      std::vector<uint8_t> rgba;
      int channels = 0;
      if (n == 1 || n == 2) {
        channels = n == 1 ? 3 : 4;
        rgba.resize(size_t(kTile * kTile) * channels);
        for (size_t p = 0; p < size_t(kTile * kTile); ++p) {
          const uint8_t g = buf[p * n];
          uint8_t* d = rgba.data() + p * channels;
          d[0] = d[1] = d[2] = g;
          if (channels == 4) d[3] = buf[p * n + 1];
        }
      } else if (n == 3) {
        channels = 3;
        rgba = std::move(buf);
      } else {
        channels = 4;
        rgba.resize(size_t(kTile * kTile) * 4);
        for (size_t p = 0; p < size_t(kTile * kTile); ++p) std::memcpy(rgba.data() + p * 4, buf.data() + p * n, 4);
      }
      auto r = kxraster::image::encode_webp_lossless(rgba, kTile, kTile, channels);
      if (!r.ok()) return kxbase::Err(Error::invalid_data("WebP tile: " + r.error()));
      return Slot(std::move(r).value());
    }
    std::vector<uint8_t> packed;
    const int channels = std::min(n, 4);
    if (channels != n) {
      packed.resize(size_t(kTile * kTile) * 4);
      for (size_t p = 0; p < size_t(kTile * kTile); ++p) std::memcpy(packed.data() + p * 4, buf.data() + p * n, 4);
    }
    auto r = kxraster::image::encode_png(channels != n ? packed : buf, kTile, kTile, channels, 8);
    if (!r.ok()) return kxbase::Err(Error::invalid_data("PNG tile: " + r.error()));
    return Slot(std::move(r).value());
  }));
  for (size_t k = 0; k < count; ++k)
    if (encoded[k])
      out.push_back(CutTile{zoom, static_cast<uint32_t>(x0 + int64_t(k % cols)),
                            static_cast<uint32_t>(y0 + int64_t(k / cols)), std::move(*encoded[k])});
  return out;
}

}  // namespace gorvex::tiles
