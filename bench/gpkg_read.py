#!/usr/bin/env python3
"""GeoPackage reading: open_vector and info of 1,000,000 points with three
attributes, against pyogrio.raw.read (GDAL) on the same file.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/gpkg_read.py [--points 1000000] [--runs 5]

Writes the file with pyogrio (points on a lattice, an integer, a float and a
text field, with GDAL's R-tree), then times, in this process and on all
cores, our open_vector (every feature decoded into a layer) against
pyogrio.raw.read (every geometry as WKB and every field as an array), and
our info (the header-only summary). Reports the median of the runs.

For whole-process timings of the same calls use bench/timing.py:

    python3 bench/timing.py --peer 'python3 bench/gpkg_read.py --only pyogrio FILE' \\
        -- python3 bench/gpkg_read.py --only ours FILE
"""
import argparse
import os
import sys
import tempfile

from timing import median_and_result


def make(path, n):
    import numpy as np
    import pyogrio
    import shapely
    i = np.arange(n)
    geoms = shapely.to_wkb(shapely.points((i % 1000) * 0.01, (i // 1000) * 0.01))
    pyogrio.raw.write(path, geometry=np.asarray(geoms, dtype=object),
                      field_data=[i.astype("int64"), i * 0.5, np.array([f"f{k}" for k in range(n)], dtype=object)],
                      fields=["id", "value", "name"], geometry_type="Point", crs="EPSG:4326", driver="GPKG",
                      layer="points")


def ours(path):
    import _gorvex
    layer = _gorvex.open_vector(path)[0]
    return len(layer)


def theirs(path):
    import pyogrio
    meta, _, geoms, fields = pyogrio.raw.read(path)
    return len(geoms)


def summary(path):
    import _gorvex
    return _gorvex.info(path)["layers"][0]["feature_count"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["ours", "pyogrio", "info"])
    ap.add_argument("file", nargs="?")
    args = ap.parse_args()
    if args.only:
        print({"ours": ours, "pyogrio": theirs, "info": summary}[args.only](args.file))
        return
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        path = args.file or os.path.join(tmp, "points.gpkg")
        if not os.path.exists(path):
            make(path, args.points)
        ours(path), theirs(path)  # warm the page cache and the libraries
        t_ours, n1 = median_and_result(lambda: ours(path), args.runs)
        t_theirs, n2 = median_and_result(lambda: theirs(path), args.runs)
        t_info, n3 = median_and_result(lambda: summary(path), args.runs)
        assert n1 == n2 == n3, (n1, n2, n3)
        print(f"{n1} points, {os.cpu_count()} cores, median of {args.runs}")
        print(f"  open_vector        {t_ours:8.3f} s")
        print(f"  pyogrio.raw.read   {t_theirs:8.3f} s   ({t_theirs / t_ours:.2f}x ours)")
        print(f"  info               {t_info:8.3f} s")


if __name__ == "__main__":
    sys.exit(main())
