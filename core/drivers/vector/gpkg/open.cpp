#include "core/drivers/vector/gpkg/open.h"

#include "core/crs/epsg.h"
#include "core/drivers/gpkg_raster/gpkg_raster.h"
#include "core/drivers/nodata.h"
#include "core/drivers/vector/gpkg/reader.h"

namespace gorvex::drivers::gpkg {

Result<Dataset> open(const std::string& path, const VectorOpenOptions& options) {
  crs::epsg::prefetch();
  KX_ASSIGN_OR_RETURN(sqlite::Db db, open_db(path));
  KX_ASSIGN_OR_RETURN(Contents c, contents(db));
  // Only raster tables: the file is a raster; anything else is read as layers.
  if (c.vector.empty() && !c.raster.empty()) {
    KX_ASSIGN_OR_RETURN(RasterDataset raster, gpkg_raster::read_db(db, std::nullopt, path));
    nodata::apply_pam(path, raster);
    return Dataset(std::move(raster));
  }
  std::optional<kxvector::BBox> box;
  if (options.bbox) box = kxvector::BBox{(*options.bbox)[0], (*options.bbox)[1], (*options.bbox)[2], (*options.bbox)[3]};
  std::vector<std::optional<vector::LayerColumns>> columns;
  KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> layers,
                      read_db(db, options.layers, box, options.columns ? &columns : nullptr, options.row_filter));
  dataset::finish_vector(layers, path, formats::VectorDriver::GPKG);
  return Dataset(VectorDataset{std::move(layers), formats::VectorDriver::GPKG, std::move(columns)});
}

}  // namespace gorvex::drivers::gpkg
