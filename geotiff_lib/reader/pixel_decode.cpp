// Decoding a GeoTIFF's strips or tiles into native-order samples, and
// cutting bands out of the decoded image.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "base/thread_pool.h"
#include "geotiff_lib/codecs/image_chunks.h"
#include "geotiff_lib/predictor/predictor.h"
#include "geotiff_lib/reader/geotiff.h"

namespace kxgeotiff {
namespace {

using std::to_string;

// The most pixel bytes a file may declare: a multiple of its size (no codec
// of TIFF packs more densely than a few thousand to one), and never less
// than a floor that lets small sparse files through. Beyond it a tiny file
// could make the reader allocate and zero gigabytes.
constexpr uint64_t kDecodeFloor = uint64_t(64) << 20;
constexpr uint64_t kDecodeRatio = 4096;

uint64_t decode_budget(uint64_t file_size) {
  return file_size > kDecodeFloor / kDecodeRatio ? file_size * kDecodeRatio : kDecodeFloor;
}

bool image_coded(const TiffCompression& c) {
  const auto k = c.kind();
  return k == TiffCompression::Jpeg || k == TiffCompression::OldJpeg || k == TiffCompression::WebP ||
         k == TiffCompression::JpegXl;
}

// Sizes of the decoded image.
struct Geometry {
  uint64_t sample_bytes = 0;     // bytes per sample
  uint64_t planes = 1;           // 1, or the band count for separate planes
  uint64_t chunk_spp = 1;        // samples per pixel inside a chunk
  uint64_t pixel_bytes = 0;      // chunk_spp x sample_bytes
  uint64_t plane_row_bytes = 0;  // width x pixel_bytes
  uint64_t plane_bytes = 0;      // plane_row_bytes x height
  uint64_t image_bytes = 0;
};

GeoTiffResult<Geometry> geometry(const ImageInfo& info, uint64_t file_size) {
  // Band extraction counts pixels in 32 bits: images stay below 2^32 pixels per band.
  if (uint64_t(info.width) * info.height > 0xFFFFFFFFull)
    return kxbase::Err(GeoTiffError::invalid_dimensions(info.width, info.height, info.bands));
  if (info.bits_per_sample == 0)
    return kxbase::Err(GeoTiffError::unsupported_sample_format(0, sample_format_code(info.sample_format)));
  Geometry g;
  g.sample_bytes = info.bytes_per_sample();
  g.planes = info.planar_config == 2 ? info.bands : 1;
  g.chunk_spp = info.planar_config == 2 ? 1 : info.bands;
  g.pixel_bytes = g.chunk_spp * g.sample_bytes;
  g.plane_row_bytes = uint64_t(info.width) * g.pixel_bytes;
  g.plane_bytes = g.plane_row_bytes * info.height;
  g.image_bytes = g.plane_bytes * g.planes;
  if (g.image_bytes > decode_budget(file_size))
    return kxbase::Err(GeoTiffError::corrupt_data(
        "image", to_string(g.image_bytes) + " bytes of pixels declared in a file of " + to_string(file_size) +
                     " bytes"));
  return g;
}

// The predictor must fit the samples before anything is decoded.
GeoTiffResult<void> check_predictor(const ImageInfo& info) {
  if (info.predictor == 1 || image_coded(info.compression)) return {};
  const uint64_t s = info.bytes_per_sample();
  const bool whole_bytes = info.bits_per_sample == s * 8;
  if (info.predictor == 2 && whole_bytes && (s == 1 || s == 2 || s == 4 || s == 8)) return {};
  if (info.predictor == 3 && whole_bytes && (s == 2 || s == 4 || s == 8)) return {};
  return kxbase::Err(GeoTiffError::unsupported_tag_value("Predictor", info.predictor));
}

template <class U>
void swap_all(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    U v;
    std::memcpy(&v, p + i * sizeof(U), sizeof v);
    if constexpr (sizeof(U) == 2) v = __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4) v = __builtin_bswap32(v);
    else v = __builtin_bswap64(v);
    std::memcpy(p + i * sizeof(U), &v, sizeof v);
  }
}

// Turns `rows` decoded rows of `row_pixels` pixels into native samples:
// the byte order of the file and the predictor are undone in place.
void to_native(std::vector<uint8_t>& chunk, uint64_t rows, uint64_t row_pixels, const ImageInfo& info,
               const Geometry& g) {
  if (rows == 0 || image_coded(info.compression)) return;
  const size_t s = g.sample_bytes;
  const size_t row_bytes = row_pixels * g.pixel_bytes;
  const size_t row_samples = row_pixels * g.chunk_spp;
  if (info.predictor == 3) {
    // The byte planes are most significant first whatever the file's order.
    std::vector<uint8_t> scratch(row_bytes);
    undo_floating_point(chunk.data(), rows, row_bytes, row_samples, g.chunk_spp, s, scratch.data());
    return;
  }
  const bool foreign = info.big_endian != (std::endian::native == std::endian::big);
  if (foreign && info.bits_per_sample == s * 8) {
    const size_t n = rows * row_bytes / s;
    if (s == 2) swap_all<uint16_t>(chunk.data(), n);
    else if (s == 4) swap_all<uint32_t>(chunk.data(), n);
    else if (s == 8) swap_all<uint64_t>(chunk.data(), n);
  }
  if (info.predictor == 2) undo_horizontal(chunk.data(), rows, row_bytes, row_samples, g.chunk_spp, s);
}

// A JPEG chunk whose tables are in the JPEGTables tag (as libtiff and GDAL
// write them): the chunk alone is not a decodable stream.
GeoTiffResult<std::vector<uint8_t>> decode_abbreviated_jpeg(std::span<const uint8_t> stored, const ImageInfo& info,
                                                            const Geometry& g, uint64_t width, uint64_t rows) {
  namespace ic = codecs;
  const ic::JpegColour colour = g.chunk_spp != 3       ? ic::JpegColour::kAsStored
                                : info.photometric == 6 ? ic::JpegColour::kYCbCr
                                : info.photometric == 2 ? ic::JpegColour::kRgb
                                                        : ic::JpegColour::kAsStored;
  const ic::ChunkShape shape{static_cast<uint32_t>(width), static_cast<uint32_t>(rows),
                             static_cast<uint16_t>(g.chunk_spp), 8, false};
  std::vector<uint8_t> out(static_cast<size_t>(width * rows * g.pixel_bytes));
  auto n = ic::decode_jpeg_chunk(stored, info.jpeg_tables, colour, shape, out);
  if (!n.ok()) return kxbase::Err(GeoTiffError::compression("JPEG", std::move(n).error()));
  out.resize(std::min(out.size(), *n));
  return out;
}

// The stored bytes of a chunk of `width` x `rows` pixels, decompressed. A
// JPEG chunk may be coded with up to `capacity_rows` rows (a last strip
// coded at full strip height).
GeoTiffResult<std::vector<uint8_t>> load_chunk(const ByteInput& input, uint64_t offset, uint64_t count,
                                               const ImageInfo& info, const Geometry& g, uint64_t width,
                                               uint64_t rows, uint64_t capacity_rows) {
  std::vector<uint8_t> stored(static_cast<size_t>(count));
  KX_RETURN_IF_ERROR(input.read_exact(offset, stored.data(), stored.size()));
  if (info.compression.kind() == TiffCompression::Jpeg && !info.jpeg_tables.empty() && info.bits_per_sample == 8)
    return decode_abbreviated_jpeg(stored, info, g, width, capacity_rows);
  return decompress(info.compression, stored, width * rows * g.pixel_bytes);
}

bool out_of_file(uint64_t offset, uint64_t count, uint64_t file_size) {
  return offset > file_size || count > file_size - offset;
}

// Below this many decoded bytes the chunks are decoded on the calling
// thread: handing them to the pool would cost more than it saves.
constexpr uint64_t kParallelFrom = uint64_t(1) << 20;

// Runs `f(i)` for every chunk, on the worker pool for images of
// `image_bytes` or more; the error of the lowest failing index wins.
template <class F>
GeoTiffResult<void> for_each_chunk(size_t n, uint64_t image_bytes, F&& f) {
  if (n <= 1 || image_bytes < kParallelFrom) {
    for (size_t i = 0; i < n; ++i) KX_RETURN_IF_ERROR(f(i));
    return {};
  }
  std::vector<std::optional<GeoTiffError>> errors(n);
  std::atomic<size_t> first_error{n};
  kxbase::global_pool().parallel_for(n, [&](size_t i) {
    if (i > first_error.load(std::memory_order_relaxed)) return;  // a lower chunk already failed
    GeoTiffResult<void> r = f(i);
    if (!r.ok()) {
      errors[i] = std::move(r).error();
      size_t cur = first_error.load();
      while (i < cur && !first_error.compare_exchange_weak(cur, i)) {
      }
    }
  });
  for (auto& e : errors)
    if (e) return kxbase::Err(std::move(*e));
  return {};
}

GeoTiffResult<std::vector<uint8_t>> decode_tiles(const ImageInfo& info, const TileLayout& tiles, const Geometry& g,
                                                 const ByteInput& input) {
  const uint64_t tw = tiles.tile_width, th = tiles.tile_height;
  if (tw == 0 || th == 0)
    return kxbase::Err(GeoTiffError::invalid_ifd_entry("tile size " + to_string(tw) + " x " + to_string(th)));
  const uint64_t across = (info.width + tw - 1) / tw;
  const uint64_t down = (info.height + th - 1) / th;
  const uint64_t per_plane = across * down;
  const uint64_t needed = per_plane * g.planes;
  if (tiles.offsets.size() < needed || tiles.byte_counts.size() < needed)
    return kxbase::Err(GeoTiffError::invalid_ifd_entry(
        "TileOffsets and TileByteCounts hold " + to_string(tiles.offsets.size()) + " and " +
        to_string(tiles.byte_counts.size()) + " values; the tile grid needs " + to_string(needed)));
  uint64_t tile_pixels = 0, tile_bytes = 0;
  if (__builtin_mul_overflow(tw, th, &tile_pixels) || __builtin_mul_overflow(tile_pixels, g.pixel_bytes, &tile_bytes) ||
      tile_bytes > decode_budget(input.size()))
    return kxbase::Err(GeoTiffError::invalid_ifd_entry("tile size " + to_string(tw) + " x " + to_string(th) +
                                                       " exceeds what the file can hold"));
  const uint64_t tile_row_bytes = tw * g.pixel_bytes;
  std::vector<uint8_t> out(static_cast<size_t>(g.image_bytes), 0);
  KX_RETURN_IF_ERROR(for_each_chunk(static_cast<size_t>(needed), g.image_bytes, [&](size_t index) -> GeoTiffResult<void> {
    const uint64_t plane = index / per_plane;
    const uint64_t ty = (index % per_plane) / across, tx = (index % per_plane) % across;
    const uint64_t offset = tiles.offsets[index], count = tiles.byte_counts[index];
    if (out_of_file(offset, count, input.size()))
      return kxbase::Err(
          GeoTiffError::corrupt_data("tile (" + to_string(tx) + ", " + to_string(ty) + ")", "tile data out of range"));
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> tile, load_chunk(input, offset, count, info, g, tw, th, th));
    const uint64_t full_rows = std::min<uint64_t>(th, tile.size() / tile_row_bytes);
    to_native(tile, full_rows, tw, info, g);
    // Edge tiles are decoded at full size and cut to the image; rows the
    // tile did not deliver stay zero.
    const uint64_t rows = std::min<uint64_t>(full_rows, info.height - ty * th);
    const uint64_t run = std::min<uint64_t>(tw, info.width - tx * tw) * g.pixel_bytes;
    for (uint64_t r = 0; r < rows; ++r)
      std::memcpy(out.data() + plane * g.plane_bytes + (ty * th + r) * g.plane_row_bytes + tx * tile_row_bytes,
                  tile.data() + r * tile_row_bytes, run);
    return {};
  }));
  return out;
}

GeoTiffResult<std::vector<uint8_t>> decode_strips(const ImageInfo& info, const StripLayout& strips,
                                                  const Geometry& g, const ByteInput& input) {
  const uint64_t h = info.height;
  const uint64_t rps = strips.rows_per_strip == 0 || strips.rows_per_strip > h ? h : strips.rows_per_strip;
  const uint64_t per_plane = (h + rps - 1) / rps;
  // Strips beyond the image are not read; missing ones leave the image short.
  const uint64_t count =
      std::min<uint64_t>({per_plane * g.planes, strips.offsets.size(), strips.byte_counts.size()});
  std::vector<uint8_t> out(static_cast<size_t>(g.image_bytes), 0);
  std::vector<uint64_t> delivered(count, 0);
  const auto place = [&](uint64_t i) {
    return (i / per_plane) * g.plane_bytes + (i % per_plane) * rps * g.plane_row_bytes;
  };
  KX_RETURN_IF_ERROR(for_each_chunk(static_cast<size_t>(count), g.image_bytes, [&](size_t i) -> GeoTiffResult<void> {
    const uint64_t offset = strips.offsets[i], bytes = strips.byte_counts[i];
    if (out_of_file(offset, bytes, input.size()))
      return kxbase::Err(GeoTiffError::corrupt_data("strip " + to_string(i),
                                                    "offset " + to_string(offset) + " + count " + to_string(bytes) +
                                                        " > file size " + to_string(input.size())));
    const uint64_t rows = std::min<uint64_t>(rps, h - (i % per_plane) * rps);
    const uint64_t expected = rows * g.plane_row_bytes;
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> strip, load_chunk(input, offset, bytes, info, g, info.width, rows, rps));
    to_native(strip, std::min<uint64_t>(rows, strip.size() / g.plane_row_bytes), info.width, info, g);
    delivered[i] = std::min<uint64_t>(expected, strip.size());
    std::memcpy(out.data() + place(i), strip.data(), static_cast<size_t>(delivered[i]));
    return {};
  }));
  // A short or missing strip shortens the image: what the strips delivered,
  // one after another.
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (place(i) != at) std::memmove(out.data() + at, out.data() + place(i), static_cast<size_t>(delivered[i]));
    at += delivered[i];
  }
  out.resize(static_cast<size_t>(at));
  return out;
}

template <class T>
constexpr SampleFormat format_of() {
  if constexpr (std::is_floating_point_v<T>) return SampleFormat::IeeeFloat;
  else if constexpr (std::is_signed_v<T>) return SampleFormat::Int;
  else return SampleFormat::Uint;
}

template <class T>
std::vector<T> samples_of(const uint8_t* bytes, size_t n) {
  std::vector<T> out(n);
  if (n) std::memcpy(out.data(), bytes, n * sizeof(T));
  return out;
}

}  // namespace

GeoTiffResult<std::vector<uint8_t>> GeoTiff::decode_all_pixels() const {
  KX_ASSIGN_OR_RETURN(const Geometry g, geometry(info, input_->size()));
  KX_RETURN_IF_ERROR(check_predictor(info));
  if (const auto* tiles = std::get_if<TileLayout>(&info.layout)) return decode_tiles(info, *tiles, g, *input_);
  return decode_strips(info, std::get<StripLayout>(info.layout), g, *input_);
}

GeoTiffResult<void> GeoTiff::extract_band(const std::vector<uint8_t>& decoded, uint64_t band, uint8_t* out) const {
  const uint64_t n = uint64_t(info.width) * info.height;
  const uint64_t s = info.bytes_per_sample();
  const uint64_t needed = info.planar_config == 2 ? (band + 1) * s * n : n * info.bands * s;
  if (decoded.size() < needed)
    return kxbase::Err(GeoTiffError::corrupt_data(
        "band " + to_string(band),
        "the decoded image holds " + to_string(decoded.size()) + " bytes, " + to_string(needed) + " needed"));
  if (info.planar_config == 2) {
    std::memcpy(out, decoded.data() + band * s * n, static_cast<size_t>(s * n));
    return {};
  }
  const uint64_t stride = info.bands * s;
  const uint8_t* src = decoded.data() + band * s;
  for (uint64_t p = 0; p < n; ++p) std::memcpy(out + p * s, src + p * stride, static_cast<size_t>(s));
  return {};
}

GeoTiffResult<std::vector<uint8_t>> GeoTiff::read_band_bytes(uint64_t band) const {
  if (band >= info.bands) return kxbase::Err(GeoTiffError::band_out_of_range(band, info.bands));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> decoded, decode_all_pixels());
  if (info.bands == 1 && info.planar_config == 1) return decoded;
  std::vector<uint8_t> out(static_cast<size_t>(uint64_t(info.width) * info.height * info.bytes_per_sample()));
  KX_RETURN_IF_ERROR(extract_band(decoded, band, out.data()));
  return out;
}

GeoTiffResult<void> GeoTiff::check_sample_type(uint16_t bits, SampleFormat format) const {
  if (info.bits_per_sample != bits || info.sample_format != format)
    return kxbase::Err(
        GeoTiffError::unsupported_sample_format(info.bits_per_sample, sample_format_code(info.sample_format)));
  return {};
}

template <class T>
GeoTiffResult<std::vector<T>> GeoTiff::read_band(uint64_t band) const {
  KX_RETURN_IF_ERROR(check_sample_type(sizeof(T) * 8, format_of<T>()));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_band_bytes(band));
  return samples_of<T>(bytes.data(), bytes.size() / sizeof(T));
}

template <class T>
GeoTiffResult<std::vector<T>> GeoTiff::read_all_bands() const {
  KX_RETURN_IF_ERROR(check_sample_type(sizeof(T) * 8, format_of<T>()));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> decoded, decode_all_pixels());
  if (info.bands == 1 && info.planar_config == 1) return samples_of<T>(decoded.data(), decoded.size() / sizeof(T));
  if (info.planar_config == 2) {
    // The planes already lie one after another.
    const uint64_t all = uint64_t(info.width) * info.height * info.bands * sizeof(T);
    if (decoded.size() < all)
      return kxbase::Err(GeoTiffError::corrupt_data(
          "band " + to_string(decoded.size() / (all / info.bands)),
          "the decoded image holds " + to_string(decoded.size()) + " bytes, " + to_string(all) + " needed"));
    return samples_of<T>(decoded.data(), static_cast<size_t>(all / sizeof(T)));
  }
  const uint64_t n = uint64_t(info.width) * info.height;
  std::vector<T> out(static_cast<size_t>(n * info.bands));
  for (uint64_t b = 0; b < info.bands; ++b)
    KX_RETURN_IF_ERROR(extract_band(decoded, b, reinterpret_cast<uint8_t*>(out.data() + b * n)));
  return out;
}

#define KX_GEOTIFF_INSTANTIATE(T)                                                    \
  template GeoTiffResult<std::vector<T>> GeoTiff::read_band<T>(uint64_t) const; \
  template GeoTiffResult<std::vector<T>> GeoTiff::read_all_bands<T>() const;
KX_GEOTIFF_INSTANTIATE(uint8_t)
KX_GEOTIFF_INSTANTIATE(int8_t)
KX_GEOTIFF_INSTANTIATE(uint16_t)
KX_GEOTIFF_INSTANTIATE(int16_t)
KX_GEOTIFF_INSTANTIATE(uint32_t)
KX_GEOTIFF_INSTANTIATE(int32_t)
KX_GEOTIFF_INSTANTIATE(uint64_t)
KX_GEOTIFF_INSTANTIATE(int64_t)
KX_GEOTIFF_INSTANTIATE(float)
KX_GEOTIFF_INSTANTIATE(double)
#undef KX_GEOTIFF_INSTANTIATE

}  // namespace kxgeotiff
