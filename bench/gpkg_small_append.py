#!/usr/bin/env python3
"""A small append to a big GeoPackage: 10 points added to a 1,000,000-point
GeoPackage written by pyogrio, ours (write_vector(..., append=True)) against
pyogrio.write_dataframe(..., append=True) on a fresh copy of the same file.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/gpkg_small_append.py [--points 1000000] [--add 10] [--runs 5]

Each run copies the file afresh (not timed) and appends in a process of its
own, which imports its library first and then times the append call alone;
the process's peak resident memory (VmHWM, imports included) is reported
beside it. Both sides run in turn, ours first on even runs; medians of the
times and the largest peaks are printed, with `uptime` before and after.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from sample_frames import points_frame

CHILD = r"""
import json, sys, time
side, path, add = sys.argv[1], sys.argv[2], int(sys.argv[3])
if side == "ours":
    import _gorvex
    data = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [20 + k * 0.01, 20.0]},
         "properties": {"id": 10_000_000 + k, "value": k * 0.5, "name": f"a{k}"}} for k in range(add)]}
    t0 = time.perf_counter()
    _gorvex.write_vector(data, path, layer_name="points", append=True)
else:
    import geopandas, numpy as np, shapely
    import pyogrio
    k = np.arange(add)
    frame = geopandas.GeoDataFrame({"id": (10_000_000 + k).astype("int64"), "value": k * 0.5,
                                    "name": np.array([f"a{i}" for i in k], dtype=object)},
                                   geometry=shapely.points(20 + k * 0.01, np.full(add, 20.0)), crs="EPSG:4326")
    t0 = time.perf_counter()
    pyogrio.write_dataframe(frame, path, layer="points", append=True)
t = time.perf_counter() - t0
# VmHWM, not ru_maxrss: the latter keeps the parent's peak across exec.
hwm = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"seconds": t, "maxrss_mib": hwm / 1024}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--add", type=int, default=10)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    import pyogrio
    n = args.points
    frame = points_frame(n)
    print("uptime:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        source = os.path.join(tmp, "source.gpkg")
        pyogrio.write_dataframe(frame, source, layer="points")
        del frame
        size = os.path.getsize(source) / 2**20
        results = {"ours": [], "pyogrio": []}
        for run in range(args.runs):
            order = ["ours", "pyogrio"] if run % 2 == 0 else ["pyogrio", "ours"]
            for side in order:
                path = os.path.join(tmp, f"{side}.gpkg")
                shutil.copyfile(source, path)
                out = subprocess.run([sys.executable, "-c", CHILD, side, path, str(args.add)], capture_output=True,
                                     text=True, timeout=600)
                if out.returncode != 0:
                    sys.exit(f"{side} failed: {out.stderr}")
                results[side].append(json.loads(out.stdout.strip().splitlines()[-1]))
                # Both sides must have added the rows.
                got = pyogrio.read_info(path, layer="points")["features"]
                assert got == n + args.add, (side, got)
                os.remove(path)
        print(f"{args.add} points appended to {n} ({size:.0f} MiB file), {os.cpu_count()} cores, "
              f"median of {args.runs}")
        t = {s: statistics.median(r["seconds"] for r in results[s]) for s in results}
        peak = {s: max(r["maxrss_mib"] for r in results[s]) for s in results}
        for s in results:
            print(f"  {s:8} {t[s]:8.3f} s   peak {peak[s]:7.0f} MiB")
        print(f"  ratio (pyogrio time / ours) {t['pyogrio'] / t['ours']:.2f}, "
              f"peak ours / pyogrio {peak['ours'] / peak['pyogrio']:.2f}")
    print("uptime:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    sys.exit(main())
