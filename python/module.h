// Group registrars: each adds its members to the module in their fixed
// order and returns false with the first Python exception set.
#pragma once

#include <Python.h>

namespace _gorvex {

namespace ops {
// open, open_raster, open_vector, open_bytes, list_layers, info, drivers,
// write_raster, write_vector, convert, rasterize, polygonize,
// transform_points, translate, warp, mosaic.
bool register_members(PyObject* module);
}  // namespace ops

namespace terrain {
// dem, calc, proximity, sieve.
bool register_members(PyObject* module);
}  // namespace terrain

namespace pointcloud {
// The classes PointCloud and PointCloudFile, then open_points, read_points,
// read_points_bytes, convert_points.
bool register_members(PyObject* module);
}  // namespace pointcloud

namespace testing {
// Private helpers for the module's own tests (names start with "_").
bool register_members(PyObject* module);
}  // namespace testing

// Fills a new module object: the version, the classes Raster, Layer,
// VectorDataset and ArrowTable, from_arrow, then the three groups.
bool _gorvex(PyObject* module);

}  // namespace _gorvex
