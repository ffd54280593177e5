// The readers and writers the dataset dispatch reaches in other parts of the
// library: the core's vector driver front end and the raster and vector
// libraries' format registries, in one place so the dispatch reads as its
// algorithm. Formats whose code is not built yet answer with an error naming
// them, so a caller never mistakes "not built" for "not this format".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/drivers/dispatch.h"
#include "core/error.h"
#include "core/formats.h"
#include "raster_lib/raster_format.h"
#include "vector_lib/layer.h"
#include "vector_lib/vector_format.h"

namespace gorvex::backends {

// The core's own vector readers by driver; not handled: use the library.
drivers::Answer<std::vector<kxvector::Layer>> vector_read(const std::string& path, formats::VectorDriver driver,
                                                          const VectorOpenOptions& options);
// The one layer as columns where the driver builds them; not handled: use vector_read.
drivers::Answer<vector::LayerColumns> vector_read_columns(const std::string& path, formats::VectorDriver driver,
                                                         const VectorOpenOptions& options);
// A layer held as columns written from them where the driver can.
drivers::Answer<void> vector_write_columns(const kxvector::Layer& header, const vector::LayerColumns& columns,
                                           const std::string& path, formats::VectorDriver driver);
// The core's own single-layer vector writers; not handled: use the library.
drivers::Answer<void> vector_write(const kxvector::Layer& layer, const std::string& path,
                                   formats::VectorDriver driver, const VectorWriteOptions& options);
// The core's multi-layer vector writers (TopoJSON, GPKG, KML, KMZ, GPX,
// tile outputs).
Result<void> vector_write_layers(std::span<const kxvector::Layer> layers, const std::string& path,
                                 formats::VectorDriver driver, const VectorWriteOptions& options);

// The vector library's format of a file, by content; none when it does not
// recognise the file.
std::optional<kxvector::VectorFormat> library_detect_vector(const std::string& path);
Result<kxvector::Layer> library_read_vector(kxvector::VectorFormat format, const std::string& path);
// Every layer the library reads from the file (several for TopoJSON, KML
// and KMZ).
Result<std::vector<kxvector::Layer>> library_read_vector_layers(kxvector::VectorFormat format,
                                                                const std::string& path);
Result<void> library_write_vector(kxvector::VectorFormat format, const kxvector::Layer& layer,
                                  const std::string& path);

// The raster library's format of a file, by content.
Result<kxraster::RasterFormat> library_detect_raster(const std::string& path);
// Reads with the library's reader of `format`; the result's nodata flag
// follows the format's convention.
Result<RasterDataset> library_read_raster(kxraster::RasterFormat format, const std::string& path,
                                          formats::RasterDriver driver);
Result<void> library_write_raster(kxraster::RasterFormat format, const kxraster::Raster& raster,
                                  const std::string& path);

}  // namespace gorvex::backends
