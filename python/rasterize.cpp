// The vector-raster conversion functions: keywords converted under the
// interpreter lock, the burn or trace job and the optional write without it.
#include "python/rasterize.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/ops/polygonize/polygonize.h"
#include "core/ops/rasterize/rasterize.h"
#include "core/ops/toolkit.h"
#include "core/ops/vector_filter/translate.h"
#include "python/binder.h"
#include "python/dataset_io.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/op_inputs.h"
#include "python/raster.h"
#include "python/vector.h"

namespace _gorvex {
namespace {

// A number or a sequence of numbers as a list: None gives an empty list, a
// str is refused as a sequence. The errors carry no parameter note.
bool number_or_list(PyObject* o, std::vector<double>& out) {
  out.clear();
  if (!o) return true;
  if (PyUnicode_Check(o)) return raise_str_as_sequence();
  const double v = PyFloat_AsDouble(o);
  if (!(v == -1.0 && PyErr_Occurred())) {
    out.push_back(v);
    return true;
  }
  PyErr_Clear();
  return Convert<std::vector<double>>::from(o, out);
}

bool parse_user_crs(const std::optional<std::string>& text, std::optional<gorvex::crs::SpatialRef>& out) {
  if (!text) return true;
  auto r = gorvex::crs::SpatialRef::parse_user(*text);
  if (!r.ok()) return to_py(std::move(r).error()), false;
  out = std::move(r).value();
  return true;
}

// The last path component without its final extension; "polygonized" when
// nothing is left.
std::string stem_or_default(const std::string& path) {
  std::string_view p = path;
  const size_t slash = p.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (name.empty() || name == "." || name == "..") return "polygonized";
  return std::string(name);
}

std::string joined_names(const std::vector<kxvector::Layer>& layers) {
  std::string s;
  for (const auto& l : layers) s += (s.empty() ? "" : ", ") + l.name;
  return s;
}

GX_FUNCTION(rasterize,
            "(src, dst=None, *, layers=None, sql=None, burn=None, attribute=None, where=None, tr=None, "
            "ts=None, te=None, tap=False, like=None, ot=None, init=None, nodata=None, all_touched=False, "
            "add=False, a_srs=None, format=None, compress=None)",
            "Burns vector geometries into a raster.\n"
            "\n"
            "Args:\n"
            "    src: A path, a Layer, a VectorDataset, a list of layers or GeoJSON-like data.\n"
            "    dst: Also write the raster there.\n"
            "    layers: The layers to burn, by name.\n"
            "    sql: A SELECT statement run over the layers before burning.\n"
            "    burn: The burn value, or one per band.\n"
            "    attribute: Burn the value of this field instead.\n"
            "    where: Burn only the features matching this expression.\n"
            "    tr: The pixel size `(xres, yres)`.\n"
            "    ts: The output size `(width, height)`; one may be 0 to keep the aspect ratio.\n"
            "    te: The output extent `(min_x, min_y, max_x, max_y)`.\n"
            "    tap: Align the extent on multiples of the pixel size.\n"
            "    like: Take the whole output grid from this raster (a path or a Raster).\n"
            "    ot: The output data type (default float64).\n"
            "    init: The initial pixel value, or one per band.\n"
            "    nodata: The output nodata value; without one the raster declares none.\n"
            "    all_touched: Burn every pixel touched by lines or polygons, not only those whose\n"
            "        centre is inside.\n"
            "    add: Add the burn values to the pixels instead of replacing them.\n"
            "    a_srs: The output CRS; the geometries are taken to be in it.\n"
            "    format: The raster driver for `dst`.\n"
            "    compress: The compression for `dst`.\n"
            "\n"
            "Returns:\n"
            "    Raster: The result, in memory.\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: An input path, layer or field does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    InvalidArgumentError: An option has a value that cannot be used.\n"
            GX_DOC_RAISES_UNWRITABLE
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::string> dst, sql, attribute, where, ot, a_srs, format, compress;
  std::optional<std::vector<std::string>> layer_names;
  std::optional<std::array<double, 2>> tr;
  std::optional<std::array<int64_t, 2>> ts;
  std::optional<std::array<double, 4>> te;
  std::optional<double> nodata;
  gorvex::ops::rasterize::RasterizeOptions o;
  if (!args.get("dst", dst) || !args.get("layers", layer_names) || !args.get("sql", sql) ||
      !args.get("attribute", attribute) || !args.get("where", where) || !args.get("tr", tr) ||
      !args.get("ts", ts) || !args.get("te", te) || !args.get("tap", o.tap) || !args.get("ot", ot) ||
      !args.get("nodata", nodata) || !args.get("all_touched", o.all_touched) || !args.get("add", o.add) ||
      !args.get("a_srs", a_srs) || !args.get("format", format) || !args.get("compress", compress))
    return nullptr;
  if (ts && ((*ts)[0] < 0 || (*ts)[1] < 0)) return raise_invalid_argument("ts values must not be negative");
  if (!number_or_list(args.object("burn"), o.burn)) return nullptr;
  if (!attribute && o.burn.empty()) return raise_invalid_argument("give burn or attribute");
  std::vector<kxvector::Layer> layers;
  if (!ops::input_layers(args.object("src"), layer_names, layers)) return nullptr;
  if (!sql) {
    if (!layer_names && layers.size() != 1)
      return raise_invalid_argument("the dataset has " + std::to_string(layers.size()) +
                                    " layers: choose with layers or sql (" + joined_names(layers) + ")");
  } else {
    gorvex::ops::vector_filter::VectorTranslateOptions t;
    t.sql = sql;
    auto r = without_gil([&] { return gorvex::ops::vector_filter::translate(layers, t); });
    if (!r.ok()) return to_py(std::move(r).error());
    layers = std::move(r).value();
  }
  if (PyObject* like = args.object("like")) {
    gorvex::RasterDataset grid_source;
    if (!ops::input_raster(like, grid_source)) return nullptr;
    o.like = gorvex::ops::rasterize::Grid::like(grid_source.raster);
  }
  if (ot) {
    auto t = gorvex::ops::parse_data_type(*ot);
    if (!t.ok()) return to_py(std::move(t).error());
    o.ot = *t;
  }
  if (!number_or_list(args.object("init"), o.init)) return nullptr;
  if (!parse_user_crs(a_srs, o.a_srs)) return nullptr;
  o.attribute = attribute;
  o.where = where;
  o.tr = tr;
  if (ts) o.ts = std::array<uint64_t, 2>{static_cast<uint64_t>((*ts)[0]), static_cast<uint64_t>((*ts)[1])};
  o.te = te;
  o.nodata = nodata;
  std::optional<gorvex::RasterWriteOptions> write;
  if (dst) {
    gorvex::RasterWriteOptions w;
    if (!raster_write_options(format, compress, std::nullopt, false, w)) return nullptr;
    write = std::move(w);
  }
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&]() -> gorvex::Result<gorvex::RasterDataset> {
    KX_ASSIGN_OR_RETURN(gorvex::RasterDataset ds, gorvex::ops::rasterize::rasterize(layers, o));
    if (write) KX_RETURN_IF_ERROR(gorvex::dataset::write_raster_dataset(ds, *dst, *write));
    return ds;
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return new_raster(std::move(r).value());
}

GX_FUNCTION(polygonize,
            "(src, dst=None, *, band=1, field=\"DN\", layer_name=None, connectedness=4, nomask=False, "
            "mask=None, format=None, append=False, overwrite=False)",
            "Traces the regions of equal value of a raster band into polygons.\n"
            "\n"
            "Args:\n"
            "    src: A path or a Raster.\n"
            "    dst: Also write the polygons there.\n"
            "    band: The band, from 1.\n"
            "    field: The name of the field receiving the pixel values.\n"
            "    layer_name: The output layer name (default: the stem of `dst`, or \"polygonized\").\n"
            "    connectedness: 4 (sides only) or 8 (corners too).\n"
            "    nomask: Do not leave out nodata or masked pixels.\n"
            "    mask: Leave out the pixels where the first band of this raster is 0 (default: the\n"
            "        pixels the raster's mask or alpha band leaves out, else its nodata pixels).\n"
            "    format: The vector driver for `dst`.\n"
            "    append: Add to the same-named layer of an existing output.\n"
            "    overwrite: Replace the same-named layer of an existing output.\n"
            "\n"
            "Returns:\n"
            "    Layer: The polygons, in memory.\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_INPUT
            "    InvalidArgumentError: The band does not exist, or another option is unusable.\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::string> dst, layer_name, format;
  int64_t band = 1;
  uint8_t connectedness = 4;
  bool append = false, overwrite = false;
  gorvex::ops::polygonize::PolygonizeOptions o;
  if (!args.get("dst", dst) || !args.get("band", band) || !args.get("field", o.field) ||
      !args.get("layer_name", layer_name) || !args.get("connectedness", connectedness) ||
      !args.get("nomask", o.nomask) || !args.get("format", format) || !args.get("append", append) ||
      !args.get("overwrite", overwrite))
    return nullptr;
  if (band < 0) return raise_invalid_argument("band must not be negative");
  if (band == 0) return raise_invalid_argument("bands are numbered from 1");
  if (connectedness != 4 && connectedness != 8) return raise_invalid_argument("connectedness is 4 or 8");
  gorvex::RasterDataset source;
  if (!ops::input_raster(args.object("src"), source)) return nullptr;
  if (PyObject* mask = args.object("mask")) {
    gorvex::RasterDataset m;
    if (!ops::input_raster(mask, m)) return nullptr;
    o.mask = std::move(m);
  }
  o.layer_name = layer_name ? *layer_name : (dst ? stem_or_default(*dst) : "polygonized");
  o.band = static_cast<size_t>(band - 1);
  o.eight_connected = connectedness == 8;
  std::optional<gorvex::VectorWriteOptions> write;
  if (dst) {
    gorvex::VectorWriteOptions w;
    if (!ops::vector_write_options(format, w)) return nullptr;
    write = std::move(w);
  }
  if (append && overwrite) return raise_invalid_argument("append and overwrite exclude each other");
  const gorvex::WriteMode mode =
      append ? gorvex::WriteMode::Append : overwrite ? gorvex::WriteMode::Overwrite : gorvex::WriteMode::Create;
  gorvex::Result<kxvector::Layer> r = without_gil([&]() -> gorvex::Result<kxvector::Layer> {
    KX_ASSIGN_OR_RETURN(kxvector::Layer layer, gorvex::ops::polygonize::polygonize(source, o));
    if (write) {
      write->mode = mode;
      KX_RETURN_IF_ERROR(gorvex::dataset::write_vector_with_mode({layer}, *dst, *write, mode));
    }
    return layer;
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return new_layer(std::move(r).value());
}

}  // namespace

PyMethodDef* ops::rasterize_def() { return &rasterize_def_; }
PyMethodDef* ops::polygonize_def() { return &polygonize_def_; }

}  // namespace _gorvex
