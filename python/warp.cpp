// warp(src, ...): keyword conversion, then the core warp with the
// interpreter lock released.
#include "python/warp.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/ops/toolkit.h"
#include "core/ops/warp/warp.h"
#include "python/binder.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/op_inputs.h"

namespace _gorvex::ops {
namespace {

namespace core_warp = gorvex::ops::warp;

GX_FUNCTION(warp,
            "(src, dst=None, *, s_srs=None, t_srs=None, tr=None, te=None, te_srs=None, ts=None, tap=False, "
            "resampling=\"near\", srcnodata=None, dstnodata=None, ot=None, cutline=None, "
            "crop_to_cutline=False, et=0.125, format=None, compress=None, tile_size=None, bigtiff=False)",
            "Reprojects, resamples, crops or mosaics rasters, like `gorvex warp` (GDAL's `gdalwarp`).\n"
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
            "        source pixels are ignored.\n"
            "    crop_to_cutline: Take the output extent from the cutline.\n"
            "    et: Largest error of the approximate transformer, in source pixels; 0: exact.\n"
            "    format, compress, tile_size, bigtiff: How `dst` is written.\n"
            "\n"
            "Returns:\n"
            "    Raster: The result, in memory.") {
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
    std::vector<kxvector::Layer> layers;
    if (!input_layers(cutline, std::nullopt, layers)) return nullptr;
    auto r = core_warp::Cutline::from_vector(layers);
    if (!ok_or_raise(r)) return nullptr;
    o.cutline = std::move(r).value();
  }
  std::vector<NamedRaster> inputs;
  if (!input_rasters(args.object("src"), inputs)) return nullptr;
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&] {
    std::vector<const gorvex::RasterDataset*> sources;
    for (const NamedRaster& in : inputs) sources.push_back(in.dataset.get());
    return core_warp::warp(sources, o);
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return finish_raster(std::move(r).value(), out);
}

}  // namespace

PyMethodDef* warp_def() { return &warp_def_; }

}  // namespace _gorvex::ops
