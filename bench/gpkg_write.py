#!/usr/bin/env python3
"""GeoPackage writing: 1,000,000 points with three attributes, against
pyogrio.write_dataframe (GDAL) on the same data.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/gpkg_write.py [--points 1000000] [--runs 3]

Builds the points once as our Layer (read from a GeoPackage that pyogrio
wrote) and as a GeoDataFrame, then times, in this process and on all cores,
write_vector to a new .gpkg (feature table, R-tree, gpkg_ tables) against
pyogrio.write_dataframe with its default spatial index. Reports medians.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    import geopandas
    import numpy as np
    import pyogrio
    import shapely
    import _gorvex
    n = args.points
    i = np.arange(n)
    frame = geopandas.GeoDataFrame(
        {"id": i.astype("int64"), "value": i * 0.5, "name": np.array([f"f{k}" for k in range(n)], dtype=object)},
        geometry=shapely.points((i % 1000) * 0.01, (i // 1000) * 0.01), crs="EPSG:4326")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        source = os.path.join(tmp, "source.gpkg")
        pyogrio.write_dataframe(frame, source, layer="points")
        layer = _gorvex.open_vector(source)[0]
        assert len(layer) == n

        def ours(k):
            _gorvex.write_vector(layer, os.path.join(tmp, f"ours{k}.gpkg"))

        def theirs(k):
            pyogrio.write_dataframe(frame, os.path.join(tmp, f"theirs{k}.gpkg"), layer="points")

        def median(fn):
            times = []
            for k in range(args.runs):
                t0 = time.perf_counter()
                fn(k)
                times.append(time.perf_counter() - t0)
            return statistics.median(times)

        t_ours, t_theirs = median(ours), median(theirs)
        print(f"{n} points, {os.cpu_count()} cores, median of {args.runs}")
        print(f"  write_vector             {t_ours:8.3f} s")
        print(f"  pyogrio.write_dataframe  {t_theirs:8.3f} s   ({t_theirs / t_ours:.2f}x ours)")


if __name__ == "__main__":
    sys.exit(main())
