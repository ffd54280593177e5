"""gorvex: read, convert, process and write rasters, vector layers and point clouds.

The work is done by the extension module `_gorvex`; this package re-exports its
public members and holds the exception classes they raise in `gorvex.errors`.
`help(gorvex.<name>)` documents each function's arguments, result and errors:
open_raster, open_vector, open, open_bytes, info, write_raster, write_vector,
convert, translate, warp, mosaic, calc, dem, rasterize, polygonize, proximity,
sieve, transform_points, from_arrow, open_points, read_points, convert_points.
"""

import _gorvex
from _gorvex import *  # noqa: F401,F403  (the module's 32 public members)

from . import errors  # noqa: F401

__version__ = _gorvex.__version__
# In the module's own member order.
__all__ = [name for name in vars(_gorvex) if not name.startswith("_")] + ["errors", "__version__"]
