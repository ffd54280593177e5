"""gorvex: read, convert, process and write rasters, vector layers and point clouds.

The work is done by the extension module `_gorvex`; this package re-exports its
public members and holds the exception classes in `gorvex.errors`.

Every member documents its arguments, its result and the errors it raises:
`help(gorvex.open_raster)`, `help(gorvex.Raster.read)`. The members by task:

- open and read: open_raster, open_vector, open, open_bytes, list_layers, info,
  drivers, Raster.read, Layer.to_geojson, Layer.to_arrow, Layer.to_geopandas
- write: write_raster, write_vector, Raster.write, Layer.write, Raster.to_bytes
- raster operations: translate, warp, mosaic, calc, dem, proximity, sieve
- between rasters and vectors: rasterize, polygonize
- vector conversion, filters and SQL: convert (where=, select=, sql=, t_srs=)
- coordinates: transform_points, Layer.to_crs
- Arrow and data frames: from_arrow, Layer.from_arrow, Layer.from_geojson
- point clouds: open_points, read_points, read_points_bytes, convert_points,
  PointCloud.from_dict, PointCloud.grid, PointCloud.reproject
- exceptions: gorvex.errors (NotFoundError, GorvexIOError, InvalidDataError,
  CRSError, UnsupportedError, InvalidArgumentError)
"""

import _gorvex
from _gorvex import *  # noqa: F401,F403  (the module's 32 public members)

from . import errors  # noqa: F401

__version__ = _gorvex.__version__
# In the module's own member order.
__all__ = [name for name in vars(_gorvex) if not name.startswith("_")] + ["errors", "__version__"]
