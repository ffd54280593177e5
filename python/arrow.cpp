#include "python/arrow.h"

#include <optional>
#include <string>

#include "python/binder.h"
#include "python/classes.h"
#include "python/error_map.h"

namespace _gorvex {

namespace {

PyObject* g_arrow_table_type = nullptr;

const char kArrowTableDoc[] =
    "A layer as Arrow data: a schema and record batches, readable by any library that takes\n"
    "the Arrow PyCapsule interface (pyarrow, GeoPandas, Polars, DuckDB, GDAL...).\n"
    "\n"
    "Convert it with `pyarrow.table(t)`, `geopandas.GeoDataFrame.from_arrow(t)` or\n"
    "`polars.DataFrame(t)`, or with `to_pyarrow()`.";

GX_FUNCTION(from_arrow, "(data, name=None, crs=None)",
            "Creates a layer from Arrow data.\n"
            "\n"
            "Args:\n"
            "    data: Any object exporting Arrow data through the PyCapsule interface: a\n"
            "        `pyarrow.Table`, `RecordBatch` or `RecordBatchReader`, the result of\n"
            "        `GeoDataFrame.to_arrow()` (or a GeoDataFrame itself), a Polars data frame, a GDAL\n"
            "        layer, a gorvex `ArrowTable`... The geometry column is found by its GeoArrow\n"
            "        extension metadata (WKB, WKT or native encodings), GDAL's `ogc.wkb`, GeoParquet\n"
            "        `geo` metadata, or a binary column named `geometry` or `wkb_geometry`.\n"
            "    name: The layer name (`\"layer\"` by default).\n"
            "    crs: The CRS, overriding the one in the geometry column's metadata.\n"
            "\n"
            "Returns:\n"
            "    Layer: The layer, its features numbered from 0.\n"
            "\n"
            "Raises:\n"
            "    InvalidArgumentError: If `data` does not export Arrow data.\n"
            "    UnsupportedError: For GeoArrow geometry types gorvex cannot read (boxes, geometry\n"
            "        collections).") {
  std::optional<std::string> name, crs;
  if (!args.get("name", name) || !args.get("crs", crs)) return nullptr;
  return raise_not_available("from_arrow");
}

}  // namespace

PyTypeObject* arrow_table_type() {
  static const ClassSpec spec = class_spec<ArrowTableState>("gorvex.ArrowTable", kArrowTableDoc);
  return class_type(g_arrow_table_type, spec);
}

PyMethodDef* arrow::from_arrow_def() { return &from_arrow_def_; }

}  // namespace _gorvex
