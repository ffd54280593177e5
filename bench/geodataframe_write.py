#!/usr/bin/env python3
"""GeoDataFrame writes: gorvex.write_vector(df, path) against
pyogrio.write_dataframe(df, path), 200,000 points with three columns (and
with --polygons, 50,000 polygons), to GeoPackage, FlatGeobuf, GPX and GML.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/geodataframe_write.py [--rows 200000] [--repeat 3]

Both sides take the same GeoDataFrame; a fresh output path each run. Prints
the best time of each side and the ratio (pyogrio time / ours; above 1 is
faster). `taskset -c 0` in front gives the one-core figures.
"""
import argparse
import os
import tempfile
import time

import numpy as np


def best(f, repeat):
    ts = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        ts.append(time.perf_counter() - t)
    return min(ts)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=200_000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--polygons", action="store_true")
    args = p.parse_args()
    import geopandas as gpd
    import pyogrio
    import shapely

    import _gorvex as g

    rng = np.random.default_rng(1)
    n = args.rows // 4 if args.polygons else args.rows
    x, y = rng.random(n) * 10, rng.random(n) * 10
    geom = shapely.buffer(shapely.points(x, y), 0.01, quad_segs=4) if args.polygons else shapely.points(x, y)
    df = gpd.GeoDataFrame({"a": rng.integers(0, 100, n), "b": rng.random(n), "c": [f"t{i}" for i in range(n)]},
                          geometry=geom, crs=4326)
    formats = ["gpkg", "fgb", "gml"] + ([] if args.polygons else ["gpx"])
    with tempfile.TemporaryDirectory() as d:
        counter = iter(range(1_000_000))

        def out(ext):
            return os.path.join(d, f"o{next(counter)}.{ext}")

        print("format  ours s  pyogrio s  ratio")
        for ext in formats:
            frame = df if ext != "gpx" else df.rename(columns={"c": "name"})[["name", "geometry"]]
            ours = best(lambda: g.write_vector(frame, out(ext)), args.repeat)
            peer = best(lambda: pyogrio.write_dataframe(frame, out(ext)), args.repeat)
            print(f"{ext:6s}  {ours:6.3f}  {peer:9.3f}  {peer / ours:5.2f}")


if __name__ == "__main__":
    main()
