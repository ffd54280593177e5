// The dataset and operation functions of the module: open, list, summarise,
// write, convert, rasterize, polygonize, transform points, translate, warp
// and mosaic.
#include "python/module.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cog/open_lazy.h"
#include "core/columns_builder.h"
#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/formats.h"
#include "core/info.h"
#include "core/memory.h"
#include "python/binder.h"
#include "python/borrow.h"
#include "python/classes.h"
#include "python/coerce.h"
#include "python/convert.h"
#include "python/dataset_io.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/json.h"
#include "python/py_text.h"
#include "python/raster.h"
#include "python/raster_ops.h"
#include "python/rasterize.h"
#include "python/transform_points.h"
#include "python/ref.h"
#include "python/vector.h"
#include "python/warp.h"

namespace _gorvex {
namespace {

// The object a dataset becomes in Python: a Raster or a VectorDataset.
PyObject* dataset_object(gorvex::Dataset ds) {
  if (auto* r = std::get_if<gorvex::RasterDataset>(&ds)) return new_raster(std::move(*r));
  return new_vector_dataset(std::move(std::get<gorvex::VectorDataset>(ds)));
}

// Keeps the features whose geometry meets the rectangle, edges included (a
// box that meets it is not enough); features without geometry or with an
// empty one are dropped. The layers' recorded extents no longer hold and are
// cleared.
void filter_by_bbox(gorvex::VectorDataset& ds, const std::array<double, 4>& r) {
  for (auto& layer : ds.layers) {
    std::vector<kxvector::Feature> kept;
    for (auto& f : layer.features)
      if (gorvex::vector::meets(f.geometry, r)) kept.push_back(std::move(f));
    layer.features = std::move(kept);
    layer.extent.reset();
  }
}

// The last path component without its final extension; "layer" when there is none.
std::string default_layer_name(const std::string& path) {
  std::string_view p = path;
  const size_t slash = p.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return "layer";
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  // The path came from a str, so the name is valid UTF-8.
  return name.empty() ? "layer" : std::string(name);
}

GX_FUNCTION(open, "(path)",
            "Opens a raster or vector dataset, choosing the format from the path.\n"
            "\n"
            "Args:\n"
            "    path: A local path, a URL (http, https, s3, gs, az), a /vsi path or a zip member.\n"
            "\n"
            "Returns:\n"
            "    Raster | VectorDataset: The dataset, read into memory.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path, or a layer or object it names, does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The format, or a feature of the file, is not supported.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  if (!args.get("path", path)) return nullptr;
  gorvex::Result<gorvex::Dataset> r = without_gil([&] { return gorvex::dataset::open(path); });
  if (!r.ok()) return to_py(std::move(r).error());
  return dataset_object(std::move(r).value());
}

GX_FUNCTION(open_raster, "(path, lazy=False)",
            "Opens a raster dataset.\n"
            "\n"
            "Args:\n"
            "    path: A local path, a URL or a /vsi path.\n"
            "    lazy: Read only the headers now and the pixels of each window on demand. A TIFF\n"
            "        keeps the tiles a window covers only in part decoded for the next windows, up\n"
            "        to GORVEX_TILE_CACHE_MB MiB (256 by default; 0 keeps none).\n"
            "\n"
            "Returns:\n"
            "    Raster: The raster, in memory or lazy.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path, or a layer or object it names, does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The format, or a feature of the file, is not supported.\n"
            "    UnsupportedError: Also when the path is a vector dataset (the message says so).\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  bool lazy = false;
  if (!args.get("path", path) || !args.get("lazy", lazy)) return nullptr;
  if (lazy) {
    gorvex::Result<gorvex::lazy::LazyRaster> r = without_gil([&] { return gorvex::cog::open_raster_lazy(path); });
    if (!r.ok()) return to_py(std::move(r).error());
    return new_raster(std::move(r).value());
  }
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&] { return gorvex::dataset::open_raster(path); });
  if (!r.ok()) return to_py(std::move(r).error());
  return new_raster(std::move(r).value());
}

GX_FUNCTION(open_vector, "(path, layers=None, bbox=None)",
            "Opens a vector dataset.\n"
            "\n"
            "Args:\n"
            "    path: A local path, a URL or a /vsi path.\n"
            "    layers: The names of the layers to read (all when omitted or empty).\n"
            "    bbox: Keep only features whose geometry meets `(min_x, min_y, max_x, max_y)`\n"
            "        (inside, on its outline or crossing it), in the layer's CRS.\n"
            "\n"
            "Returns:\n"
            "    VectorDataset: The layers, in memory.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path, or an object it names, does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The format, or a feature of the file, is not supported.\n"
            "    InvalidArgumentError: A name in `layers` that the dataset does not have (the message\n"
            "        lists its layers).\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  std::optional<std::vector<std::string>> layers;
  std::optional<std::array<double, 4>> bbox;
  if (!args.get("path", path) || !args.get("layers", layers) || !args.get("bbox", bbox)) return nullptr;
  gorvex::VectorOpenOptions options;
  if (layers) options.layers = std::move(*layers);
  options.bbox = bbox;
  // Layers may stay as columns until something asks for features. Box reads
  // of layers read as Features are filtered again below, feature by feature;
  // readers that build columns keep only the rows that filter would.
  options.columns = true;
  gorvex::Result<gorvex::VectorDataset> r = without_gil([&] {
    gorvex::Result<gorvex::VectorDataset> ds = gorvex::dataset::open_vector(path, options);
    // Dates held as columns keep their numbers, not their texts as well.
    if (ds.ok())
      for (size_t i = 0; i < ds->columns.size() && i < ds->layers.size(); ++i)
        if (ds->columns[i]) gorvex::vector::drop_date_texts(*ds->columns[i], ds->layers[i].schema);
    return ds;
  });
  if (!r.ok()) return to_py(std::move(r).error());
  gorvex::VectorDataset ds = std::move(r).value();
  if (bbox) filter_by_bbox(ds, *bbox);
  return new_vector_dataset(std::move(ds));
}

GX_FUNCTION(open_bytes, "(data, filename, lazy=False)",
            "Opens a dataset held in memory.\n"
            "\n"
            "Args:\n"
            "    data: The file's bytes (`bytes` or `bytearray`).\n"
            "    filename: A file name whose extension tells the format.\n"
            "    lazy: For rasters: read TIFF bytes and tile archives window by window.\n"
            "\n"
            "Returns:\n"
            "    Raster | VectorDataset: The dataset.\n"
            "\n"
            "Raises:\n"
            "    InvalidArgumentError: `filename` is empty or has no extension that names a format.\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The format, or a feature of the file, is not supported.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  Bytes data;
  std::string filename;
  bool lazy = false;
  if (!args.get("data", data) || !args.get("filename", filename) || !args.get("lazy", lazy)) return nullptr;
  if (filename.empty() || filename.find_first_not_of(" \t") == std::string::npos)
    return raise_invalid_argument(
        "open_bytes() argument 'filename' is empty: give a file name whose extension tells the format, "
        "such as 'data.tif' or 'roads.geojson'");
  if (lazy) {
    gorvex::Result<gorvex::lazy::LazyRaster> r =
        without_gil([&] { return gorvex::memory::open_raster_lazy_bytes(std::move(data.data), filename); });
    if (!r.ok()) return to_py(std::move(r).error());
    return new_raster(std::move(r).value());
  }
  gorvex::Result<gorvex::Dataset> r = without_gil([&] { return gorvex::memory::open_bytes(data.data, filename); });
  if (!r.ok()) return to_py(std::move(r).error());
  return dataset_object(std::move(r).value());
}

GX_FUNCTION(list_layers, "(path)",
            "Lists the layer names of a dataset.\n"
            "\n"
            "Args:\n"
            "    path: The dataset: a local path, a URL or a /vsi path.\n"
            "\n"
            "Returns:\n"
            "    list[str]: The layer names, in dataset order.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path, or a layer or object it names, does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The format, or a feature of the file, is not supported.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  if (!args.get("path", path)) return nullptr;
  gorvex::Result<std::vector<std::string>> r = without_gil([&] { return gorvex::dataset::list_layers(path); });
  if (!r.ok()) return to_py(std::move(r).error());
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const std::string& name : r.value()) {
    Ref item = Ref::steal(new_str(name));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

GX_FUNCTION(info, "(path, stats=False, layers=None)",
            "Summarises a dataset.\n"
            "\n"
            "Args:\n"
            "    path: The dataset.\n"
            "    stats: Compute band statistics.\n"
            "    layers: Describe only these layers (the dataset is then opened as vector data).\n"
            "\n"
            "Returns:\n"
            "    dict: The summary; its `type` is \"raster\", \"vector\" or \"pointcloud\".\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path, or a layer or object it names, does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The format, or a feature of the file, is not supported.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  bool stats = false;
  std::optional<std::vector<std::string>> layers;
  if (!args.get("path", path) || !args.get("stats", stats) || !args.get("layers", layers)) return nullptr;
  gorvex::Result<gorvex::info::Info> r = without_gil([&]() -> gorvex::Result<gorvex::info::Info> {
    if (!layers) return gorvex::info::info_path(path, stats);
    gorvex::VectorOpenOptions options;
    options.layers = std::move(*layers);
    KX_ASSIGN_OR_RETURN(gorvex::VectorDataset ds, gorvex::dataset::open_vector(path, options));
    return gorvex::info::info(gorvex::Dataset(std::move(ds)), stats);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return json_loads(gorvex::info::to_json(r.value()));
}

GX_FUNCTION_NOARGS(drivers,
                   "Lists the formats gorvex knows.\n"
                   "\n"
                   "Returns:\n"
                   "    list[dict]: One row per driver with the keys name, long_name, kind (\"raster\",\n"
                   "    \"vector\" or \"pointcloud\"), extensions, read and write.\n"
                   "\n"
                   "Raises:\n"
                   "    MemoryError: Only when memory runs out; it reads no file.") {
  // A small constant table: built and parsed with the lock held.
  std::string text = gorvex::formats::drivers_json(gorvex::formats::all_drivers());
  return json_loads(text);
}

GX_FUNCTION(write_raster, "(raster, path, driver=None, compress=None, tile_size=None, bigtiff=False)",
            "Writes a raster to a file.\n"
            "\n"
            "Args:\n"
            "    raster: The raster.\n"
            "    path: The output path; its extension chooses the format unless `driver` is given.\n"
            "    driver: A format name such as GTiff, COG, PNG, PMTiles or MBTiles.\n"
            "    compress: The compression, such as DEFLATE, LZW or ZSTD; for 8-bit GeoTIFF and COG\n"
            "        also JPEG (1 or 3 bands) and WEBP (3 or 4 bands); for PMTiles and MBTiles\n"
            "        archives the tile image format (PNG, JPEG or WEBP).\n"
            "    tile_size: The tile size in pixels for tiled formats.\n"
            "    bigtiff: Write a BigTIFF.\n"
            "\n"
            "Returns:\n"
            "    None\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            "    InvalidArgumentError: An option has a value that cannot be used.\n"
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<ExclusiveBorrow> hold;
  std::string path;
  std::optional<std::string> driver, compress;
  std::optional<uint32_t> tile_size;
  bool bigtiff = false;
  PyObject* raster = take_raster(args, "raster", hold);
  if (!raster || !args.get("path", path) || !args.get("driver", driver) || !args.get("compress", compress) ||
      !args.get("tile_size", tile_size) || !args.get("bigtiff", bigtiff))
    return nullptr;
  gorvex::RasterWriteOptions options;
  if (!raster_write_options(driver, compress, tile_size, bigtiff, options)) return nullptr;
  return write_raster_state(state_of<RasterState>(raster), path, options);
}

GX_FUNCTION(write_vector,
            "(data, path, driver=None, layer_name=None, crs=None, append=False, overwrite=False, options=None)",
            "Writes vector data to a file.\n"
            "\n"
            "Args:\n"
            "    data: A Layer, a VectorDataset, a GeoJSON-like object or Arrow data.\n"
            "    path: The output path; its extension chooses the format unless `driver` is given.\n"
            "    driver: A format name such as GPKG, GeoJSON or ESRI Shapefile.\n"
            "    layer_name: The layer name for converted data (default: the file name's stem).\n"
            "    crs: The CRS of converted data; for Layers, the CRS of one that has none (a\n"
            "        different one is refused: writing does not reproject).\n"
            "    append: Add to an existing output.\n"
            "    overwrite: Replace the same-named layers of an existing output.\n"
            "    options: Layer creation options of the format's writer, a dict of str to str.\n"
            GX_DOC_VECTOR_LAYER_OPTIONS
            "\n"
            "Returns:\n"
            "    None\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            "    NotFoundError: With `append`, the output or its layer does not exist.\n"
            "    InvalidArgumentError: An option has a value that cannot be used, or `options` names\n"
            "        one the format's writer does not take (the message lists those it takes).\n"
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string path;
  std::optional<std::string> driver, layer_name, crs;
  bool append = false, overwrite = false;
  if (!args.get("path", path) || !args.get("driver", driver) || !args.get("layer_name", layer_name) ||
      !args.get("crs", crs) || !args.get("append", append) || !args.get("overwrite", overwrite))
    return nullptr;
  // Layer options given are checked before the data is even looked at;
  // without them the driver's name is checked after the data, as before.
  const bool layer_options = args.given("options") && PyDict_Check(args.object("options")) &&
                             PyDict_Size(args.object("options")) > 0;
  gorvex::VectorWriteOptions checked;
  if (args.given("options") && (!vector_write_options(driver, checked) ||
                                !vector_layer_options(args.object("options"), path, checked)))
    return nullptr;
  // A CRS that cannot be read is refused before anything is written, also
  // where the data (a Layer) carries its own.
  std::optional<gorvex::crs::SpatialRef> user_crs;
  if (crs) {
    auto r = gorvex::crs::SpatialRef::parse_user(*crs);
    if (!r.ok()) return to_py(std::move(r).error());
    user_crs = std::move(r).value();
  }
  PyTypeObject* layer_class = layer_type();
  PyTypeObject* dataset_class = vector_dataset_type();
  PyObject* data = args.object("data");
  const bool is_layer = layer_class && PyObject_TypeCheck(data, layer_class);
  bool holds_layers = is_layer || (dataset_class && PyObject_TypeCheck(data, dataset_class));
  if (!holds_layers && (PyList_Check(data) || PyTuple_Check(data)) && PySequence_Size(data) > 0) {
    holds_layers = layer_class != nullptr;
    for (Py_ssize_t i = 0; holds_layers && i < PySequence_Size(data); ++i) {
      Ref item = Ref::steal(PySequence_GetItem(data, i));
      if (!item) return nullptr;
      holds_layers = PyObject_TypeCheck(item.get(), layer_class);
    }
  }
  // Layers carry their own CRS: `crs` labels one that has none, agrees with
  // one that is the same, and is refused where it differs, since writing
  // never reprojects and a silently ignored or relabelled CRS would misplace
  // every feature.
  // False, with the error raised, where the layer's own CRS differs.
  auto crs_agrees = [&](const kxvector::Layer& layer, bool& unlabelled) -> bool {
    gorvex::crs::SpatialRef own = gorvex::crs::SpatialRef::from_layer(layer);
    unlabelled = own.is_empty();
    if (unlabelled || own.same_as(*user_crs)) return true;
    raise_invalid_argument("crs '" + *crs + "' differs from the CRS of layer '" + layer.name + "' (" +
                                  own.label() + "); writing does not reproject: use Layer.to_crs first");
    return false;
  };
  // A Layer written to a new file is written where it lives, under a shared
  // borrow, not from a copy of every feature.
  bool write_in_place = !append && !overwrite && !layer_name && is_layer;
  if (write_in_place && user_crs) {
    LayerState& st = state_of<LayerState>(data);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    bool unlabelled = false;
    if (!crs_agrees(st.header(), unlabelled)) return nullptr;
    write_in_place = !unlabelled;  // a label to add: written from a copy below
  }
  if (write_in_place) {
    LayerState& st = state_of<LayerState>(data);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    gorvex::VectorWriteOptions options = checked;
    if (!args.given("options") && !vector_write_options(driver, options)) return nullptr;
    options.mode = gorvex::WriteMode::Create;
    // Held until the file is replaced, as by every other write of a dataset.
    gorvex::Result<std::optional<kxbase::DatasetLock>> lock = without_gil([&] {
      return gorvex::dataset::lock_vector_output(
          path, options.driver ? options.driver : gorvex::formats::for_extension<gorvex::formats::VectorDriver>(path));
    });
    if (!lock.ok()) return to_py(std::move(lock).error());
    // Columns go straight to a writer that takes them (with the writer's
    // default layer options only).
    std::shared_ptr<const gorvex::vector::LayerColumns> columns = st.columns;
    if (layer_options) columns.reset();
    // The column writers read the texts of dates.
    if (columns && !gorvex::vector::texts_held(*columns))
      columns = without_gil([&] { return gorvex::vector::with_texts(columns); });
    if (columns) {
      const kxvector::Layer& header = st.header();
      gorvex::Result<bool> r =
          without_gil([&] { return gorvex::dataset::write_vector_columns(header, *columns, path, options); });
      if (!r.ok()) return to_py(std::move(r).error());
      if (r.value()) Py_RETURN_NONE;
    }
    const kxvector::Layer& layer = st.layer();  // materialised here, under the interpreter lock
    gorvex::Result<void> r = without_gil([&] {
      return gorvex::dataset::write_vector(std::span<const kxvector::Layer>(&layer, 1), path, options);
    });
    if (!r.ok()) return to_py(std::move(r).error());
    Py_RETURN_NONE;
  }
  std::vector<kxvector::Layer> layers;
  const std::string name = layer_name ? *layer_name : default_layer_name(path);
  if (!vector::layers_from_object(data, name, crs, layers)) return nullptr;
  if (user_crs && holds_layers) {
    for (kxvector::Layer& layer : layers) {
      bool unlabelled = false;
      if (!crs_agrees(layer, unlabelled)) return nullptr;
      if (unlabelled) user_crs->apply_to_layer(layer);
    }
  }
  // A Layer or a dataset keeps its own names unless one is asked for.
  if (layer_name) {
    if (layers.size() != 1)
      return raise_invalid_argument("layer_name names one layer; the data holds " + std::to_string(layers.size()));
    layers.front().name = *layer_name;
  }
  gorvex::VectorWriteOptions options = checked;
  if (!args.given("options") && !vector_write_options(driver, options)) return nullptr;
  if (append && overwrite) return raise_invalid_argument("append and overwrite exclude each other");
  const gorvex::WriteMode mode =
      append ? gorvex::WriteMode::Append : (overwrite ? gorvex::WriteMode::Overwrite : gorvex::WriteMode::Create);
  options.mode = mode;
  gorvex::Result<void> r = without_gil(
      [&] { return gorvex::dataset::write_vector_with_mode(std::move(layers), path, options, mode); });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

}  // namespace

bool ops::register_members(PyObject* module) {
  for (PyMethodDef* def : {&open_def_, &open_raster_def_, &open_vector_def_, &open_bytes_def_, &list_layers_def_,
                           &info_def_, &drivers_def_, &write_raster_def_, &write_vector_def_, convert_def(),
                           rasterize_def(), polygonize_def(), transform_points_def(), translate_def(), warp_def(),
                           mosaic_def()}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
