#include "python/vector.h"

#include <cmath>

#include "core/crs/spatial_ref.h"
#include "core/drivers/common/crs_text.h"
#include "core/formats.h"
#include "core/memory.h"
#include "core/vector.h"
#include "core/vector_reproject.h"
#include "python/arrow.h"
#include "python/binder.h"
#include "python/classes.h"
#include "python/coerce.h"
#include "python/dataset_io.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/geopandas_frame.h"
#include "python/gil.h"
#include "python/json.h"
#include "python/py_text.h"
#include "python/raster_bytes.h"
#include "vector_lib/geojson/geojson.h"

namespace _gorvex {

namespace {

using kxvector::FieldValue;
using kxvector::FieldValueKind;

PyObject* g_layer_type = nullptr;
PyObject* g_vector_dataset_type = nullptr;

const char kLayerDoc[] =
    "A vector layer: features with geometries and attributes, in memory.\n"
    "\n"
    "Layers come from the layers of a `VectorDataset`, from `gorvex.from_arrow` and from the\n"
    "operations that return vector data.";

const char kVectorDatasetDoc[] =
    "A vector dataset: one or more layers.\n"
    "\n"
    "Vector datasets come from `gorvex.open`, `gorvex.open_vector` and `gorvex.open_bytes`.";

LayerState& layer_state(PyObject* self) { return state_of<LayerState>(self); }
VectorDatasetState& vds_state(PyObject* self) { return state_of<VectorDatasetState>(self); }

// The layer's CRS record as a raster-style record (labels, display texts).
kxraster::CrsInfo crs_info(const kxvector::Layer& l) {
  kxraster::CrsInfo info;
  if (l.crs) {
    info.wkt = l.crs->wkt;
    info.epsg = l.crs->epsg;
  }
  return info;
}

PyObject* optional_str(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return new_str(*s);
}

// Runs f(layer) under a shared borrow of the Layer object.
template <class F>
PyObject* with_layer(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* {
    LayerState& st = layer_state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    return f(st.layer());
  });
}

// The same for what needs no features (name, CRS, fields): a layer held as
// columns stays so.
template <class F>
PyObject* with_header(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* {
    LayerState& st = layer_state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    return f(st.header());
  });
}

PyObject* value_to_py(const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: return PyLong_FromLongLong(*v.if_integer());
    case FieldValueKind::Float: return PyFloat_FromDouble(*v.if_float());
    case FieldValueKind::Text: return new_str(*v.if_text());
    case FieldValueKind::Date: return new_str(v.if_date()->text);
    case FieldValueKind::DateTime: return new_str(v.if_date_time()->text);
    case FieldValueKind::Boolean: return PyBool_FromLong(*v.if_boolean());
    case FieldValueKind::Blob: {
      const auto& b = *v.if_blob();
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
    }
    case FieldValueKind::Null: break;
  }
  Py_RETURN_NONE;
}

PyObject* wkb_list(const kxvector::Layer& l) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(l.features.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < l.features.size(); ++i) {
    PyObject* item;
    if (l.features[i].geometry) {
      const std::vector<uint8_t> wkb = l.features[i].geometry->to_wkb();
      item = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(wkb.data()), static_cast<Py_ssize_t>(wkb.size()));
      if (!item) return nullptr;
    } else {
      item = Py_NewRef(Py_None);
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* columns_dict(const kxvector::Layer& l) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const auto& fields = l.schema.fields();
  for (size_t k = 0; k < fields.size(); ++k) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(l.features.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < l.features.size(); ++i) {
      PyObject* v = value_to_py(l.features[i].get(k));
      if (!v) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    Ref key = Ref::steal(new_str(fields[k].name));
    if (!key || PyDict_SetItem(dict.get(), key.get(), list.get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* geojson_dict(const kxvector::Layer& l) { return json_loads(kxvector::geojson::to_string(l)); }

// --- Layer properties -----------------------------------------------------------

PyObject* get_name(PyObject* self, void*) {
  return with_header(self, [](const kxvector::Layer& l) { return new_str(l.name); });
}

int set_name(PyObject* self, PyObject* value, void*) {
  PyObject* ok = guarded([&]() -> PyObject* {
    if (!value) {
      PyErr_SetString(PyExc_TypeError, "cannot delete the layer name");
      return nullptr;
    }
    std::string name;
    if (!Convert<std::string>::from(value, name)) return nullptr;
    LayerState& st = layer_state(self);
    ExclusiveBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    st.header().name = std::move(name);
    return Py_None;
  });
  return ok ? 0 : -1;
}

PyObject* get_crs(PyObject* self, void*) {
  return with_header(self, [](const kxvector::Layer& l) {
    return optional_str(gorvex::drivers::common::crs_display(crs_info(l)));
  });
}

PyObject* get_crs_wkt(PyObject* self, void*) {
  return with_header(self, [](const kxvector::Layer& l) { return optional_str(gorvex::drivers::common::wkt_of(crs_info(l))); });
}

PyObject* get_geometry_type(PyObject* self, void*) {
  return with_layer(self, [](const kxvector::Layer& l) { return new_str(gorvex::vector::geometry_type_name(l)); });
}

PyObject* get_fields(PyObject* self, void*) {
  return with_header(self, [](const kxvector::Layer& l) -> PyObject* {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const kxvector::FieldDef& f : l.schema.fields()) {
      Ref key = Ref::steal(new_str(f.name));
      Ref type = Ref::steal(new_str(kxvector::field_type_name(f.field_type)));
      if (!key || !type || PyDict_SetItem(dict.get(), key.get(), type.get()) != 0) return nullptr;
    }
    return dict.release();
  });
}

PyObject* get_bounds(PyObject* self, void*) {
  return with_layer(self, [](const kxvector::Layer& l) -> PyObject* {
    const std::optional<kxvector::BBox> b = gorvex::vector::layer_extent(l);
    if (!b) Py_RETURN_NONE;
    return Py_BuildValue("(dddd)", b->min_x, b->min_y, b->max_x, b->max_y);
  });
}

PyObject* get_geo_interface(PyObject* self, void*) { return with_layer(self, geojson_dict); }

// --- Layer methods ---------------------------------------------------------------

GX_METHOD(Layer, to_geojson, "($self)",
          "The layer as a GeoJSON FeatureCollection, in the layer's CRS.\n"
          "\n"
          "Returns:\n"
          "    dict: A GeoJSON FeatureCollection.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: This thread is still using the object in another call.") {
  return with_layer(self, geojson_dict);
}

GX_METHOD(Layer, to_wkb, "($self)",
          "The geometries as Well-Known Binary.\n"
          "\n"
          "Returns:\n"
          "    list[bytes | None]: One WKB per feature, None for a feature without geometry.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: This thread is still using the object in another call.") { return with_layer(self, wkb_list); }

GX_METHOD(Layer, columns, "($self)",
          "The attribute values, by column.\n"
          "\n"
          "Returns:\n"
          "    dict[str, list]: The values of each attribute column, in feature order.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: This thread is still using the object in another call.") { return with_layer(self, columns_dict); }

GX_METHOD(Layer, to_geopandas, "($self)",
          "Converts the layer to a GeoDataFrame, through WKB geometries. Needs geopandas.\n"
          "\n"
          "Returns:\n"
          "    geopandas.GeoDataFrame: The features, with the layer's CRS.\n"
          "\n"
          "Raises:\n"
          "    ImportError: geopandas is not installed.") {
  return guarded([&]() -> PyObject* {
    LayerState& st = layer_state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    Ref crs = Ref::steal(optional_str(gorvex::drivers::common::crs_display(crs_info(st.header()))));
    if (!crs) return nullptr;
    return layer_to_geopandas(st, crs.get());
  });
}

GX_METHOD(Layer, to_arrow,
          "($self, geometry_encoding=\"wkb\", coordinates=\"separated\", geometry_column=\"geometry\", "
          "fid_column=None)",
          "The layer as Arrow data, with the geometries in a GeoArrow column.\n"
          "\n"
          "Args:\n"
          "    geometry_encoding: WKB (the default) or geoarrow, the GeoArrow native encoding.\n"
          "    coordinates: separated or interleaved coordinates of the native encoding.\n"
          "    geometry_column: The name of the geometry column.\n"
          "    fid_column: Also export the feature ids, in a column of this name.\n"
          "\n"
          "Returns:\n"
          "    ArrowTable: Arrow data (the PyCapsule stream interface; `to_pyarrow()`\n"
          "    gives a pyarrow.Table).\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          "    UnsupportedError: Geometries the chosen encoding cannot hold.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string encoding = "wkb", coordinates = "separated", column = "geometry";
  std::optional<std::string> fid;
  if (!args.get("geometry_encoding", encoding) || !args.get("coordinates", coordinates) ||
      !args.get("geometry_column", column) || !args.get("fid_column", fid))
    return nullptr;
  gorvex::arrow::ArrowWriteOptions options;
  if (!arrow::write_options(encoding, coordinates, column, fid, options)) return nullptr;
  LayerState& st = layer_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  options.plain_date_times_utc = st.plain_date_times_utc;
  if (st.columns && options.geometry_encoding == gorvex::arrow::GeometryEncoding::Wkb)
    return arrow::columns_to_table(st.columns, options);
  return arrow::layer_to_table(st.layer(), options);
}

GX_METHOD(Layer, __arrow_c_stream__, "($self, requested_schema=None)",
          "Exports the layer as an Arrow C stream with WKB geometries.") {
  LayerState& st = layer_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  gorvex::arrow::ArrowWriteOptions options;
  options.plain_date_times_utc = st.plain_date_times_utc;
  if (st.columns) return arrow::columns_stream(st.columns, options);
  return arrow::layer_stream(st.layer(), options);
}

GX_METHOD(Layer, from_arrow, "(data, name=None, crs=None)",
          "Creates a layer from Arrow data.\n"
          "\n"
          "Args:\n"
          "    data: Any object exporting Arrow data through the PyCapsule interface, as for\n"
          "    `from_arrow`.\n"
          "    name: The layer name (\"layer\" by default).\n"
          "    crs: The CRS, overriding the one in the geometry column's metadata.\n"
          "\n"
          "Returns:\n"
          "    Layer: The layer.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: If `data` does not export Arrow data.\n"
          "    UnsupportedError: For geometry encodings gorvex cannot read.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::string> name, crs;
  if (!args.get("name", name) || !args.get("crs", crs)) return nullptr;
  kxvector::Layer layer;
  if (!arrow::layer_from_object(args.object("data"), name, crs, layer)) return nullptr;
  return new_layer(std::move(layer));
}

GX_METHOD(Layer, to_crs, "($self, crs)",
          "Reprojects the layer's geometries into another CRS.\n"
          "\n"
          "Args:\n"
          "    crs: The target CRS: EPSG:xxxx, a URN, a PROJ string, WKT, PROJJSON, or an object\n"
          "    with `to_wkt()` (pyproj.CRS).\n"
          "\n"
          "Returns:\n"
          "    Layer: A new layer; this one is unchanged.\n"
          "\n"
          "Raises:\n"
          "    CRSError: The target CRS cannot be parsed, the layer has no CRS, or a\n"
          "        coordinate cannot be transformed or has no finite position in the target\n"
          "        (a point beyond an orthographic horizon); the message names the first such\n"
          "        feature.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string text;
  if (!args.get("crs", text)) return nullptr;
  gorvex::Result<gorvex::crs::SpatialRef> target = gorvex::crs::SpatialRef::parse_user(text);
  if (!target.ok()) return to_py(std::move(target).error());
  LayerState& st = layer_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  const kxvector::Layer& layer = st.layer();
  gorvex::Result<kxvector::Layer> out = without_gil([&] { return gorvex::vector::reproject_layer(layer, *target); });
  if (!out.ok()) return to_py(std::move(out).error());
  return new_layer(std::move(out).value());
}

GX_METHOD(Layer, from_geojson, "(data, name=None, crs=None)",
          "Creates a layer from GeoJSON.\n"
          "\n"
          "Args:\n"
          "    data: GeoJSON text, a GeoJSON-like dict (FeatureCollection, Feature or geometry), or\n"
          "        any object with `__geo_interface__`.\n"
          "    name: The layer name (\"layer\" by default).\n"
          "    crs: The CRS of the coordinates (EPSG:4326 by default, or the object's own `crs`).\n"
          "\n"
          "Returns:\n"
          "    Layer: The layer.\n"
          "\n"
          "Raises:\n"
          "    InvalidDataError: The text is not valid GeoJSON.\n"
          "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::string> name, crs;
  if (!args.get("name", name) || !args.get("crs", crs)) return nullptr;
  kxvector::Layer layer;
  if (!vector::layer_from_object(args.object("data"), name, crs, layer)) return nullptr;
  return new_layer(std::move(layer));
}

// The driver named by the user, checked before anything is encoded.
bool check_vector_driver(const std::optional<std::string>& driver) {
  if (!driver || gorvex::formats::from_name<gorvex::formats::VectorDriver>(*driver)) return true;
  raise_invalid_argument("unknown vector format '" + *driver + "'");
  return false;
}

GX_METHOD(Layer, write, "($self, path, driver=None)",
          "Writes the layer to a file.\n"
          "\n"
          "Args:\n"
          "    path: The output path; its extension chooses the format unless `driver` is given.\n"
          "    driver: A format name such as GPKG, GeoJSON or ESRI Shapefile.\n"
          "\n"
          "Returns:\n"
          "    None\n"
          "\n"
          "Raises:\n"
          GX_DOC_RAISES_OUTPUT
          GX_DOC_RAISES_UNWRITABLE
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  std::optional<std::string> driver;
  if (!args.get("path", path) || !args.get("driver", driver) || !check_vector_driver(driver)) return nullptr;
  return layer_write_method(layer_state(self), path, driver);
}

GX_METHOD(Layer, to_bytes, "($self, filename=\"layer.geojson\", driver=None)",
          "Encodes the layer in a file format, in memory.\n"
          "\n"
          "Args:\n"
          "    filename: A file name whose extension chooses the format (layer.geojson by default).\n"
          "    driver: A format name, overriding the extension.\n"
          "\n"
          "Returns:\n"
          "    bytes: The file (a zip archive for formats made of several files).\n"
          "\n"
          "Raises:\n"
          GX_DOC_RAISES_UNWRITABLE
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string filename = "layer.geojson";
  std::optional<std::string> driver;
  if (!args.get("filename", filename) || !args.get("driver", driver) || !check_vector_driver(driver)) return nullptr;
  gorvex::VectorWriteOptions options;
  if (!vector_write_options(driver, options)) return nullptr;
  LayerState& st = layer_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  const kxvector::Layer& layer = st.layer();
  gorvex::Result<std::vector<uint8_t>> r = without_gil([&] {
    return gorvex::memory::write_vector_bytes(std::span<const kxvector::Layer>(&layer, 1), filename, options);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return bytes_object(r.value());
}

Py_ssize_t layer_len(PyObject* self) {
  LayerState& st = layer_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return -1;
  return static_cast<Py_ssize_t>(st.size());
}

PyObject* layer_repr(PyObject* self) {
  return with_layer(self, [](const kxvector::Layer& l) {
    return new_str("<gorvex.Layer '" + l.name + "' " + std::to_string(l.features.size()) + " features, " +
                   gorvex::vector::geometry_type_name(l) +
                   " crs=" + gorvex::drivers::common::crs_label(crs_info(l)) + ">");
  });
}

PyMethodDef static_method(PyMethodDef def) {
  def.ml_flags |= METH_STATIC;
  return def;
}

PyGetSetDef g_layer_getset[] = {
    {"name", get_name, set_name, "The layer name.", nullptr},
    {"crs", get_crs, nullptr, "The CRS: `EPSG:xxxx` when its EPSG code is known, otherwise its WKT, or `None`.",
     nullptr},
    {"crs_wkt", get_crs_wkt, nullptr, "The CRS as WKT, or `None` when it is unknown.", nullptr},
    {"geometry_type", get_geometry_type, nullptr,
     "The geometry type, such as Polygon, MultiLineString Z, Unknown (mixed) or None (no geometries).", nullptr},
    {"fields", get_fields, nullptr,
     "The attribute fields, as a dict of field name to type name (Integer, Float, Text, Boolean, Date, DateTime, "
     "Blob, Json).",
     nullptr},
    {"bounds", get_bounds, nullptr,
     "The extent `(min_x, min_y, max_x, max_y)` of the geometries, or `None` when there are none.", nullptr},
    {"__geo_interface__", get_geo_interface, nullptr,
     "The GeoJSON FeatureCollection of the layer (the geo interface protocol).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_layer_methods[] = {
    Layer_to_geojson_def_,
    Layer_to_wkb_def_,
    Layer_columns_def_,
    Layer_to_geopandas_def_,
    Layer_to_arrow_def_,
    Layer___arrow_c_stream___def_,
    static_method(Layer_from_arrow_def_),
    Layer_to_crs_def_,
    static_method(Layer_from_geojson_def_),
    Layer_write_def_,
    Layer_to_bytes_def_,
    {nullptr, nullptr, 0, nullptr},
};

// --- VectorDataset ----------------------------------------------------------------

template <class F>
PyObject* with_dataset(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* {
    VectorDatasetState& st = vds_state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    return f(st);
  });
}

PyObject* layer_list(const VectorDatasetState& st) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(st.layers.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < st.layers.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(st.layers[i].get()));
  }
  return list.release();
}

// The current name of a held Layer object.
bool layer_name(PyObject* layer, std::string& out) {
  LayerState& st = layer_state(layer);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return false;
  out = st.header().name;
  return true;
}

PyObject* get_layers(PyObject* self, void*) { return with_dataset(self, layer_list); }

PyObject* get_layer_names(PyObject* self, void*) {
  return with_dataset(self, [](const VectorDatasetState& st) -> PyObject* {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const Ref& l : st.layers) {
      std::string name;
      if (!layer_name(l.get(), name)) return nullptr;
      Ref s = Ref::steal(new_str(name));
      if (!s || PyList_Append(list.get(), s.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* get_driver(PyObject* self, void*) {
  return with_dataset(self, [](const VectorDatasetState& st) { return new_str(st.driver); });
}

GX_METHOD(VectorDataset, write, "($self, path, driver=None)",
          "Writes the layers to a file. Only GeoPackage holds several layers.\n"
          "\n"
          "Args:\n"
          "    path: The output path; its extension chooses the format unless `driver` is given.\n"
          "    driver: A format name such as GPKG, GeoJSON or ESRI Shapefile.\n"
          "\n"
          "Returns:\n"
          "    None\n"
          "\n"
          "Raises:\n"
          GX_DOC_RAISES_OUTPUT
          GX_DOC_RAISES_UNWRITABLE
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  std::optional<std::string> driver;
  if (!args.get("path", path) || !args.get("driver", driver) || !check_vector_driver(driver)) return nullptr;
  return dataset_write_method(self, path, driver);
}

GX_METHOD(VectorDataset, _from_layers, "(layers, driver=\"GeoJSON\")",
          "A dataset holding copies of the given layers, for the module's own tests.") {
  std::string driver = "GeoJSON";
  if (!args.get("driver", driver)) return nullptr;
  std::optional<gorvex::formats::VectorDriver> d = gorvex::formats::from_name<gorvex::formats::VectorDriver>(driver);
  if (!d) return raise_invalid_argument("unknown vector format '" + driver + "'");
  gorvex::VectorDataset ds;
  ds.driver = *d;
  if (!vector::layers_from_object(args.object("layers"), std::nullopt, std::nullopt, ds.layers)) return nullptr;
  return new_vector_dataset(std::move(ds));
}

Py_ssize_t vds_len(PyObject* self) {
  VectorDatasetState& st = vds_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return -1;
  return static_cast<Py_ssize_t>(st.layers.size());
}

PyObject* vds_getitem(PyObject* self, PyObject* key) {
  return with_dataset(self, [&](const VectorDatasetState& st) -> PyObject* {
    const Py_ssize_t n = static_cast<Py_ssize_t>(st.layers.size());
    if (PyIndex_Check(key)) {
      const Py_ssize_t i = PyNumber_AsSsize_t(key, nullptr);
      if (i == -1 && PyErr_Occurred()) return nullptr;
      const Py_ssize_t at = i < 0 ? i + n : i;
      if (at < 0 || at >= n) {
        PyErr_Format(PyExc_IndexError, "layer index %zd out of range", i);
        return nullptr;
      }
      return Py_NewRef(st.layers[static_cast<size_t>(at)].get());
    }
    if (PyUnicode_Check(key)) {
      std::string wanted;
      if (!str_utf8(key, wanted)) return nullptr;
      for (const Ref& l : st.layers) {
        std::string name;
        if (!layer_name(l.get(), name)) return nullptr;
        if (name == wanted) return Py_NewRef(l.get());
      }
      PyErr_SetObject(PyExc_KeyError, key);
      return nullptr;
    }
    return raise_invalid_argument("layers are indexed by position or name");
  });
}

PyObject* vds_iter(PyObject* self) {
  return with_dataset(self, [](const VectorDatasetState& st) -> PyObject* {
    Ref list = Ref::steal(layer_list(st));
    return list ? PyObject_GetIter(list.get()) : nullptr;
  });
}

// A name as a quoted, escaped list item.
void append_quoted(std::string& out, const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Decode one UTF-8 character (names come from Python str, so valid).
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) { cp = c & 0x07; len = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; len = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; len = 2; }
    for (size_t k = 1; k < len && i + k < name.size(); ++k) cp = (cp << 6) | (name[i + k] & 0x3F);
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          std::string hex;
          for (uint32_t v = cp; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 15]);
          out += "\\u{" + hex + "}";
        } else {
          out.append(name, i, len);
        }
    }
    i += len;
  }
  out += '"';
}

PyObject* vds_repr(PyObject* self) {
  return with_dataset(self, [](const VectorDatasetState& st) -> PyObject* {
    std::string text = "<gorvex.VectorDataset driver=" + st.driver + " layers=[";
    for (size_t i = 0; i < st.layers.size(); ++i) {
      std::string name;
      if (!layer_name(st.layers[i].get(), name)) return nullptr;
      if (i) text += ", ";
      append_quoted(text, name);
    }
    text += "]>";
    return new_str(text);
  });
}

PyGetSetDef g_vds_getset[] = {
    {"layers", get_layers, nullptr, "The layers.", nullptr},
    {"layer_names", get_layer_names, nullptr, "The layer names.", nullptr},
    {"driver", get_driver, nullptr, "The name of the format driver that read the dataset, such as GPKG.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_vds_methods[] = {
    VectorDataset_write_def_,
    static_method(VectorDataset__from_layers_def_),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* layer_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<LayerState>("gorvex.Layer", kLayerDoc);
    s.methods = g_layer_methods;
    s.getset = g_layer_getset;
    s.repr = layer_repr;
    s.extra_slots = {{Py_mp_length, reinterpret_cast<void*>(&layer_len)}};
    return s;
  }();
  return class_type(g_layer_type, spec);
}

PyTypeObject* vector_dataset_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<VectorDatasetState>("gorvex.VectorDataset", kVectorDatasetDoc);
    s.methods = g_vds_methods;
    s.getset = g_vds_getset;
    s.repr = vds_repr;
    s.extra_slots = {{Py_mp_length, reinterpret_cast<void*>(&vds_len)},
                     {Py_mp_subscript, reinterpret_cast<void*>(&vds_getitem)},
                     {Py_tp_iter, reinterpret_cast<void*>(&vds_iter)}};
    return s;
  }();
  return class_type(g_vector_dataset_type, spec);
}

PyObject* new_layer(kxvector::Layer layer) {
  PyTypeObject* type = layer_type();
  if (!type) return nullptr;
  return new_instance<LayerState>(type, std::move(layer));
}

PyObject* new_layer(std::shared_ptr<const gorvex::vector::LayerColumns> columns) {
  PyTypeObject* type = layer_type();
  if (!type) return nullptr;
  return new_instance<LayerState>(type, std::move(columns));
}

PyObject* new_vector_dataset(gorvex::VectorDataset dataset) {
  PyTypeObject* type = vector_dataset_type();
  if (!type) return nullptr;
  std::vector<Ref> layers;
  layers.reserve(dataset.layers.size());
  for (size_t i = 0; i < dataset.layers.size(); ++i) {
    kxvector::Layer& l = dataset.layers[i];
    Ref obj;
    if (i < dataset.columns.size() && dataset.columns[i]) {
      // The dataset's finishing (name, CRS) was done on the header.
      dataset.columns[i]->header = std::move(l);
      obj = Ref::steal(new_layer(std::make_shared<const gorvex::vector::LayerColumns>(std::move(*dataset.columns[i]))));
    } else {
      obj = Ref::steal(new_layer(std::move(l)));
    }
    if (!obj) return nullptr;
    // A GeoPackage's date-times are UTC: its layers give them to Arrow so.
    layer_state(obj.get()).plain_date_times_utc = dataset.driver == gorvex::formats::VectorDriver::GPKG;
    layers.push_back(std::move(obj));
  }
  return new_instance<VectorDatasetState>(type, std::move(layers), std::string(gorvex::formats::name(dataset.driver)));
}

bool layer_copies(PyObject* dataset, std::vector<kxvector::Layer>& out) {
  VectorDatasetState& st = vds_state(dataset);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return false;
  out.clear();
  out.reserve(st.layers.size());
  for (const Ref& l : st.layers) {
    LayerState& ls = layer_state(l.get());
    SharedBorrow lh(ls.borrow);
    if (!lh.ok()) return false;
    out.push_back(ls.layer());
  }
  return true;
}

}  // namespace _gorvex
