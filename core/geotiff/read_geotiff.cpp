#include "core/geotiff/read_geotiff.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <limits>
#include <new>

#include "base/huge_pages.h"
#include "core/cog/place.h"
#include "core/geotiff/cmyk.h"
#include "core/geotiff/decode_chunks.h"
#include "core/geotiff/gdal_tags.h"
#include "core/geotiff/tag_scan.h"
#include "core/geotiff/windowed_reader.h"
#include "raster_lib/flip_rows.h"
#include "raster_lib/sample_convert.h"
#include "base/thread_pool.h"

namespace gorvex::geotiff {

namespace {

Error chunks_differ() { return Error::invalid_data("TIFF chunks differ in sample type"); }

void widen(const F16Samples& h, std::vector<float>& out) {
  out.resize(h.bits.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = half_to_float(h.bits[i]);
}

// A zero-filled sample buffer. Large buffers ask the kernel for huge pages
// before they are first touched: faulting in and clearing a whole image page
// by page costs several times more.
kxraster::RasterData zeroed(kxraster::DataType type, size_t n) {
  kxraster::RasterData out = kxraster::RasterData::new_filled(type, 0, 0.0);
  out.visit([&](auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    v.reserve(n);
    kxbase::advise_huge_pages(v.data(), n * sizeof(T));
    v.resize(n);
  });
  return out;
}

// The raster type a chunk's samples go into.
kxraster::DataType buffer_type(const ChunkSamples& s) {
  static constexpr kxraster::DataType::Value kTypes[] = {
      kxraster::DataType::U8,  kxraster::DataType::I8,  kxraster::DataType::U16, kxraster::DataType::I16,
      kxraster::DataType::U32, kxraster::DataType::I32, kxraster::DataType::U64, kxraster::DataType::I64,
      kxraster::DataType::F32, kxraster::DataType::F32, kxraster::DataType::F64};
  return kTypes[s.index()];
}

}  // namespace

float half_to_float(uint16_t h) {
  const uint32_t sign = uint32_t{h & 0x8000u} << 16;
  const uint32_t exp = (h >> 10) & 0x1F;
  uint32_t mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400) == 0);
      bits = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3FF) << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  return std::bit_cast<float>(bits);
}

namespace {

// The file's geotransform, or none where it has none or only the unit grid
// (0, 1, 0, 0, 0, 1) that tools write for "no georeferencing" beside RPCs.
std::optional<std::array<double, 6>> georeferenced_transform(const std::optional<std::array<double, 6>>& g) {
  if (!g || *g == std::array<double, 6>{0, 1, 0, 0, 0, 1}) return std::nullopt;
  return g;
}

// The mask of the file at `path` (its own mask image, else its .msk side
// file), read whole with the windowed reader, rows north first as the image's.
Result<RasterMask> read_mask_whole(const std::shared_ptr<ByteSource>& file, const std::string& path) {
  auto opened = TiffRaster::open(file);
  if (!opened.ok()) return RasterMask{};  // the image reader has judged the file
  TiffRaster& t = opened.value();
  KX_RETURN_IF_ERROR(t.take_side_file_mask(path));
  const uint16_t planes = t.mask_planes();
  if (planes == 0) return RasterMask{};
  std::vector<uint64_t> list(planes);
  for (size_t p = 0; p < list.size(); ++p) list[p] = p + 1;
  const Level& full = t.levels()[0];
  if (full.width == 0 || full.height == 0) return RasterMask{};
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> values, t.read_mask(cog::Window{0, 0, full.width, full.height}, list));
  return RasterMask{planes, std::move(values)};
}

Result<GeoTiffRead> read_image_from(const std::shared_ptr<ByteSource>& file, const std::string& path);

}  // namespace

Result<GeoTiffRead> read_geotiff(const std::string& path) {
  // One descriptor for the whole read: the tags, the directory, every
  // chunk and the mask come from the file as it was when it was opened, even
  // where another process replaces it meanwhile.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> file, file_source(path));
  KX_ASSIGN_OR_RETURN(GeoTiffRead read, read_image_from(file, path));
  KX_ASSIGN_OR_RETURN(read.mask, read_mask_whole(file, path));
  return read;
}

Result<GeoTiffRead> read_geotiff_image(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> file, file_source(path));
  return read_image_from(file, path);
}

namespace {

Result<GeoTiffRead> read_image_from(const std::shared_ptr<ByteSource>& file, const std::string& path) {
  const uint64_t file_size = file->size();
  GeoTags tags;
  if (auto t = read_geo_tags_from(*file)) tags = std::move(*t);
  take_side_file(tags, path);
  KX_ASSIGN_OR_RETURN(TiffDecoder main, open_decoder(file, path, tags));
  const uint32_t width = main.width(), height = main.height();
  const size_t spp = main.samples_per_pixel();
  const bool planar = main.planar();
  const uint64_t cw = main.chunk_width(), ch = main.chunk_height();
  if (cw == 0 || ch == 0) return kxbase::Err(Error::invalid_data(path + ": the image has no chunk size"));
  const uint64_t across = (width + cw - 1) / cw, down = (height + ch - 1) / ch;
  const uint64_t per_plane = across * down;
  const uint64_t planes = planar ? spp : 1;
  std::vector<uint32_t> chunk_list(static_cast<size_t>(std::min<uint64_t>(per_plane * planes, main.chunk_count())));
  for (size_t i = 0; i < chunk_list.size(); ++i) chunk_list[i] = static_cast<uint32_t>(i);
  std::vector<std::vector<cog::BandPair>> pairs;
  if (planar) {
    for (size_t p = 0; p < spp; ++p) pairs.push_back({{0, p}});
  } else {
    pairs.emplace_back();
    for (size_t s = 0; s < spp; ++s) pairs[0].emplace_back(s, s);
  }
  const size_t chunk_spp = planar ? 1 : spp;
  // The whole image, checked so that the element count cannot wrap.
  const uint64_t pixels = uint64_t{width} * height;
  if (spp != 0 && pixels > std::numeric_limits<uint64_t>::max() / 8 / spp)
    return kxbase::Err(Error::invalid_data(path + ": the image is too large"));
  const uint64_t total = pixels * spp;
  // The image buffer is allocated whole: a header may not ask for more than
  // 2^16 bytes of samples per byte of file (or 1 GiB for small files), which
  // no codec can legitimately reach.
  {
    // Samples below 8 bits take a byte each; 16-bit floats widen to 32.
    const int bits = main.bits_per_sample();
    const uint64_t bytes_per_sample = bits == 16 ? 4 : bits <= 8 ? 1 : bits < 16 ? 2 : bits <= 32 ? 4 : 8;
    const uint64_t limit = std::max<uint64_t>(uint64_t{1} << 30, file_size << 16);
    if (total > limit / bytes_per_sample)
      return kxbase::Err(Error::invalid_data(path + ": the image of " + std::to_string(width) + " x " +
                                             std::to_string(height) + " x " + std::to_string(spp) +
                                             " samples is too large for a file of " + std::to_string(file_size) +
                                             " bytes"));
  }
  // Every chunk must be able to hold its rows before the image is
  // allocated: a damaged header must not cost the memory it claims.
  for (const uint32_t i : chunk_list)
    if (auto room = main.chunk_room(i); !room.ok()) return kxbase::Err(tiff_err(room.error(), path + ": "));
  const cog::Window window{0, 0, width, height};

  // Sparse chunks (no bytes stored, decoded as zeros) hold the nodata value
  // where the file declares one its samples can hold, as the windowed reader
  // and the reference reader fill them; set before decoding starts. Empty:
  // no chunk needs another value than 0.
  std::vector<char> sparse;
  double sparse_fill = 0;

  // Places one decoded chunk; safe on several threads at once, as chunks
  // never overlap in the output.
  std::optional<kxraster::RasterData> buffer;
  auto place_chunk = [&](uint32_t index, const DecodedChunk& chunk) -> Result<void> {
    const uint64_t plane = index / per_plane, rest = index % per_plane;
    cog::ChunkPlacement at{(rest % across) * cw, (rest / across) * ch, chunk.data_width, chunk.data_height,
                           chunk_spp};
    const auto& bp = pairs[planar ? plane : 0];
    const bool filled = index < sparse.size() && sparse[index];
    if (buffer->data_type() != buffer_type(chunk.samples)) return kxbase::Err(chunks_differ());
    if (auto* h = std::get_if<F16Samples>(&chunk.samples)) {
      thread_local std::vector<float> wide;
      widen(*h, wide);
      if (filled) std::fill(wide.begin(), wide.end(), static_cast<float>(sparse_fill));
      cog::place<float>(std::span<float>(*buffer->get_if<float>()), std::span<const float>(wide), at, window, bp);
      return {};
    }
    return std::visit(
        [&](const auto& samples) -> Result<void> {
          using V = std::decay_t<decltype(samples)>;
          if constexpr (std::is_same_v<V, F16Samples>) {
            return kxbase::Err(chunks_differ());
          } else {
            using T = typename V::value_type;
            auto* out = buffer->get_if<T>();
            if (!out) return kxbase::Err(chunks_differ());
            if (filled) {
              const std::vector<T> fill(samples.size(), kxraster::sample_from_f64<T>(sparse_fill));
              cog::place<T>(std::span<T>(*out), std::span<const T>(fill), at, window, bp);
              return {};
            }
            cog::place<T>(std::span<T>(*out), std::span<const T>(samples), at, window, bp);
            return {};
          }
        },
        chunk.samples);
  };

  // The output, in the type the decoder delivers, is allocated by the thread
  // that decodes the first chunk, while the other threads go on decoding and
  // keep their chunks until it is there: zero-filling a whole image on one
  // thread would otherwise hold every thread up.
  kxraster::DataType type = kxraster::DataType::U8;
  if (!chunk_list.empty()) {
    KX_ASSIGN_OR_RETURN(type, sample_type(main));
  }
  if (tags.nodata && nodata_fits(type, *tags.nodata) && (*tags.nodata != 0 || std::signbit(*tags.nodata))) {
    sparse_fill = *tags.nodata;
    sparse.assign(chunk_list.size(), 0);
    for (const uint32_t i : chunk_list) sparse[i] = main.chunk_byte_count(i) == 0;
  }
  // What the other threads may hold meanwhile: two chunks each, or more up
  // to 64 MiB or a quarter of the image, so that they need not stop while a
  // large image is cleared.
  const double chunk_size = static_cast<double>(cw) * static_cast<double>(ch) * static_cast<double>(chunk_spp) *
                            static_cast<double>(type.size_bytes());
  const size_t chunk_bytes = chunk_size >= double(uint64_t{1} << 40) ? size_t{1} << 40
                                                                    : std::max<size_t>(1, static_cast<size_t>(chunk_size));
  const size_t max_pending =
      std::max<size_t>(2 * std::max<size_t>(1, kxbase::global_pool().size()),
                       std::max<size_t>(size_t{64} << 20, static_cast<size_t>(total / 4) * type.size_bytes()) /
                           chunk_bytes);
  std::mutex mu;
  std::condition_variable allocated;
  bool claimed = false;
  std::atomic<bool> ready{false};
  std::optional<Error> alloc_error;
  std::vector<std::pair<uint32_t, DecodedChunk>> pending;
  auto drain = [&]() -> Result<void> {
    for (;;) {
      std::pair<uint32_t, DecodedChunk> next;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (pending.empty()) return {};
        next = std::move(pending.back());
        pending.pop_back();
      }
      KX_RETURN_IF_ERROR(place_chunk(next.first, next.second));
    }
  };
  ChunkHandler handler = [&](uint32_t index, DecodedChunk& chunk) -> Result<void> {
    if (!ready.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mu);
      if (!claimed) {
        claimed = true;
        lock.unlock();
        std::optional<kxraster::RasterData> made;
        try {
          made = zeroed(type, static_cast<size_t>(total));
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        if (made) buffer = std::move(made);
        else alloc_error = Error::invalid_data(path + ": the image does not fit in memory");
        ready.store(true, std::memory_order_release);
        allocated.notify_all();
      } else if (!ready.load()) {
        if (pending.size() < max_pending) {
          pending.emplace_back(index, std::move(chunk));
          return {};
        }
        allocated.wait(lock, [&] { return ready.load(); });
      }
      if (alloc_error) return kxbase::Err(*alloc_error);
    }
    KX_RETURN_IF_ERROR(place_chunk(index, chunk));
    return drain();
  };
  DecoderFactory factory = [&]() { return open_decoder(file, path, tags); };
  ErrorMapper mapper = [&](const DecodeError& e) { return tiff_err(e, path + ": "); };
  KX_RETURN_IF_ERROR(decode_chunks(main, chunk_list, &factory, mapper, 0, handler));
  if (alloc_error) return kxbase::Err(*alloc_error);
  KX_RETURN_IF_ERROR(drain());
  if (!buffer) return kxbase::Err(Error::invalid_data(path + ": no image data"));
  KX_ASSIGN_OR_RETURN(const bool cmyk, is_cmyk(main));
  if (cmyk) cmyk_to_rgba(*buffer, static_cast<size_t>(pixels));

  kxraster::RasterConfig config;
  config.cols = width;
  config.rows = height;
  config.bands = spp;
  config.x_min = 0;
  config.y_min = 0;
  config.cell_size = 1;
  // A nodata value outside the band type's range (-10000 on bytes) marks no
  // cell: it is ignored, as the other readers of these files do.
  const std::optional<double> nodata =
      tags.nodata && nodata_fits(buffer->data_type(), *tags.nodata) ? tags.nodata : std::nullopt;
  config.nodata = nodata.value_or(-9999);
  config.data_type = buffer->data_type();
  config.crs = tags.crs_info();
  config.metadata = tags.metadata;
  auto raster = kxraster::Raster::from_data_native(std::move(config), std::move(*buffer));
  if (!raster.ok()) return kxbase::Err(Error(std::move(raster).error()));
  kxraster::Raster r = std::move(raster).value();
  if (const auto g = georeferenced_transform(tags.geo_transform)) {
    const bool rotated = !((*g)[2] == 0 && (*g)[4] == 0);
    if (rotated) {
      // A rotated or sheared grid is kept as stored, corrected for
      // pixel-is-point by half a cell along both of its axes.
      std::array<double, 6> a = *g;
      if (tags.pixel_is_point) {
        a[0] -= a[1] * 0.5 + a[2] * 0.5;
        a[3] -= a[4] * 0.5 + a[5] * 0.5;
      }
      if (!std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); }))
        return kxbase::Err(Error::invalid_data(path + ": the geotransform has a term that is not a finite number"));
      r.set_geotransform(a);
      return GeoTiffRead{std::move(r), nodata.has_value(),
                         gtiff_write::band_attributes_of(tags, spp)};
    }
    if (!((*g)[1] > 0 && (*g)[5] != 0))
      return kxbase::Err(Error::unsupported(path + ": west-oriented geotransforms are not supported"));
    double west = (*g)[0], edge = (*g)[3];
    if (tags.pixel_is_point) {
      west -= (*g)[1] / 2;
      edge -= (*g)[5] / 2;
    }
    // A positive pixel height stores the south row first: the rows are
    // reversed so that row 0 is north, as the other south-up readers do.
    const bool south_up = (*g)[5] > 0;
    if (south_up) kxraster::flip_rows(r.data, width, height, r.bands);
    r.grid_stated = true;
    r.x_min = west;
    r.y_min = south_up ? edge : edge + static_cast<double>(height) * (*g)[5];
    r.cell_size_x = (*g)[1];
    r.cell_size_y = std::fabs((*g)[5]);
  } else {
    r.x_min = 0;
    r.y_min = 0;
    r.cell_size_x = r.cell_size_y = 1;
  }
  return GeoTiffRead{std::move(r), nodata.has_value(),
                     gtiff_write::band_attributes_of(tags, spp)};
}

}  // namespace

}  // namespace gorvex::geotiff
