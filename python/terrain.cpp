// The terrain and calculator functions: dem, calc, proximity and sieve.
#include "python/binder.h"
#include "python/error_map.h"
#include "python/module.h"

namespace _gorvex {
namespace {

GX_FUNCTION(dem,
            "(src, processing, dst=None, *, color_file=None, band=1, z=1.0, scale=None, xscale=None, "
            "yscale=None, azimuth=None, altitude=None, combined=False, multidirectional=False, igor=False, "
            "alg=None, percent=False, trigonometric=False, zero_for_flat=False, compute_edges=False, "
            "alpha=False, exact_color_entry=False, nearest_color_entry=False, format=None, compress=None, "
            "tile_size=None, bigtiff=False)",
            "Computes a terrain product of a DEM, like `gorvex dem` (GDAL's `gdaldem`).\n"
            "\n"
            "Args:\n"
            "    src: The DEM, as a path or a Raster.\n"
            "    processing: hillshade, slope, aspect, color-relief, TRI, TPI or roughness.\n"
            "    dst: Also write the result to this path.\n"
            "\n"
            "Returns:\n"
            "    Raster: The result, in memory.") {
  return raise_not_available("dem");
}

GX_FUNCTION_VARKW(calc,
                  "(calc, dst=None, *, type=None, nodata=None, hide_nodata=False, extent=None, projwin=None, "
                  "all_bands=None, projection_check=False, format=None, compress=None, tile_size=None, "
                  "bigtiff=False, **inputs)",
                  "Evaluates band-math expressions over rasters, like `gorvex calc` (GDAL's\n"
                  "`gdal_calc.py`); NumPy's typing rules make the results match it.\n"
                  "\n"
                  "The inputs are keyword arguments named by capital letters, each a path or a Raster,\n"
                  "with an optional band per input:\n"
                  "\n"
                  "    calc(\"(B - A) / (B + A)\", A=red, B=nir, A_band=3)\n"
                  "\n"
                  "Returns:\n"
                  "    Raster: The result, in memory.") {
  return raise_not_available("calc");
}

GX_FUNCTION(proximity,
            "(src, dst=None, *, band=1, values=None, distunits=\"PIXEL\", maxdist=None, nodata=None, "
            "use_input_nodata=False, fixed_buf_val=None, ot=\"Float32\", format=None, compress=None, "
            "tile_size=None, bigtiff=False)",
            "Computes the distance of every pixel to the nearest target pixel, like\n"
            "`gorvex proximity` (GDAL's `gdal_proximity.py`).\n"
            "\n"
            "Returns:\n"
            "    Raster: The result, in memory.") {
  return raise_not_available("proximity");
}

GX_FUNCTION(sieve,
            "(src, dst=None, *, band=1, threshold=2, connectedness=4, mask=None, format=None, compress=None, "
            "tile_size=None, bigtiff=False)",
            "Removes regions smaller than a threshold, like `gorvex sieve` (GDAL's `gdal_sieve.py`).\n"
            "\n"
            "Returns:\n"
            "    Raster: The result, in memory.") {
  return raise_not_available("sieve");
}

}  // namespace

bool terrain::register_members(PyObject* module) {
  for (PyMethodDef* def : {&dem_def_, &calc_def_, &proximity_def_, &sieve_def_}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
