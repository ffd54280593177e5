// LazyRaster: a raster whose pixels are read on demand, window by window, at
// full resolution or from an overview, for any list of bands.
//
// Three forms: a TIFF read in place (local file, bytes or remote object), a
// dataset already in memory (inputs no lazy reader accepts are read whole
// once), and a header dataset without pixels plus a WindowSource. Queries
// need shared access; reads need exclusive access (one read at a time).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cog/window.h"
#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/geotiff/windowed_reader.h"
#include "core/lazy/window_source.h"

namespace gorvex::lazy {

struct ReadOptions {
  // Index into overviews(); none: full resolution.
  std::optional<size_t> overview;
  // Band numbers from 1; empty: every band in order. Repetitions allowed.
  std::vector<uint64_t> bands;
};

class LazyRaster {
 public:
  struct Tiff {
    std::unique_ptr<geotiff::TiffRaster> reader;
  };
  struct InMemory {
    std::shared_ptr<const RasterDataset> dataset;
  };
  struct Windowed {
    RasterDataset header;  // no pixels
    std::unique_ptr<WindowSource> source;
  };

  // The first reader that accepts the path: a TIFF read in place, else the
  // eager raster dispatch, held in memory.
  static Result<LazyRaster> open(std::string_view path);
  // None when the path is not a TIFF (or a local path that is not an
  // existing regular file).
  static Result<std::optional<LazyRaster>> open_tiff(std::string_view path);
  // None when the bytes are not a TIFF.
  static Result<std::optional<LazyRaster>> from_tiff_bytes(std::vector<uint8_t> bytes);
  static LazyRaster from_tiff(geotiff::TiffRaster reader);
  static LazyRaster from_dataset(RasterDataset dataset);
  static LazyRaster from_window_source(RasterDataset header, std::unique_ptr<WindowSource> source);

  bool is_in_memory() const { return std::holds_alternative<InMemory>(form_); }
  // The dataset of the in-memory form (nullptr for the others).
  const std::shared_ptr<const RasterDataset>* in_memory() const;
  geotiff::TiffRaster* tiff();

  std::vector<std::pair<uint64_t, uint64_t>> overviews() const;
  Result<std::pair<uint64_t, uint64_t>> level_size(std::optional<size_t> overview) const;
  Result<std::array<double, 6>> level_geo_transform(std::optional<size_t> overview) const;
  // Whether the grid was stated by the file or the caller, not the unit grid
  // of an image without georeferencing (kxraster::Raster::grid_stated).
  bool grid_stated() const;
  uint64_t band_count() const;
  kxraster::DataType data_type() const;
  // The declared nodata value, if any.
  std::optional<double> nodata() const;
  kxraster::CrsInfo crs_info() const;
  // The CRS as a spatial reference; none of its fields set without a CRS.
  crs::SpatialRef crs() const;
  formats::RasterDriver driver() const;
  // The dataset's metadata pairs (a TIFF's GDAL_METADATA dataset items).
  kxraster::Metadata metadata() const;
  // Each band's scale, offset, description and items (empty: none has any).
  std::vector<BandAttributes> band_attributes() const;
  // The planes of the raster's mask (RasterMask::planes): 0 for none.
  size_t mask_planes() const;
  // A pixel-less dataset describing the full-resolution grid, for readers
  // that fetch windows themselves; none when the grid is rotated or not
  // north-up, or has a mask (those are read whole), or its size cannot be
  // read.
  std::optional<RasterDataset> north_up_header() const;

  // The window's samples as a raster georeferenced to the window, with the
  // window of the mask (full resolution only); validation in the order
  // overview, window, bands happens before any pixel is read.
  Result<RasterDataset> read_window(const cog::Window& window, const ReadOptions& options);
  // The value every sample of the window holds, when the source knows it
  // without reading pixels; none when it does not (or the window must be read).
  Result<std::optional<double>> constant_window(const cog::Window& window, const ReadOptions& options);
  // The whole full-resolution image, every band.
  Result<RasterDataset> read();

 private:
  using Form = std::variant<Tiff, InMemory, Windowed>;
  explicit LazyRaster(Form f) : form_(std::move(f)) {}
  Form form_;
};

// A local GeoTIFF, the kind of file the whole-file reader takes by name
// (.tif or .tiff, a TIFF signature, north-up), read in place instead, with
// the pixel-less header that read would give; none for any other input.
Result<std::optional<std::pair<LazyRaster, RasterDataset>>> open_local_geotiff(std::string_view path);

}  // namespace gorvex::lazy
