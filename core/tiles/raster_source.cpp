#include "core/tiles/raster_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/crs/spatial_ref.h"
#include "core/drivers/common/side_files.h"
#include "core/par.h"

namespace gorvex::tiles {
namespace {

constexpr double kPi = 3.14159265358979323846;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Counts from floating point: negative or NaN give 0, too large the maximum.
uint64_t to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(v);
}

double mercator_y(double lat) {
  return std::log(std::tan(lat * 0.5 / 180 * kPi + kPi / 4)) * kEarthRadius;
}

kxraster::CrsInfo web_mercator() {
  kxraster::CrsInfo crs;
  auto ref = crs::SpatialRef::from_epsg(3857);
  if (!ref.ok()) return crs;
  crs.wkt = ref->to_wkt();
  crs.epsg = 3857;
  return crs;
}

formats::RasterDriver driver_of(const TileArchive& a) {
  return a.kind() == ArchiveKind::PMTiles ? formats::RasterDriver::PMTiles : formats::RasterDriver::MBTiles;
}

// Where a raster band's sample comes from in a pixel of `channels`
// channels: a channel index, or -1 for the constant 255 (the alpha of an
// image without one). Pixels widen to (r, g, b, a) as gray (g, g, g, 255),
// gray and alpha (g, g, g, a), RGB (r, g, b, 255) or RGBA; a raster of 1
// band takes r, of 2 (r, a), of 3 (r, g, b), of 4 (r, g, b, a).
int source_channel(uint8_t channels, uint64_t raster_bands, uint64_t band) {
  static constexpr int kWide[5][4] = {{0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, 1}, {0, 1, 2, -1}, {0, 1, 2, 3}};
  static constexpr int kPick[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 3, 0, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}};
  const int component = kPick[std::min<uint64_t>(raster_bands, 4)][band - 1];
  return kWide[std::min<uint8_t>(channels, 4)][component];
}

// Where one read writes: the global pixel window and the output planes.
struct Target {
  int64_t gx0, gy0, gx1, gy1;
  uint64_t width;  // of the window
  std::span<const uint64_t> bands;
  uint64_t raster_bands;
  uint64_t tile;
  uint8_t* out;
};

// Copies the part of a tile image that falls inside the window. Tiles never
// overlap, so different tiles may be copied at once.
void composite(const Target& t, uint32_t tx, uint32_t ty, const Image& img) {
  const int64_t ts = int64_t(t.tile);
  const int64_t rows = std::min<int64_t>(int64_t(img.height), ts);
  const int64_t cols = std::min<int64_t>(int64_t(img.width), ts);
  const int64_t base_x = int64_t(tx) * ts, base_y = int64_t(ty) * ts;
  const int64_t j0 = std::max<int64_t>(0, t.gx0 - base_x), j1 = std::min<int64_t>(cols, t.gx1 - base_x);
  const int64_t i0 = std::max<int64_t>(0, t.gy0 - base_y), i1 = std::min<int64_t>(rows, t.gy1 - base_y);
  if (j0 >= j1 || i0 >= i1) return;
  const uint64_t plane = t.width * uint64_t(t.gy1 - t.gy0);
  const uint8_t ch = img.channels;
  const size_t n = static_cast<size_t>(j1 - j0);
  // The common read, every channel of RGB or RGBA tiles into as many bands,
  // splits each source row in one pass.
  bool in_order = (ch == 3 || ch == 4) && t.raster_bands == ch && t.bands.size() == ch;
  for (size_t k = 0; in_order && k < t.bands.size(); ++k) in_order = t.bands[k] == k + 1;
  if (in_order) {
    for (int64_t i = i0; i < i1; ++i) {
      const uint64_t at = uint64_t(base_y + i - t.gy0) * t.width + uint64_t(base_x + j0 - t.gx0);
      const uint8_t* src = img.data.data() + (uint64_t(i) * img.width + uint64_t(j0)) * ch;
      uint8_t* d0 = t.out + at;
      uint8_t* d1 = d0 + plane;
      uint8_t* d2 = d1 + plane;
      if (ch == 4) {
        uint8_t* d3 = d2 + plane;
        for (size_t j = 0; j < n; ++j, src += 4) {
          d0[j] = src[0];
          d1[j] = src[1];
          d2[j] = src[2];
          d3[j] = src[3];
        }
      } else {
        for (size_t j = 0; j < n; ++j, src += 3) {
          d0[j] = src[0];
          d1[j] = src[1];
          d2[j] = src[2];
        }
      }
    }
    return;
  }
  for (size_t k = 0; k < t.bands.size(); ++k) {
    const int c = source_channel(ch, t.raster_bands, t.bands[k]);
    uint8_t* band = t.out + k * plane;
    for (int64_t i = i0; i < i1; ++i) {
      uint8_t* dst = band + uint64_t(base_y + i - t.gy0) * t.width + uint64_t(base_x + j0 - t.gx0);
      if (c < 0) {
        std::memset(dst, 255, n);
        continue;
      }
      const uint8_t* src = img.data.data() + (uint64_t(i) * img.width + uint64_t(j0)) * ch + c;
      if (ch == 1) {
        std::memcpy(dst, src, n);
      } else {
        for (size_t j = 0; j < n; ++j) dst[j] = src[j * ch];
      }
    }
  }
}

// An image whose bytes do not cover width x height x channels is cut to
// the rows it has, so no copy reads past its data.
Image checked(Image img) {
  const uint64_t row = img.width * img.channels;
  if (img.channels == 0 || row == 0) {
    img.height = 0;
    return img;
  }
  img.height = std::min<uint64_t>(img.height, img.data.size() / row);
  return img;
}

// The band count that holds every tile at `zoom`: colour when any tile has
// colour, alpha when any has alpha. Archives with more tiles at the zoom
// than are worth fetching and decoding on open (a remote archive opened
// lazily must stay cheap) take RGBA for PNG and WebP tiles, which may carry
// alpha, as MBTiles archives always do; JPEG tiles carry none, so the first
// one's channels stand.
Result<uint64_t> archive_bands(TileArchive& archive, TileFormat format, uint8_t zoom, uint8_t first_channels) {
  constexpr uint64_t kScanned = 16;
  const uint64_t first = std::clamp<uint64_t>(first_channels, 1, 4);
  if (first == 4 || format == TileFormat::Jpeg) return first;
  KX_ASSIGN_OR_RETURN(auto listed, archive.tiles_at_zoom(zoom, kScanned + 1));
  if (listed.size() > kScanned) return uint64_t{4};
  bool colour = first >= 3, alpha = first == 2;
  for (const auto& [x, y] : listed) {
    KX_ASSIGN_OR_RETURN(auto bytes, archive.tile(zoom, x, y));
    if (!bytes) continue;
    KX_ASSIGN_OR_RETURN(Image img, decode_image(*bytes));
    colour = colour || img.channels >= 3;
    alpha = alpha || img.channels == 2 || img.channels == 4;
  }
  return uint64_t{colour ? (alpha ? 4u : 3u) : (alpha ? 2u : 1u)};
}

}  // namespace

Result<TileRaster> TileRaster::make(TileArchive archive, std::optional<uint8_t> zoom_arg) {
  const TileFormat format = archive.format();
  if (format == TileFormat::Mvt)
    return kxbase::Err(Error::unsupported("the archive holds vector tiles, not a raster"));
  if (format == TileFormat::Avif) return kxbase::Err(Error::unsupported("AVIF tiles are not supported"));
  const bool pm = archive.kind() == ArchiveKind::PMTiles;
  std::pair<uint8_t, uint8_t> range = archive.zoom_range().value_or(std::make_pair(uint8_t(0), uint8_t(0)));
  if (pm) range = {std::min<uint8_t>(range.first, 30), std::min<uint8_t>(range.second, 30)};
  const uint8_t zoom = zoom_arg.value_or(range.second);
  if (zoom > range.second || zoom < range.first)
    return kxbase::Err(Error::invalid_argument("invalid zoom level " + std::to_string(zoom) +
                                               ": the archive has zoom levels " + std::to_string(range.first) +
                                               " to " + std::to_string(range.second)));
  // Extent from the header bounds when they are usable: then only the first
  // tile is listed, since world archives hold hundreds of millions.
  const std::optional<std::array<double, 4>> bounds = archive.bounds();
  bool use_bounds = false;
  if (bounds) use_bounds = pm ? ((*bounds)[2] > (*bounds)[0] && (*bounds)[3] > (*bounds)[1]) : true;
  KX_ASSIGN_OR_RETURN(auto present, archive.tiles_at_zoom(zoom, use_bounds ? 1 : UINT64_MAX));
  if (present.empty())
    return kxbase::Err(Error::invalid_data("the archive has no tiles at zoom level " + std::to_string(zoom)));
  KX_ASSIGN_OR_RETURN(auto first, archive.tile(zoom, present[0].first, present[0].second));
  if (!first) return kxbase::Err(Error::invalid_data("missing tile"));
  KX_ASSIGN_OR_RETURN(Image image, decode_image(*first));

  TileRaster t(std::move(archive));
  t.tile_size_ = std::max<uint64_t>(image.width, 1);
  const double C = kWorldWidth / double(t.tile_size_);
  const double res = C / std::ldexp(1.0, zoom);
  t.res_ = res;
  double x_min, y_min, x_max, y_max;
  if (use_bounds) {
    const auto& b = *bounds;
    x_min = b[0] * kEarthRadius / 180 * kPi;
    x_max = b[2] * kEarthRadius / 180 * kPi;
    y_min = std::max(mercator_y(b[1]), -kWorldHalf);
    y_max = std::min(mercator_y(b[3]), kWorldHalf);
  } else {
    uint32_t mnx = UINT32_MAX, mxx = 0, mny = UINT32_MAX, mxy = 0;
    for (const auto& [x, y] : present) {
      mnx = std::min(mnx, x);
      mxx = std::max(mxx, x);
      mny = std::min(mny, y);
      mxy = std::max(mxy, y);
    }
    const double T = kWorldWidth / std::ldexp(1.0, zoom);
    x_min = mnx * T - kWorldHalf;
    x_max = (double(mxx) + 1) * T - kWorldHalf;
    y_max = kWorldHalf - mny * T;
    y_min = kWorldHalf - (double(mxy) + 1) * T;
  }
  uint64_t width, height;
  if (pm) {
    x_min = std::floor(x_min / res + 0.01) * res;
    y_min = std::floor(y_min / res + 0.01) * res;
    x_max = std::ceil(x_max / res - 0.01) * res;
    y_max = std::ceil(y_max / res - 0.01) * res;
    width = std::max<uint64_t>(1, to_count((x_max - x_min) / res + 0.01));
    height = std::max<uint64_t>(1, to_count((y_max - y_min) / res + 0.01));
    // Bands as the tiles decode (a palette expands to RGB, and to RGBA when
    // it has a transparency chunk, so transparent indices stay so). Tiles of
    // one archive may differ: an RGB tile beside RGBA ones must not drop
    // their alpha, so the widest tile decides.
    KX_ASSIGN_OR_RETURN(t.bands_, archive_bands(t.archive_, format, zoom, image.channels));
  } else {
    width = to_count((x_max - x_min) / res + 0.5);
    height = to_count((y_max - y_min) / res + 0.5);
    t.bands_ = 4;
  }
  if (width == 0 || height == 0) return kxbase::Err(Error::invalid_data("the archive's extent is empty"));
  t.extent_ = {x_min, y_min, x_max, y_max};
  for (int z = zoom; z >= int(range.first); --z) {
    const double rz = C / std::ldexp(1.0, z);
    TileLevel L;
    L.zoom = static_cast<uint8_t>(z);
    if (z == zoom) {
      L.width = width;
      L.height = height;
    } else {
      L.width = std::max<uint64_t>(1, to_count((x_max - x_min) / rz + 0.5));
      L.height = std::max<uint64_t>(1, to_count((y_max - y_min) / rz + 0.5));
    }
    L.col_offset = to_i64(std::floor((x_min + kWorldHalf) / rz + 0.5));
    L.row_offset = to_i64(std::floor((kWorldHalf - y_max) / rz + 0.5));
    t.levels_.push_back(L);
  }
  return t;
}

std::vector<std::pair<uint64_t, uint64_t>> TileRaster::overviews() const {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (size_t i = 1; i < levels_.size(); ++i) out.emplace_back(levels_[i].width, levels_[i].height);
  return out;
}

Result<kxraster::RasterData> TileRaster::read(size_t level, const cog::Window& w, std::span<const uint64_t> bands) {
  if (level >= levels_.size()) return kxbase::Err(Error::invalid_argument("no level " + std::to_string(level)));
  const TileLevel& L = levels_[level];
  const int64_t ts = int64_t(tile_size_);
  Target t;
  t.gx0 = int64_t(w.x) + L.col_offset;
  t.gx1 = t.gx0 + int64_t(w.width);
  t.gy0 = int64_t(w.y) + L.row_offset;
  t.gy1 = t.gy0 + int64_t(w.height);
  t.width = w.width;
  t.bands = bands;
  t.raster_bands = bands_;
  t.tile = tile_size_;
  std::vector<uint8_t> out(bands.size() * w.width * w.height, 0);
  t.out = out.data();
  if (w.width == 0 || w.height == 0) return kxraster::RasterData(std::move(out));

  const int64_t last = (int64_t(1) << L.zoom) - 1;
  const int64_t tx0 = std::max<int64_t>(0, floor_div(t.gx0, ts)), tx1 = std::min(last, floor_div(t.gx1 - 1, ts));
  const int64_t ty0 = std::max<int64_t>(0, floor_div(t.gy0, ts)), ty1 = std::min(last, floor_div(t.gy1 - 1, ts));
  std::vector<TileId> missing;
  std::vector<std::pair<TileId, const Image*>> hits;
  for (int64_t y = ty0; y <= ty1; ++y)
    for (int64_t x = tx0; x <= tx1; ++x) {
      const TileId key{L.zoom, uint32_t(x), uint32_t(y)};
      auto it = cache_.find(key);
      if (it == cache_.end()) missing.push_back(key);
      else if (it->second) hits.emplace_back(key, it->second.get());
    }
  kxbase::global_pool().parallel_for(hits.size(), [&](size_t i) {
    composite(t, hits[i].first.x, hits[i].first.y, *hits[i].second);
  });
  hits.clear();
  // Missing tiles are copied straight from their batch, so the cache may be
  // emptied at any time without losing pixels of this read.
  for (size_t begin = 0; begin < missing.size(); begin += kBatch) {
    const std::span<const TileId> batch(missing.data() + begin, std::min(kBatch, missing.size() - begin));
    KX_ASSIGN_OR_RETURN(auto fetched, archive_.tiles(batch));
    using Shared = std::shared_ptr<const Image>;
    KX_ASSIGN_OR_RETURN(std::vector<Shared> decoded, par::try_map(batch.size(), [&](size_t i) -> Result<Shared> {
      if (!fetched[i]) return Shared();
      KX_ASSIGN_OR_RETURN(Image img, decode_image(*fetched[i]));
      fetched[i].reset();
      auto shared = std::make_shared<const Image>(checked(std::move(img)));
      composite(t, batch[i].x, batch[i].y, *shared);
      return shared;
    }));
    uint64_t bytes = 0;
    for (const auto& d : decoded) bytes += d ? d->data.size() + sizeof(Image) : 0;
    if (cache_.size() + batch.size() > kCacheEntries || cache_bytes_ + bytes > kCacheBytes) {
      cache_.clear();
      cache_bytes_ = 0;
    }
    if (bytes <= kCacheBytes) {
      for (size_t i = 0; i < batch.size(); ++i) cache_[batch[i]] = std::move(decoded[i]);
      cache_bytes_ += bytes;
    }
  }
  return kxraster::RasterData(std::move(out));
}

kxraster::Metadata TileRaster::metadata() const {
  kxraster::Metadata out;
  out.emplace_back("ZOOM_LEVEL", std::to_string(levels_[0].zoom));
  for (auto& kv : archive_.metadata())
    if (kv.first != "json") out.push_back(std::move(kv));
  return out;
}

RasterDataset TileRaster::header() const {
  kxraster::Raster r;
  r.cols = levels_[0].width;
  r.rows = levels_[0].height;
  r.bands = bands_;
  r.data_type = kxraster::DataType::U8;
  r.data = kxraster::RasterData(std::vector<uint8_t>());
  r.x_min = extent_[0];
  r.y_min = extent_[3] - double(r.rows) * res_;
  r.cell_size_x = res_;
  r.cell_size_y = res_;
  r.nodata = -9999;
  r.metadata = metadata();
  r.crs = web_mercator();
  return RasterDataset{std::move(r), false, driver_of(archive_)};
}

Result<RasterDataset> TileRaster::read_all() {
  const uint64_t w = levels_[0].width, h = levels_[0].height;
  const bool too_big = w != 0 && (h > UINT64_MAX / w || (h * w) > UINT64_MAX / bands_ || w * h * bands_ > (uint64_t(1) << 32));
  if (too_big)
    return kxbase::Err(Error::unsupported("the zoom level " + std::to_string(levels_[0].zoom) + " raster is " +
                                          std::to_string(w) + " x " + std::to_string(h) +
                                          " pixels: read it by window (LazyRaster) or open a lower zoom level"));
  std::vector<uint64_t> bands;
  for (uint64_t b = 1; b <= bands_; ++b) bands.push_back(b);
  KX_ASSIGN_OR_RETURN(kxraster::RasterData samples, read(0, cog::Window{0, 0, w, h}, bands));
  KX_ASSIGN_OR_RETURN(crs::SpatialRef ref, crs::SpatialRef::from_epsg(3857));
  kxraster::CrsInfo crs;
  crs.wkt = ref.to_wkt();
  crs.epsg = 3857;
  KX_ASSIGN_OR_RETURN(kxraster::Raster r,
                      drivers::common::make_raster(w, h, bands_, std::move(samples),
                                                   {extent_[0], res_, 0, extent_[3], 0, -res_}, std::nullopt, crs));
  r.metadata = metadata();
  return RasterDataset{std::move(r), false, driver_of(archive_)};
}

lazy::LazyRaster from_tiles(TileRaster raster) {
  RasterDataset head = raster.header();
  return lazy::LazyRaster::from_window_source(std::move(head), std::make_unique<TileRaster>(std::move(raster)));
}

Result<std::optional<TileRaster>> open_lazy(std::string_view path) {
  const vfs::Location loc = vfs::Location::parse(path);
  if (loc.is_zip()) return std::optional<TileRaster>();
  if (!archive_kind(loc.file_name())) return std::optional<TileRaster>();
  KX_ASSIGN_OR_RETURN(TileArchive archive, TileArchive::open(path));
  if (archive.format() == TileFormat::Mvt)
    return kxbase::Err(Error::unsupported("'" + std::string(path) + "' holds vector tiles, not a raster"));
  KX_ASSIGN_OR_RETURN(TileRaster t, TileRaster::make(std::move(archive), std::nullopt));
  return std::optional<TileRaster>(std::move(t));
}

}  // namespace gorvex::tiles
