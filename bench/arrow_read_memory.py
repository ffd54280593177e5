#!/usr/bin/env python3
"""Peak memory of whole reads to Arrow: `open_vector(p)[0].to_arrow()`
against `pyogrio.read_arrow(p)` on a GeoPackage and a FlatGeobuf of many
points, each side in a process of its own.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/arrow_read_memory.py DIR [--points 10000000]

Writes DIR/points.gpkg and DIR/points.fgb with pyogrio once (the lattice
points and five attributes of `bench/vector_speed.py make`: two integers, a
float, a text and a date; both files indexed; 10,000,000 points take about
1.4 and 1.9 GB), then runs each read in a fresh process that imports its
libraries, reads the file into a pyarrow Table and prints its peak resident
memory (VmHWM, the imports included) and the time of the read alone. The
ratio is ours / pyogrio's peak.

    python3 bench/arrow_read_memory.py one ours|peer FILE
runs one side once.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def peak_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one(side, path):
    import pyarrow  # noqa: F401  (both sides end in a pyarrow Table)
    if side == "ours":
        import _gorvex
        start = time.perf_counter()
        layer = _gorvex.open_vector(path)[0]
        rows = layer.to_arrow().to_pyarrow().num_rows
    else:
        import pyogrio
        start = time.perf_counter()
        rows = pyogrio.read_arrow(path)[1].num_rows
    print(f"{rows} {time.perf_counter() - start:.3f} {peak_mib():.0f}")


def make(d, n):
    import numpy as np
    import shapely
    import vector_speed
    os.makedirs(d, exist_ok=True)
    if all(os.path.exists(os.path.join(d, f"points.{ext}")) for ext in ("gpkg", "fgb")):
        return
    i = np.arange(n)
    geoms = np.asarray(shapely.to_wkb(shapely.points((i % 1000) * 0.25, (i // 1000) * 0.25)), dtype=object)
    vector_speed._write_set(d, "points", geoms, "Point", '["Point"]')


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "one":
        one(sys.argv[2], sys.argv[3])
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--points", type=int, default=10_000_000)
    args = ap.parse_args()
    make(args.dir, args.points)
    me = os.path.abspath(__file__)
    print(f"load {os.getloadavg()}")
    for ext in ("gpkg", "fgb"):
        path = os.path.join(args.dir, f"points.{ext}")
        got = {}
        for side in ("ours", "peer"):
            out = subprocess.run([sys.executable, me, "one", side, path], check=True, capture_output=True, text=True)
            rows, seconds, mib = out.stdout.split()
            got[side] = float(mib)
            print(f"  {ext:5} {side:5} {int(rows)} rows  {float(seconds):7.2f} s  peak {float(mib):7.0f} MiB")
        print(f"  {ext:5} peak ours / pyogrio {got['ours'] / got['peer']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
