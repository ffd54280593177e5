#include "python/op_inputs.h"

#include <memory>

#include "python/binder.h"
#include "python/borrow.h"
#include "python/classes.h"
#include "python/coerce.h"
#include "python/dataset_io.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/raster.h"
#include "python/ref.h"

namespace _gorvex::ops {

bool input_raster(PyObject* obj, gorvex::RasterDataset& out) {
  PyTypeObject* type = raster_type();
  if (!type) return false;
  if (obj && PyUnicode_Check(obj)) {
    std::string path;
    if (!Convert<std::string>::from(obj, path)) return false;
    gorvex::Result<gorvex::RasterDataset> r = without_gil([&] { return gorvex::dataset::open_raster(path); });
    if (!r.ok()) return to_py(std::move(r).error()), false;
    out = std::move(r).value();
    return true;
  }
  if (obj && PyObject_TypeCheck(obj, type)) {
    RasterState& state = state_of<RasterState>(obj);
    ExclusiveBorrow hold(state.borrow);
    if (!hold.ok()) return false;
    // The copy is taken with the lock held: the object stays unchanged and
    // the result shares no buffer with it.
    gorvex::Result<gorvex::RasterDataset> r =
        with_dataset(state, [](const gorvex::RasterDataset& ds) -> gorvex::Result<gorvex::RasterDataset> { return ds; });
    if (!r.ok()) return to_py(std::move(r).error()), false;
    out = std::move(r).value();
    return true;
  }
  raise_invalid_argument("expected a path or a gorvex.Raster");
  return false;
}

bool input_raster_shared(PyObject* obj, std::shared_ptr<const gorvex::RasterDataset>& out) {
  PyTypeObject* type = raster_type();
  if (!type) return false;
  if (obj && PyObject_TypeCheck(obj, type)) {
    RasterState& state = state_of<RasterState>(obj);
    if (const auto* held = std::get_if<InMemoryRaster>(&state.form)) {
      ExclusiveBorrow hold(state.borrow);
      if (!hold.ok()) return false;
      out = held->dataset;
      return true;
    }
  }
  gorvex::RasterDataset ds;
  if (!input_raster(obj, ds)) return false;
  out = std::make_shared<const gorvex::RasterDataset>(std::move(ds));
  return true;
}

bool raster_input_items(PyObject* obj, std::vector<Ref>& items) {
  PyTypeObject* type = raster_type();
  if (!type) return false;
  items.clear();
  if (PyUnicode_Check(obj) || PyObject_TypeCheck(obj, type)) {
    items.push_back(Ref::borrow(obj));
  } else if (PySequence_Check(obj)) {
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    if (n == 0) return raise_invalid_argument("no input rasters"), false;
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(obj, i));
      if (!item) return false;
      Ref text = path_text(item.get());  // a pathlib.Path in the list reads as its path
      if (PyErr_Occurred()) return false;
      items.push_back(text ? std::move(text) : std::move(item));
    }
  } else {
    raise_invalid_argument("expected a path, a gorvex.Raster, or a sequence of them");
    return false;
  }
  return true;
}

bool raster_input_name(PyObject* item, size_t position, std::string& name) {
  if (PyUnicode_Check(item)) return Convert<std::string>::from(item, name);
  name = "<gorvex.Raster " + std::to_string(position) + ">";
  return true;
}

bool input_rasters(PyObject* obj, std::vector<NamedRaster>& out) {
  out.clear();
  std::vector<Ref> items;
  if (!raster_input_items(obj, items)) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    NamedRaster named;
    PyObject* item = items[i].get();
    if (!raster_input_name(item, i, named.name)) return false;
    if (!input_raster_shared(item, named.dataset)) return false;
    out.push_back(std::move(named));
  }
  return true;
}

bool input_layers(PyObject* obj, const std::optional<std::vector<std::string>>& names,
                  std::vector<kxvector::Layer>& out) {
  out.clear();
  if (PyUnicode_Check(obj)) {
    std::string path;
    if (!Convert<std::string>::from(obj, path)) return false;
    gorvex::VectorOpenOptions options;
    if (names) options.layers = *names;
    gorvex::Result<gorvex::VectorDataset> r =
        without_gil([&] { return gorvex::dataset::open_vector(path, options); });
    if (!r.ok()) return to_py(std::move(r).error()), false;
    out = std::move(r).value().layers;
    return true;
  }
  std::vector<kxvector::Layer> layers;
  if (!vector::layers_from_object(obj, std::nullopt, std::nullopt, layers)) return false;
  if (!names) {
    out = std::move(layers);
    return true;
  }
  for (auto& layer : layers) {
    for (const std::string& name : *names) {
      if (layer.name == name) {
        out.push_back(std::move(layer));
        break;
      }
    }
  }
  return true;
}

bool nodata_arg(PyObject* obj, gorvex::ops::warp::Nodata& out) {
  using gorvex::ops::warp::Nodata;
  if (!obj || obj == Py_None) {
    out = Nodata::automatic();
    return true;
  }
  if (PyUnicode_Check(obj)) {
    std::string text;
    if (!Convert<std::string>::from(obj, text)) return false;
    gorvex::Result<Nodata> r = Nodata::parse(text);
    if (!r.ok()) return to_py(std::move(r).error()), false;
    out = std::move(r).value();
    return true;
  }
  double v = 0;
  if (PyFloat_Check(obj) || PyLong_Check(obj) || PyIndex_Check(obj) || PyNumber_Check(obj)) {
    v = PyFloat_AsDouble(obj);
    if (!(v == -1.0 && PyErr_Occurred())) {
      out = Nodata::of({v});
      return true;
    }
    PyErr_Clear();
  }
  if (PySequence_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj)) {
    const Py_ssize_t n = PySequence_Size(obj);
    if (n >= 0) {
      std::vector<double> values;
      bool ok = true;
      for (Py_ssize_t i = 0; i < n && ok; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(obj, i));
        if (!item || PyUnicode_Check(item.get())) {
          ok = false;
          break;
        }
        const double x = PyFloat_AsDouble(item.get());
        if (x == -1.0 && PyErr_Occurred()) ok = false;
        else values.push_back(x);
      }
      if (ok) {
        out = Nodata::of(std::move(values));
        return true;
      }
    }
    PyErr_Clear();
  }
  raise_invalid_argument("nodata is a number, a list of numbers or 'none'");
  return false;
}

PyObject* finish_raster(gorvex::RasterDataset raster, const RasterOutput& out) {
  if (out.dst) {
    gorvex::RasterWriteOptions options;
    if (!raster_write_options(out.format, out.compress, out.tile_size, out.bigtiff, options)) return nullptr;
    gorvex::Result<void> w =
        without_gil([&] { return gorvex::dataset::write_raster_dataset(raster, *out.dst, options); });
    if (!w.ok()) return to_py(std::move(w).error());
  }
  return new_raster(std::move(raster));
}

bool vector_write_options(const std::optional<std::string>& driver, gorvex::VectorWriteOptions& out) {
  return _gorvex::vector_write_options(driver, out);
}

bool parse_crs(const std::optional<std::string>& text, std::optional<gorvex::crs::SpatialRef>& out) {
  if (!text) return true;
  gorvex::Result<gorvex::crs::SpatialRef> r = gorvex::crs::SpatialRef::parse_user(*text);
  if (!ok_or_raise(r)) return false;
  out = std::move(r).value();
  return true;
}

}  // namespace _gorvex::ops
