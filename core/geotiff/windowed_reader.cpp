#include "core/geotiff/windowed_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include "base/mapped_file.h"
#include "core/cog/place.h"
#include "core/geotiff/cmyk.h"
#include "core/geotiff/decode_chunks.h"
#include "core/geotiff/gdal_tags.h"
#include "core/geotiff/read_geotiff.h"
#include "core/geotiff/tag_scan.h"
#include "core/sample_buffer.h"
#include "raster_lib/flip_rows.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::geotiff {

namespace {

using kxraster::DataType;

constexpr size_t kMaxLevelDirectories = 255;  // directories 1..255 are examined as levels

// SamplesPerPixel of the current directory: absent or below 2 gives 1.
DecodeResult<uint16_t> samples_of(const TiffDecoder& d) {
  KX_ASSIGN_OR_RETURN(auto v, d.tag_u64(277));
  if (v && *v > 65535) return kxbase::Err(DecodeError{"SamplesPerPixel " + std::to_string(*v) + " is out of range"});
  return static_cast<uint16_t>(!v || *v < 2 ? 1 : *v);
}

// The kind of a chunk's samples as a raster type (16-bit floats widen to F32).
DataType chunk_type(const ChunkSamples& s) {
  static constexpr DataType::Value kTypes[] = {DataType::U8,  DataType::I8,  DataType::U16, DataType::I16,
                                               DataType::U32, DataType::I32, DataType::U64, DataType::I64,
                                               DataType::F32, DataType::F32, DataType::F64};
  return kTypes[s.index()];
}

Error chunks_differ() { return Error::invalid_data("TIFF chunks differ in sample type"); }

struct Placement {
  uint64_t x0 = 0, y0 = 0;
  const std::vector<cog::BandPair>* mapping = nullptr;
};

}  // namespace

bool is_tiff(const ByteSource& source) {
  uint8_t h[4];
  if (!source.read_exact_at(0, h).ok()) return false;
  return (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
}

Error tiff_err(const DecodeError& e, const std::string& prefix) {
  return e.unsupported ? Error::unsupported(prefix + e.message) : Error::invalid_data(prefix + e.message);
}

Result<DataType> sample_type(const TiffDecoder& d) {
  auto bits_r = d.tag_u64(258);
  if (!bits_r.ok()) return kxbase::Err(tiff_err(bits_r.error()));
  auto format_r = d.tag_u64(339);
  if (!format_r.ok()) return kxbase::Err(tiff_err(format_r.error()));
  const uint64_t bits = bits_r.value().value_or(1), format = format_r.value().value_or(1);
  if (format == 2) {
    switch (bits) {
      case 8: return DataType(DataType::I8);
      case 16: return DataType(DataType::I16);
      case 32: return DataType(DataType::I32);
      case 64: return DataType(DataType::I64);
      default: break;
    }
  } else if (format == 3) {
    if (bits == 16 || bits == 32) return DataType(DataType::F32);
    if (bits == 64) return DataType(DataType::F64);
  }
  if (bits >= 1 && bits <= 8) return DataType(DataType::U8);
  if (bits > 8 && bits <= 16) return DataType(DataType::U16);
  if (bits > 16 && bits <= 32) return DataType(DataType::U32);
  if (bits == 64) return DataType(DataType::U64);
  return kxbase::Err(Error::unsupported("TIFF samples of " + std::to_string(bits) + " bits (format " +
                                        std::to_string(format) + ") are not supported"));
}

Result<TiffRaster> TiffRaster::open(std::shared_ptr<const ByteSource> source, std::optional<vfs::LocalPath> keep) {
  std::optional<GeoTags> tags = read_geo_tags_from(*source);
  if (!tags) return kxbase::Err(Error::invalid_data("not a TIFF file"));
  std::shared_ptr<const ByteSource> patched = std::make_shared<PatchedReader>(std::move(source), *tags);
  auto dec = TiffDecoder::open(patched);
  if (!dec.ok()) return kxbase::Err(tiff_err(dec.error()));
  TiffRaster t(std::move(patched), std::move(dec).value());
  t.tags_ = std::move(*tags);
  t.keep_ = std::move(keep);
  TiffDecoder& d = t.decoder_;

  auto spp = samples_of(d);
  if (!spp.ok()) return kxbase::Err(tiff_err(spp.error()));
  t.samples_ = spp.value();
  KX_ASSIGN_OR_RETURN(t.sample_type_, geotiff::sample_type(d));
  // A nodata value the samples cannot hold is none (as the eager reader has
  // it); sparse chunks then read as zeros.
  if (t.tags_.nodata && !nodata_fits(t.sample_type_, *t.tags_.nodata)) t.tags_.nodata.reset();
  t.levels_.push_back(Level{0, d.width(), d.height()});

  // Reduced-resolution images further down the chain. Directories that are
  // not levels of this image (other pages, masks, other band counts or types)
  // are skipped, as are directories the decoder cannot position on.
  const bool several = d.more_images();
  bool more = several;
  for (size_t i = 1; i <= kMaxLevelDirectories && more; ++i) {
    const bool positioned = d.seek_to_image(i).ok();
    more = d.more_images();
    if (!positioned) continue;
    auto kind = d.tag_u64(254);
    if (!kind.ok() || !kind.value() || *kind.value() > std::numeric_limits<uint32_t>::max()) continue;
    const uint64_t k = *kind.value();
    if ((k & 4) != 0 && (k & 1) == 0 && t.mask_ifd_ == 0 && d.width() == t.levels_[0].width &&
        d.height() == t.levels_[0].height) {
      // The full-resolution mask: 1 or 8 bits, one sample or one per band.
      auto s = samples_of(d);
      const uint16_t n = s.ok() ? s.value() : uint16_t{0};
      if ((n == 1 || n == t.samples_) && (d.bits_per_sample() == 1 || d.bits_per_sample() == 8)) {
        t.mask_ifd_ = i;
        t.mask_samples_ = n;
      }
      continue;
    }
    if ((k & 5) == 5) {
      // The mask of an overview level, matched to its level by size below.
      auto s = samples_of(d);
      const uint16_t n = s.ok() ? s.value() : uint16_t{0};
      if (n >= 1 && (d.bits_per_sample() == 1 || d.bits_per_sample() == 8))
        t.reduced_masks_.push_back({Level{i, d.width(), d.height()}, n});
      continue;
    }
    if ((k & 1) == 0 || (k & 4) != 0) continue;
    auto s = samples_of(d);
    if ((s.ok() ? s.value() : uint16_t{1}) != t.samples_) continue;
    auto st = geotiff::sample_type(d);
    if (!st.ok() || st.value() != t.sample_type_) continue;
    t.levels_.push_back(Level{i, d.width(), d.height()});
  }
  std::stable_sort(t.levels_.begin() + 1, t.levels_.end(), [](const Level& a, const Level& b) {
    return std::make_pair(a.width, a.height) > std::make_pair(b.width, b.height);
  });
  if (several) {
    auto r = d.seek_to_image(0);
    if (!r.ok()) return kxbase::Err(tiff_err(r.error()));
  }

  const uint64_t h = t.levels_[0].height;
  // (0, 1, 0, 0, 0, 1) is the unit grid written for "no georeferencing".
  if (!t.tags_.geo_transform || *t.tags_.geo_transform == std::array<double, 6>{0, 1, 0, 0, 0, 1}) {
    t.geo_transform_ = {0, 1, 0, static_cast<double>(h), 0, -1};
  } else {
    t.grid_stated_ = true;
    const auto& g = *t.tags_.geo_transform;
    if (!(g[2] == 0 && g[4] == 0)) {
      // Rotated or sheared: kept as stored (pixel-is-point moves the origin
      // half a cell along both axes), windows cut in stored order.
      std::array<double, 6> a = g;
      if (t.tags_.pixel_is_point) {
        a[0] -= a[1] * 0.5 + a[2] * 0.5;
        a[3] -= a[4] * 0.5 + a[5] * 0.5;
      }
      if (!std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); }))
        return kxbase::Err(Error::invalid_data("the geotransform has a term that is not a finite number"));
      t.geo_transform_ = a;
      KX_ASSIGN_OR_RETURN(t.cmyk_, is_cmyk(d));
      return t;
    }
    if (!(g[1] > 0 && g[5] != 0))
      return kxbase::Err(Error::unsupported("west-oriented geotransforms are not supported in a windowed read"));
    double x0 = g[0], y0 = g[3];
    if (t.tags_.pixel_is_point) {
      x0 -= g[1] / 2;
      y0 -= g[5] / 2;
    }
    t.south_up_ = g[5] > 0;
    if (t.south_up_) y0 += static_cast<double>(h) * g[5];
    t.geo_transform_ = {x0, g[1], 0, y0, 0, -std::fabs(g[5])};
  }
  KX_ASSIGN_OR_RETURN(t.cmyk_, is_cmyk(d));
  return t;
}

kxraster::CrsInfo TiffRaster::crs_info() const {
  std::lock_guard<std::mutex> lock(crs_->mu);
  if (!crs_->info) crs_->info = tags_.crs_info();
  return *crs_->info;
}

void TiffRaster::take_side_file(std::string_view path) {
  geotiff::take_side_file(tags_, path);
  std::lock_guard<std::mutex> lock(crs_->mu);
  crs_->info.reset();
}

Result<void> TiffRaster::read_into(size_t level, const cog::Window& w, std::span<const uint64_t> bands,
                                   kxraster::RasterData& out) {
  std::optional<kxbase::MappingWatch> watch;
  if (mapped_path_) watch.emplace(*mapped_path_);
  Result<void> done = read_unwatched(level, w, bands, out);
  if (watch && watch->faulted())
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof,
                                             "'" + *mapped_path_ + "' was truncated while it was read")));
  return done;
}

Result<void> TiffRaster::read_unwatched(size_t level, const cog::Window& w, std::span<const uint64_t> bands,
                                        kxraster::RasterData& out) {
  cog::Window stored = w;
  if (south_up_) stored.y = levels_.at(level).height - w.y - w.height;
  if (!cmyk_) {
    KX_RETURN_IF_ERROR(read_stored(level, stored, bands, out));
  } else {
    // Every ink is needed for any one colour.
    static constexpr uint64_t kInks[] = {1, 2, 3, 4};
    kxraster::RasterData inks;
    KX_RETURN_IF_ERROR(read_stored(level, stored, kInks, inks));
    const size_t plane = static_cast<size_t>(w.width * w.height);
    cmyk_to_rgba(inks, plane);
    const auto& rgba = *inks.get_if<uint8_t>();
    std::vector<uint8_t> picked(plane * bands.size());
    for (size_t k = 0; k < bands.size(); ++k)
      std::copy_n(rgba.begin() + static_cast<ptrdiff_t>((bands[k] - 1) * plane), plane,
                  picked.begin() + static_cast<ptrdiff_t>(k * plane));
    out = kxraster::RasterData(std::move(picked));
  }
  if (south_up_) kxraster::flip_rows(out, static_cast<size_t>(w.width), static_cast<size_t>(w.height), bands.size());
  return {};
}

Result<uint64_t> TiffRaster::chunk_rows(size_t level) {
  const Level& L = levels_.at(level);
  if (L.ifd != current_ifd_) {
    auto r = decoder_.seek_to_image(L.ifd);
    if (!r.ok()) return kxbase::Err(tiff_err(r.error()));
    current_ifd_ = L.ifd;
  }
  return static_cast<uint64_t>(decoder_.chunk_height());
}

Result<kxraster::RasterData> TiffRaster::read(size_t level, const cog::Window& w, std::span<const uint64_t> bands) {
  kxraster::RasterData out;
  KX_RETURN_IF_ERROR(read_into(level, w, bands, out));
  return out;
}

Result<void> TiffRaster::read_stored(size_t level, const cog::Window& w, std::span<const uint64_t> bands,
                                     kxraster::RasterData& out) {
  return read_image(Stored{levels_.at(level), sample_type_, samples_, tags_.nodata.value_or(0.0)}, w, bands, out);
}

std::optional<Level> TiffRaster::level_mask(size_t level) const {
  if (mask_ifd_ == 0 || level >= levels_.size()) return std::nullopt;
  if (level == 0) return Level{mask_ifd_, levels_[0].width, levels_[0].height};
  for (const auto& [L, n] : reduced_masks_)
    if (L.width == levels_[level].width && L.height == levels_[level].height && n == mask_samples_) return L;
  return std::nullopt;
}

std::optional<size_t> TiffRaster::side_level(size_t level) const {
  if (!side_mask_ || level >= levels_.size()) return std::nullopt;
  const auto& side = side_mask_->levels_;
  for (size_t k = 0; k < side.size(); ++k)
    if (side[k].width == levels_[level].width && side[k].height == levels_[level].height) return k;
  return std::nullopt;
}

bool TiffRaster::has_mask(size_t level) const {
  return mask_ifd_ != 0 ? level_mask(level).has_value() : side_level(level).has_value();
}

Result<std::vector<uint8_t>> TiffRaster::read_mask(size_t level, const cog::Window& w,
                                                   std::span<const uint64_t> planes) {
  kxraster::RasterData out;
  if (level >= levels_.size()) return kxbase::Err(Error::invalid_argument("the raster has no such overview"));
  const uint64_t height = levels_[level].height;
  if (mask_ifd_ != 0) {
    const std::optional<Level> L = level_mask(level);
    if (!L) return kxbase::Err(Error::invalid_argument("the overview has no mask"));
    cog::Window stored = w;
    if (south_up_) stored.y = height - w.y - w.height;
    KX_RETURN_IF_ERROR(read_image(Stored{*L, kxraster::DataType::U8, mask_samples_, 0}, stored, planes, out));
    if (south_up_) kxraster::flip_rows(out, static_cast<size_t>(w.width), static_cast<size_t>(w.height), planes.size());
  } else if (side_mask_) {
    const std::optional<size_t> side = side_level(level);
    if (!side) return kxbase::Err(Error::invalid_argument("the overview has no mask"));
    // The side file's rows are stored in the image's order: a south-up
    // image's mask turns with it (unless the side file says so itself).
    const bool flip = south_up_ && !side_mask_->south_up_;
    cog::Window stored = w;
    if (flip) stored.y = height - w.y - w.height;
    KX_RETURN_IF_ERROR(side_mask_->read_into(*side, stored, planes, out));
    if (flip) kxraster::flip_rows(out, static_cast<size_t>(w.width), static_cast<size_t>(w.height), planes.size());
  } else {
    return kxbase::Err(Error::invalid_argument("the raster has no mask"));
  }
  std::vector<uint8_t>* v = out.get_if<uint8_t>();
  if (!v) return kxbase::Err(Error::invalid_data("the TIFF mask is not of 1 or 8-bit samples"));
  // 1-bit masks read as 0 and 1, 8-bit ones as 0 and 255: any set value is data.
  for (uint8_t& x : *v) x = x ? 255 : 0;
  return std::move(*v);
}

Result<void> TiffRaster::take_side_file_mask(std::string_view path) {
  if (mask_ifd_ != 0 || side_mask_) return {};
  const std::string side = std::string(path) + ".msk";
  struct stat st {};
  if (::stat(side.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto file = file_source(side);
  if (!file.ok() || !is_tiff(*file.value())) return {};
  KX_ASSIGN_OR_RETURN(TiffRaster m, TiffRaster::open(std::move(file).value()));
  if (m.levels_[0].width != levels_[0].width || m.levels_[0].height != levels_[0].height ||
      (m.samples_ != 1 && m.samples_ != samples_) || m.sample_type_ != kxraster::DataType::U8)
    return {};
  m.set_parallel(parallel_);
  side_mask_ = std::make_shared<TiffRaster>(std::move(m));
  return {};
}

Result<void> TiffRaster::read_image(const Stored& image, const cog::Window& w, std::span<const uint64_t> bands,
                                    kxraster::RasterData& out) {
  const Level& L = image.level;
  const kxraster::DataType type = image.type;
  const uint16_t spp = image.samples;
  if (L.ifd != current_ifd_) {
    auto r = decoder_.seek_to_image(L.ifd);
    if (!r.ok()) return kxbase::Err(tiff_err(r.error()));
    current_ifd_ = L.ifd;
  }
  TiffDecoder& d = decoder_;
  auto pc = d.tag_u64(284);
  if (!pc.ok()) return kxbase::Err(tiff_err(pc.error()));
  if (pc.value() && *pc.value() > 65535)
    return kxbase::Err(tiff_err(DecodeError{"PlanarConfiguration " + std::to_string(*pc.value()) + " is out of range"}));
  const bool planar = pc.value() == std::optional<uint64_t>(2) && d.planar();
  const uint64_t cw = d.chunk_width(), ch = d.chunk_height();
  if (cw == 0 || ch == 0) return kxbase::Err(tiff_err(DecodeError{"the image has no chunk size"}));
  const uint64_t across = (L.width + cw - 1) / cw, down = (L.height + ch - 1) / ch;

  // Band groups: one for interleaved chunks, one per requested band for
  // planar ones (plane b - 1, sample 0).
  std::vector<std::pair<uint64_t, std::vector<cog::BandPair>>> groups;
  if (planar) {
    for (size_t k = 0; k < bands.size(); ++k) groups.push_back({bands[k] - 1, {{0, k}}});
  } else {
    groups.push_back({0, {}});
    for (size_t k = 0; k < bands.size(); ++k) groups[0].second.emplace_back(bands[k] - 1, k);
  }

  // The output, checked before it is allocated: a window may not ask for more
  // than 2^16 bytes of samples per byte of file (or 1 GiB for small files).
  uint64_t total = 0;
  if (__builtin_mul_overflow(w.width, w.height, &total) || __builtin_mul_overflow(total, bands.size(), &total))
    return kxbase::Err(Error::invalid_argument("the window is too large"));
  const uint64_t size = source_->size();
  const uint64_t limit = std::max<uint64_t>(uint64_t{1} << 30, size > (UINT64_MAX >> 16) ? UINT64_MAX : size << 16);
  if (total > limit / type.size_bytes())
    return kxbase::Err(Error::invalid_argument("the window of " + std::to_string(total) +
                                               " samples is too large for a file of " + std::to_string(size) +
                                               " bytes"));

  const uint64_t r0 = w.y / ch, r1 = (w.y + w.height - 1) / ch;
  const uint64_t c0 = w.x / cw, c1 = (w.x + w.width - 1) / cw;
  const size_t nchunks = d.chunk_count();
  std::unordered_map<uint32_t, std::vector<Placement>> placements;
  std::vector<uint32_t> decode_list;
  // Chunks the window covers only in part may serve the next windows too:
  // those are looked up in, and kept in, the decoded-chunk cache.
  TileCache* cache = cache_->capacity() > 0 ? cache_.get() : nullptr;
  auto partial = [&](uint64_t r, uint64_t c) {
    const uint64_t x0 = c * cw, y0 = r * ch;
    const uint64_t x1 = std::min(x0 + cw, L.width), y1 = std::min(y0 + ch, L.height);
    return x0 < w.x || y0 < w.y || x1 > w.x + w.width || y1 > w.y + w.height;
  };
  auto key = [&](uint32_t i) { return (static_cast<uint64_t>(L.ifd) << 32) | i; };
  std::unordered_set<uint32_t> keep;  // chunks kept after decoding
  std::vector<std::pair<uint32_t, std::shared_ptr<const DecodedChunk>>> cached;
  bool sparse = false;
  for (const auto& [plane, mapping] : groups) {
    for (uint64_t r = r0; r <= r1; ++r) {
      for (uint64_t c = c0; c <= c1; ++c) {
        const uint64_t index = c + (plane * down + r) * across;
        const auto i = static_cast<uint32_t>(index);
        if (index >= nchunks || d.chunk_byte_count(i) == 0) {  // sparse: stays at the fill value
          sparse = true;
          continue;
        }
        auto [it, fresh] = placements.try_emplace(i);
        if (fresh) {
          const bool part = cache && partial(r, c);
          std::shared_ptr<const DecodedChunk> hit = part ? cache->find(key(i)) : nullptr;
          if (hit) {
            cached.emplace_back(i, std::move(hit));
          } else {
            decode_list.push_back(i);
            if (part) keep.insert(i);
          }
        }
        it->second.push_back(Placement{c * cw, r * ch, &mapping});
      }
    }
  }

  // Every chunk to decode must be able to hold its rows before the window
  // is allocated: a damaged header must not cost the memory it claims.
  for (const uint32_t i : decode_list)
    if (auto room = d.chunk_room(i); !room.ok()) return kxbase::Err(tiff_err(room.error()));

  try {
    // Without sparse chunks every sample is decoded: no fill value to write.
    const double fill = image.fill;
    if (out.data_type() != type || out.len() == 0) {
      out = sparse && (fill != 0 || std::signbit(fill))
                ? kxraster::RasterData::new_filled(type, static_cast<size_t>(total), fill)
                : zeroed_samples(type, static_cast<size_t>(total));
    } else {
      out.visit([&](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        v.resize(static_cast<size_t>(total));
        if (sparse) std::fill(v.begin(), v.end(), kxraster::sample_from_f64<T>(fill));
      });
    }
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error::invalid_argument("the window does not fit in memory"));
  }
  const uint64_t stride = planar ? 1 : spp;
  // Places one decoded chunk into the output.
  auto place_chunk = [&](uint32_t index, const DecodedChunk& chunk) -> Result<void> {
    if (chunk_type(chunk.samples) != type) return kxbase::Err(chunks_differ());
    const auto it = placements.find(index);
    if (it == placements.end()) return {};
    auto place_all = [&](auto& samples) -> Result<void> {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      auto* dst = out.get_if<T>();
      if (!dst) return kxbase::Err(chunks_differ());
      for (const Placement& p : it->second) {
        const cog::ChunkPlacement at{p.x0, p.y0, chunk.data_width, chunk.data_height, stride};
        cog::place<T>(std::span<T>(*dst), std::span<const T>(samples), at, w, *p.mapping);
      }
      return {};
    };
    if (auto* half = std::get_if<F16Samples>(&chunk.samples)) {
      thread_local std::vector<float> wide;
      wide.resize(half->bits.size());
      for (size_t i = 0; i < wide.size(); ++i) wide[i] = half_to_float(half->bits[i]);
      return place_all(wide);
    }
    return std::visit(
        [&](auto& samples) -> Result<void> {
          using V = std::decay_t<decltype(samples)>;
          if constexpr (std::is_same_v<V, F16Samples>) {
            return kxbase::Err(chunks_differ());
          } else {
            return place_all(samples);
          }
        },
        chunk.samples);
  };
  for (const auto& [index, chunk] : cached) KX_RETURN_IF_ERROR(place_chunk(index, *chunk));
  // Runs on the decoding threads at once: the tables are only read, and
  // every chunk writes its own part of the output.
  ChunkHandler handler = [&](uint32_t index, DecodedChunk& chunk) -> Result<void> {
    KX_RETURN_IF_ERROR(place_chunk(index, chunk));
    // The chunk's storage moves into the cache, and a dropped chunk's comes
    // back to be decoded into: no copy of the tile on its way to the cache.
    if (keep.count(index)) cache->put_taking(key(index), chunk);
    return {};
  };
  // Every worker decodes with a decoder of its own over the shared source;
  // positional reads make that safe for files, memory and remote objects.
  const std::shared_ptr<const ByteSource> src = source_;
  DecoderFactory factory = [src]() -> Result<TiffDecoder> {
    auto dec = TiffDecoder::open(src);
    if (!dec.ok()) return kxbase::Err(tiff_err(dec.error()));
    return std::move(dec).value();
  };
  ErrorMapper mapper = [](const DecodeError& e) { return tiff_err(e); };
  // The byte ranges of the chunks are announced before they are decoded, all
  // at once when the source's cache holds them, else in rounds of half the
  // cache (block alignment and bridged gaps take up to the rest), so that no
  // announced block is evicted before it is read.
  const uint64_t budget = std::max<uint64_t>(1, source_->prefetch_budget() / 2);
  size_t begin = 0;
  while (begin < decode_list.size()) {
    std::vector<Extent> ranges;
    uint64_t bytes = 0;
    size_t end = begin;
    while (end < decode_list.size()) {
      const uint32_t i = decode_list[end];
      const uint64_t count = d.chunk_byte_count(i);
      if (end > begin && count > budget - std::min(budget, bytes)) break;
      bytes += count;
      ranges.push_back(Extent{d.chunk_offset(i), count});
      ++end;
    }
    KX_RETURN_IF_ERROR(source_->prefetch(ranges));
    const std::vector<uint32_t> round(decode_list.begin() + static_cast<ptrdiff_t>(begin),
                                      decode_list.begin() + static_cast<ptrdiff_t>(end));
    KX_RETURN_IF_ERROR(decode_chunks(d, round, parallel_ ? &factory : nullptr, mapper, L.ifd, handler));
    begin = end;
  }
  return {};
}

}  // namespace gorvex::geotiff
