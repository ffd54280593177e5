// warp(src, ...): keyword conversion, then the core warp with the
// interpreter lock released.
#include "python/warp.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/geojson/geojson.h"
#include "core/formats.h"
#include "core/lazy/lazy_raster.h"
#include "core/ops/toolkit.h"
#include "core/ops/warp/lazy_source.h"
#include "core/ops/warp/warp.h"
#include "core/vfs.h"
#include "python/binder.h"
#include "python/borrow.h"
#include "python/classes.h"
#include "python/convert.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/op_inputs.h"
#include "python/raster.h"
#include "python/py_text.h"
#include "python/ref.h"

namespace _gorvex::ops {
namespace {

namespace core_warp = gorvex::ops::warp;

// One source of a warp call: an in-memory dataset, or the header of a TIFF
// read in place with the reader of its windows.
struct WarpInput {
  std::shared_ptr<const gorvex::RasterDataset> dataset;
  std::unique_ptr<gorvex::lazy::LazyRaster> owned;  // a local TIFF opened for this call
  std::shared_ptr<core_warp::LazyWindowReader> reader;
  std::unique_ptr<ExclusiveBorrow> hold;  // a lazy Raster object's, for the call
  PyObject* object = nullptr;             // that object (borrowed from the call's arguments)
};

// Local GeoTIFF paths and lazy Raster objects are read window by window, so
// only the source windows the output needs are decoded; other inputs as
// input_raster_shared takes them.
bool open_warp_input(PyObject* item, WarpInput& in, std::span<const WarpInput> earlier) {
  PyTypeObject* type = raster_type();
  if (!type) return false;
  if (PyUnicode_Check(item)) {
    std::string path;
    if (!Convert<std::string>::from(item, path)) return false;
    if (gorvex::vfs::Location::parse(path).is_local() &&
        gorvex::formats::for_extension<gorvex::formats::RasterDriver>(path) == gorvex::formats::RasterDriver::GTiff) {
      const bool done = without_gil([&] {
        auto lazy = gorvex::lazy::LazyRaster::open_tiff(path);
        if (!lazy.ok() || !lazy.value()) return false;  // read whole below, with its own errors
        auto owned = std::make_unique<gorvex::lazy::LazyRaster>(std::move(*lazy.value()));
        auto source = core_warp::LazyWindowReader::of(*owned);
        if (!source) return false;
        in.owned = std::move(owned);
        in.reader = std::move(source->first);
        in.dataset = std::make_shared<const gorvex::RasterDataset>(std::move(source->second));
        return true;
      });
      if (done) return true;
    }
  } else if (PyObject_TypeCheck(item, type)) {
    // The same lazy object given twice shares one reader (reads take turns).
    for (const WarpInput& e : earlier) {
      if (e.object == item && e.reader) {
        in.dataset = e.dataset;
        in.reader = e.reader;
        return true;
      }
    }
    RasterState& state = state_of<RasterState>(item);
    if (auto* form = std::get_if<LazyForm>(&state.form)) {
      auto hold = std::make_unique<ExclusiveBorrow>(state.borrow);
      if (!hold->ok()) return false;
      auto source = without_gil([&] { return core_warp::LazyWindowReader::of(*form->raster); });
      if (source) {
        in.hold = std::move(hold);
        in.object = item;
        in.reader = std::move(source->first);
        in.dataset = std::make_shared<const gorvex::RasterDataset>(std::move(source->second));
        return true;
      }
    }
  }
  return input_raster_shared(item, in.dataset);
}

// The cutline argument. GeoJSON (a mapping, or a local .geojson/.json file)
// goes through the document reader, which says whether it has a "crs"
// member (Cutline::from_geojson's rule applies without one); layers and
// other vector inputs bring their own CRS.
bool cutline_arg(PyObject* obj, core_warp::Cutline& out) {
  std::optional<std::string> text, path;
  if (PyDict_Check(obj)) {
    Ref json = Ref::steal(PyImport_ImportModule("json"));
    if (!json) return false;
    Ref dumped = Ref::steal(PyObject_CallMethod(json.get(), "dumps", "O", obj));
    if (!dumped) return false;
    std::string t;
    if (!PyUnicode_Check(dumped.get()) || !str_utf8(dumped.get(), t)) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "json.dumps did not return a str");
      return false;
    }
    text = std::move(t);
  } else if (PyUnicode_Check(obj)) {
    std::string p;
    if (!Convert<std::string>::from(obj, p)) return false;
    const auto ext = gorvex::formats::extension(p);
    if (gorvex::vfs::Location::parse(p).local() && (ext == std::optional<std::string>("geojson") ||
                                                    ext == std::optional<std::string>("json")))
      path = std::move(p);
  }
  if (text || path) {
    using Read = std::optional<gorvex::Result<core_warp::Cutline>>;
    Read read = without_gil([&]() -> Read {
      bool member = false;
      auto layer = text ? gorvex::drivers::geojson::parse(*text, "cutline", member)
                        : gorvex::drivers::geojson::read(gorvex::vfs::Location::parse(*path).local()->path, member);
      // A file that is not GeoJSON (TopoJSON under a .json name) is read
      // below as any vector input.
      if (!layer.ok() && path) return std::nullopt;
      if (!layer.ok()) return gorvex::Result<core_warp::Cutline>(kxbase::Err(std::move(layer).error()));
      return core_warp::Cutline::from_geojson(*layer, member);
    });
    if (read) {
      if (!ok_or_raise(*read)) return false;
      out = std::move(*read).value();
      return true;
    }
  }
  std::vector<kxvector::Layer> layers;
  if (!input_layers(obj, std::nullopt, layers)) return false;
  auto r = core_warp::Cutline::from_vector(layers);
  if (!ok_or_raise(r)) return false;
  out = std::move(r).value();
  return true;
}

GX_FUNCTION(warp,
            "(src, dst=None, *, s_srs=None, t_srs=None, tr=None, te=None, te_srs=None, ts=None, tap=False, "
            "resampling=\"near\", srcnodata=None, dstnodata=None, ot=None, cutline=None, "
            "crop_to_cutline=False, et=0.125, format=None, compress=None, tile_size=None, bigtiff=False)",
            "Reprojects, resamples, crops or mosaics rasters; the options are named as GDAL's\n"
            "`gdalwarp` names them.\n"
            "\n"
            "Args:\n"
            "    src: A path or a Raster, or a sequence of them; later sources lie on top.\n"
            "    dst: Write the result to this path.\n"
            "    s_srs: Replace the CRS of every source.\n"
            "    t_srs: Output CRS (default: the first source's).\n"
            "    tr: Output pixel size `(xres, yres)` in output CRS units.\n"
            "    te: Output extent `(min_x, min_y, max_x, max_y)`.\n"
            "    te_srs: The CRS of `te` (default: the output CRS).\n"
            "    ts: Output size `(width, height)` in pixels; a 0 is derived from the other.\n"
            "    tap: Align the extent on multiples of `tr` (needs `tr`).\n"
            "    resampling: near, bilinear, cubic, cubicspline, lanczos, average, rms, mode, min,\n"
            "        max, med, q1, q3 or sum.\n"
            "    srcnodata: Nodata of the sources: a number, a list (one per band), or \"none\".\n"
            "    dstnodata: Nodata of the output: a number, a list, or \"none\".\n"
            "    ot: Output data type (default: the first source's).\n"
            "    cutline: Polygons (a vector path, a Layer, a VectorDataset or GeoJSON) outside which\n"
            "        source pixels are ignored. GeoJSON is in the CRS its \"crs\" member names; without\n"
            "        one, in EPSG:4326 when every vertex is a longitude and latitude, else in each\n"
            "        source's CRS.\n"
            "    crop_to_cutline: Take the output extent from the cutline.\n"
            "    et: Largest error of the approximate transformer, in source pixels; 0: exact.\n"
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
  core_warp::WarpOptions o;
  std::optional<std::string> s_srs, t_srs, te_srs, ot;
  std::string resampling = "near";
  std::optional<std::array<double, 2>> tr;
  std::optional<std::array<uint64_t, 2>> ts;
  RasterOutput out;
  if (!args.get("s_srs", s_srs) || !args.get("t_srs", t_srs) || !args.get("tr", tr) || !args.get("te", o.te) ||
      !args.get("te_srs", te_srs) || !args.get("ts", ts) || !args.get("tap", o.tap) ||
      !args.get("resampling", resampling) || !args.get("ot", ot) || !args.get("crop_to_cutline", o.crop_to_cutline) ||
      !args.get("et", o.et) || !args.get("dst", out.dst) || !args.get("format", out.format) ||
      !args.get("compress", out.compress) || !args.get("tile_size", out.tile_size) ||
      !args.get("bigtiff", out.bigtiff))
    return nullptr;
  if (o.tap && !(tr && (*tr)[0] != 0 && (*tr)[1] != 0)) return raise_invalid_argument("tap needs tr");
  // A zero component makes tr count as not given for the grid, but a tr
  // given at all still keeps a cutline extent unsnapped.
  o.tr = tr;
  o.ts = ts;
  if (!parse_crs(s_srs, o.s_srs) || !parse_crs(t_srs, o.t_srs) || !parse_crs(te_srs, o.te_srs)) return nullptr;
  {
    auto r = gorvex::ops::Resampling::parse(resampling);
    if (!ok_or_raise(r)) return nullptr;
    o.resampling = r.value();
  }
  if (ot) {
    auto r = gorvex::ops::parse_data_type(*ot);
    if (!ok_or_raise(r)) return nullptr;
    o.ot = r.value();
  }
  if (!nodata_arg(args.object("srcnodata"), o.srcnodata) || !nodata_arg(args.object("dstnodata"), o.dstnodata))
    return nullptr;
  PyObject* cutline = args.object("cutline");
  if (cutline && cutline != Py_None) {
    core_warp::Cutline c;
    if (!cutline_arg(cutline, c)) return nullptr;
    o.cutline = std::move(c);
  }
  std::vector<Ref> items;
  if (!raster_input_items(args.object("src"), items)) return nullptr;
  std::vector<WarpInput> inputs(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (!open_warp_input(items[i].get(), inputs[i], std::span<const WarpInput>(inputs.data(), i))) return nullptr;
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&] {
    std::vector<core_warp::WarpSource> sources;
    for (const WarpInput& in : inputs) sources.push_back({in.dataset.get(), in.reader.get()});
    return core_warp::warp_sources(sources, o);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return finish_raster(std::move(r).value(), out);
}

}  // namespace

PyMethodDef* warp_def() { return &warp_def_; }

}  // namespace _gorvex::ops
