#include "python/dataset_io.h"

#include <algorithm>

#include "core/formats.h"
#include "core/lazy/lazy_write.h"
#include "core/vector_write_options.h"
#include "python/binder.h"
#include "python/borrow.h"
#include "python/error_map.h"
#include "python/gil.h"

namespace _gorvex {

bool raster_write_options(const std::optional<std::string>& driver, const std::optional<std::string>& compress,
                          std::optional<uint32_t> tile_size, bool bigtiff, gorvex::RasterWriteOptions& out) {
  out = gorvex::RasterWriteOptions{};
  if (driver) {
    out.driver = gorvex::formats::from_name<gorvex::formats::RasterDriver>(*driver);
    if (!out.driver) {
      raise_invalid_argument("unknown raster format '" + *driver + "'");
      return false;
    }
  }
  out.compress = compress;
  out.tile_size = tile_size;
  out.bigtiff = bigtiff;
  return true;
}

bool vector_write_options(const std::optional<std::string>& driver, gorvex::VectorWriteOptions& out) {
  out = gorvex::VectorWriteOptions{};
  if (driver) {
    out.driver = gorvex::formats::from_name<gorvex::formats::VectorDriver>(*driver);
    if (!out.driver) {
      raise_invalid_argument("unknown vector format '" + *driver + "'");
      return false;
    }
  }
  return true;
}

bool creation_options(PyObject* dict, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  if (!dict || dict == Py_None) return true;
  if (!PyDict_Check(dict)) {
    raise_wrong_type(dict, "dict");
    add_processing_note("options");
    return false;
  }
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    std::string k, v;
    if (!Convert<std::string>::from(key, k) || !Convert<std::string>::from(value, v)) {
      add_processing_note("options");
      return false;
    }
    out.emplace_back(std::move(k), std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

bool vector_layer_options(PyObject* options_dict, const std::string& path, gorvex::VectorWriteOptions& out) {
  std::vector<std::pair<std::string, std::string>> options;
  if (!creation_options(options_dict, options)) return false;
  if (options.empty()) return true;
  const std::optional<gorvex::formats::VectorDriver> driver =
      out.driver ? out.driver : gorvex::formats::for_extension<gorvex::formats::VectorDriver>(path);
  // No driver: the write itself says it cannot tell the format.
  if (!driver) return true;
  gorvex::Result<void> r = gorvex::vector_options::apply_layer_options(*driver, options, out);
  if (!r.ok()) {
    to_py(std::move(r).error());
    return false;
  }
  return true;
}

PyObject* write_raster_state(const RasterState& state, const std::string& path,
                             const gorvex::RasterWriteOptions& options) {
  gorvex::Result<void> r = without_gil([&]() -> gorvex::Result<void> {
    // A raster read on demand is written from its rows as they are read
    // where the output allows, instead of being read whole first.
    if (const auto* lazy = std::get_if<LazyForm>(&state.form))
      return gorvex::lazy::write_raster(*lazy->raster, path, options);
    return with_dataset(state, [&](const gorvex::RasterDataset& ds) {
      return gorvex::dataset::write_raster_dataset(ds, path, options);
    });
  });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

PyObject* raster_write_method(const RasterState& state, const std::string& path,
                              const std::optional<std::string>& driver, const std::optional<std::string>& compress,
                              std::optional<uint32_t> tile_size, bool bigtiff, PyObject* options_dict) {
  gorvex::RasterWriteOptions options;
  if (!raster_write_options(driver, compress, tile_size, bigtiff, options)) return nullptr;
  if (!creation_options(options_dict, options.creation_options)) return nullptr;
  return write_raster_state(state, path, options);
}

PyObject* layer_write_method(LayerState& state, const std::string& path, const std::optional<std::string>& driver) {
  gorvex::VectorWriteOptions options;
  if (!vector_write_options(driver, options)) return nullptr;
  SharedBorrow hold(state.borrow);
  if (!hold.ok()) return nullptr;
  const kxvector::Layer& layer = state.layer();
  gorvex::Result<void> r = without_gil([&]() -> gorvex::Result<void> {
    return gorvex::dataset::write_vector(std::span<const kxvector::Layer>(&layer, 1), path, options);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

PyObject* dataset_write_method(PyObject* dataset, const std::string& path, const std::optional<std::string>& driver) {
  gorvex::VectorWriteOptions options;
  if (!vector_write_options(driver, options)) return nullptr;
  std::vector<kxvector::Layer> layers;
  if (!layer_copies(dataset, layers)) return nullptr;
  gorvex::Result<void> r = without_gil([&] { return gorvex::dataset::write_vector(layers, path, options); });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

}  // namespace _gorvex
