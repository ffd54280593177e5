// Raster.to_bytes: the raster encoded in memory by the write dispatch.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "python/raster.h"

namespace _gorvex {

// The body of Raster.to_bytes once its arguments are converted; the caller
// holds the object's exclusive borrow. A new bytes object (a zip archive for
// formats made of several files), or nullptr with the exception set. An
// unknown driver raises InvalidArgumentError "unknown raster format '{}'".
PyObject* raster_to_bytes_method(const RasterState& state, const std::string& filename,
                                 const std::optional<std::string>& driver, const std::optional<std::string>& compress,
                                 std::optional<uint32_t> tile_size);

// A new bytes object holding a copy of `data`.
PyObject* bytes_object(const std::vector<uint8_t>& data);

}  // namespace _gorvex
