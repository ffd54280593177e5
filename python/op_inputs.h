// The input and output helpers the raster and vector operations share:
// raster inputs given as paths or Raster objects, vector inputs, the nodata
// keyword, and the common raster output keywords (dst, format, compress,
// tile_size, bigtiff). All are entered with the interpreter lock held and
// return false (or nullptr) with the Python exception set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/ops/nodata.h"
#include "python/error_map.h"
#include "python/ref.h"
#include "vector_lib/layer.h"

namespace _gorvex::ops {

// True when `r` holds a value; otherwise its error is raised and false returned.
template <class T>
bool ok_or_raise(gorvex::Result<T>& r) {
  if (r.ok()) return true;
  to_py(std::move(r).error());
  return false;
}

// A CRS keyword's text parsed as user input (absent text leaves `out` empty).
bool parse_crs(const std::optional<std::string>& text, std::optional<gorvex::crs::SpatialRef>& out);

// A path (opened with the lock released) or a Raster object (its dataset
// copied, a lazy raster read whole); anything else raises
// InvalidArgumentError "expected a path or a gorvex.Raster".
bool input_raster(PyObject* obj, gorvex::RasterDataset& out);

// input_raster without copying an in-memory Raster's samples: its dataset is
// immutable, so it is shared as it is (it stays alive while `out` holds it,
// whatever happens to the object). Paths and lazy rasters are read whole.
bool input_raster_shared(PyObject* obj, std::shared_ptr<const gorvex::RasterDataset>& out);

// A raster input named by its path, or "<gorvex.Raster {position}>". An
// in-memory Raster's dataset is shared, not copied (input_raster_shared).
struct NamedRaster {
  std::string name;
  std::shared_ptr<const gorvex::RasterDataset> dataset;
};

// The items of a raster input argument (a path, a Raster, or a sequence of
// them), checked as input_rasters checks them, without opening anything.
bool raster_input_items(PyObject* obj, std::vector<Ref>& items);

// The name input_rasters gives the item at `position`: its path, or
// "<gorvex.Raster {position}>".
bool raster_input_name(PyObject* item, size_t position, std::string& name);

// A path, a Raster, or a sequence of them, opened in order; the first
// failure stops the opening. "no input rasters" for an empty sequence,
// "expected a path, a gorvex.Raster, or a sequence of them" for other types.
bool input_rasters(PyObject* obj, std::vector<NamedRaster>& out);

// The layers of a vector path (only `names` when given and not empty) or of
// any object the layer coercion accepts (only the layers named byte for byte
// in `names` when given: an empty list keeps none).
bool input_layers(PyObject* obj, const std::optional<std::vector<std::string>>& names,
                  std::vector<kxvector::Layer>& out);

// The nodata keyword: absent or None -> Auto; a str -> Nodata::parse; a
// number -> that value; a sequence of numbers -> those values; else
// "nodata is a number, a list of numbers or 'none'".
bool nodata_arg(PyObject* obj, gorvex::ops::warp::Nodata& out);

// The common raster output keywords of an operation.
struct RasterOutput {
  std::optional<std::string> dst;
  std::optional<std::string> format;
  std::optional<std::string> compress;
  std::optional<uint32_t> tile_size;
  bool bigtiff = false;
};

// Writes the result to `out.dst` when given (an unknown format then raises
// "unknown raster format '{}'"; without dst the output keywords are not
// looked at) and returns it as a new in-memory Raster object.
PyObject* finish_raster(gorvex::RasterDataset raster, const RasterOutput& out);

// VectorWriteOptions with the driver of that name (none: from the
// extension); "unknown vector format '{}'" otherwise.
bool vector_write_options(const std::optional<std::string>& driver, gorvex::VectorWriteOptions& out);

}  // namespace _gorvex::ops
