#include "core/lazy/lazy_raster.h"

#include <sys/stat.h>

#include "base/mapped_file.h"
#include "core/byte_source.h"
#include "core/cog/cut.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/gpkg_raster/gpkg_raster.h"
#include "core/drivers/zarr/pyramid.h"
#include "core/drivers/zarr/store.h"
#include "core/formats.h"
#include "core/geotiff/gdal_tags.h"
#include "core/pixel.h"
#include "core/range_reader.h"
#include "core/stac/open_lazy.h"
#include "core/tiles/raster_source.h"
#include "core/vfs.h"

namespace gorvex::lazy {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::optional<LazyRaster>> tiff_over(std::shared_ptr<const ByteSource> source,
                                            std::optional<vfs::LocalPath> keep,
                                            std::optional<std::string> local_path = std::nullopt) {
  if (!geotiff::is_tiff(*source)) return std::optional<LazyRaster>();
  KX_ASSIGN_OR_RETURN(geotiff::TiffRaster reader, geotiff::TiffRaster::open(std::move(source), std::move(keep)));
  if (local_path) {
    reader.take_side_file(*local_path);
    KX_RETURN_IF_ERROR(reader.take_side_file_mask(*local_path));
  }
  return std::optional<LazyRaster>(LazyRaster::from_tiff(std::move(reader)));
}

const RasterDataset& held(const LazyRaster::InMemory& m) { return *m.dataset; }
const RasterDataset& held(const LazyRaster::Windowed& w) { return w.header; }

}  // namespace

LazyRaster LazyRaster::from_tiff(geotiff::TiffRaster reader) {
  return LazyRaster(Tiff{std::make_unique<geotiff::TiffRaster>(std::move(reader))});
}

LazyRaster LazyRaster::from_dataset(RasterDataset dataset) {
  return LazyRaster(InMemory{std::make_shared<const RasterDataset>(std::move(dataset))});
}

LazyRaster LazyRaster::from_window_source(RasterDataset header, std::unique_ptr<WindowSource> source) {
  return LazyRaster(Windowed{std::move(header), std::move(source)});
}

Result<std::optional<LazyRaster>> LazyRaster::open_tiff(std::string_view path) {
  const vfs::Location loc = vfs::Location::parse(path);
  if (const auto* local = loc.local()) {
    if (!is_regular_file(local->path)) return std::optional<LazyRaster>();
    // Mapped: compressed tiles are decoded from the page cache in place
    // rather than copied out of it first.
    const kxbase::MappingWatch watch(local->path);
    KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> file, mapped_source(local->path));
    KX_ASSIGN_OR_RETURN(std::optional<LazyRaster> opened, tiff_over(std::move(file), std::nullopt, local->path));
    if (watch.faulted())
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof,
                                               "'" + local->path + "' was truncated while it was read")));
    if (opened) opened->tiff()->watch_mapping(local->path);
    return opened;
  }
  if (loc.is_remote()) {
    const http::Remote remote = loc.http() ? http::Remote::http(loc.http()->url)
                                           : http::Remote::s3(loc.s3()->bucket, loc.s3()->key);
    KX_ASSIGN_OR_RETURN(http::RangeReader reader, http::RangeReader::open_with(remote, http::HttpOptions::from_env()));
    return tiff_over(reader.as_source(), std::nullopt);
  }
  // An archive member: read from a local copy that lives as long as the reader.
  KX_ASSIGN_OR_RETURN(vfs::LocalPath copy, vfs::resolve_location(loc));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> file, file_source(copy.path));
  return tiff_over(std::move(file), std::move(copy));
}

Result<std::optional<LazyRaster>> LazyRaster::from_tiff_bytes(std::vector<uint8_t> bytes) {
  return tiff_over(memory_source(std::move(bytes)), std::nullopt);
}

Result<LazyRaster> LazyRaster::open(std::string_view path) {
  KX_ASSIGN_OR_RETURN(std::optional<LazyRaster> stac_raster, stac::open_lazy(path));
  if (stac_raster) return std::move(*stac_raster);
  // A multiscale Zarr store: the base read now, its overviews on demand.
  const vfs::Location location = vfs::Location::parse(path);
  // A set of files a killed writer left half renamed is finished first, as
  // the whole-file readers do.
  if (const auto* local = location.local()) KX_RETURN_IF_ERROR(drivers::common::finish_pending_set(local->path));
  if (const auto* local = location.local(); local && drivers::zarr::is_zarr(local->path)) {
    KX_ASSIGN_OR_RETURN(std::optional<LazyRaster> pyramid, drivers::zarr::open_lazy(local->path));
    if (pyramid) return std::move(*pyramid);
  }
  KX_ASSIGN_OR_RETURN(std::optional<tiles::TileRaster> tiles, tiles::open_lazy(path));
  if (tiles) return tiles::from_tiles(std::move(*tiles));
  // A GeoPackage raster: its headers now, the tiles of a window when read.
  if (const auto* local = location.local();
      local && formats::extension(local->path) == std::optional<std::string>("gpkg") && is_regular_file(local->path))
    return drivers::gpkg_raster::open_lazy(local->path);
  KX_ASSIGN_OR_RETURN(std::optional<LazyRaster> tiff, open_tiff(path));
  if (tiff) return std::move(*tiff);
  KX_ASSIGN_OR_RETURN(RasterDataset ds, dataset::open_raster(path));
  return from_dataset(std::move(ds));
}

const std::shared_ptr<const RasterDataset>* LazyRaster::in_memory() const {
  const auto* m = std::get_if<InMemory>(&form_);
  return m ? &m->dataset : nullptr;
}

geotiff::TiffRaster* LazyRaster::tiff() {
  auto* t = std::get_if<Tiff>(&form_);
  return t ? t->reader.get() : nullptr;
}

std::vector<std::pair<uint64_t, uint64_t>> LazyRaster::overviews() const {
  return std::visit(Overload{[](const Tiff& t) {
                               std::vector<std::pair<uint64_t, uint64_t>> out;
                               const auto& levels = t.reader->levels();
                               for (size_t i = 1; i < levels.size(); ++i) out.emplace_back(levels[i].width, levels[i].height);
                               return out;
                             },
                             [](const InMemory&) { return std::vector<std::pair<uint64_t, uint64_t>>{}; },
                             [](const Windowed& w) { return w.source->overviews(); }},
                    form_);
}

Result<std::pair<uint64_t, uint64_t>> LazyRaster::level_size(std::optional<size_t> overview) const {
  if (!overview) {
    return std::visit(Overload{[](const Tiff& t) {
                                 const auto& l = t.reader->levels()[0];
                                 return std::make_pair(l.width, l.height);
                               },
                               [](const auto& f) {
                                 const auto& r = held(f).raster;
                                 return std::make_pair(uint64_t{r.cols}, uint64_t{r.rows});
                               }},
                      form_);
  }
  const auto list = overviews();
  if (*overview >= list.size()) return kxbase::Err(pixel::overview_error(*overview, list.size()));
  return list[*overview];
}

Result<std::array<double, 6>> LazyRaster::level_geo_transform(std::optional<size_t> overview) const {
  KX_ASSIGN_OR_RETURN(auto level, level_size(overview));
  std::array<double, 6> g{};
  uint64_t W = 0, H = 0;
  std::visit(Overload{[&](const Tiff& t) {
                        g = t.reader->geo_transform();
                        W = t.reader->levels()[0].width;
                        H = t.reader->levels()[0].height;
                      },
                      [&](const auto& f) {
                        const auto& r = held(f).raster;
                        g = r.geotransform();
                        W = r.cols;
                        H = r.rows;
                      }},
             form_);
  const double rx = static_cast<double>(W) / static_cast<double>(level.first);
  const double ry = static_cast<double>(H) / static_cast<double>(level.second);
  return std::array<double, 6>{g[0], g[1] * rx, g[2] * ry, g[3], g[4] * rx, g[5] * ry};
}

bool LazyRaster::grid_stated() const {
  return std::visit(Overload{[](const Tiff& t) { return t.reader->grid_stated(); },
                             [](const auto& f) { return held(f).raster.grid_stated; }},
                    form_);
}

uint64_t LazyRaster::band_count() const {
  return std::visit(Overload{[](const Tiff& t) { return uint64_t{t.reader->samples()}; },
                             [](const auto& f) { return uint64_t{held(f).raster.bands}; }},
                    form_);
}

kxraster::DataType LazyRaster::data_type() const {
  return std::visit(Overload{[](const Tiff& t) { return t.reader->sample_type(); },
                             [](const auto& f) { return held(f).raster.data_type; }},
                    form_);
}

std::optional<double> LazyRaster::nodata() const {
  return std::visit(Overload{[](const Tiff& t) { return t.reader->tags().nodata; },
                             [](const auto& f) {
                               const RasterDataset& ds = held(f);
                               return ds.nodata_set ? std::optional<double>(ds.raster.nodata) : std::nullopt;
                             }},
                    form_);
}

kxraster::CrsInfo LazyRaster::crs_info() const {
  return std::visit(Overload{[](const Tiff& t) { return t.reader->crs_info(); },
                             [](const auto& f) { return held(f).raster.crs; }},
                    form_);
}

crs::SpatialRef LazyRaster::crs() const { return crs::SpatialRef::from_raster_crs(crs_info()); }

formats::RasterDriver LazyRaster::driver() const {
  return std::visit(Overload{[](const Tiff&) { return formats::RasterDriver::GTiff; },
                             [](const auto& f) { return held(f).driver; }},
                    form_);
}

kxraster::Metadata LazyRaster::metadata() const {
  return std::visit(Overload{[](const Tiff& t) { return t.reader->tags().metadata; },
                             [](const auto& f) { return held(f).raster.metadata; }},
                    form_);
}

std::vector<BandAttributes> LazyRaster::band_attributes() const {
  return std::visit(Overload{[](const Tiff& t) {
                               return gtiff_write::band_attributes_of(t.reader->tags(), t.reader->samples());
                             },
                             [](const auto& f) { return held(f).band_attributes; }},
                    form_);
}

size_t LazyRaster::mask_planes() const {
  return std::visit(Overload{[](const Tiff& t) { return size_t{t.reader->mask_planes()}; },
                             [](const auto& f) { return held(f).mask.planes; }},
                    form_);
}

Result<std::optional<double>> LazyRaster::constant_window(const cog::Window& w, const ReadOptions& options) {
  auto* win = std::get_if<Windowed>(&form_);
  if (!win) return std::optional<double>{};
  KX_ASSIGN_OR_RETURN(auto level, level_size(options.overview));
  KX_RETURN_IF_ERROR(pixel::check_window(pixel::Window{w.x, w.y, w.width, w.height}, level.first, level.second));
  return win->source->constant(options.overview ? *options.overview + 1 : 0, w);
}

Result<RasterDataset> LazyRaster::read_window(const cog::Window& w, const ReadOptions& options) {
  KX_ASSIGN_OR_RETURN(auto level, level_size(options.overview));
  KX_RETURN_IF_ERROR(pixel::check_window(pixel::Window{w.x, w.y, w.width, w.height}, level.first, level.second));
  const uint64_t n = band_count();
  std::vector<uint64_t> bands = options.bands;
  if (bands.empty())
    for (uint64_t b = 1; b <= n; ++b) bands.push_back(b);
  KX_RETURN_IF_ERROR(pixel::check_bands(bands, n));
  KX_ASSIGN_OR_RETURN(auto gt, level_geo_transform(options.overview));
  const size_t lv = options.overview ? *options.overview + 1 : 0;

  kxraster::RasterData pixels = kxraster::RasterData::new_filled(kxraster::DataType::U8, 0, 0.0);
  double nodata = -9999;
  bool declared = false;
  kxraster::CrsInfo crs;
  formats::RasterDriver driver = formats::RasterDriver::GTiff;
  RasterMask mask;
  if (auto* t = std::get_if<Tiff>(&form_)) {
    KX_ASSIGN_OR_RETURN(pixels, t->reader->read(lv, w, bands));
    if (const uint16_t planes = t->reader->mask_planes(); planes != 0 && t->reader->has_mask(lv)) {
      const std::vector<uint64_t> one{1};
      const std::span<const uint64_t> wanted = planes == 1 ? std::span<const uint64_t>(one) : bands;
      KX_ASSIGN_OR_RETURN(mask.values, t->reader->read_mask(lv, w, wanted));
      mask.planes = wanted.size();
    }
    const auto& tags = t->reader->tags();
    nodata = tags.nodata.value_or(-9999);
    declared = tags.nodata.has_value();
    crs = t->reader->crs_info();
  } else if (auto* m = std::get_if<InMemory>(&form_)) {
    pixels = cog::cut(m->dataset->raster, w, bands);
    const kxraster::Raster& whole = m->dataset->raster;
    mask = cut_mask(m->dataset->mask, whole.cols, whole.rows, {w.x, w.y, w.width, w.height}, bands);
    nodata = m->dataset->raster.nodata;
    declared = m->dataset->nodata_set;
    crs = m->dataset->raster.crs;
    driver = m->dataset->driver;
  } else {
    auto& win = std::get<Windowed>(form_);
    KX_ASSIGN_OR_RETURN(pixels, win.source->read(lv, w, bands));
    nodata = win.header.raster.nodata;
    declared = win.header.nodata_set;
    crs = win.header.raster.crs;
    driver = win.header.driver;
  }

  kxraster::RasterConfig config;
  config.cols = w.width;
  config.rows = w.height;
  config.bands = bands.size();
  config.data_type = pixels.data_type();
  config.nodata = nodata;
  config.crs = std::move(crs);
  auto built = pixel::raster_from_data(std::move(config), std::move(pixels));
  if (!built.ok()) return kxbase::Err(Error(std::move(built).error()));
  kxraster::Raster r = std::move(built).value();
  r.grid_stated = grid_stated();
  if (gt[2] == 0 && gt[4] == 0) {
    r.x_min = gt[0] + static_cast<double>(w.x) * gt[1];
    r.y_min = gt[3] + static_cast<double>(w.y + w.height) * gt[5];
    r.cell_size_x = gt[1];
    r.cell_size_y = -gt[5];
  } else {
    // A rotated grid: the window's origin is its top-left cell's corner.
    const double x = static_cast<double>(w.x), y = static_cast<double>(w.y);
    r.set_geotransform({gt[0] + x * gt[1] + y * gt[2], gt[1], gt[2], gt[3] + x * gt[4] + y * gt[5], gt[4], gt[5]});
  }
  r.metadata = metadata();
  std::vector<size_t> picked(bands.begin(), bands.end());
  return RasterDataset{std::move(r), declared, driver, pick_band_attributes(band_attributes(), picked), std::move(mask)};
}

Result<RasterDataset> LazyRaster::read() {
  KX_ASSIGN_OR_RETURN(auto size, level_size(std::nullopt));
  return read_window(cog::Window{0, 0, size.first, size.second}, ReadOptions{});
}

std::optional<RasterDataset> LazyRaster::north_up_header() const {
  Result<std::pair<uint64_t, uint64_t>> size = level_size(std::nullopt);
  Result<std::array<double, 6>> gt = level_geo_transform(std::nullopt);
  if (!size.ok() || !gt.ok()) return std::nullopt;
  const auto& g = gt.value();
  if (!(g[2] == 0 && g[4] == 0 && g[1] > 0 && g[5] < 0)) return std::nullopt;
  if (mask_planes() != 0) return std::nullopt;
  RasterDataset header;
  kxraster::Raster& r = header.raster;
  r.cols = size.value().first;
  r.rows = size.value().second;
  r.bands = band_count();
  r.grid_stated = grid_stated();
  r.cell_size_x = g[1];
  r.cell_size_y = -g[5];
  r.x_min = g[0];
  r.y_min = g[3] + static_cast<double>(r.rows) * g[5];
  r.data_type = data_type();
  r.crs = crs_info();
  const std::optional<double> nd = nodata();
  header.nodata_set = nd.has_value();
  r.nodata = nd.value_or(-9999);
  header.driver = driver();
  r.metadata = metadata();
  header.band_attributes = band_attributes();
  return header;
}

Result<std::optional<std::pair<LazyRaster, RasterDataset>>> open_local_geotiff(std::string_view path) {
  using Found = std::optional<std::pair<LazyRaster, RasterDataset>>;
  const vfs::Location loc = vfs::Location::parse(path);
  if (!loc.local() || formats::for_extension<formats::RasterDriver>(path) != formats::RasterDriver::GTiff)
    return Found();
  KX_ASSIGN_OR_RETURN(std::optional<LazyRaster> lazy, LazyRaster::open_tiff(path));
  geotiff::TiffRaster* tiff = lazy ? lazy->tiff() : nullptr;
  if (!tiff) return Found();
  const auto& g = tiff->tags().geo_transform;
  // Other grids are the whole-file reader's to refuse.
  if (g && !((*g)[2] == 0 && (*g)[4] == 0 && (*g)[1] > 0 && (*g)[5] != 0)) return Found();
  std::optional<RasterDataset> header = lazy->north_up_header();
  if (!header) return Found();
  return Found(std::make_pair(std::move(*lazy), std::move(*header)));
}

}  // namespace gorvex::lazy
