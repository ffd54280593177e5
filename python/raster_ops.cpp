// translate(src, ...) and mosaic(srcs, ...): keyword conversion, then the
// core operation with the interpreter lock released.
#include "python/raster_ops.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/ops/mosaic.h"
#include "core/ops/translate.h"
#include "core/ops/vrt_model.h"
#include "python/binder.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/op_inputs.h"
#include "python/ref.h"

namespace _gorvex::ops {
namespace {

namespace core_ops = gorvex::ops;
using core_ops::translate::Size;

bool read_output(const Args& args, RasterOutput& out) {
  return args.get("dst", out.dst) && args.get("format", out.format) && args.get("compress", out.compress) &&
         args.get("tile_size", out.tile_size) && args.get("bigtiff", out.bigtiff);
}

// One outsize item: a non-negative int (pixels) or a str for Size::parse.
bool outsize_item(PyObject* item, Size& out) {
  if (!PyBool_Check(item) && PyIndex_Check(item)) {
    Ref idx = Ref::steal(PyNumber_Index(item));
    if (!idx) return false;
    const unsigned long long n = PyLong_AsUnsignedLongLong(idx.get());
    if (!(n == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = Size::of_pixels(n);
      return true;
    }
    PyErr_Clear();
  }
  if (PyUnicode_Check(item)) {
    std::string text;
    if (!Convert<std::string>::from(item, text)) return false;
    gorvex::Result<Size> r = Size::parse(text);
    if (!ok_or_raise(r)) return false;
    out = r.value();
    return true;
  }
  raise_invalid_argument("outsize values are ints or percentages");
  return false;
}

bool scale_arg(PyObject* o, std::optional<core_ops::translate::ScaleOption>& out) {
  if (!o) return true;
  if (PyBool_Check(o)) {
    if (o == Py_True) out = core_ops::translate::ScaleOption{.automatic = true};
    return true;
  }
  const char* message = "scale is True or a tuple of 2 or 4 numbers";
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return raise_invalid_argument(message), false;
  const Py_ssize_t n = PySequence_Size(o);
  if (n != 2 && n != 4) {
    PyErr_Clear();
    return raise_invalid_argument(message), false;
  }
  double v[4] = {0, 0, 0, 0};
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item || PyUnicode_Check(item.get())) {
      PyErr_Clear();
      return raise_invalid_argument(message), false;
    }
    v[i] = PyFloat_AsDouble(item.get());
    if (v[i] == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return raise_invalid_argument(message), false;
    }
  }
  core_ops::translate::ScaleOption s;
  s.src_min = v[0];
  s.src_max = v[1];
  if (n == 4) s.dst = std::make_pair(v[2], v[3]);
  out = s;
  return true;
}

bool a_nodata_arg(PyObject* o, core_ops::translate::NodataAssign& out) {
  using K = core_ops::translate::NodataAssign::Kind;
  if (!o) return true;
  if (!PyUnicode_Check(o)) {
    const double v = PyFloat_AsDouble(o);
    if (!(v == -1.0 && PyErr_Occurred())) {
      out = {K::Assign, v};
      return true;
    }
    PyErr_Clear();
  } else {
    std::string text;
    if (!Convert<std::string>::from(o, text)) return false;
    if (kxbase::ascii_iequals(text, "none")) {
      out = {K::Remove, 0};
      return true;
    }
  }
  raise_invalid_argument("a_nodata is a number or 'none'");
  return false;
}

GX_FUNCTION(translate,
            "(src, dst=None, *, bands=None, ot=None, srcwin=None, projwin=None, projwin_srs=None, "
            "outsize=None, tr=None, resampling=None, scale=None, exponent=None, a_nodata=None, a_srs=None, "
            "a_ullr=None, format=None, compress=None, tile_size=None, bigtiff=False)",
            "Subsets, resamples, rescales and converts rasters; the options are named as\n"
            "GDAL's `gdal_translate` names them.\n"
            "\n"
            "Args:\n"
            "    src: The raster, as a path or a Raster.\n"
            "    dst: Also write the result to this path.\n"
            "    bands: Band numbers from 1, in output order (default: all).\n"
            "    ot: Output data type, such as Byte, Int16 or Float32.\n"
            "    srcwin: Window `(col_off, row_off, width, height)` in source pixels.\n"
            "    projwin: Window `(ulx, uly, lrx, lry)` in georeferenced coordinates.\n"
            "    projwin_srs: CRS of `projwin` (default: the source's).\n"
            "    outsize: `(width, height)`, each an int of pixels or a text such as \"50%\"; 0 keeps\n"
            "        the aspect ratio.\n"
            "    tr: Output resolution `(xres, yres)`.\n"
            "    resampling: near, bilinear, cubic, cubicspline, lanczos, average, rms, mode, min, max,\n"
            "        med, q1, q3 or sum.\n"
            "    scale: True to stretch each band's range to the output type's, or `(src_min, src_max)`\n"
            "        or `(src_min, src_max, dst_min, dst_max)`.\n"
            "    exponent: Power applied while scaling.\n"
            "    a_nodata: Nodata value to assign, or \"none\" to remove it.\n"
            "    a_srs: CRS to assign.\n"
            "    a_ullr: Bounds `(ulx, uly, lrx, lry)` to assign.\n"
            "    format, compress, tile_size, bigtiff: How `dst` is written.\n"
            "\n"
            "Returns:\n"
            "    Raster: The result, in memory.\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_INPUT
            "    InvalidArgumentError: An option value that cannot be used; the message names it.\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  core_ops::translate::TranslateOptions o;
  std::optional<std::vector<uint64_t>> bands;
  std::optional<std::string> ot, projwin_srs, resampling, a_srs;
  std::optional<double> exponent;
  RasterOutput out;
  if (!args.get("bands", bands) || !args.get("ot", ot) || !args.get("srcwin", o.srcwin) ||
      !args.get("projwin", o.projwin) || !args.get("projwin_srs", projwin_srs) || !args.get("tr", o.tr) ||
      !args.get("resampling", resampling) || !args.get("exponent", o.exponent) || !args.get("a_srs", a_srs) ||
      !args.get("a_ullr", o.a_ullr) || !read_output(args, out))
    return nullptr;
  // outsize, scale and a_nodata, in this order.
  if (PyObject* os = args.object("outsize")) {
    if (!PyTuple_Check(os)) {
      raise_wrong_type(os, "tuple");
      add_processing_note("outsize");
      return nullptr;
    }
    if (PyTuple_GET_SIZE(os) != 2) {
      PyErr_Format(PyExc_ValueError, "expected a tuple of 2 items, got %zd", PyTuple_GET_SIZE(os));
      add_processing_note("outsize");
      return nullptr;
    }
    Size w, h;
    if (!outsize_item(PyTuple_GET_ITEM(os, 0), w) || !outsize_item(PyTuple_GET_ITEM(os, 1), h)) return nullptr;
    o.outsize = std::make_pair(w, h);
  }
  if (!scale_arg(args.object("scale"), o.scale) || !a_nodata_arg(args.object("a_nodata"), o.a_nodata)) return nullptr;
  if (bands) o.bands.assign(bands->begin(), bands->end());
  if (ot) {
    auto t = core_ops::parse_data_type(*ot);
    if (!ok_or_raise(t)) return nullptr;
    o.ot = t.value();
  }
  if (!parse_crs(projwin_srs, o.projwin_srs)) return nullptr;
  if (resampling) {
    auto r = core_ops::Resampling::parse(*resampling);
    if (!ok_or_raise(r)) return nullptr;
    o.resampling = r.value();
  }
  if (!parse_crs(a_srs, o.a_srs)) return nullptr;
  // A path is read as the output needs it (only the source window, for the
  // formats read in place); a Raster is read where it is held.
  PyObject* src = args.object("src");
  const bool by_path = src && PyUnicode_Check(src);
  std::string path;
  std::shared_ptr<const gorvex::RasterDataset> source;
  if (by_path ? !Convert<std::string>::from(src, path) : !input_raster_shared(src, source)) return nullptr;
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&] {
    return by_path ? core_ops::translate::translate_path(path, o) : core_ops::translate::translate(*source, o);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return finish_raster(std::move(r).value(), out);
}

bool ends_with_vrt(const std::string& path) {
  return path.size() >= 4 && kxbase::ascii_iequals(std::string_view(path).substr(path.size() - 4), ".vrt");
}

GX_FUNCTION(mosaic,
            "(srcs, dst=None, *, resolution=\"average\", tr=None, te=None, tap=False, separate=False, "
            "bands=None, nodata=None, srcnodata=None, dstnodata=None, resampling=\"near\", t_srs=None, "
            "format=None, compress=None, tile_size=None, bigtiff=False)",
            "Mosaics rasters, as GDAL's `gdalbuildvrt` then `gdal_translate` do.\n"
            "\n"
            "A `.vrt` destination is written as a virtual mosaic referencing the sources, which\n"
            "must then be paths.\n"
            "\n"
            "Args:\n"
            "    srcs: A path or a Raster, or a sequence of them; later sources lie on top.\n"
            "    dst: Write the mosaic to this path (a `.vrt` path writes a virtual mosaic).\n"
            "    resolution: highest, lowest or average pixel size of the sources.\n"
            "    tr: Output resolution `(xres, yres)`, replacing `resolution`.\n"
            "    te: Output extent `(min_x, min_y, max_x, max_y)`.\n"
            "    tap: Align the extent on multiples of the resolution.\n"
            "    separate: One output band per source.\n"
            "    bands: Source band numbers from 1.\n"
            "    nodata: Default of `srcnodata` and `dstnodata`.\n"
            "    srcnodata: Nodata of the sources: a number, a list, or \"none\".\n"
            "    dstnodata: Nodata of the output: a number, a list, or \"none\".\n"
            "    resampling: Resampling used where a source's pixels differ from the output's.\n"
            "    t_srs: Output CRS.\n"
            "    format, compress, tile_size, bigtiff: How a raster `dst` is written.\n"
            "\n"
            "Returns:\n"
            "    Raster | None: The mosaic, in memory; `None` when a `.vrt` was written.\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_INPUT
            "    InvalidArgumentError: An option value that cannot be used; the message names it.\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  core_ops::mosaic::MosaicOptions o;
  std::string resolution = "average", resampling = "near";
  std::optional<std::array<double, 2>> tr;
  std::optional<std::vector<uint64_t>> bands;
  std::optional<std::string> t_srs;
  RasterOutput out;
  if (!args.get("resolution", resolution) || !args.get("tr", tr) || !args.get("te", o.te) ||
      !args.get("tap", o.tap) || !args.get("separate", o.separate) || !args.get("bands", bands) ||
      !args.get("resampling", resampling) || !args.get("t_srs", t_srs) || !read_output(args, out))
    return nullptr;
  if (tr) {
    o.resolution = core_ops::mosaic::ResolutionStrategy::explicit_size((*tr)[0], (*tr)[1]);
  } else {
    auto r = core_ops::mosaic::ResolutionStrategy::parse(resolution);
    if (!ok_or_raise(r)) return nullptr;
    o.resolution = r.value();
  }
  gorvex::ops::warp::Nodata nodata;
  if (!nodata_arg(args.object("nodata"), nodata)) return nullptr;
  if (args.given("srcnodata")) {
    if (!nodata_arg(args.object("srcnodata"), o.srcnodata)) return nullptr;
  } else {
    o.srcnodata = nodata;
  }
  if (args.given("dstnodata")) {
    if (!nodata_arg(args.object("dstnodata"), o.dstnodata)) return nullptr;
  } else {
    o.dstnodata = nodata;
  }
  if (bands) o.bands.assign(bands->begin(), bands->end());
  {
    auto r = core_ops::Resampling::parse(resampling);
    if (!ok_or_raise(r)) return nullptr;
    o.resampling = r.value();
  }
  if (!parse_crs(t_srs, o.t_srs)) return nullptr;
  std::vector<NamedRaster> inputs;
  if (!input_rasters(args.object("srcs"), inputs)) return nullptr;

  if (out.dst && ends_with_vrt(*out.dst)) {
    for (const NamedRaster& in : inputs)
      if (in.name.size() >= 15 && in.name.starts_with("<gorvex.Raster "))
        return raise_invalid_argument("a .vrt mosaic references its sources: give them as paths");
    const std::string dst = *out.dst;
    gorvex::Result<void> w = without_gil([&]() -> gorvex::Result<void> {
      std::vector<core_ops::mosaic::MosaicSource> sources;
      for (const NamedRaster& in : inputs) sources.push_back({in.name, in.dataset.get()});
      const std::string parent = std::filesystem::path(dst).parent_path().string();
      const std::string dir = parent.empty() ? std::string(".") : parent;
      KX_ASSIGN_OR_RETURN(gorvex::ops::vrt::VrtDataset doc, core_ops::mosaic::build_vrt(sources, o, dir));
      return doc.write(dst);
    });
    if (!w.ok()) return to_py(std::move(w).error());
    Py_RETURN_NONE;
  }
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&] {
    std::vector<core_ops::mosaic::MosaicSource> sources;
    for (const NamedRaster& in : inputs) sources.push_back({in.name, in.dataset.get()});
    return core_ops::mosaic::mosaic(sources, o);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return finish_raster(std::move(r).value(), out);
}

}  // namespace

PyMethodDef* translate_def() { return &translate_def_; }
PyMethodDef* mosaic_def() { return &mosaic_def_; }

}  // namespace _gorvex::ops
