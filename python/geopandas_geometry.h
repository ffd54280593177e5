// The geometry column of Layer.to_geopandas.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace _gorvex {

// A row's WKB, or none for a row without geometry.
using WkbRow = std::function<std::optional<std::span<const uint8_t>>(size_t)>;

// The GeoSeries that `GeoSeries.from_wkb` makes of the rows' WKB with the
// given CRS (a str or None), the same geometries; `geopandas` is the module.
// New reference, or nullptr with the exception set.
PyObject* geo_series_of_wkb(PyObject* geopandas, size_t n, const WkbRow& row, PyObject* crs);

}  // namespace _gorvex
