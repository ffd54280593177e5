// Point clouds: the PointCloud and PointCloudFile classes and the functions
// open_points, read_points, read_points_bytes and convert_points.
#include "python/pointcloud.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/crs/spatial_ref.h"
#include "core/pointcloud/record_layout.h"
#include "core/pointcloud/summary.h"
#include "core/pointcloud/convert.h"
#include "core/pointcloud/grid.h"
#include "core/pointcloud/to_layer.h"
#include "core/ops/toolkit.h"
#include "core/pointcloud/writer.h"
#include "python/binder.h"
#include "python/classes.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/module.h"
#include "python/numpy_api.h"
#include "python/pointcloud_values.h"
#include "python/py_text.h"
#include "python/raster.h"
#include "python/vector.h"
#include "python/ref.h"

namespace _gorvex {
namespace {

namespace pc = gorvex::pointcloud;
using pointcloud::crs_text;
using pointcloud::dimension_to_numpy;
using pointcloud::read_options;
using pointcloud::to_python;

PyObject* g_point_cloud_type = nullptr;
PyObject* g_point_cloud_file_type = nullptr;

const char kPointCloudDoc[] =
    "A point cloud in memory: columns of values, one per dimension.\n"
    "\n"
    "Dimensions carry the usual LAS dimension names (`x`, `y`, `z`, `intensity`,\n"
    "`return_number`, `number_of_returns`, `classification`, `gps_time`, `red`...); indexing\n"
    "the cloud by a dimension name gives a NumPy array. `x`, `y` and `z` are coordinates with\n"
    "the file's scale and offset applied, extra-bytes dimensions with a scale or offset are\n"
    "scaled, and other dimensions keep their LAS type.";

const char kPointCloudFileDoc[] =
    "An open LAS, LAZ or COPC file: its header is read, its points on demand.\n"
    "\n"
    "Remote COPC files are read in place: `read` fetches only the octree nodes that intersect\n"
    "the bounds asked for, down to the level asked for, with HTTP range requests.";

PointCloudState& cloud_state(PyObject* self) { return state_of<PointCloudState>(self); }
PointCloudFileState& file_state(PyObject* self) { return state_of<PointCloudFileState>(self); }

// Runs f(cloud) under a shared borrow of a PointCloud object.
template <class F>
PyObject* with_cloud(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* {
    PointCloudState& st = cloud_state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    return f(*st.cloud);
  });
}

// Runs f(reader) under a shared borrow of a PointCloudFile object.
template <class F>
PyObject* with_reader(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* {
    PointCloudFileState& st = file_state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    return f(*st.reader);
  });
}

PyObject* new_point_cloud_file(pc::PointCloudReader reader) {
  PyTypeObject* type = point_cloud_file_type();
  if (!type) return nullptr;
  return new_instance<PointCloudFileState>(type, std::move(reader));
}

PyObject* bounds_tuple(const std::array<double, 6>& b) {
  return Py_BuildValue("(dddddd)", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// The container keyword of write/to_bytes through its name.
bool container_of(const std::string& name, std::optional<pc::PointFormat>& out) {
  out = pc::point_format_from_name(name);
  if (!out) {
    raise_invalid_argument("unknown point cloud format '" + name + "' (LAS, LAZ, COPC)");
    return false;
  }
  return true;
}

// --- module functions ---------------------------------------------------------

GX_FUNCTION(open_points, "(path)",
            "Opens a LAS, LAZ or COPC file and reads its header.\n"
            "\n"
            "Args:\n"
            "    path: A local path or URL of a LAS, LAZ or COPC file.\n"
            "\n"
            "Returns:\n"
            "    PointCloudFile: The open file; its points are read on demand.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not LAS, LAZ or COPC.\n"
            "    UnsupportedError: A point format or compression that is not supported.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  if (!args.get("path", path)) return nullptr;
  auto reader = without_gil([&] { return pc::read::open_points(path); });
  if (!reader.ok()) return to_py(std::move(reader).error());
  return new_point_cloud_file(std::move(reader).value());
}

GX_FUNCTION(read_points,
            "(path, *, bounds=None, z_range=None, classes=None, returns=None, max_level=None, "
            "resolution=None, max_points=None)",
            "Reads the points of a LAS, LAZ or COPC file.\n"
            "\n"
            "Args:\n"
            "    bounds: `(min_x, min_y, max_x, max_y)` in the file's CRS; points on the edges are kept.\n"
            "    z_range: `(min_z, max_z)`.\n"
            "    classes: Classification codes to keep.\n"
            "    returns: Return kinds to keep: first, last, intermediate, only (or single).\n"
            "    max_level, resolution: COPC octree depth or point spacing to read.\n"
            "    max_points: Keep every k-th point so that at most this many are read.\n"
            "    path: A local path or URL of a LAS, LAZ or COPC file.\n"
            "Returns:\n"
            "    PointCloud: The points that pass the filters.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not LAS, LAZ or COPC.\n"
            "    UnsupportedError: A point format or compression that is not supported.\n"
            "    InvalidArgumentError: An option has a value that cannot be used.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  if (!args.get("path", path)) return nullptr;
  pc::PointReadOptions options;
  if (!read_options(args, true, options)) return nullptr;
  auto cloud = without_gil([&] { return pc::read_points(path, options); });
  if (!cloud.ok()) return to_py(std::move(cloud).error());
  return new_point_cloud(std::move(cloud).value());
}

GX_FUNCTION(read_points_bytes, "(data)",
            "Reads the points of a LAS or LAZ file held in memory.\n"
            "\n"
            "Args:\n"
            "    data: The file's bytes.\n"
            "\n"
            "Returns:\n"
            "    PointCloud: All points.\n"
            "\n"
            "Raises:\n"
            "    InvalidDataError: The bytes are not a LAS or LAZ file.\n"
            "    UnsupportedError: A point format or compression that is not supported.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  Bytes data;
  if (!args.get("data", data)) return nullptr;
  auto cloud = without_gil([&]() -> gorvex::Result<pc::PointCloud> {
    KX_ASSIGN_OR_RETURN(pc::PointCloudReader reader, pc::read::open_points_bytes(std::move(data.data), "points.las"));
    return reader.read(pc::PointReadOptions{});
  });
  if (!cloud.ok()) return to_py(std::move(cloud).error());
  return new_point_cloud(std::move(cloud).value());
}

GX_FUNCTION(convert_points,
            "(src, dst, *, bounds=None, z_range=None, classes=None, returns=None, max_level=None, "
            "resolution=None, max_points=None, a_srs=None, t_srs=None, point_format=None, "
            "minor_version=None, scale=None, offset=None, dimensions=None)",
            "Converts a point-cloud file to LAS, LAZ, COPC or a vector dataset of points.\n"
            "\n"
            "Args:\n"
            "    src: A local path or URL of a LAS, LAZ or COPC file.\n"
            "    dst: The output; `.las`, `.laz` and `.copc.laz` write points, a vector extension\n"
            "        (`.gpkg`, `.geojson`, `.shp`, ...) writes a layer of point features.\n"
            "    bounds, z_range, classes, returns, max_level, resolution, max_points: Which points\n"
            "        are read, as for `read_points`.\n"
            "    a_srs: A CRS assigned to the points read, replacing the file's.\n"
            "    t_srs: A CRS the points are reprojected to.\n"
            "    point_format, minor_version, scale, offset: The LAS layout, as for `PointCloud.write`.\n"
            "    dimensions: The dimensions copied as fields of a vector output.\n"
            "\n"
            "Returns:\n"
            "    None\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not LAS, LAZ or COPC.\n"
            "    UnsupportedError: A point format or compression that is not supported.\n"
            GX_DOC_RAISES_OUTPUT
            "    InvalidArgumentError: An option has a value that cannot be used.\n"
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string src, dst;
  std::optional<std::string> a_srs, t_srs;
  std::optional<std::vector<std::string>> dimensions;
  pc::ConvertOptions o;
  if (!args.get("src", src) || !args.get("dst", dst)) return nullptr;
  if (!read_options(args, true, o.read)) return nullptr;
  if (!args.get("a_srs", a_srs) || !args.get("t_srs", t_srs) || !args.get("point_format", o.write.point_format) ||
      !args.get("minor_version", o.write.minor_version) || !args.get("scale", o.write.scale) ||
      !args.get("offset", o.write.offset) || !args.get("dimensions", dimensions))
    return nullptr;
  if (a_srs) {
    auto r = gorvex::crs::SpatialRef::parse_user(*a_srs);
    if (!r.ok()) return to_py(std::move(r).error());
    o.a_srs = std::move(r).value();
  }
  if (t_srs) {
    auto r = gorvex::crs::SpatialRef::parse_user(*t_srs);
    if (!r.ok()) return to_py(std::move(r).error());
    o.t_srs = std::move(r).value();
  }
  if (dimensions) o.layer.dimensions = std::move(*dimensions);
  auto done = without_gil([&] { return pc::convert(src, dst, o); });
  if (!done.ok()) return to_py(std::move(done).error());
  Py_RETURN_NONE;
}

// --- PointCloudFile -----------------------------------------------------------

GX_METHOD(PointCloudFile, read,
          "($self, *, bounds=None, z_range=None, classes=None, returns=None, max_level=None, resolution=None, "
          "max_points=None)",
          "Reads points of the file; the file stays open for further reads.\n"
          "\n"
          "Args:\n"
          "    bounds: `(min_x, min_y, max_x, max_y)`; points on the edges are kept.\n"
          "    z_range: `(min_z, max_z)`.\n"
          "    classes: Classification codes to keep.\n"
          "    returns: Return kinds to keep: first, last, intermediate, only (or single).\n"
          "    max_level, resolution: COPC octree depth or point spacing to read.\n"
          "    max_points: Keep every k-th point so that at most this many are read.\n"
          "\n"
          "Returns:\n"
          "    PointCloud: The points that pass the filters.\n"
          "\n"
          "Raises:\n"
          "    GorvexIOError: Reading failed (operating system or network).\n"
          "    InvalidDataError: The file is damaged or not what its format says.\n"
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  PointCloudFileState& st = file_state(self);
  ExclusiveBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  pc::PointReadOptions options;
  if (!read_options(args, true, options)) return nullptr;
  auto cloud = without_gil([&] { return st.reader->read(options); });
  if (!cloud.ok()) return to_py(std::move(cloud).error());
  return new_point_cloud(std::move(cloud).value());
}

GX_METHOD(PointCloudFile, info, "($self, stats=False)",
          "Summarises the file as a dict; `stats` reads every point to count classes and returns.\n"
          "\n"
          "Args:\n"
          "    stats: Read every point to count classes and returns.\n"
          "\n"
          "Returns:\n"
          "    dict: The header fields, the CRS and the bounds (and the counts with `stats`).\n"
          "\n"
          "Raises:\n"
          "    GorvexIOError: Reading failed (operating system or network).\n"
          "    InvalidDataError: The file is damaged or not what its format says.") {
  ExclusiveBorrow hold(file_state(self).borrow);
  if (!hold.ok()) return nullptr;
  bool stats = false;
  if (!args.get("stats", stats)) return nullptr;
  PointCloudFileState& st = file_state(self);
  auto summary = without_gil([&] { return pc::info::point_cloud_info(*st.reader, stats); });
  if (!summary.ok()) return to_py(std::move(summary).error());
  return to_python(pc::info::to_json(summary.value()));
}

GX_METHOD(PointCloudFile, copc_nodes, "($self)",
          "The nodes of a COPC file's octree as dicts; an empty list for other files.\n"
          "\n"
          "Returns:\n"
          "    list[dict]: One dict per octree node.\n"
          "\n"
          "Raises:\n"
          "    GorvexIOError: Reading failed (operating system or network).\n"
          "    InvalidDataError: The file is damaged or not what its format says.") {
  PointCloudFileState& st = file_state(self);
  ExclusiveBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  if (!st.reader->is_copc()) return PyList_New(0);
  auto nodes = without_gil([&] { return st.reader->copc_nodes(); });
  if (!nodes.ok()) return to_py(std::move(nodes).error());
  return to_python(pc::copc_nodes_json(nodes.value()));
}

PyObject* file_repr(PyObject* self) {
  return with_reader(self, [](const pc::PointCloudReader& r) {
    const pc::LasHeader& h = r.header();
    return new_str("<PointCloudFile " + r.format() + " " + r.name() + ": LAS " + h.version_string() + ", format " +
                   std::to_string(h.point_format) + ", " + std::to_string(h.point_count) + " points>");
  });
}

#define GX_FILE_GETTER(name, ...)                                                                 \
  PyObject* file_get_##name(PyObject* self, void*) {                                              \
    return with_reader(self, [](const pc::PointCloudReader& r) -> PyObject* __VA_ARGS__);         \
  }

GX_FILE_GETTER(crs, { return crs_text(r.crs().crs); })
GX_FILE_GETTER(bounds, {
  const pc::LasHeader& h = r.header();
  return bounds_tuple({h.min[0], h.min[1], h.min[2], h.max[0], h.max[1], h.max[2]});
})
GX_FILE_GETTER(format, { return new_str(r.format()); })
GX_FILE_GETTER(header, { return to_python(r.header().to_json()); })
GX_FILE_GETTER(point_count, { return PyLong_FromUnsignedLongLong(r.header().point_count); })
GX_FILE_GETTER(dimensions, {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, type] : r.dimensions()) {
    Ref key = Ref::steal(new_str(name));
    Ref value = Ref::steal(PyUnicode_FromString(pc::value_type_name(type)));
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return dict.release();
})

#undef GX_FILE_GETTER

PyGetSetDef g_file_getset[] = {
    {"crs", file_get_crs, nullptr, "The CRS: `EPSG:xxxx` when its code is known, else its WKT, or `None`.", nullptr},
    {"bounds", file_get_bounds, nullptr, "`(min_x, min_y, min_z, max_x, max_y, max_z)` from the header.", nullptr},
    {"format", file_get_format, nullptr, "\"LAS\", \"LAZ\" or \"COPC\".", nullptr},
    {"header", file_get_header, nullptr, "The LAS header as a dict (VLRs without their payloads).", nullptr},
    {"dimensions", file_get_dimensions, nullptr, "Each dimension of the records and its NumPy dtype name.", nullptr},
    {"point_count", file_get_point_count, nullptr, "The number of points the header declares.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_file_methods[] = {
    PointCloudFile_read_def_,
    PointCloudFile_info_def_,
    PointCloudFile_copc_nodes_def_,
    {nullptr, nullptr, 0, nullptr},
};

// --- PointCloud ---------------------------------------------------------------

GX_METHOD(PointCloud, to_dict, "($self)",
          "Every dimension as a NumPy array, by name.\n"
          "\n"
          "Returns:\n"
          "    dict[str, numpy.ndarray]: One array per dimension.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: This thread is still using the object in another call.") {
  return with_cloud(self, [](const pc::PointCloud& c) -> PyObject* {
    bool ok = false;
    std::vector<PyObject*> arrays = pointcloud::dimensions_to_numpy(c.dimensions, ok);
    if (!ok) return nullptr;
    std::vector<Ref> owned;
    for (PyObject* a : arrays) owned.push_back(Ref::steal(a));
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (size_t i = 0; i < owned.size(); ++i) {
      Ref key = Ref::steal(new_str(c.dimensions[i].name));
      if (!key || PyDict_SetItem(dict.get(), key.get(), owned[i].get()) != 0) return nullptr;
    }
    return dict.release();
  });
}

GX_METHOD(PointCloud, to_numpy, "($self)",
          "The points as a NumPy structured array, one field per dimension.\n"
          "\n"
          "Returns:\n"
          "    numpy.ndarray: A structured array.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: This thread is still using the object in another call.") {
  return with_cloud(self, [](const pc::PointCloud& c) -> PyObject* {
    // A structured array needs distinct, non-empty field names; a file's
    // Extra Bytes records can name fields either way.
    // A record can hold tens of thousands of undescribed extra bytes, each a
    // dimension: the check must stay linear.
    std::unordered_set<std::string_view> seen;
    seen.reserve(c.dimensions.size());
    for (size_t i = 0; i < c.dimensions.size(); ++i) {
      const std::string& name = c.dimensions[i].name;
      const bool repeated = !seen.insert(name).second;
      if (name.empty() || repeated) {
        return raise_invalid_argument("the dimension name '" + name + "' is " + (repeated ? "repeated" : "empty") +
                                      ": a structured array cannot hold it (use to_dict or indexing)");
      }
    }
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    std::vector<std::pair<Ref, Ref>> columns;  // (name, array)
    Ref spec = Ref::steal(PyList_New(0));
    if (!spec) return nullptr;
    bool ok = false;
    std::vector<PyObject*> arrays = pointcloud::dimensions_to_numpy(c.dimensions, ok);
    if (!ok) return nullptr;
    std::vector<Ref> owned;
    for (PyObject* a : arrays) owned.push_back(Ref::steal(a));
    for (size_t i = 0; i < owned.size(); ++i) {
      Ref name = Ref::steal(new_str(c.dimensions[i].name));
      Ref arr = owned[i];
      if (!name) return nullptr;
      Ref dtype = Ref::steal(PyObject_GetAttrString(arr.get(), "dtype"));
      if (!dtype) return nullptr;
      Ref pair = Ref::steal(PyTuple_Pack(2, name.get(), dtype.get()));
      if (!pair || PyList_Append(spec.get(), pair.get()) != 0) return nullptr;
      columns.emplace_back(std::move(name), std::move(arr));
    }
    Ref dtype = Ref::steal(PyObject_CallMethod(numpy.get(), "dtype", "O", spec.get()));
    if (!dtype) return nullptr;
    Ref out = Ref::steal(PyObject_CallMethod(numpy.get(), "empty", "KO", (unsigned long long)c.len(), dtype.get()));
    if (!out) return nullptr;
    for (auto& [name, arr] : columns) {
      if (PyObject_SetItem(out.get(), name.get(), arr.get()) != 0) return nullptr;
    }
    return out.release();
  });
}

GX_METHOD(PointCloud, classification_counts, "($self)",
          "Points per classification code, ascending.\n"
          "\n"
          "Returns:\n"
          "    dict[int, int]: Code to number of points.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: This thread is still using the object in another call.") {
  return with_cloud(self, [](const pc::PointCloud& c) -> PyObject* {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [code, count] : c.classification_counts()) {
      Ref k = Ref::steal(PyLong_FromLong(code));
      Ref v = Ref::steal(PyLong_FromUnsignedLongLong(count));
      if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
    }
    return dict.release();
  });
}

GX_METHOD(PointCloud, filter, "($self, *, bounds=None, z_range=None, classes=None, returns=None)",
          "The points that pass every given criterion, as a new PointCloud.\n"
          "\n"
          "Args:\n"
          "    bounds: `(min_x, min_y, max_x, max_y)`; points on the edges are kept.\n"
          "    z_range: `(min_z, max_z)`.\n"
          "    classes: Classification codes to keep.\n"
          "    returns: Return kinds to keep: first, last, intermediate, only (or single).\n"
          "\n"
          "Returns:\n"
          "    PointCloud: The points kept.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  pc::PointReadOptions options;
  if (!read_options(args, false, options)) return nullptr;
  return with_cloud(self, [&](const pc::PointCloud& c) { return new_point_cloud(c.filter(options.filter())); });
}

GX_METHOD(PointCloud, reproject, "($self, crs)",
          "x and y transformed into another CRS, as a new PointCloud (z is unchanged).\n"
          "\n"
          "Args:\n"
          "    crs: The target CRS: EPSG:xxxx, a URN, a PROJ string, WKT or PROJJSON.\n"
          "\n"
          "Returns:\n"
          "    PointCloud: A new cloud; this one is unchanged.\n"
          "\n"
          "Raises:\n"
          "    CRSError: The CRS cannot be parsed, the cloud has no CRS, or a point cannot\n"
          "        be transformed.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string text;
  if (!args.get("crs", text)) return nullptr;
  auto target = gorvex::crs::SpatialRef::parse_user(text);
  if (!target.ok()) return to_py(std::move(target).error());
  return with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    pc::PointCloud copy = c;
    auto done = without_gil([&] { return copy.reproject(target.value()); });
    if (!done.ok()) return to_py(std::move(done).error());
    return new_point_cloud(std::move(copy));
  });
}

GX_METHOD(PointCloud, to_layer, "($self, dimensions=None, name=None)",
          "The points as a Layer of point features with the chosen dimensions as fields.\n"
          "\n"
          "Args:\n"
          "    dimensions: The dimensions copied as fields; every one but `x` and `y` when omitted.\n"
          "    name: The layer name (\"points\" when omitted).\n"
          "\n"
          "Returns:\n"
          "    Layer: One point per point (3-D when `z` is float64), in the cloud's CRS.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: A dimension that the cloud does not have.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::vector<std::string>> dimensions;
  std::optional<std::string> name;
  if (!args.get("dimensions", dimensions) || !args.get("name", name)) return nullptr;
  pc::ToLayerOptions options;
  if (dimensions) options.dimensions = std::move(*dimensions);
  options.name = std::move(name);
  return with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    auto layer = pc::to_layer(c, options);
    if (!layer.ok()) return to_py(std::move(layer).error());
    return new_layer(std::move(layer).value());
  });
}

GX_METHOD(PointCloud, grid,
          "($self, resolution, *, stat=None, dimension=\"z\", radius=None, power=1.0, window_size=0, "
          "bin_mode=False, bounds=None, nodata=..., ot=None)",
          "Grids the points into a raster, one band per statistic.\n"
          "\n"
          "Args:\n"
          "    resolution: The cell size, in x and y.\n"
          "    stat: \"min\", \"max\", \"mean\", \"idw\", \"count\", \"stdev\", a comma-separated text of them,\n"
          "        \"all\", or a list of names; bands come out in that order whatever the order asked.\n"
          "    dimension: The dimension gridded.\n"
          "    radius: Points reach the cells whose centre is closer than this (the cell diagonal by default).\n"
          "    power: Exponent of the inverse-distance weights.\n"
          "    window_size: Empty cells are filled from non-empty cells up to this many cells away.\n"
          "    bin_mode: Each point counts only in its own cell.\n"
          "    bounds: `(min_x, min_y, max_x, max_y)`; the points' bounds by default.\n"
          "    nodata: The value of cells without a result (-9999.0).\n"
          "    ot: The output data type (float64 by default).\n"
          "\n"
          "Returns:\n"
          "    Raster: In memory, its `BANDS` metadata naming the statistics.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: An unknown statistic or dimension, or a resolution that is not\n"
          "        positive.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  pc::GridOptions o;
  PyObject* stat = args.object("stat");
  std::optional<std::string> ot;
  if (!args.get("resolution", o.resolution) || !args.get("dimension", o.dimension) ||
      !args.get("radius", o.radius) || !args.get("power", o.power) || !args.get("window_size", o.window_size) ||
      !args.get("bin_mode", o.bin_mode) || !args.get("bounds", o.bounds) || !args.get("nodata", o.nodata) ||
      !args.get("ot", ot))
    return nullptr;
  if (stat && PyUnicode_Check(stat)) {
    std::string text;
    if (!args.get("stat", text)) return nullptr;
    auto list = pc::grid_stat::parse_list(text);
    if (!list.ok()) return to_py(std::move(list).error());
    o.stat = std::move(list).value();
  } else if (stat) {
    std::vector<std::string> names;
    if (!args.get("stat", names)) return nullptr;
    for (const std::string& name : names) {
      auto s = pc::grid_stat::parse(name);
      if (!s.ok()) return to_py(std::move(s).error());
      o.stat.push_back(s.value());
    }
  }
  if (ot) {
    auto t = gorvex::ops::parse_data_type(*ot);
    if (!t.ok()) return to_py(std::move(t).error());
    o.ot = *t;
  }
  return with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    auto raster = without_gil([&] { return pc::grid::grid(c, o); });
    if (!raster.ok()) return to_py(std::move(raster).error());
    return new_raster(std::move(raster).value());
  });
}

GX_METHOD(PointCloud, write,
          "($self, path, *, format=None, point_format=None, minor_version=None, scale=None, offset=None)",
          "Writes the points as LAS (LAZ and COPC by name or `format`).\n"
          "\n"
          "Args:\n"
          "    path: A local path; `.las`, `.laz` or `.copc.laz` chooses the format unless `format` is given.\n"
          "    point_format: The LAS point format 0-10; chosen from the dimensions when omitted.\n"
          "    minor_version: The LAS 1.x minor version; raised to what the point format needs.\n"
          "    scale, offset: `(x, y, z)` of the stored integer coordinates.\n"
          "    format: LAS, LAZ or COPC, overriding the extension.\n"
          "\n"
          "Returns:\n"
          "    None\n"
          "\n"
          "Raises:\n"
          GX_DOC_RAISES_OUTPUT
          "    UnsupportedError: A format other than LAS, LAZ or COPC, or a URL.\n"
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  std::optional<std::string> format;
  pc::PointWriteOptions options;
  if (!args.get("path", path) || !args.get("format", format) || !args.get("point_format", options.point_format) ||
      !args.get("minor_version", options.minor_version) || !args.get("scale", options.scale) ||
      !args.get("offset", options.offset))
    return nullptr;
  if (format && !container_of(*format, options.format)) return nullptr;
  return with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    auto done = without_gil([&] { return pc::write::write_points(c, path, options); });
    if (!done.ok()) return to_py(std::move(done).error());
    Py_RETURN_NONE;
  });
}

GX_METHOD(PointCloud, to_bytes, "($self, format=\"LAZ\", point_format=None)",
          "The points encoded as a LAS, LAZ or COPC file, in memory.\n"
          "\n"
          "Args:\n"
          "    format: LAS, LAZ (the default) or COPC.\n"
          "    point_format: The LAS point format 0-10.\n"
          "\n"
          "Returns:\n"
          "    bytes: The file.\n"
          "\n"
          "Raises:\n"
          "    UnsupportedError: A format other than LAS, LAZ or COPC.\n"
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::string format = "LAZ";
  pc::PointWriteOptions options;
  if (!args.get("format", format) || !args.get("point_format", options.point_format)) return nullptr;
  if (!container_of(format, options.format)) return nullptr;
  return with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    auto bytes = without_gil([&] { return pc::write::write_points_bytes(c, "points", options); });
    if (!bytes.ok()) return to_py(std::move(bytes).error());
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes->data()),
                                     static_cast<Py_ssize_t>(bytes->size()));
  });
}

// The values a standard dimension can hold: a bit field's width in the
// point formats where it is widest, otherwise its LAS type's range. None for
// floating-point dimensions and for names that are not standard.
std::optional<std::pair<double, double>> standard_range(const std::string& name) {
  if (name == "scan_angle_rank") return std::pair{-128.0, 127.0};
  static const std::vector<pc::FieldSpec> all = pc::las::standard_fields(10);
  for (const pc::FieldSpec& f : all) {
    if (f.name != name) continue;
    if (f.field.kind == pc::Field::Kind::Bits) return std::pair{0.0, double((1u << f.field.width) - 1)};
    switch (f.value_type) {
      case pc::ValueType::U8: return std::pair{0.0, 255.0};
      case pc::ValueType::I8: return std::pair{-128.0, 127.0};
      case pc::ValueType::U16: return std::pair{0.0, 65535.0};
      case pc::ValueType::I16: return std::pair{-32768.0, 32767.0};
      case pc::ValueType::U32: return std::pair{0.0, 4294967295.0};
      case pc::ValueType::I32: return std::pair{-2147483648.0, 2147483647.0};
      case pc::ValueType::U64: return std::pair{0.0, 18446744073709551615.0};
      case pc::ValueType::I64: return std::pair{-9223372036854775808.0, 9223372036854775807.0};
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string range_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

GX_METHOD(PointCloud, from_dict, "(arrays, crs=None)",
          "A PointCloud from a dict of arrays; `x`, `y` and `z` are required.\n"
          "\n"
          "Standard LAS dimension names take their LAS types; other arrays keep their dtype and\n"
          "are written as Extra Bytes.\n"
          "\n"
          "Args:\n"
          "    arrays: Dimension name to a 1-D array; all of one length.\n"
          "    crs: The CRS of x and y.\n"
          "\n"
          "Returns:\n"
          "    PointCloud: The points, holding copies of the arrays.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: `x`, `y` or `z` is missing, the arrays differ in length, or a\n"
          "        standard dimension holds a value outside its LAS range.\n"
          "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::string> crs_text_arg;
  if (!args.get("crs", crs_text_arg)) return nullptr;
  PyObject* arrays = args.object("arrays");
  if (!arrays || !PyDict_Check(arrays)) {
    raise_wrong_type(arrays ? arrays : Py_None, "dict");
    add_processing_note("arrays");
    return nullptr;
  }
  Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy || !ensure_numpy()) return nullptr;
  std::vector<pc::Dimension> dims;
  std::optional<size_t> expected;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(arrays, &pos, &key, &value)) {
    std::string name;
    if (!PyUnicode_Check(key)) {
      raise_wrong_type(key, "str");
      add_processing_note("arrays");
      return nullptr;
    }
    if (!str_utf8(key, name)) return nullptr;
    Ref keep_key = Ref::borrow(key), keep_value = Ref::borrow(value);
    Ref arr = Ref::steal(PyObject_CallMethod(numpy.get(), "ascontiguousarray", "O", value));
    if (!arr) return nullptr;
    if (!PyArray_Check(arr.get())) return raise_invalid_argument("array '" + name + "' is not an array");
    std::optional<pc::Values> column = pointcloud::values_from_numpy(arr.get());
    if (!column) return nullptr;
    if (!expected) {
      expected = column->size();
    } else if (column->size() != *expected) {
      return raise_invalid_argument("array '" + name + "' has " + std::to_string(column->size()) +
                                    " values, the others " + std::to_string(*expected));
    }
    dims.push_back(pc::Dimension::make(std::move(name), std::move(*column)));
  }
  for (const char* required : {"x", "y", "z"}) {
    bool found = false;
    for (const pc::Dimension& d : dims) found = found || d.name == required;
    if (!found) return raise_invalid_argument(std::string("no '") + required + "' array");
  }
  // A standard dimension's values must fit its LAS field: a value out of
  // range is refused rather than saturated into a different one.
  for (const pc::Dimension& d : dims) {
    const auto range = standard_range(d.name);
    if (!range) continue;
    const auto seen = d.values.min_max();
    if (!seen) continue;
    const double bad = seen->first < range->first ? seen->first : seen->second > range->second ? seen->second : 0.0;
    if (seen->first < range->first || seen->second > range->second) {
      return raise_invalid_argument("array '" + d.name + "' holds " + range_number(bad) + ", outside the range " +
                                    range_number(range->first) + " to " + range_number(range->second) +
                                    " of the LAS dimension");
    }
  }
  for (pc::Dimension& d : dims) {
    if (const auto t = pc::las::standard_value_type(d.name); t && *t != d.values.type()) d.values = d.values.cast(*t);
  }
  gorvex::crs::SpatialRef ref;
  if (crs_text_arg) {
    auto parsed = gorvex::crs::SpatialRef::parse_user(*crs_text_arg);
    if (!parsed.ok()) return to_py(std::move(parsed).error());
    ref = std::move(parsed).value();
  }
  return new_point_cloud(pc::write::from_dimensions(std::move(dims), std::move(ref)));
}

// Mapping and sequence slots.

Py_ssize_t cloud_len(PyObject* self) {
  PointCloudState& st = cloud_state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return -1;
  const size_t n = st.cloud->len();
  if (n > static_cast<size_t>(PY_SSIZE_T_MAX)) {
    PyErr_SetString(PyExc_OverflowError, "the point count does not fit in a Py_ssize_t");
    return -1;
  }
  return static_cast<Py_ssize_t>(n);
}

PyObject* cloud_getitem(PyObject* self, PyObject* key) {
  return with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    std::string name;
    if (!PyUnicode_Check(key)) {
      raise_wrong_type(key, "str");
      add_processing_note("name");
      return nullptr;
    }
    if (!str_utf8(key, name)) return nullptr;
    const pc::Dimension* d = c.dim(name);
    if (!d) {
      PyErr_SetObject(PyExc_KeyError, key);
      return nullptr;
    }
    return dimension_to_numpy(*d);
  });
}

int cloud_contains(PyObject* self, PyObject* key) {
  PyObject* r = with_cloud(self, [&](const pc::PointCloud& c) -> PyObject* {
    std::string name;
    if (!PyUnicode_Check(key)) {
      raise_wrong_type(key, "str");
      add_processing_note("name");
      return nullptr;
    }
    if (!str_utf8(key, name)) return nullptr;
    return PyBool_FromLong(c.dim(name) != nullptr);
  });
  if (!r) return -1;
  const int out = r == Py_True;
  Py_DECREF(r);
  return out;
}

PyObject* cloud_repr(PyObject* self) {
  return with_cloud(self, [](const pc::PointCloud& c) {
    std::string names;
    for (const pc::Dimension& d : c.dimensions) names += (names.empty() ? "" : ", ") + d.name;
    return new_str("<PointCloud: " + std::to_string(c.len()) + " points, dimensions " + names + ">");
  });
}

#define GX_CLOUD_GETTER(name, ...)                                                         \
  PyObject* cloud_get_##name(PyObject* self, void*) {                                      \
    return with_cloud(self, [](const pc::PointCloud& c) -> PyObject* __VA_ARGS__);         \
  }

GX_CLOUD_GETTER(crs, { return crs_text(c.crs); })
GX_CLOUD_GETTER(bounds, {
  const auto b = c.bounds();
  if (!b) Py_RETURN_NONE;
  return bounds_tuple(*b);
})
GX_CLOUD_GETTER(header, { return to_python(c.header.to_json()); })
GX_CLOUD_GETTER(dimensions, {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const pc::Dimension& d : c.dimensions) {
    Ref s = Ref::steal(new_str(d.name));
    if (!s || PyList_Append(list.get(), s.get()) != 0) return nullptr;
  }
  return list.release();
})

#undef GX_CLOUD_GETTER

PyGetSetDef g_cloud_getset[] = {
    {"crs", cloud_get_crs, nullptr, "The CRS: `EPSG:xxxx` when its code is known, else its WKT, or `None`.", nullptr},
    {"bounds", cloud_get_bounds, nullptr,
     "`(min_x, min_y, min_z, max_x, max_y, max_z)` of the points, or `None` without points.", nullptr},
    {"header", cloud_get_header, nullptr, "The LAS header as a dict (VLRs without their payloads).", nullptr},
    {"dimensions", cloud_get_dimensions, nullptr, "The dimension names, in order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef static_method(PyMethodDef def) {
  def.ml_flags |= METH_STATIC;
  return def;
}

PyMethodDef g_cloud_methods[] = {
    PointCloud_to_dict_def_,
    PointCloud_to_numpy_def_,
    PointCloud_classification_counts_def_,
    PointCloud_filter_def_,
    PointCloud_reproject_def_,
    PointCloud_to_layer_def_,
    PointCloud_grid_def_,
    PointCloud_write_def_,
    PointCloud_to_bytes_def_,
    static_method(PointCloud_from_dict_def_),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* point_cloud_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<PointCloudState>("gorvex.PointCloud", kPointCloudDoc);
    s.methods = g_cloud_methods;
    s.getset = g_cloud_getset;
    s.repr = cloud_repr;
    s.extra_slots = {{Py_mp_length, reinterpret_cast<void*>(&cloud_len)},
                     {Py_mp_subscript, reinterpret_cast<void*>(&cloud_getitem)},
                     {Py_sq_contains, reinterpret_cast<void*>(&cloud_contains)}};
    return s;
  }();
  return class_type(g_point_cloud_type, spec);
}

PyTypeObject* point_cloud_file_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<PointCloudFileState>("gorvex.PointCloudFile", kPointCloudFileDoc);
    s.methods = g_file_methods;
    s.getset = g_file_getset;
    s.repr = file_repr;
    return s;
  }();
  return class_type(g_point_cloud_file_type, spec);
}

PyObject* new_point_cloud(pc::PointCloud cloud) {
  PyTypeObject* type = point_cloud_type();
  if (!type) return nullptr;
  return new_instance<PointCloudState>(type, std::move(cloud));
}

bool pointcloud::register_members(PyObject* module) {
  if (!add_class(module, point_cloud_type()) || !add_class(module, point_cloud_file_type())) return false;
  for (PyMethodDef* def : {&open_points_def_, &read_points_def_, &read_points_bytes_def_, &convert_points_def_}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
