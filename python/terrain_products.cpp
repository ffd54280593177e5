// The terrain functions: options from the keywords under the interpreter
// lock, the computation without it, then the common raster output.
#include "python/terrain_products.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "core/ops/dem/color_relief.h"
#include "core/ops/dem/dem.h"
#include "core/drivers/vector/text_common.h"
#include "core/ops/proximity.h"
#include "core/ops/sieve.h"
#include "core/ops/toolkit.h"
#include "python/binder.h"
#include "python/borrow.h"
#include "python/classes.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/op_inputs.h"
#include "python/raster.h"

namespace _gorvex {
namespace {

namespace dem_ns = gorvex::ops::dem;

bool read_output(Args& args, ops::RasterOutput& out) {
  return args.get("dst", out.dst) && args.get("format", out.format) && args.get("compress", out.compress) &&
         args.get("tile_size", out.tile_size) && args.get("bigtiff", out.bigtiff);
}

// Runs `op` on the source raster with the interpreter lock released. A Raster
// object is read where it is, held for exclusive use meanwhile (a copy of a
// large raster would cost as much as the operation); a path is opened.
// Absent with the Python error set when the source cannot be had.
template <class Op>
std::optional<gorvex::Result<gorvex::RasterDataset>> on_source(PyObject* src, Op&& op) {
  PyTypeObject* type = raster_type();
  if (!type) return std::nullopt;
  if (src && PyObject_TypeCheck(src, type)) {
    RasterState& state = state_of<RasterState>(src);
    ExclusiveBorrow hold(state.borrow);
    if (!hold.ok()) return std::nullopt;
    return without_gil([&] { return with_dataset(state, op); });
  }
  gorvex::RasterDataset dataset;
  if (!ops::input_raster(src, dataset)) return std::nullopt;
  return without_gil([&] { return op(std::as_const(dataset)); });
}

// The common end of the three functions.
PyObject* finish(std::optional<gorvex::Result<gorvex::RasterDataset>> r, const ops::RasterOutput& out) {
  if (!r) return nullptr;
  if (!r->ok()) return to_py(std::move(*r).error());
  return ops::finish_raster(std::move(*r).value(), out);
}

bool band_number(Args& args, uint64_t& band) {
  int64_t b = 1;
  if (!args.get("band", b)) return false;
  if (b < 0) return raise_invalid_argument("band must not be negative"), false;
  band = static_cast<uint64_t>(b);
  return true;
}

GX_FUNCTION(dem,
            "(src, processing, dst=None, *, color_file=None, band=1, z=1.0, scale=None, xscale=None, "
            "yscale=None, azimuth=None, altitude=None, combined=False, multidirectional=False, igor=False, "
            "alg=None, percent=False, trigonometric=False, zero_for_flat=False, compute_edges=False, "
            "alpha=False, exact_color_entry=False, nearest_color_entry=False, format=None, compress=None, "
            "tile_size=None, bigtiff=False)",
            "Computes a terrain product of a DEM.\n"
            "\n"
            "Args:\n"
            "    src: The DEM, as a path or a Raster.\n"
            "    processing: hillshade, slope, aspect, color-relief, TRI, TPI or roughness.\n"
            "    dst: Also write the result to this path.\n"
            "    band: The band, from 1.\n"
            "    z: Vertical exaggeration (hillshade).\n"
            "    scale, xscale, yscale: Ratio of vertical to horizontal units (default: from the CRS).\n"
            "    azimuth, altitude: Direction of the light, in degrees (315 and 45).\n"
            "    combined, multidirectional, igor: Hillshade variants.\n"
            "    alg: Horn or ZevenbergenThorne (hillshade, slope, aspect); Riley or Wilson (TRI).\n"
            "    percent: Slope in percent instead of degrees.\n"
            "    trigonometric: Aspect as a trigonometric angle instead of an azimuth.\n"
            "    zero_for_flat: Aspect 0 on flat areas instead of nodata.\n"
            "    compute_edges: Compute values at the edges and next to nodata.\n"
            "    color_file: The colour table file of color-relief: rows of `value r g b [a]`.\n"
            "    alpha: color-relief: add an alpha band.\n"
            "    exact_color_entry, nearest_color_entry: color-relief: use only the table's values,\n"
            "        exactly or the nearest one, instead of interpolating between them.\n"
            "    format, compress, tile_size, bigtiff: How `dst` is written.\n"
            "Returns:\n"
            "    Raster: The result, in memory.\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_INPUT
            "    InvalidArgumentError: An option value that cannot be used; the message names it.\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            GX_DOC_RAISES_WRONG_TYPE) {
  std::string processing;
  std::optional<std::string> color_file, alg;
  std::optional<double> scale, xscale, yscale, azimuth, altitude;
  bool combined = false, multi = false, igor = false, exact = false, nearest = false;
  dem_ns::DemOptions o;
  ops::RasterOutput out;
  if (!args.get("processing", processing) || !args.get("color_file", color_file) || !band_number(args, o.band) ||
      !args.get("z", o.z) || !args.get("scale", scale) || !args.get("xscale", xscale) ||
      !args.get("yscale", yscale) || !args.get("azimuth", azimuth) || !args.get("altitude", altitude) ||
      !args.get("combined", combined) || !args.get("multidirectional", multi) || !args.get("igor", igor) ||
      !args.get("alg", alg) || !args.get("percent", o.percent) || !args.get("trigonometric", o.trigonometric) ||
      !args.get("zero_for_flat", o.zero_for_flat) || !args.get("compute_edges", o.compute_edges) ||
      !args.get("alpha", o.alpha) || !args.get("exact_color_entry", exact) ||
      !args.get("nearest_color_entry", nearest) || !read_output(args, out))
    return nullptr;
  if (int(combined) + int(multi) + int(igor) > 1)
    return raise_invalid_argument("combined, multidirectional and igor exclude each other");
  if (multi && azimuth) return raise_invalid_argument("multidirectional and azimuth exclude each other");
  if (igor && altitude) return raise_invalid_argument("igor and altitude exclude each other");
  if (exact && nearest) return raise_invalid_argument("exact_color_entry and nearest_color_entry exclude each other");
  const bool relief = kxbase::ascii_iequals(processing, "color-relief");
  dem_ns::DemProduct product = dem_ns::DemProduct::Hillshade;
  if (!relief) {
    auto p = dem_ns::parse_product(processing);
    if (!p.ok()) return to_py(std::move(p).error());
    product = *p;
  }
  if (relief != color_file.has_value())
    return raise_invalid_argument("color_file is needed by color-relief, and only by it");
  o.azimuth = azimuth.value_or(315.0);
  o.altitude = altitude.value_or(45.0);
  if (alg) {
    if (relief || product == dem_ns::DemProduct::Tpi || product == dem_ns::DemProduct::Roughness)
      return raise_invalid_argument("alg applies to hillshade, slope, aspect and TRI");
    if (product == dem_ns::DemProduct::Tri) {
      auto t = dem_ns::parse_tri_alg(*alg);
      if (!t.ok()) return to_py(std::move(t).error());
      o.tri_alg = *t;
    } else {
      auto g = dem_ns::parse_gradient_alg(*alg);
      if (!g.ok()) return to_py(std::move(g).error());
      o.alg = *g;
    }
  }
  o.scale = scale;
  o.xscale = xscale;
  o.yscale = yscale;
  o.shading = combined ? dem_ns::ShadingMode::Combined
              : multi  ? dem_ns::ShadingMode::Multidirectional
              : igor   ? dem_ns::ShadingMode::Igor
                       : dem_ns::ShadingMode::Standard;
  o.colors = exact ? dem_ns::ColorSelection::ExactEntry
             : nearest ? dem_ns::ColorSelection::NearestEntry
                       : dem_ns::ColorSelection::Interpolate;
  std::optional<std::string> src_path;
  if (PyObject* s = args.object("src"); s && PyUnicode_Check(s)) {
    std::string text;
    if (!Convert<std::string>::from(s, text)) return nullptr;
    src_path = std::move(text);
  }
  using Out = gorvex::Result<gorvex::RasterDataset>;
  auto r = on_source(args.object("src"), [&](const gorvex::RasterDataset& src) -> Out {
    if (!relief) return dem_ns::dem(src, product, o);
    std::ifstream in(*color_file, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad())
      return kxbase::Err(gorvex::Error::invalid_argument("cannot read the color file '" + *color_file +
                                                         "': " + std::strerror(errno)));
    if (!kxbase::is_valid_utf8(text.str()))
      return kxbase::Err(gorvex::Error::invalid_argument("cannot read the color file '" + *color_file +
                                                         "': stream did not contain valid UTF-8"));
    std::optional<std::pair<double, double>> stats;
    if (src_path) stats = dem_ns::pam_statistics(*src_path, o.band);
    KX_ASSIGN_OR_RETURN(dem_ns::ColorMap map, dem_ns::ColorMap::parse(text.str(), src, o.band, stats));
    return dem_ns::color_relief(src, map, o);
  });
  return finish(std::move(r), out);
}

GX_FUNCTION(proximity,
            "(src, dst=None, *, band=1, values=None, distunits=\"PIXEL\", maxdist=None, nodata=None, "
            "use_input_nodata=False, fixed_buf_val=None, ot=\"Float32\", format=None, compress=None, "
            "tile_size=None, bigtiff=False)",
            "Computes the distance of every pixel to the nearest target pixel.\n"
            "\n"
            "Args:\n"
            "    src: A path or a Raster.\n"
            "    band: The band, from 1.\n"
            "    values: The target values, as a list or a \"1,2,3\" string (default: every non-zero pixel).\n"
            "    distunits: PIXEL or GEO (georeferenced units of the x cell size).\n"
            "    maxdist: The largest distance computed.\n"
            "    nodata: The value of pixels beyond maxdist (default 65535).\n"
            "    use_input_nodata: Pixels equal to the input's nodata value get no distance.\n"
            "    fixed_buf_val: A value for every pixel within maxdist instead of its distance.\n"
            "    ot: The output data type.\n"
            "    dst: Also write the result to this path.\n"
            "    format, compress, tile_size, bigtiff: How `dst` is written.\n"
            "Returns:\n"
            "    Raster: The result, in memory.\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_INPUT
            "    InvalidArgumentError: An option value that cannot be used; the message names it.\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            GX_DOC_RAISES_WRONG_TYPE) {
  gorvex::ops::proximity::ProximityOptions o;
  std::string distunits = "PIXEL", ot = "Float32";
  ops::RasterOutput out;
  if (!band_number(args, o.band) || !args.get("distunits", distunits) || !args.get("maxdist", o.maxdist) ||
      !args.get("nodata", o.nodata) || !args.get("use_input_nodata", o.use_input_nodata) ||
      !args.get("fixed_buf_val", o.fixed_buf_val) || !args.get("ot", ot) || !read_output(args, out))
    return nullptr;
  if (PyObject* v = args.object("values")) {
    if (PyUnicode_Check(v)) {
      std::string text;
      if (!Convert<std::string>::from(v, text)) return nullptr;
      o.values = gorvex::ops::proximity::parse_values(text);
    } else if (!Convert<std::vector<int32_t>>::from(v, o.values)) {
      PyErr_Clear();
      return raise_invalid_argument("values is a list of integers or a '1,2,3' string");
    }
  }
  if (kxbase::ascii_iequals(distunits, "GEO")) o.geo_units = true;
  else if (!kxbase::ascii_iequals(distunits, "PIXEL"))
    return raise_invalid_argument("unrecognized distunits '" + distunits + "' (PIXEL, GEO)");
  auto t = gorvex::ops::parse_data_type(ot);
  if (!t.ok()) return to_py(std::move(t).error());
  o.ot = *t;
  return finish(on_source(args.object("src"),
                         [&](const gorvex::RasterDataset& src) { return gorvex::ops::proximity::proximity(src, o); }),
                out);
}

GX_FUNCTION(sieve,
            "(src, dst=None, *, band=1, threshold=2, connectedness=4, mask=None, format=None, compress=None, "
            "tile_size=None, bigtiff=False)",
            "Removes regions smaller than a threshold: each takes the value of its largest neighbour.\n"
            "\n"
            "Args:\n"
            "    src: A path or a Raster.\n"
            "    band: The band, from 1.\n"
            "    threshold: Regions of fewer pixels are merged.\n"
            "    connectedness: 4 (sides only) or 8 (corners too).\n"
            "    mask: \"default\" (the raster's mask or alpha band, else its nodata, leaves pixels\n"
            "        out; the result keeps the mask), \"none\", or a mask raster (its first band is 0\n"
            "        where pixels are left out).\n"
            "    dst: Also write the result to this path.\n"
            "    format, compress, tile_size, bigtiff: How `dst` is written.\n"
            "Returns:\n"
            "    Raster: The result, in memory.\n"
            "\n"
            "Raises:\n"
            GX_DOC_RAISES_INPUT
            "    InvalidArgumentError: An option value that cannot be used; the message names it.\n"
            GX_DOC_RAISES_OUTPUT
            GX_DOC_RAISES_UNWRITABLE
            GX_DOC_RAISES_WRONG_TYPE) {
  gorvex::ops::sieve::SieveOptions o;
  int64_t threshold = 2;
  uint8_t connectedness = 4;
  ops::RasterOutput out;
  if (!band_number(args, o.band) || !args.get("threshold", threshold) || !args.get("connectedness", connectedness) ||
      !read_output(args, out))
    return nullptr;
  if (connectedness != 4 && connectedness != 8) return raise_invalid_argument("connectedness is 4 or 8");
  if (threshold < 0) return raise_invalid_argument("threshold must not be negative");
  o.threshold = static_cast<uint64_t>(threshold);
  o.eight_connected = connectedness == 8;
  gorvex::RasterDataset mask;
  if (PyObject* m = args.object("mask")) {
    std::string text;
    const bool is_text = PyUnicode_Check(m) && Convert<std::string>::from(m, text);
    if (is_text && text.size() == 4 && kxbase::ascii_iequals(text, "none")) {
      o.mask = gorvex::ops::sieve::SieveMask::None;
    } else if (is_text && text.size() == 7 && kxbase::ascii_iequals(text, "default")) {
      o.mask = gorvex::ops::sieve::SieveMask::Default;
    } else {
      if (!ops::input_raster(m, mask)) return nullptr;
      o.mask = gorvex::ops::sieve::SieveMask::Raster;
      o.mask_raster = &mask;
    }
  }
  return finish(on_source(args.object("src"),
                         [&](const gorvex::RasterDataset& src) { return gorvex::ops::sieve::sieve(src, o); }),
                out);
}

}  // namespace

PyMethodDef* terrain::dem_def() { return &dem_def_; }
PyMethodDef* terrain::proximity_def() { return &proximity_def_; }
PyMethodDef* terrain::sieve_def() { return &sieve_def_; }

}  // namespace _gorvex
