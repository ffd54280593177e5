#include "python/raster.h"

#include "python/classes.h"

namespace _gorvex {

namespace {

PyObject* g_raster_type = nullptr;

const char kRasterDoc[] =
    "A raster dataset: a grid of pixels in one or more bands, with georeferencing.\n"
    "\n"
    "Rasters come from `gorvex.open`, `gorvex.open_raster`, the operations that return a\n"
    "raster, and `Raster.from_array`. A raster opened with `lazy=True` holds only its\n"
    "headers and reads the pixels of each window on demand, so reading a window of a remote\n"
    "Cloud-Optimized GeoTIFF fetches only the tiles it touches.\n"
    "\n"
    "Bands are numbered from 1 and overviews from 0, as in GDAL.";

}  // namespace

PyTypeObject* raster_type() {
  static const ClassSpec spec = class_spec<RasterState>("gorvex.Raster", kRasterDoc);
  return class_type(g_raster_type, spec);
}

PyObject* take_raster(const Args& args, std::string_view name, std::optional<ExclusiveBorrow>& hold) {
  PyTypeObject* type = raster_type();
  if (!type) return nullptr;
  PyObject* o = args.object(name);
  if (!o || !PyObject_TypeCheck(o, type)) {
    raise_wrong_type(o ? o : Py_None, "Raster");
    add_processing_note(name);
    return nullptr;
  }
  hold.emplace(state_of<RasterState>(o).borrow);
  if (!hold->ok()) {
    hold.reset();
    add_processing_note(name);
    return nullptr;
  }
  return o;
}

}  // namespace _gorvex
