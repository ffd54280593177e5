// The dataset values the drivers produce and the Python classes hold.
//
// RasterDataset: a kxraster Raster, whether its nodata value was really
// declared by the source (the raster library always carries some value), and
// the driver that read it. VectorDataset: the layers of one source and the
// driver that read them. Both are plain values passed by value.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/dataset_lock.h"
#include "core/band_attributes.h"
#include "core/drivers/vector/csv/csv_options.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/raster_mask.h"
#include "core/tiles/write_options.h"
#include "core/vector_columns.h"
#include "raster_lib/raster.h"
#include "vector_lib/layer.h"

namespace gorvex {

struct RasterDataset {
  kxraster::Raster raster;
  bool nodata_set = false;
  formats::RasterDriver driver = formats::RasterDriver::GTiff;
  // Empty, or one entry per band: scale, offset, description and items.
  std::vector<BandAttributes> band_attributes = {};
  // Which pixels hold data, where the source states it beside the samples
  // (a GeoTIFF mask, a .msk file); empty: validity comes from nodata alone.
  RasterMask mask = {};
};

struct VectorDataset {
  std::vector<kxvector::Layer> layers;
  formats::VectorDriver driver = formats::VectorDriver::GeoJSON;
  // Only when the open asked for columns: per layer, the layer as columns
  // where the reader built them (then layers[i] has no features and its
  // name, schema and CRS are the ones to use); empty otherwise.
  std::vector<std::optional<vector::LayerColumns>> columns;
};

// --- open and write dispatch (dataset_open.cpp, dataset_write.cpp) -----------

// A raster or a vector dataset.
using Dataset = std::variant<RasterDataset, VectorDataset>;

struct VectorOpenOptions {
  // Min x, min y, max x, max y in the layer's CRS.
  std::optional<std::array<double, 4>> bbox;
  // The layers to read; empty: all.
  std::vector<std::string> layers;
  // Zoom level read from a vector-tile archive.
  std::optional<uint32_t> zoom;
  // Vector tiles: cut features to their tile's square (unset: yes).
  std::optional<bool> clip;
  drivers::csv::CsvOptions csv;
  // Layers may come back as columns (VectorDataset::columns), for callers
  // that hand them on as Arrow data or materialise them when asked.
  bool columns = false;
  // A test of rows made from a layer's name and schema (an empty test: every
  // row). A reader that decodes rows on its own (GeoPackage) drops the rows
  // it fails as it reads them; the others ignore it, so the caller must
  // still judge the rows it gets. Tests run on the worker pool.
  std::function<std::function<bool(const kxvector::Feature&)>(const kxvector::Layer&)> row_filter;
};

struct RasterWriteOptions {
  // Ordered key/value creation options of the own raster drivers.
  std::vector<std::pair<std::string, std::string>> creation_options;
  std::optional<std::string> compress;
  std::optional<uint32_t> tile_size;
  bool bigtiff = false;
  // None: from the output's extension.
  std::optional<formats::RasterDriver> driver;
  // What the bands carry beside their samples, stored by the writers that
  // have a place for it (GeoTIFF, COG); empty: nothing.
  std::vector<BandAttributes> band_attributes = {};
  // A mask the GeoTIFF and COG writers store as a mask image (borrowed:
  // write_raster_dataset sets it to the dataset's own); null: none.
  const RasterMask* mask = nullptr;
};

enum class WriteMode : uint8_t { Create, Overwrite, Append };

struct VectorWriteOptions {
  WriteMode mode = WriteMode::Create;
  // None: from the output's extension.
  std::optional<formats::VectorDriver> driver;
  drivers::csv::CsvOptions csv;
  // GeoJSON: reproject to WGS 84 and orient rings by the right-hand rule.
  bool rfc7946 = false;
  // Vector tile outputs (MBTiles, PMTiles, MVT directories).
  tiles::TileWriteOptions tiles;
};

namespace dataset {

// Any dataset, read whole.
Result<Dataset> open(std::string_view path);
// The same with the options the local readers take (layers, bbox, row_filter, ...).
Result<Dataset> open(std::string_view path, const VectorOpenOptions& options);
// A raster read whole; a vector input is refused.
Result<RasterDataset> open_raster(std::string_view path);
// The layers of a vector dataset; a raster input is refused.
Result<VectorDataset> open_vector(std::string_view path, const VectorOpenOptions& options);
Result<VectorDataset> open_vector_native(std::string_view path, const VectorOpenOptions& options);
// Layer names in dataset order.
Result<std::vector<std::string>> list_layers(std::string_view path);
// Whether the path names a tile archive (decided by name; nothing is read).
bool is_tile_archive(std::string_view path);
// Format dispatch on a path that is already local.
Result<Dataset> open_local(const std::string& path, const VectorOpenOptions& options);
// The raster read order on a local path.
Result<RasterDataset> read_raster_local(const std::string& path);
// A local file read by the raster or vector library's reader of `format`,
// as the read order does for files no driver of the core claims.
Result<RasterDataset> read_raster_with_library(const std::string& path, kxraster::RasterFormat format);
Result<VectorDataset> read_vector_with_library(const std::string& path, kxvector::VectorFormat format);
// Names a freshly read layer after its file when it has no name of its own,
// and gives the formats that imply WGS 84 their CRS.
kxvector::Layer fix_layer(kxvector::Layer layer, std::string_view path, formats::VectorDriver driver);
void finish_vector(std::vector<kxvector::Layer>& layers, std::string_view path, formats::VectorDriver driver);

// The raster write dispatch: local outputs only, the driver from the options
// or the extension.
Result<void> write_raster_dataset(const RasterDataset& dataset, std::string_view path,
                                  const RasterWriteOptions& options);
// With `rows`, `raster` is a header whose rows the reader delivers (band-
// sequential, rows [y0, y0 + n)): GeoTIFF and COG outputs in the byte codecs
// are written from them a few tile rows at a time, every other output from
// the whole raster read first.
using RasterRowReader = std::function<Result<void>(size_t y0, size_t n, kxraster::RasterData& out)>;
Result<void> write_raster_with_nodata(const kxraster::Raster& raster, bool nodata_set, std::string_view path,
                                      const RasterWriteOptions& options, double nodata,
                                      const RasterRowReader* rows = nullptr);
// The vector write dispatch; one-layer formats refuse several layers.
Result<void> write_vector(std::span<const kxvector::Layer> layers, std::string_view path,
                          const VectorWriteOptions& options);
// A new file of one layer held as columns (`header` gives its name, schema
// and CRS), written from them when the format's writer can; false when it
// cannot (nothing was written: write the layer as Features).
Result<bool> write_vector_columns(const kxvector::Layer& header, const vector::LayerColumns& columns,
                                  std::string_view path, const VectorWriteOptions& options);
// write_vector honouring the write mode: create (or a missing output) writes
// a new dataset; append and overwrite read an existing output, add to or
// replace its same-named layers, and write it again whole (a format other
// than GeoPackage is reduced to one layer: the last new one when
// overwriting, all features in the first layer when appending).
// Appends the source's features to the destination, values mapped by field
// name (exact, then ASCII case-insensitive) onto the destination's unchanged
// schema, ids continuing after the largest one; the extent is cleared.
void append_features(kxvector::Layer& dest, const kxvector::Layer& source);
Result<void> write_vector_with_mode(std::vector<kxvector::Layer> layers, std::string_view path,
                                    const VectorWriteOptions& options, WriteMode mode);
// The advisory lock that every write of a local vector dataset holds while
// it replaces it (appends, overwrites and new files alike, so that an
// append never reads a file that a create is about to replace): the
// file's, or the folder's for Shapefile and MapInfo sets; none for outputs
// that are not local files or whose file and folder cannot be opened.
// IoError (TimedOut) after the wait limit.
Result<std::optional<kxbase::DatasetLock>> lock_vector_output(std::string_view path,
                                                             std::optional<formats::VectorDriver> driver);

}  // namespace dataset

}  // namespace gorvex
