#!/usr/bin/env python3
"""GeoPackage writing: 1,000,000 points with three attributes, against
pyogrio.write_dataframe (GDAL) on the same data; and appending 100,000 points
to a 1,000,000-point GeoPackage against pyogrio's append on the same file.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/gpkg_write.py [--points 1000000] [--runs 3]
        [--append 100000] [--case write|append|all]

Builds the points once as our Layer (read from a GeoPackage that pyogrio
wrote) and as a GeoDataFrame, then times, in this process and on all cores,
write_vector to a new .gpkg (feature table, R-tree, gpkg_ tables) against
pyogrio.write_dataframe with its default spatial index. The append case
copies the pyogrio-written file afresh before every run (the copy is not
timed) and times write_vector(..., append=True) against
pyogrio.write_dataframe(..., append=True) adding the same points. Reports
medians.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

from sample_frames import points_frame


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--append", type=int, default=100_000)
    ap.add_argument("--case", choices=["write", "append", "all"], default="all")
    args = ap.parse_args()
    import geopandas
    import numpy as np
    import pyogrio
    import shapely
    import _gorvex
    n = args.points
    frame = points_frame(n)
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        source = os.path.join(tmp, "source.gpkg")
        pyogrio.write_dataframe(frame, source, layer="points")
        layer = _gorvex.open_vector(source)[0]
        assert len(layer) == n

        def median(fn, prepare=None):
            times = []
            for k in range(args.runs):
                if prepare:
                    prepare(k)
                t0 = time.perf_counter()
                fn(k)
                times.append(time.perf_counter() - t0)
            return statistics.median(times)

        print(f"{n} points, {os.cpu_count()} cores, median of {args.runs}")
        if args.case in ("append", "all"):
            m = args.append
            j = np.arange(m)
            extra = geopandas.GeoDataFrame(
                {"id": (n + j).astype("int64"), "value": j * 0.25,
                 "name": np.array([f"g{k}" for k in range(m)], dtype=object)},
                geometry=shapely.points(5 + (j % 500) * 0.01, (j // 500) * 0.01), crs="EPSG:4326")
            extra_source = os.path.join(tmp, "extra.gpkg")
            pyogrio.write_dataframe(extra, extra_source, layer="points")
            extra_layer = _gorvex.open_vector(extra_source)[0]

            def fresh(name):
                return lambda k: shutil.copyfile(source, os.path.join(tmp, f"{name}{k}.gpkg"))

            def ours_append(k):
                _gorvex.write_vector(extra_layer, os.path.join(tmp, f"oa{k}.gpkg"), append=True)

            def theirs_append(k):
                pyogrio.write_dataframe(extra, os.path.join(tmp, f"ta{k}.gpkg"), layer="points", append=True)

            t_ours, t_theirs = median(ours_append, fresh("oa")), median(theirs_append, fresh("ta"))
            print(f"  append {m} to {n}:")
            print(f"    write_vector(append=True)             {t_ours:8.3f} s   ({t_ours / t_theirs:.2f}x pyogrio)")
            print(f"    pyogrio.write_dataframe(append=True)  {t_theirs:8.3f} s")
            for k in range(args.runs):
                os.remove(os.path.join(tmp, f"oa{k}.gpkg"))
                os.remove(os.path.join(tmp, f"ta{k}.gpkg"))
        if args.case == "append":
            return 0

        def ours(k):
            _gorvex.write_vector(layer, os.path.join(tmp, f"ours{k}.gpkg"))

        def theirs(k):
            pyogrio.write_dataframe(frame, os.path.join(tmp, f"theirs{k}.gpkg"), layer="points")

        t_ours, t_theirs = median(ours), median(theirs)
        print(f"  write_vector             {t_ours:8.3f} s")
        print(f"  pyogrio.write_dataframe  {t_theirs:8.3f} s   ({t_theirs / t_ours:.2f}x ours)")


if __name__ == "__main__":
    sys.exit(main())
