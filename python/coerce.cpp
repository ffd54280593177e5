#include "python/coerce.h"

#include "core/crs/spatial_ref.h"
#include "core/drivers/common/crs_text.h"
#include "core/error.h"
#include "python/arrow.h"
#include "python/classes.h"
#include "python/error_map.h"
#include "python/json_value.h"
#include "python/py_text.h"
#include "python/ref.h"
#include "python/vector.h"
#include "vector_lib/geojson/geojson.h"

namespace _gorvex::vector {

namespace {

bool is_layer(PyObject* o) {
  PyTypeObject* t = layer_type();
  return t && PyObject_TypeCheck(o, t);
}

bool copy_layer(PyObject* o, kxvector::Layer& out) {
  LayerState& st = state_of<LayerState>(o);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return false;
  out = st.layer();
  return true;
}

// The CRS text of an object's crs attribute through its to_wkt(); none when
// it has none, and also when to_wkt fails or gives no str.
bool crs_of_object(PyObject* obj, std::optional<std::string>& out) {
  Ref crs;
  if (!optional_attr(obj, "crs", crs)) return false;
  if (!crs || crs.get() == Py_None) return true;
  Ref wkt = Ref::steal(PyObject_CallMethod(crs.get(), "to_wkt", nullptr));
  if (!wkt) {
    PyErr_Clear();
    return true;
  }
  std::string text;
  if (PyUnicode_Check(wkt.get()) && str_utf8(wkt.get(), text)) out = std::move(text);
  else PyErr_Clear();
  return true;
}

}  // namespace

bool layer_from_object(PyObject* obj, const std::optional<std::string>& name, const std::optional<std::string>& crs,
                       kxvector::Layer& out) {
  std::string text;
  // GeoJSON-like data built straight into the reader's value tree where
  // that gives what its json.dumps text would (five times faster or more
  // for polygons than writing and reading the text: json.dumps spends most
  // of its time formatting floats); none when it went through the text.
  std::optional<kxvector::json::Jv> value_tree;
  std::vector<std::optional<kxvector::Geometry>> geometries;
  if (PyUnicode_Check(obj)) {
    if (!str_utf8(obj, text)) return false;
  } else {
    Ref geo;
    if (!optional_attr(obj, "__geo_interface__", geo)) return false;
    PyObject* value = geo ? geo.get() : obj;
    value_tree.emplace();
    if (!feature_collection_of(value, *value_tree, geometries)) {
      value_tree.reset();
      Ref json = Ref::steal(PyImport_ImportModule("json"));
      if (!json) return false;
      Ref dumped = Ref::steal(PyObject_CallMethod(json.get(), "dumps", "O", value));
      if (!dumped) return false;
      if (!PyUnicode_Check(dumped.get())) {
        PyErr_Format(PyExc_TypeError, "json.dumps returned '%s', not 'str'", type_name(dumped.get()).c_str());
        return false;
      }
      if (!str_utf8(dumped.get(), text)) return false;
    }
  }
  std::optional<std::string> crs_text = crs;
  if (!crs_text && !crs_of_object(obj, crs_text)) return false;

  kxvector::GeoResult<kxvector::Layer> parsed =
      value_tree ? kxvector::geojson::from_value(*value_tree) : kxvector::geojson::parse_str(text);
  value_tree.reset();
  if (!parsed.ok()) {
    to_py(gorvex::Error(std::move(parsed).error()));
    return false;
  }
  kxvector::Layer layer = std::move(parsed).value();
  if (!geometries.empty()) {
    // The geometries built beside the tree, in their features' places; the
    // layer's type is declared again from them.
    for (size_t i = 0; i < geometries.size() && i < layer.features.size(); ++i)
      if (geometries[i]) layer.features[i].geometry = std::move(*geometries[i]);
    kxvector::geojson::declare_geometry_type(layer);
  }
  layer.name = name.value_or("layer");
  kxraster::CrsInfo info;
  if (crs_text) {
    gorvex::Result<kxraster::CrsInfo> r = gorvex::drivers::common::parse_crs_text(*crs_text);
    if (!r.ok()) {
      to_py(std::move(r).error());
      return false;
    }
    info = std::move(r).value();
  } else {
    info = gorvex::crs::SpatialRef::from_epsg(4326).value().to_crs_info();
  }
  // Replaces whatever the text itself said about its CRS.
  layer.set_crs_epsg(info.epsg);
  layer.set_crs_wkt(info.wkt);
  out = std::move(layer);
  return true;
}

bool layers_from_object(PyObject* obj, const std::optional<std::string>& name, const std::optional<std::string>& crs,
                        std::vector<kxvector::Layer>& out) {
  out.clear();
  if (is_layer(obj)) {
    out.emplace_back();
    return copy_layer(obj, out.back());
  }
  PyTypeObject* vds = vector_dataset_type();
  if (!vds) return false;
  if (PyObject_TypeCheck(obj, vds)) return layer_copies(obj, out);
  if (PyList_Check(obj) || PyTuple_Check(obj)) {
    Ref seq = Ref::steal(PySequence_Fast(obj, "expected a sequence"));
    if (!seq) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    bool all_layers = n > 0;
    for (Py_ssize_t i = 0; i < n && all_layers; ++i) all_layers = is_layer(PySequence_Fast_GET_ITEM(seq.get(), i));
    if (all_layers) {
      out.resize(static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < n; ++i) {
        if (!copy_layer(PySequence_Fast_GET_ITEM(seq.get(), i), out[static_cast<size_t>(i)])) return false;
      }
      return true;
    }
  }
  // Arrow first, where an object offers it besides __geo_interface__ (a
  // GeoDataFrame): it keeps the column types, dates and times among them,
  // that the GeoJSON-like form would have to spell as text.
  bool error = false;
  bool exports_arrow = arrow::is_arrow(obj, error);
  if (error) return false;
  if (!exports_arrow) {
    exports_arrow = arrow::is_geo_frame(obj, error);
    if (error) return false;
  }
  if (exports_arrow) {
    out.emplace_back();
    return arrow::layer_from_object(obj, name, crs, out.back());
  }
  out.emplace_back();
  return layer_from_object(obj, name, crs, out.back());
}

}  // namespace _gorvex::vector
