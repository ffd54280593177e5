#include "geotiff_lib/writer/geotiff_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/thread_pool.h"
#include "geotiff_lib/compression/byte_codecs.h"
#include "geotiff_lib/writer/parallel_encode.h"

namespace kxgeotiff {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are written in host order");

}  // namespace

GeoKeyDirectory epsg_geo_keys(uint32_t code) {
  const uint16_t c = static_cast<uint16_t>(code);
  // Codes are taken modulo 65536, as the GeoKey stores them.
  return static_cast<uint16_t>(code - 4000) <= 999 ? GeoKeyBuilder().geographic_epsg(c).build()
                                                   : GeoKeyBuilder().projected_epsg(c).build();
}

std::string nodata_text(double nodata) { return kxbase::format_shortest(nodata); }

GeoTiffWriter GeoTiffWriter::create(uint32_t width, uint32_t height, uint16_t bands) {
  GeoTiffWriter w;
  w.width = width;
  w.height = height;
  w.bands = bands;
  return w;
}

GeoTiffWriter GeoTiffWriter::epsg(uint32_t code) && {
  geo_keys = epsg_geo_keys(code);
  return std::move(*this);
}

GeoTiffResult<void> GeoTiffWriter::validate_compression_settings(uint16_t n) const {
  return check_image_codec_samples(compression, bits_per_sample, sample_format_code(sample_format), n);
}

GeoTiffResult<Bytes> GeoTiffWriter::compress_chunk(std::span<const uint8_t> chunk, uint32_t cw, uint32_t ch) const {
  return compress_image_chunk(compression, chunk, cw, ch, bands, quality, photometric);
}

GeoTiffResult<Bytes> compress_image_chunk(TiffCompression compression, std::span<const uint8_t> chunk, uint32_t cw,
                                          uint32_t ch, uint16_t bands, uint8_t quality, uint8_t photometric) {
  switch (compression.kind()) {
    case TiffCompression::JpegXl: return compress_jpegxl(chunk, cw, ch, bands, quality);
    case TiffCompression::WebP: return compress_webp(chunk, cw, ch, bands, static_cast<float>(quality));
    case TiffCompression::Jpeg:
      if (cw > 65535)
        return kxbase::Err(
            GeoTiffError::compression("JPEG", "chunk width " + std::to_string(cw) + " exceeds JPEG u16 limit"));
      if (ch > 65535)
        return kxbase::Err(
            GeoTiffError::compression("JPEG", "chunk height " + std::to_string(ch) + " exceeds JPEG u16 limit"));
      return compress_jpeg(chunk, static_cast<uint16_t>(cw), static_cast<uint16_t>(ch), bands, quality,
                           bands == 3 && photometric == 6);
    default: return compress(compression, chunk);
  }
}

GeoTiffResult<EncodedChunks> GeoTiffWriter::encode_strips(const PixelSource& image,
                                                          uint32_t rows_per_strip) const {
  const uint32_t r = std::min(rows_per_strip, height);
  const size_t count = (height + r - 1) / r;
  auto chunks = encode_all(count, [&](size_t k) {
    const size_t y0 = k * r;
    const size_t rows = std::min<size_t>(height - y0, r);
    return with_rows(image, y0, rows, [&](std::span<const uint8_t> strip) {
      return compress_chunk(strip, width, static_cast<uint32_t>(rows));
    });
  });
  if (!chunks.ok()) return kxbase::Err(std::move(chunks).error());
  return EncodedChunks{std::move(chunks).value(), WriterLayout::strips(r)};
}

GeoTiffResult<EncodedChunks> GeoTiffWriter::encode_tiles(const PixelSource& image, uint32_t tw, uint32_t th) const {
  const size_t across = (size_t{width} + tw - 1) / tw, down = (size_t{height} + th - 1) / th;
  auto chunks = encode_all(across * down, [&](size_t i) -> GeoTiffResult<Bytes> {
    const size_t x0 = (i % across) * tw, y0 = (i / across) * th;
    return with_tile(image, x0, y0, tw, th,
                     [&](std::span<const uint8_t> tile) { return compress_chunk(tile, tw, th); });
  });
  if (!chunks.ok()) return kxbase::Err(std::move(chunks).error());
  return EncodedChunks{std::move(chunks).value(), WriterLayout::tiles(tw, th)};
}

std::vector<TiffTag> GeoTiffWriter::build_tags(const WriterLayout& used, size_t chunks,
                                               const std::optional<EncodedGeoKeys>& keys, bool big) const {
  std::vector<TiffTag> t;
  auto one_long = [&](uint16_t code, uint32_t v) { push_longs(t, code, std::span<const uint32_t>(&v, 1)); };
  auto one_short = [&](uint16_t code, uint16_t v) { push_shorts(t, code, std::span<const uint16_t>(&v, 1)); };
  const std::vector<uint64_t> zeros(chunks, 0);
  if (subfile_type != 0) one_long(254, subfile_type);
  one_long(256, width);
  one_long(257, height);
  push_shorts(t, 258, std::vector<uint16_t>(bands, bits_per_sample));
  one_short(259, compression.code());
  uint16_t photo = photometric;
  switch (compression.kind()) {
    case TiffCompression::JpegXl: photo = bands == 1 ? 1 : 2; break;
    case TiffCompression::WebP: photo = 2; break;
    case TiffCompression::Jpeg:
      if (bands == 1) photo = 1;
      else if (bands == 3) photo = photometric == 6 ? 6 : 2;
      break;
    default: break;
  }
  one_short(262, photo);
  // YCbCr chunks carry 2 x 2 subsampled chroma, libjpeg's default, which
  // libtiff readers check against this tag.
  if (photo == 6) push_shorts(t, 530, std::vector<uint16_t>{2, 2});
  if ((compression == TiffCompression::WebP || compression == TiffCompression::JpegXl) && bands == 4)
    one_short(338, 2);
  if (used.kind == WriterLayout::Strips) push_offsets(t, 273, zeros, big);
  one_short(277, bands);
  if (used.kind == WriterLayout::Strips) {
    one_long(278, used.rows_per_strip);
    push_offsets(t, 279, zeros, big);
  } else {
    one_long(322, used.tile_width);
    one_long(323, used.tile_height);
    push_offsets(t, 324, zeros, big);
    push_offsets(t, 325, zeros, big);
  }
  push_rational(t, 282);
  push_rational(t, 283);
  one_short(284, planar_config);
  one_short(339, sample_format_code(sample_format));
  if (software) push_ascii(t, 305, *software);
  if (geo_transform) {
    const auto& g = *geo_transform;
    const double scale[] = {g[1], -g[5], 0.0};
    const double tie[] = {0.0, 0.0, 0.0, g[0], g[3], 0.0};
    push_doubles(t, 33550, scale);
    push_doubles(t, 33922, tie);
  }
  if (keys) {
    push_shorts(t, 34735, keys->directory);
    if (!keys->doubles.empty()) push_doubles(t, 34736, keys->doubles);
    if (!keys->ascii.empty()) push_ascii(t, 34737, keys->ascii);
  }
  if (nodata) push_ascii(t, 42113, nodata_text(*nodata));
  sort_tags(t);
  return t;
}

namespace {

// Replaces the values of the offsets and byte-count tags.
void set_chunk_tags(std::vector<TiffTag>& tags, std::span<const uint64_t> offsets, std::span<const uint64_t> counts,
                    bool big) {
  for (TiffTag& t : tags) {
    std::span<const uint64_t> v;
    if (t.code == 273 || t.code == 324) v = offsets;
    else if (t.code == 279 || t.code == 325) v = counts;
    else continue;
    std::vector<TiffTag> one;
    push_offsets(one, t.code, v, big);
    t = std::move(one.front());
  }
}

// The mask image's deflate strips (about 64 KiB unpacked each, plane after
// plane) and its tags with zero offsets and counts: bits packed most
// significant first, rows padded to a byte, a set bit for data.
GeoTiffResult<std::pair<std::vector<TiffTag>, std::vector<Bytes>>> mask_image(const uint8_t* mask, uint16_t planes,
                                                                             uint32_t width, uint32_t height,
                                                                             bool big) {
  const size_t row_bytes = (size_t{width} + 7) / 8;
  const uint32_t strip_rows =
      static_cast<uint32_t>(std::clamp<size_t>((size_t{64} << 10) / std::max<size_t>(row_bytes, 1), 1, height));
  const size_t strips = (size_t{height} + strip_rows - 1) / strip_rows;
  const size_t plane_len = size_t{width} * height;
  std::vector<Bytes> chunks;
  for (size_t p = 0; p < planes; ++p) {
    for (size_t k = 0; k < strips; ++k) {
      const size_t r0 = k * strip_rows, r1 = std::min<size_t>(height, r0 + strip_rows);
      std::vector<uint8_t> raw((r1 - r0) * row_bytes, 0);
      for (size_t r = r0; r < r1; ++r) {
        const uint8_t* from = mask + p * plane_len + r * width;
        uint8_t* to = raw.data() + (r - r0) * row_bytes;
        for (size_t c = 0; c < width; ++c)
          if (from[c]) to[c >> 3] |= static_cast<uint8_t>(0x80u >> (c & 7));
      }
      auto coded = compression::zlib_encode(raw, 6);
      if (!coded.ok()) return kxbase::Err(GeoTiffError::compression("Deflate", "mask: " + coded.error().message));
      chunks.push_back(std::move(coded).value());
    }
  }
  std::vector<TiffTag> t;
  auto one_long = [&](uint16_t code, uint32_t v) { push_longs(t, code, std::span<const uint32_t>(&v, 1)); };
  auto one_short = [&](uint16_t code, uint16_t v) { push_shorts(t, code, std::span<const uint16_t>(&v, 1)); };
  const std::vector<uint64_t> zeros(chunks.size(), 0);
  one_long(254, 4);
  one_long(256, width);
  one_long(257, height);
  push_shorts(t, 258, std::vector<uint16_t>(planes, 1));
  one_short(259, 8);
  one_short(262, 4);
  push_offsets(t, 273, zeros, big);
  one_short(277, planes);
  one_long(278, strip_rows);
  push_offsets(t, 279, zeros, big);
  one_short(284, planes > 1 ? 2 : 1);
  if (planes > 1) push_shorts(t, 338, std::vector<uint16_t>(planes - 1, 0));
  return std::make_pair(std::move(t), std::move(chunks));
}

}  // namespace

GeoTiffResult<void> GeoTiffWriter::write_raw(const ByteSink& sink, std::span<const uint8_t> bytes) const {
  PixelSource image;
  image.chunky = bytes;
  image.width = width;
  image.height = height;
  image.bands = bands;
  image.bytes_per_sample = (size_t{bits_per_sample} + 7) / 8;
  return write_source(sink, image);
}

GeoTiffResult<void> GeoTiffWriter::write_source(const ByteSink& sink, const PixelSource& image) const {
  KX_RETURN_IF_ERROR(validate_compression_settings(bands));
  GeoTiffResult<EncodedChunks> encoded = layout.kind == WriterLayout::Tiles
                                             ? encode_tiles(image, layout.tile_width, layout.tile_height)
                                             : encode_strips(image, layout.rows_per_strip);
  if (!encoded.ok()) return kxbase::Err(std::move(encoded).error());
  const std::vector<Bytes>& chunks = encoded->chunks;
  std::optional<EncodedGeoKeys> keys;
  if (geo_keys) {
    KX_ASSIGN_OR_RETURN(EncodedGeoKeys k, geo_keys->encode());
    keys = std::move(k);
  }

  std::vector<uint64_t> counts;
  uint64_t data_bytes = 0;
  for (const Bytes& c : chunks) {
    counts.push_back(c.size());
    data_bytes += c.size();
  }
  // Classic offsets are 32-bit: a file that would pass them is BigTIFF.
  bool big = bigtiff;
  std::optional<std::pair<std::vector<TiffTag>, std::vector<Bytes>>> masked;
  uint64_t mask_bytes = 0;
  if (mask && mask_planes > 0) {
    KX_ASSIGN_OR_RETURN(masked, mask_image(mask, mask_planes, width, height, big));
    for (const Bytes& c : masked->second) mask_bytes += c.size();
    mask_bytes += ifd_size(masked->first, false) + 1;
  }
  std::vector<TiffTag> tags = build_tags(encoded->layout, chunks.size(), keys, big);
  if (!big && 8 + ifd_size(tags, false) + data_bytes + mask_bytes > UINT32_MAX) {
    big = true;
    tags = build_tags(encoded->layout, chunks.size(), keys, big);
    if (masked) {
      KX_ASSIGN_OR_RETURN(masked, mask_image(mask, mask_planes, width, height, big));
    }
  }
  const uint64_t header = big ? 16 : 8;
  const uint64_t data_start = header + ifd_size(tags, big);
  std::vector<uint64_t> offsets(chunks.size());
  uint64_t pos = data_start;
  for (size_t i = 0; i < chunks.size(); ++i) {
    offsets[i] = pos;
    pos += chunks[i].size();
  }
  set_chunk_tags(tags, offsets, counts, big);
  // The mask's directory follows the image's chunks (at an even position),
  // its strips after it.
  const bool pad = (pos & 1) != 0;
  const uint64_t mask_at = pos + (pad ? 1 : 0);
  Bytes head;
  append_header(head, header, big);
  assemble_ifd(head, tags, header, masked ? mask_at : 0, big);
  KX_RETURN_IF_ERROR(sink(head));
  for (const Bytes& c : chunks) KX_RETURN_IF_ERROR(sink(c));
  if (!masked) return {};
  auto& [mask_tags, mask_chunks] = *masked;
  std::vector<uint64_t> mask_offsets, mask_counts;
  uint64_t at = mask_at + ifd_size(mask_tags, big);
  for (const Bytes& c : mask_chunks) {
    mask_offsets.push_back(at);
    mask_counts.push_back(c.size());
    at += c.size();
  }
  set_chunk_tags(mask_tags, mask_offsets, mask_counts, big);
  Bytes dir;
  if (pad) dir.push_back(0);
  assemble_ifd(dir, mask_tags, mask_at, 0, big);
  KX_RETURN_IF_ERROR(sink(dir));
  for (const Bytes& c : mask_chunks) KX_RETURN_IF_ERROR(sink(c));
  return {};
}

GeoTiffResult<void> GeoTiffWriter::write_samples(const std::string& path, std::span<const uint8_t> bytes,
                                                 uint64_t count, uint16_t bits, SampleFormat format) && {
  bits_per_sample = bits;
  sample_format = format;
  const uint64_t expected = uint64_t{width} * height * bands;
  if (count != expected) return kxbase::Err(GeoTiffError::data_size_mismatch(expected, count));
  PixelSource image;
  image.chunky = bytes;
  return write_checked(path, image);
}

GeoTiffResult<void> GeoTiffWriter::write_checked(const std::string& path, PixelSource& image) const {
  if (width == 0 || height == 0 || bands == 0)
    return kxbase::Err(GeoTiffError::invalid_dimensions(width, height, bands));
  if (layout.kind == WriterLayout::Strips && layout.rows_per_strip == 0)
    return kxbase::Err(GeoTiffError::unsupported_tag_value("RowsPerStrip", 0));
  if (layout.kind == WriterLayout::Tiles && (layout.tile_width == 0 || layout.tile_height == 0))
    return kxbase::Err(
        GeoTiffError::unsupported_tag_value(layout.tile_width == 0 ? "TileWidth" : "TileLength", 0));
  // Settings are checked before the output exists.
  KX_RETURN_IF_ERROR(validate_compression_settings(bands));
  image.width = width;
  image.height = height;
  image.bands = bands;
  image.bytes_per_sample = (size_t{bits_per_sample} + 7) / 8;
  KX_ASSIGN_OR_RETURN(AtomicSink out, AtomicSink::create(path));
  KX_RETURN_IF_ERROR(write_source(out.sink(), image));
  return out.commit();
}

namespace {

template <class T>
constexpr std::pair<uint16_t, SampleFormat> sample_kind() {
  constexpr uint16_t bits = sizeof(T) * 8;
  if constexpr (std::is_floating_point_v<T>) return {bits, SampleFormat::IeeeFloat};
  else if constexpr (std::is_signed_v<T>) return {bits, SampleFormat::Int};
  else return {bits, SampleFormat::Uint};
}

}  // namespace

template <class T>
GeoTiffResult<void> GeoTiffWriter::write_planes(const std::string& path, std::span<const T* const> planes) && {
  std::tie(bits_per_sample, sample_format) = sample_kind<T>();
  if (planes.size() != bands) return kxbase::Err(GeoTiffError::unsupported_tag_value("SamplesPerPixel", planes.size()));
  PixelSource image;
  for (const T* p : planes) image.planes.push_back(reinterpret_cast<const uint8_t*>(p));
  return write_checked(path, image);
}

template GeoTiffResult<void> GeoTiffWriter::write_planes<uint8_t>(const std::string&, std::span<const uint8_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<int8_t>(const std::string&, std::span<const int8_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<uint16_t>(const std::string&, std::span<const uint16_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<int16_t>(const std::string&, std::span<const int16_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<uint32_t>(const std::string&, std::span<const uint32_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<int32_t>(const std::string&, std::span<const int32_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<uint64_t>(const std::string&, std::span<const uint64_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<int64_t>(const std::string&, std::span<const int64_t* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<float>(const std::string&, std::span<const float* const>) &&;
template GeoTiffResult<void> GeoTiffWriter::write_planes<double>(const std::string&, std::span<const double* const>) &&;

#define KX_TYPED_WRITE(name, T, bits, format)                                                                  \
  GeoTiffResult<void> GeoTiffWriter::name(const std::string& path, std::span<const T> samples) && {           \
    return std::move(*this).write_samples(                                                                     \
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()), \
        samples.size(), bits, format);                                                                         \
  }
KX_TYPED_WRITE(write_u8, uint8_t, 8, SampleFormat::Uint)
KX_TYPED_WRITE(write_i8, int8_t, 8, SampleFormat::Int)
KX_TYPED_WRITE(write_u16, uint16_t, 16, SampleFormat::Uint)
KX_TYPED_WRITE(write_i16, int16_t, 16, SampleFormat::Int)
KX_TYPED_WRITE(write_u32, uint32_t, 32, SampleFormat::Uint)
KX_TYPED_WRITE(write_i32, int32_t, 32, SampleFormat::Int)
KX_TYPED_WRITE(write_u64, uint64_t, 64, SampleFormat::Uint)
KX_TYPED_WRITE(write_i64, int64_t, 64, SampleFormat::Int)
KX_TYPED_WRITE(write_f32, float, 32, SampleFormat::IeeeFloat)
KX_TYPED_WRITE(write_f64, double, 64, SampleFormat::IeeeFloat)
#undef KX_TYPED_WRITE

// --- AtomicSink --------------------------------------------------------------

struct AtomicSink::State {
  kxbase::AtomicFileWriter file;
  Bytes buffer;
};

AtomicSink::AtomicSink(std::unique_ptr<State> s) : state_(std::move(s)) {}
AtomicSink::AtomicSink(AtomicSink&&) noexcept = default;
AtomicSink::~AtomicSink() = default;

GeoTiffResult<AtomicSink> AtomicSink::create(const std::string& path) {
  auto file = kxbase::AtomicFileWriter::create(path);
  if (!file.ok()) return kxbase::Err(GeoTiffError(std::move(file).error()));
  auto state = std::make_unique<State>(State{std::move(file).value(), {}});
  state->buffer.reserve(1u << 20);
  return AtomicSink(std::move(state));
}

GeoTiffResult<void> AtomicSink::append(std::span<const uint8_t> bytes) {
  constexpr size_t kBuffer = 1u << 20;
  Bytes& b = state_->buffer;
  auto flush = [&]() -> GeoTiffResult<void> {
    if (b.empty()) return {};
    auto r = state_->file.append(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    b.clear();
    if (!r.ok()) return kxbase::Err(GeoTiffError(std::move(r).error()));
    return {};
  };
  if (b.size() + bytes.size() > kBuffer) KX_RETURN_IF_ERROR(flush());
  if (bytes.size() >= kBuffer) {
    auto r = state_->file.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!r.ok()) return kxbase::Err(GeoTiffError(std::move(r).error()));
    return {};
  }
  b.insert(b.end(), bytes.begin(), bytes.end());
  return {};
}

GeoTiffResult<void> AtomicSink::commit() {
  Bytes& b = state_->buffer;
  if (!b.empty()) {
    auto r = state_->file.append(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    b.clear();
    if (!r.ok()) return kxbase::Err(GeoTiffError(std::move(r).error()));
  }
  auto r = state_->file.commit();
  if (!r.ok()) return kxbase::Err(GeoTiffError(std::move(r).error()));
  return {};
}

ByteSink AtomicSink::sink() {
  return [this](std::span<const uint8_t> bytes) { return append(bytes); };
}

}  // namespace kxgeotiff
