#include "geotiff_lib/cog/cog_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "base/thread_pool.h"
#include "geotiff_lib/cog/ghost_area.h"
#include "geotiff_lib/writer/parallel_encode.h"

namespace kxgeotiff {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are written in host order");

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// One sample read as a double; formats and sizes the writer has no type for read 0.
double read_sample(const uint8_t* p, SampleFormat f, size_t size) {
  switch (f) {
    case SampleFormat::Uint:
      switch (size) {
        case 1: return *p;
        case 2: return load<uint16_t>(p);
        case 4: return load<uint32_t>(p);
        case 8: return static_cast<double>(load<uint64_t>(p));
      }
      return 0;
    case SampleFormat::Int:
      switch (size) {
        case 1: return static_cast<int8_t>(*p);
        case 2: return load<int16_t>(p);
        case 4: return load<int32_t>(p);
        case 8: return static_cast<double>(load<int64_t>(p));
      }
      return 0;
    case SampleFormat::IeeeFloat:
      if (size == 4) return load<float>(p);
      if (size == 8) return load<double>(p);
      return 0;
    default: return 0;
  }
}

// An overview mean of integer samples: rounded half away from zero, as the
// core's overviews and other readers' average overviews round (a truncated
// mean would darken every level by half a step), then clamped into the
// range; NaN gives 0.
template <class T>
T clamp_round(double v) {
  if (std::isnan(v)) return T(0);
  v = std::round(v);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::lowest();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

void write_sample(uint8_t* p, SampleFormat f, size_t size, double v) {
  switch (f) {
    case SampleFormat::Uint:
      switch (size) {
        case 1: store(p, clamp_round<uint8_t>(v)); break;
        case 2: store(p, clamp_round<uint16_t>(v)); break;
        case 4: store(p, clamp_round<uint32_t>(v)); break;
        case 8: store(p, clamp_round<uint64_t>(v)); break;
      }
      break;
    case SampleFormat::Int:
      switch (size) {
        case 1: store(p, clamp_round<int8_t>(v)); break;
        case 2: store(p, clamp_round<int16_t>(v)); break;
        case 4: store(p, clamp_round<int32_t>(v)); break;
        case 8: store(p, clamp_round<int64_t>(v)); break;
      }
      break;
    case SampleFormat::IeeeFloat:
      if (size == 4) store(p, static_cast<float>(v));
      else if (size == 8) store(p, v);
      break;
    default: break;
  }
}

uint64_t even(uint64_t n) { return n + (n & 1); }

}  // namespace

CogWriter CogWriter::epsg(uint16_t code) && {
  geo_keys = epsg_geo_keys(code);
  return std::move(*this);
}

GeoTiffResult<void> CogWriter::validate_compression_settings(uint16_t n) const {
  return check_image_codec_samples(compression, bits_per_sample, sample_format_code(sample_format), n);
}

std::vector<uint32_t> CogWriter::compute_overview_levels() const {
  if (overview_factors) return *overview_factors;
  const double shorter = std::min(width, height);
  const double n = std::ceil(std::log2(shorter / tile_size));
  const uint32_t count = n <= 0 || std::isnan(n) ? 0 : static_cast<uint32_t>(std::min(n, 31.0));
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(1u << (i + 1));
  return out;
}

Bytes CogWriter::resample_overview(std::span<const uint8_t> source, uint32_t sw, uint32_t sh, size_t bps,
                                   uint32_t dw, uint32_t dh) const {
  const size_t px = bps * bands;
  Bytes out(size_t{dw} * dh * px, 0);
  if (dw == 0 || dh == 0 || bands == 0) return out;
  const bool is_float = sample_format == SampleFormat::IeeeFloat;
  kxbase::global_pool().parallel_for(dh, [&](size_t y) {
    uint8_t* row = out.data() + y * dw * px;
    if (resampling == 0) {
      const uint64_t sy = std::min<uint64_t>(sh - 1, (y * uint64_t{sh} + sh / 2) / dh);
      for (uint64_t x = 0; x < dw; ++x) {
        const uint64_t sx = std::min<uint64_t>(sw - 1, (x * uint64_t{sw} + sw / 2) / dw);
        std::memcpy(row + x * px, source.data() + (sy * sw + sx) * px, px);
      }
      return;
    }
    const uint64_t y0 = y * uint64_t{sh} / dh, y1 = std::min<uint64_t>(sh, (y + 1) * uint64_t{sh} / dh);
    for (uint64_t x = 0; x < dw; ++x) {
      const uint64_t x0 = x * uint64_t{sw} / dw, x1 = std::min<uint64_t>(sw, (x + 1) * uint64_t{sw} / dw);
      for (size_t b = 0; b < bands; ++b) {
        double sum = 0;
        uint64_t n = 0;
        bool saw_nan = false;
        for (uint64_t sy = y0; sy < y1; ++sy)
          for (uint64_t sx = x0; sx < x1; ++sx) {
            const double v = read_sample(source.data() + (sy * sw + sx) * px + b * bps, sample_format, bps);
            if (std::isnan(v)) {
              saw_nan = true;
              continue;
            }
            if (nodata && v == *nodata) continue;
            sum += v;
            ++n;
          }
        double mean;
        if (n > 0) mean = sum / static_cast<double>(n);
        else if (nodata) mean = *nodata;
        else mean = is_float && saw_nan ? std::numeric_limits<double>::quiet_NaN() : 0.0;
        write_sample(row + x * px + b * bps, sample_format, bps, mean);
      }
    }
  });
  return out;
}

GeoTiffResult<std::vector<Bytes>> CogWriter::encode_tile_set(std::span<const uint8_t> pixels, uint32_t w,
                                                             uint32_t h, size_t bps) const {
  const uint32_t t = tile_size;
  const size_t across = (size_t{w} + t - 1) / t, down = (size_t{h} + t - 1) / t;
  PixelSource image;
  image.chunky = pixels;
  image.width = w;
  image.height = h;
  image.bands = bands;
  image.bytes_per_sample = bps;
  return encode_all(across * down, [&](size_t i) -> GeoTiffResult<Bytes> {
    const size_t x0 = (i % across) * t, y0 = (i / across) * t;
    return with_tile(image, x0, y0, t, t, [&](std::span<const uint8_t> tile) {
      return compress_image_chunk(compression, tile, t, t, bands, jpeg_quality, photometric);
    });
  });
}

std::vector<TiffTag> CogWriter::level_tags(const EncodedLevel& level, const std::optional<EncodedGeoKeys>& keys,
                                           std::span<const uint64_t> offsets, bool big) const {
  std::vector<TiffTag> t;
  auto one_long = [&](uint16_t code, uint32_t v) { push_longs(t, code, std::span<const uint32_t>(&v, 1)); };
  auto one_short = [&](uint16_t code, uint16_t v) { push_shorts(t, code, std::span<const uint16_t>(&v, 1)); };
  const bool geo = !level.overview;
  if (level.overview) one_long(254, 1);
  one_long(256, level.width);
  one_long(257, level.height);
  push_shorts(t, 258, std::vector<uint16_t>(bands, bits_per_sample));
  one_short(259, compression.code());
  uint16_t photo = photometric;
  switch (compression.kind()) {
    case TiffCompression::WebP: photo = 2; break;
    case TiffCompression::JpegXl: photo = bands == 1 ? 1 : 2; break;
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
  one_short(277, bands);
  one_long(322, tile_size);
  one_long(323, tile_size);
  std::vector<uint64_t> counts;
  counts.reserve(level.tiles.size());
  for (const Bytes& tile : level.tiles) counts.push_back(tile.size());
  push_offsets(t, 324, offsets, big);
  push_offsets(t, 325, counts, big);
  one_short(284, 1);
  one_short(339, sample_format_code(sample_format));
  if (geo && geo_transform) {
    const auto& g = *geo_transform;
    const double scale[] = {g[1], -g[5], 0.0};
    const double tie[] = {0.0, 0.0, 0.0, g[0], g[3], 0.0};
    push_doubles(t, 33550, scale);
    push_doubles(t, 33922, tie);
  }
  if (geo && keys) {
    push_shorts(t, 34735, keys->directory);
    if (!keys->doubles.empty()) push_doubles(t, 34736, keys->doubles);
    if (!keys->ascii.empty()) push_ascii(t, 34737, keys->ascii);
  }
  if (geo && nodata) push_ascii(t, 42113, nodata_text(*nodata));
  sort_tags(t);
  return t;
}

GeoTiffResult<Bytes> CogWriter::encode_cog(std::span<const uint8_t> pixels) const {
  KX_RETURN_IF_ERROR(validate_compression_settings(bands));
  if (width == 0 || height == 0 || bands == 0)
    return kxbase::Err(GeoTiffError::invalid_dimensions(width, height, bands));
  if (tile_size == 0) return kxbase::Err(GeoTiffError::unsupported_tag_value("TileWidth", 0));
  const size_t bps = (size_t{bits_per_sample} + 7) / 8;
  const uint64_t need = uint64_t{width} * height * bands * bps;
  if (pixels.size() != need)
    return kxbase::Err(GeoTiffError::data_size_mismatch(uint64_t{width} * height * bands, pixels.size() / bps));
  const std::vector<uint32_t> factors = compute_overview_levels();
  for (uint32_t f : factors)
    if (f == 0) return kxbase::Err(GeoTiffError::unsupported_tag_value("OverviewFactor", 0));

  // Levels: full resolution, then each overview from the one before it.
  std::vector<EncodedLevel> levels;
  {
    KX_ASSIGN_OR_RETURN(auto tiles, encode_tile_set(pixels, width, height, bps));
    levels.push_back({std::move(tiles), width, height, false});
  }
  Bytes previous;
  std::span<const uint8_t> source = pixels;
  uint32_t sw = width, sh = height;
  for (uint32_t f : factors) {
    const uint32_t dw = static_cast<uint32_t>((uint64_t{width} + f - 1) / f);
    const uint32_t dh = static_cast<uint32_t>((uint64_t{height} + f - 1) / f);
    Bytes reduced = resample_overview(source, sw, sh, bps, dw, dh);
    KX_ASSIGN_OR_RETURN(auto tiles, encode_tile_set(reduced, dw, dh, bps));
    levels.push_back({std::move(tiles), dw, dh, true});
    previous = std::move(reduced);
    source = previous;
    sw = dw;
    sh = dh;
  }
  std::optional<EncodedGeoKeys> keys;
  if (geo_keys) {
    KX_ASSIGN_OR_RETURN(EncodedGeoKeys k, geo_keys->encode());
    keys = std::move(k);
  }
  const Bytes ghost = cog::ghost_area();

  uint64_t data_bytes = 0;
  for (const EncodedLevel& l : levels)
    for (const Bytes& tile : l.tiles) data_bytes += cog::kTileLeader + tile.size() + cog::kTileTrailer;

  auto lay_out = [&](bool big) -> Bytes {
    const uint64_t header = big ? 16 : 8;
    // Directory positions (sizes do not depend on the offsets' values).
    std::vector<uint64_t> ifd_at(levels.size());
    uint64_t pos = header + ghost.size();
    for (size_t i = 0; i < levels.size(); ++i) {
      ifd_at[i] = pos;
      const std::vector<uint64_t> zeros(levels[i].tiles.size(), 0);
      pos = even(pos + ifd_size(level_tags(levels[i], keys, zeros, big), big));
    }
    // Tile data: the smallest overview first, full resolution last.
    std::vector<std::vector<uint64_t>> offsets(levels.size());
    for (size_t k = levels.size(); k-- > 0;) {
      for (const Bytes& tile : levels[k].tiles) {
        offsets[k].push_back(pos + cog::kTileLeader);
        pos += cog::kTileLeader + tile.size() + cog::kTileTrailer;
      }
    }
    Bytes out;
    out.reserve(static_cast<size_t>(pos));
    append_header(out, ifd_at[0], big);
    out.insert(out.end(), ghost.begin(), ghost.end());
    for (size_t i = 0; i < levels.size(); ++i) {
      std::vector<TiffTag> tags = level_tags(levels[i], keys, offsets[i], big);
      assemble_ifd(out, tags, out.size(), i + 1 < levels.size() ? ifd_at[i + 1] : 0, big);
      if (out.size() & 1) out.push_back(0);
    }
    for (size_t k = levels.size(); k-- > 0;)
      for (const Bytes& tile : levels[k].tiles) cog::append_framed_tile(out, tile);
    return out;
  };
  // Classic offsets are 32-bit: a file that would pass them is BigTIFF.
  bool big = bigtiff;
  if (!big) {
    uint64_t dirs = 0;
    for (const EncodedLevel& l : levels)
      dirs += ifd_size(level_tags(l, keys, std::vector<uint64_t>(l.tiles.size(), 0), false), false) + 1;
    if (8 + ghost.size() + dirs + data_bytes > UINT32_MAX) big = true;
  }
  try {
    return lay_out(big);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(
        GeoTiffError(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while assembling the file")));
  }
}

GeoTiffResult<void> CogWriter::write_samples(const std::string& path, std::span<const uint8_t> bytes, uint64_t count,
                                             uint16_t bits, SampleFormat format) && {
  bits_per_sample = bits;
  sample_format = format;
  const uint64_t expected = uint64_t{width} * height * bands;
  if (count != expected) return kxbase::Err(GeoTiffError::data_size_mismatch(expected, count));
  KX_ASSIGN_OR_RETURN(Bytes file, encode_cog(bytes));
  KX_ASSIGN_OR_RETURN(AtomicSink out, AtomicSink::create(path));
  KX_RETURN_IF_ERROR(out.append(file));
  return out.commit();
}

#define KX_TYPED_WRITE(name, T, bits, format)                                                                  \
  GeoTiffResult<void> CogWriter::name(const std::string& path, std::span<const T> samples) && {               \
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

}  // namespace kxgeotiff
