"""How much of `info(stats=True)` the statistics take, on a 10,000 x 10,000
float32 GeoTIFF: the whole call against the whole read it makes (a lazy
raster read at full resolution), the eager read for reference, and NumPy's
mean/std over the same values for comparison.

Run by hand: PYTHONPATH=build/dev/python:. python3 bench/info_stats.py [size]
"""
import os
import sys
import tempfile

import numpy as np

import _gorvex
from timing import best


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    rng = np.random.default_rng(1)
    data = rng.normal(100.0, 15.0, size=(n, n)).astype(np.float32)
    data[::13, ::17] = -9999.0
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "big.tif")
        r = _gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, float(n), 0.0, -1.0), crs="EPSG:32633",
                                      nodata=-9999.0)
        _gorvex.write_raster(r, path, compress="DEFLATE")
        del r
        eager = best(lambda: _gorvex.open_raster(path))
        read = best(lambda: _gorvex.open_raster(path, lazy=True).read())
        total = best(lambda: _gorvex.info(path, stats=True))
        valid = data[data != -9999.0].astype(np.float64)
        numpy = best(lambda: (valid.mean(), valid.std()), repeat=1)
    stats = max(total - read, 0.0)
    print(f"{n}x{n} float32 DEFLATE GeoTIFF")
    print(f"  open_raster (eager)      {eager:8.3f} s")
    print(f"  lazy whole read (decode) {read:8.3f} s")
    print(f"  info(stats=True)         {total:8.3f} s")
    print(f"  statistics share         {100 * stats / total:7.1f} %")
    print(f"  numpy mean+std (f64)     {numpy:8.3f} s")


if __name__ == "__main__":
    main()
