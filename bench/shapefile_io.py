#!/usr/bin/env python3
"""Shapefile writing and reading: 1,000,000 points and 200,000 polygons.

Run by hand from the repository root after building the core library:

    python3 bench/shapefile_io.py [--build build/dev] [--points 1000000] [--polygons 200000]

Compiles bench/shapefile_io_bench.cpp against the built libraries and times our
writer and reader (best of 3) on a generated layer with an integer, a float
and a text field; then times pyshp (best of 1; it is slow), an independent
pure-Python implementation, on the same data. Its read materialises every
shape and record, as ours does.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time
from native import build_bench

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ring(i):
    x, y = (i % 1000) * 0.01, (i // 1000) * 0.01
    pts = []
    for k in range(11):
        a = -2 * math.pi * (k % 10) / 10
        pts.append((x + 0.004 * math.cos(a), y + 0.004 * math.sin(a)))
    return pts


def time_pyshp(kind, n, d):
    try:
        import shapefile
    except ImportError:
        return None
    path = os.path.join(d, "pyshp")
    t0 = time.perf_counter()
    with shapefile.Writer(path, shapeType=shapefile.POLYGON if kind == "polygons" else shapefile.POINT) as w:
        w.field("id", "N", size=18)
        w.field("value", "N", size=24, decimal=15)
        w.field("name", "C", size=12)
        for i in range(n):
            if kind == "polygons":
                w.poly([ring(i)])
            else:
                w.point((i % 1000) * 0.01, (i // 1000) * 0.01)
            w.record(i, i * 0.5, f"f{i}")
    t1 = time.perf_counter()
    with shapefile.Reader(path) as r:
        rows = list(r.iterShapeRecords())
    t2 = time.perf_counter()
    assert len(rows) == n
    return t1 - t0, t2 - t1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--polygons", type=int, default=200_000)
    args = ap.parse_args()
    libs = [os.path.join(args.build, *p) for p in (
        ("core", "libgorvex_core.a"), ("geotiff_lib", "libkxgeotiff.a"), ("projection_lib", "libkxprojection.a"),
        ("raster_lib", "libkxraster.a"), ("vector_lib", "libkxvector.a"), ("base", "libkxbase.a"))]
    if not os.path.exists(libs[0]):
        sys.exit(f"missing {libs[0]}: build the gorvex_core target first")
    libs = [lib for lib in libs if os.path.exists(lib)]  # header-only libraries have no archive
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("shapefile_io", tmp, libs, ["-lzstd", "-lpthread"])
        for kind, n in (("points", args.points), ("polygons", args.polygons)):
            d = os.path.join(tmp, kind)
            os.mkdir(d)
            out = subprocess.run([exe, kind, str(n), d], check=True, capture_output=True, text=True).stdout
            ours = dict(line.split() for line in out.splitlines())
            print(f"{n} {kind} ({ours['threads']} threads)")
            print(f"  gorvex     write {float(ours['write']):7.3f} s   read {float(ours['read']):7.3f} s")
            r = time_pyshp(kind, n, d)
            if r is None:
                print("  pyshp      not installed")
            else:
                print(f"  pyshp      write {r[0]:7.3f} s   read {r[1]:7.3f} s")


if __name__ == "__main__":
    main()
