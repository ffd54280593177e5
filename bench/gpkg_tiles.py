#!/usr/bin/env python3
"""GeoPackage tile pyramids: an 8192 x 8192 RGB raster written as PNG tiles
with every zoom level down to one tile, against rasterio (GDAL's GeoPackage
raster writer) followed by nearest overviews down to one tile.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/gpkg_tiles.py [--size 8192] [--runs 3]

Reports the median of the runs, in this process, on all cores.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    import numpy as np
    import rasterio
    from rasterio.enums import Resampling
    from rasterio.transform import from_origin
    import _gorvex
    n = args.size
    y, x = np.mgrid[0:n, 0:n]
    a = np.stack([(x // 7) % 256, (y // 5) % 256, ((x + y) // 11) % 256]).astype("uint8")
    ours_raster = _gorvex.Raster.from_array(a, transform=(0.0, 1.0, 0.0, float(n), 0.0, -1.0), crs="EPSG:3857")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        def ours(k):
            _gorvex.write_raster(ours_raster, os.path.join(tmp, f"ours{k}.gpkg"))

        def theirs(k):
            path = os.path.join(tmp, f"theirs{k}.gpkg")
            with rasterio.open(path, "w", driver="GPKG", width=n, height=n, count=3, dtype="uint8",
                               crs="EPSG:3857", transform=from_origin(0, n, 1, 1)) as ds:
                ds.write(a)
            factors, f = [], 2
            while n / f > 256 / 2:
                factors.append(f)
                f *= 2
            with rasterio.open(path, "r+") as ds:
                ds.build_overviews(factors, Resampling.nearest)

        def median(fn):
            times = []
            for k in range(args.runs):
                t0 = time.perf_counter()
                fn(k)
                times.append(time.perf_counter() - t0)
            return statistics.median(times)

        t_ours, t_theirs = median(ours), median(theirs)
        print(f"{n} x {n} RGB, {os.cpu_count()} cores, median of {args.runs}")
        print(f"  write_raster .gpkg           {t_ours:8.3f} s")
        print(f"  rasterio GPKG + overviews    {t_theirs:8.3f} s   ({t_theirs / t_ours:.2f}x ours)")


if __name__ == "__main__":
    sys.exit(main())
