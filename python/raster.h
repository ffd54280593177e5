// The Raster class: every raster reaches Python code through it.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "python/binder.h"
#include "python/borrow.h"

namespace _gorvex {

// What a Raster object owns. The raster itself (in memory, a GeoTIFF read in
// place, or a window source) joins the borrow flag with the raster class.
struct RasterState {
  BorrowFlag borrow;
};

// The process-wide type object of gorvex.Raster (borrowed; nullptr with an
// exception set when it cannot be made).
PyTypeObject* raster_type();

// Converts the required Raster argument `name`: it must be a Raster (or
// subclass), and it is taken for exclusive use for as long as `hold` lives. Returns the
// object (borrowed), or nullptr with the exception set, the note naming the
// parameter attached.
PyObject* take_raster(const Args& args, std::string_view name, std::optional<ExclusiveBorrow>& hold);

}  // namespace _gorvex
