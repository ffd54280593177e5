// Writing rasters and layers from Python: the options built from the user's
// keywords and the core write calls with the interpreter lock released. The
// module functions write_raster/write_vector and the write methods of
// Raster, Layer and VectorDataset share them.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "python/raster.h"
#include "python/vector.h"

namespace _gorvex {

// RasterWriteOptions from the user's keywords; an unknown driver name raises
// InvalidArgumentError "unknown raster format '{}'". False with the exception set.
bool raster_write_options(const std::optional<std::string>& driver, const std::optional<std::string>& compress,
                          std::optional<uint32_t> tile_size, bool bigtiff, gorvex::RasterWriteOptions& out);
// VectorWriteOptions with the driver named by the user (none: from the
// extension); an unknown name raises "unknown vector format '{}'".
bool vector_write_options(const std::optional<std::string>& driver, gorvex::VectorWriteOptions& out);
// The layer creation options of `options_dict` (a dict of str to str, or
// None/null for none) applied to `out` for the writer of its driver (none:
// from the extension of `path`); an unknown name or a bad value raises
// InvalidArgumentError before anything is written. False with the exception set.
bool vector_layer_options(PyObject* options_dict, const std::string& path, gorvex::VectorWriteOptions& out);
// Creation options from a dict of str to str, in ascending byte order of the
// keys. False with the exception set (the note names `options`).
bool creation_options(PyObject* dict, std::vector<std::pair<std::string, std::string>>& out);

// Writes the raster held by `state` (the caller holds its exclusive borrow);
// None, or nullptr with the exception set.
PyObject* write_raster_state(const RasterState& state, const std::string& path,
                             const gorvex::RasterWriteOptions& options);
// Raster.write after its arguments are converted: options, creation options
// from `options_dict` (may be null), then the write.
PyObject* raster_write_method(const RasterState& state, const std::string& path,
                              const std::optional<std::string>& driver, const std::optional<std::string>& compress,
                              std::optional<uint32_t> tile_size, bool bigtiff, PyObject* options_dict);
// Layer.write: the layer under a shared borrow, written alone.
PyObject* layer_write_method(LayerState& state, const std::string& path, const std::optional<std::string>& driver);
// VectorDataset.write: copies of all layers, written together.
PyObject* dataset_write_method(PyObject* dataset, const std::string& path, const std::optional<std::string>& driver);

}  // namespace _gorvex
