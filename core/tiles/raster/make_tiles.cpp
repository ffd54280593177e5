#include "core/tiles/raster/make_tiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/ops/translate.h"
#include "core/ops/warp/output_grid.h"
#include "core/tiles/raster/downsample.h"
#include "core/tiles/raster/mercator_level.h"
#include "core/tiles/raster/zoom.h"

namespace gorvex::tiles::raster {
namespace {

// Geographic sources are cut here; the reported bounds use the value that
// reads back as the Mercator limit.
constexpr double kCutLatitude = 85.0511287798066;
constexpr double kBoundsLatitude = 85.05112877980659;

constexpr const char* kTypeNames[] = {"Byte",   "Int8",  "UInt16", "Int16",   "UInt32",
                                      "Int32",  "UInt64", "Int64", "Float32", "Float64"};

// A non-negative size from a float: truncated, negative and NaN give 0,
// too large saturates.
uint64_t trunc_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

int64_t round_offset(double v) {
  const double f = std::floor(v + 0.5);
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775807.0) return INT64_MAX;
  if (f <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}

double to_lon(double x) { return x / kEarthRadius * 180 / std::numbers::pi; }
double to_lat(double y) { return (2 * std::atan(std::exp(y / kEarthRadius)) - std::numbers::pi / 2) * 180 / std::numbers::pi; }
double from_lon(double lon) { return lon * kEarthRadius / 180 * std::numbers::pi; }
double from_lat(double lat) { return std::log(std::tan(lat * 0.5 / 180 * std::numbers::pi + std::numbers::pi / 4)) * kEarthRadius; }

}  // namespace

Result<TileFormat> parse_tile_format(const std::optional<std::string>& text) {
  if (!text) return TileFormat::Png;
  const std::string u = kxbase::ascii_upper(*text);
  if (u == "PNG" || u == "PNG8") return TileFormat::Png;
  if (u == "JPEG" || u == "JPG") return TileFormat::Jpeg;
  if (u == "WEBP") return TileFormat::Webp;
  return kxbase::Err(Error::invalid_argument("unknown tile format '" + u + "' (PNG, JPEG, WEBP)"));
}

std::string_view overview_method(const std::optional<std::string>& resampling) {
  const std::string m = kxbase::ascii_lower(resampling.value_or("bilinear"));
  if (m == "near" || m == "nearest") return "nearest";
  if (m == "average") return "average";
  if (m == "cubic" || m == "cubicspline" || m == "lanczos") return "cubic";
  return "bilinear";
}

Result<RasterTiles> make_tiles(const RasterDataset& dataset, const TileWriteOptions& options,
                               const MakeTilesTuning& tuning) {
  const kxraster::Raster& raster = dataset.raster;
  if (raster.data_type != kxraster::DataType::U8 || raster.bands < 1 || raster.bands > 4)
    return kxbase::Err(Error::unsupported(
        "tile archives hold 1 to 4 Byte bands (gray, gray and alpha, RGB or RGBA), not " +
        std::to_string(raster.bands) + " band(s) of " + kTypeNames[size_t(raster.data_type.value())] +
        ": convert the data type first (for example with translate(src, ot=\"Byte\", scale=True))"));
  KX_ASSIGN_OR_RETURN(const TileFormat format, parse_tile_format(options.tile_format));
  const crs::SpatialRef src_crs = crs::SpatialRef::from_raster_crs(raster.crs);
  if (src_crs.is_empty())
    return kxbase::Err(Error::invalid_argument("the raster has no CRS: tiles need one to be reprojected to EPSG:3857"));
  KX_ASSIGN_OR_RETURN(const crs::SpatialRef target, crs::SpatialRef::from_epsg(3857));
  KX_ASSIGN_OR_RETURN(const ops::Resampling resampling,
                      ops::Resampling::parse(options.resampling.value_or("bilinear")));

  // Geographic sources beyond the Mercator limit are cut to it first.
  const double y_max = raster.y_max();
  bool top = false, bottom = false;
  if (src_crs.is_geographic() && raster.cell_size_y > 0) {
    top = y_max > kCutLatitude;
    bottom = raster.y_min < -kCutLatitude;
  }
  std::optional<RasterDataset> cut;
  if (top || bottom) {
    // Whole rows that cover the limit: a projwin would round the window's
    // height to the nearest row count and could leave the last part out.
    ops::translate::TranslateOptions t;
    const double cell = raster.cell_size_y, rows = static_cast<double>(raster.rows);
    const double first = std::floor((y_max - std::min(y_max, kCutLatitude)) / cell + 0.001);
    const double last = std::min(rows, std::ceil((y_max - std::max(raster.y_min, -kCutLatitude)) / cell - 0.001));
    t.srcwin = std::array<double, 4>{0, first, static_cast<double>(raster.cols), last - first};
    KX_ASSIGN_OR_RETURN(cut, ops::translate::translate(dataset, t));
  }
  const RasterDataset& source = cut ? *cut : dataset;

  KX_ASSIGN_OR_RETURN(const ops::warp::SuggestedGrid grid, ops::warp::suggested_output(source.raster, target));
  const double pw = grid.geotransform[1];
  double west = grid.extent[0], south = grid.extent[1], east = grid.extent[2], north = grid.extent[3];
  if ((top || bottom) && raster.x_max() == 180) east = kHalfWorld;
  if (top) north = kHalfWorld;
  if (bottom) south = -kHalfWorld;

  KX_ASSIGN_OR_RETURN(const uint8_t z, highest_zoom(pw, options.zoom_level_strategy, options.maxzoom));
  const double r = pixel_size(z);
  const uint64_t width = trunc_size((east - west) / r + 0.5), height = trunc_size((north - south) / r + 0.5);
  if (width == 0 || height == 0) return kxbase::Err(Error::invalid_argument("the raster is empty at that zoom level"));
  if (width > 2147483648ull / height)
    return kxbase::Err(Error::unsupported("the raster would be " + std::to_string(width) + " x " +
                                          std::to_string(height) + " pixels at zoom level " + std::to_string(z) +
                                          ": choose a lower MAXZOOM"));

  RasterTiles out;
  out.format = format;
  out.maxzoom = z;
  out.minzoom = lowest_zoom(z, width, height, options.minzoom);
  const std::string_view method = overview_method(options.resampling);

  double bw = to_lon(west), be = to_lon(west + double(width) * r);
  double bs = to_lat(north - double(height) * r), bn = to_lat(north);
  if (std::fabs(be - 180) <= 1e-7) be = 180;
  if (std::fabs(bw + 180) <= 1e-7) bw = -180;
  bs = std::clamp(bs, -kBoundsLatitude, kBoundsLatitude);
  bn = std::clamp(bn, -kBoundsLatitude, kBoundsLatitude);
  out.bounds = {bw, bs, be, bn};
  const double xw = from_lon(bw), xe = from_lon(be);
  const double ys = std::max(from_lat(bs), -kHalfWorld), yn = std::min(from_lat(bn), kHalfWorld);

  kxbase::ThreadPool& pool = tuning.pool ? *tuning.pool : kxbase::global_pool();
  LevelOptions lo;
  lo.pool = &pool;
  lo.resampling = resampling;
  lo.direct_copy = tuning.direct_copy;
  KX_ASSIGN_OR_RETURN(Pixels level, warp_level(source, target, LevelGrid{west, north, r, width, height}, lo));
  double ox = west, oy = north;
  for (int i = z;; --i) {
    const double ri = pixel_size(i);
    if (i < z) {
      const uint64_t w = std::max<uint64_t>(1, trunc_size((xe - xw) / ri + 0.5));
      const uint64_t h = std::max<uint64_t>(1, trunc_size((yn - ys) / ri + 0.5));
      level = downsample(pool, level, w, h, method);
      ox = xw;
      oy = yn;
    }
    const int64_t col = round_offset((ox + kHalfWorld) / ri), row = round_offset((kHalfWorld - oy) / ri);
    KX_ASSIGN_OR_RETURN(std::vector<CutTile> cut_level,
                        cut_tiles(level, uint8_t(i), col, row, format, options.quality));
    out.tiles.insert(out.tiles.end(), std::make_move_iterator(cut_level.begin()),
                     std::make_move_iterator(cut_level.end()));
    if (i == 0 || i - 1 < out.minzoom) break;
  }
  return out;
}

}  // namespace gorvex::tiles::raster
