#!/usr/bin/env python3
"""Layer reprojection: a layer of point features from EPSG:4326 to UTM 33N and
Web Mercator, against pyproj on the same coordinates.

Run by hand from the repository root after building the kxprojection target:

    python3 bench/layer_reproject.py [--build build/dev] [--points 1000000]

Compiles bench/layer_reproject_bench.cpp against the built libraries and
times layer_to_epsg_with_options (features on the worker pool, the layer
copied with its features); then times pyproj's Transformer over numpy arrays
of the same points (one call, the fastest way to drive it) and checks that
the first point agrees to 1 mm.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyproj
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = {32633: (15, 6, 40, 40), 3857: (0, 340, 0, 160)}


def points(n, lon0, lon_span, lat0, lat_span):
    i = np.arange(n, dtype=np.float64)
    a = np.fmod(i * 0.6180339887, 1.0)
    b = np.fmod(i * 0.7548776662, 1.0)
    return lon0 + lon_span * (a - 0.5), lat0 + lat_span * (b - 0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--points", type=int, default=1_000_000)
    args = ap.parse_args()
    libs = [os.path.join(args.build, d, f) for d, f in
            (("projection_lib", "libkxprojection.a"), ("vector_lib", "libkxvector.a"),
             ("raster_lib", "libkxraster.a"), ("base", "libkxbase.a"))]
    require(libs, "kxprojection")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("layer_reproject", tmp, libs, ["-lpthread"])
        print(f"{args.points:,} point features from EPSG:4326 (seconds)")
        print(f"{'target':>8} {'gorvex layer':>13} {'threads':>8} {'pyproj arrays':>14}")
        for code, (lon0, lon_span, lat0, lat_span) in CASES.items():
            out = subprocess.run([exe, str(code), str(args.points), str(lon0), str(lon_span), str(lat0),
                                  str(lat_span)], check=True, capture_output=True, text=True).stdout
            ours = dict(line.split() for line in out.splitlines())
            x, y = points(args.points, lon0, lon_span, lat0, lat_span)
            t = pyproj.Transformer.from_crs("EPSG:4326", f"EPSG:{code}", always_xy=True)
            t0 = time.perf_counter()
            px, py = t.transform(x, y)
            theirs = time.perf_counter() - t0
            if abs(px[0] - float(ours["first_x"])) > 1e-3 or abs(py[0] - float(ours["first_y"])) > 1e-3:
                sys.exit(f"first point differs for {code}: {ours['first_x']} {ours['first_y']} vs {px[0]} {py[0]}")
            print(f"{code:>8} {float(ours['seconds']):>13.3f} {ours['threads']:>8} {theirs:>14.3f}")


if __name__ == "__main__":
    main()
