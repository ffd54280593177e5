// Tile blobs of GeoPackage rasters: PNG (1 to 16-bit, palettes expanded to
// RGBA), JPEG and TIFF, each decoded without colour conversion.
#include <cstring>

#include "core/byte_source.h"
#include "core/drivers/gpkg_raster/gpkg_raster.h"
#include "core/geotiff/tiff_decoder.h"
#include "raster_lib/image/codecs.h"

namespace gorvex::drivers::gpkg_raster {
namespace {

Error tile_error(const std::string& reason) { return Error::invalid_data("GeoPackage tile: " + reason); }

// 1, 2 and 4-bit samples (gray or palette indices) packed into bytes from
// the high bits down, each row starting on a byte, widened to a byte each:
// their values as they are, as the other readers of these tiles give them
// (a 1-bit gray tile holds 0 and 1, not 0 and 255).
void unpack_samples(kxraster::image::RawPng& img) {
  const int bits = img.bit_depth;
  const size_t row_bytes = img.row_bytes(), per_row = size_t(img.width) * size_t(img.channels);
  const unsigned mask = (1u << bits) - 1;
  std::vector<uint8_t> out(per_row * img.height);
  for (size_t r = 0; r < img.height; ++r) {
    const uint8_t* row = img.data.data() + r * row_bytes;
    uint8_t* dst = out.data() + r * per_row;
    for (size_t i = 0; i < per_row; ++i) {
      const size_t bit = i * size_t(bits);
      dst[i] = static_cast<uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
  }
  img.data = std::move(out);
  img.bit_depth = 8;
}

Result<Tile> decode_png_tile(std::span<const uint8_t> blob) {
  auto decoded = kxraster::image::decode_png_raw(blob);
  if (!decoded.ok()) return kxbase::Err(tile_error(decoded.error()));
  kxraster::image::RawPng& img = *decoded;
  if (img.bit_depth < 8) unpack_samples(img);
  Tile t;
  t.width = img.width;
  t.height = img.height;
  const size_t px = size_t(img.width) * img.height;
  if (img.colour_type == 3) {
    // Indices become RGBA from the palette and the transparency chunk.
    t.channels = 4;
    std::vector<uint8_t> out(px * 4);
    for (size_t i = 0; i < px; ++i) {
      const size_t k = img.data[i];
      for (size_t c = 0; c < 3; ++c) out[4 * i + c] = 3 * k + c < img.palette.size() ? img.palette[3 * k + c] : 0;
      out[4 * i + 3] = k < img.trns.size() ? img.trns[k] : 255;
    }
    t.samples = std::move(out);
    return t;
  }
  t.channels = size_t(img.channels);
  if (img.bit_depth == 8) {
    img.data.resize(px * t.channels);
    t.samples = std::move(img.data);
  } else {
    std::vector<uint16_t> out(px * t.channels);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(img.data[2 * i] << 8 | img.data[2 * i + 1]);
    t.samples = std::move(out);
  }
  return t;
}

Result<Tile> decode_jpeg_tile(std::span<const uint8_t> blob) {
  auto decoded = kxraster::image::decode_jpeg(blob, 1u << 16);
  if (!decoded.ok()) return kxbase::Err(tile_error(decoded.error()));
  Tile t;
  t.width = decoded->width;
  t.height = decoded->height;
  const size_t px = std::max<size_t>(size_t(t.width) * t.height, 1);
  t.channels = decoded->data.size() / px;
  t.samples = std::move(decoded->data);
  return t;
}

template <class T>
void put_chunk(const geotiff::ChunkVector<T>& src, std::vector<double>& out, const geotiff::TiffDecoder& d, uint32_t index,
               size_t spp_in_chunk, size_t plane) {
  const size_t w = d.width(), h = d.height(), spp = d.samples_per_pixel();
  const size_t cw = d.chunk_width(), ch = d.chunk_height();
  const size_t per_plane = d.chunk_count() / (d.planar() ? spp : 1);
  const size_t k = index % per_plane;
  const size_t across = (w + cw - 1) / cw;
  const size_t x0 = (k % across) * cw, y0 = (k / across) * ch;
  for (size_t r = 0; r < ch && y0 + r < h; ++r)
    for (size_t c = 0; c < cw && x0 + c < w; ++c)
      for (size_t s = 0; s < spp_in_chunk; ++s) {
        const size_t src_i = (r * cw + c) * spp_in_chunk + s;
        if (src_i >= src.size()) return;
        out[((y0 + r) * w + x0 + c) * spp + plane + s] = double(src[src_i]);
      }
}

Result<Tile> decode_tiff_tile(std::span<const uint8_t> blob) {
  auto opened = geotiff::TiffDecoder::open(memory_source(std::vector<uint8_t>(blob.begin(), blob.end())));
  if (!opened.ok()) return kxbase::Err(tile_error(opened.error().message));
  geotiff::TiffDecoder& d = *opened;
  const size_t w = d.width(), h = d.height(), spp = d.samples_per_pixel();
  // A tile is small: its declared size must be reachable from its bytes.
  if (w == 0 || h == 0 || spp == 0 || w > (1u << 16) || h > (1u << 16) || spp > 64)
    return kxbase::Err(tile_error("unsupported TIFF tile size"));
  Tile t;
  t.width = uint32_t(w);
  t.height = uint32_t(h);
  t.channels = spp;
  std::vector<double> out(w * h * spp, 0.0);
  geotiff::DecodedChunk chunk;
  for (uint32_t i = 0; i < d.chunk_count(); ++i) {
    if (auto r = d.read_chunk_into(i, chunk); !r.ok()) return kxbase::Err(tile_error(r.error().message));
    const size_t per_plane = d.chunk_count() / (d.planar() ? spp : 1);
    const size_t plane = d.planar() ? i / per_plane : 0;
    const size_t spp_in_chunk = d.planar() ? 1 : spp;
    bool ok = true;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          using geotiff::ChunkVector;
          if constexpr (std::is_same_v<V, ChunkVector<uint8_t>> || std::is_same_v<V, ChunkVector<uint16_t>> ||
                        std::is_same_v<V, ChunkVector<int16_t>> || std::is_same_v<V, ChunkVector<uint32_t>> ||
                        std::is_same_v<V, ChunkVector<int32_t>> || std::is_same_v<V, ChunkVector<float>> ||
                        std::is_same_v<V, ChunkVector<double>>)
            put_chunk(v, out, d, i, spp_in_chunk, plane);
          else
            ok = false;
        },
        chunk.samples);
    if (!ok) return kxbase::Err(tile_error("unsupported TIFF tile type"));
  }
  t.samples = std::move(out);
  return t;
}

bool begins(std::span<const uint8_t> b, std::initializer_list<uint8_t> sig) {
  return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

}  // namespace

size_t Tile::size() const {
  return std::visit([](const auto& v) { return v.size(); }, samples);
}

double Tile::at(size_t i) const {
  return std::visit([i](const auto& v) { return double(v[i]); }, samples);
}

Result<Tile> decode_tile(std::span<const uint8_t> blob) {
  if (blob.size() >= 4 && begins(blob, {0x89, 0x50, 0x4E, 0x47})) return decode_png_tile(blob);
  if (begins(blob, {0xFF, 0xD8})) return decode_jpeg_tile(blob);
  if (begins(blob, {0x49, 0x49, 0x2A, 0x00}) || begins(blob, {0x4D, 0x4D, 0x00, 0x2A})) return decode_tiff_tile(blob);
  return kxbase::Err(tile_error("unsupported tile format (PNG, JPEG and TIFF are supported)"));
}

Tile select_bands(Tile tile, size_t wanted) {
  if (tile.channels == wanted) return tile;
  const size_t step = std::max<size_t>(tile.channels, 1);
  const size_t out_bands = wanted >= 1 && wanted <= 3 ? wanted : 4;
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        using T = typename V::value_type;
        const T opaque = T(255);
        V out;
        out.reserve((v.size() + step - 1) / step * out_bands);
        for (size_t p = 0; p < v.size(); p += step) {
          const size_t n = std::min(step, v.size() - p);
          T rgba[4];
          if (n <= 2) {
            rgba[0] = rgba[1] = rgba[2] = v[p];
            rgba[3] = n == 2 ? v[p + 1] : opaque;
          } else {
            rgba[0] = v[p];
            rgba[1] = v[p + 1];
            rgba[2] = v[p + 2];
            rgba[3] = n >= 4 ? v[p + 3] : opaque;
          }
          switch (out_bands) {
            case 1: out.push_back(rgba[0]); break;
            case 2: out.push_back(rgba[0]), out.push_back(rgba[3]); break;
            case 3: out.insert(out.end(), rgba, rgba + 3); break;
            default: out.insert(out.end(), rgba, rgba + 4);
          }
        }
        v = std::move(out);
      },
      tile.samples);
  tile.channels = out_bands;
  return tile;
}

}  // namespace gorvex::drivers::gpkg_raster
