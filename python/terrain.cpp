// The terrain and calculator functions: dem, calc, proximity and sieve.
#include "python/binder.h"
#include "python/error_map.h"
#include "python/module.h"
#include "python/terrain_products.h"

namespace _gorvex {
namespace {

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

}  // namespace

bool terrain::register_members(PyObject* module) {
  for (PyMethodDef* def : {dem_def(), &calc_def_, proximity_def(), sieve_def()}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
