#!/usr/bin/env python3
"""Projection throughput: transverse Mercator, LCC and Mollweide against pyproj.

Run by hand from the repository root after building the kxprojection target:

    python3 bench/projections.py [--build build/dev] [--points 10000000]

Compiles bench/projections_bench.cpp against the built kxprojection and
kxbase libraries and times, single-threaded, the forward and the inverse of
the same points through each projection; then times pyproj's Transformer
(one call over numpy arrays, the fastest way to drive it) on the same points
and checks that the first point agrees.
"""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import pyproj
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASES = {
    "tm": ("+proj=utm +zone=33 +ellps=WGS84", 15, 6, 40, 40),
    "lcc": ("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +ellps=WGS84", -96, 60, 38, 30),
    "moll": ("+proj=moll +R=6371000", 0, 340, 0, 160),
}


def points(n, lon0, lon_span, lat0, lat_span):
    i = np.arange(n, dtype=np.float64)
    a = np.fmod(i * 0.6180339887, 1.0)
    b = np.fmod(i * 0.7548776662, 1.0)
    return lon0 + lon_span * (a - 0.5), lat0 + lat_span * (b - 0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--points", type=int, default=10_000_000)
    args = ap.parse_args()
    libs = [os.path.join(args.build, "projection_lib", "libkxprojection.a"),
            os.path.join(args.build, "base", "libkxbase.a")]
    require(libs, "kxprojection")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("projections", tmp, libs, ["-lpthread"])
        out = subprocess.run([exe, "--points", str(args.points)], check=True, capture_output=True, text=True).stdout
    ours = {}
    for line in out.splitlines():
        f = line.split()
        ours[f[0]] = dict(zip(f[1::2], f[2::2]))
    print(f"{args.points:,} points, single thread (seconds)")
    print(f"{'':6} {'gorvex fwd':>11} {'pyproj fwd':>11} {'gorvex inv':>11} {'pyproj inv':>11}")
    for name, (proj, lon0, lon_span, lat0, lat_span) in CASES.items():
        lon, lat = points(args.points, lon0, lon_span, lat0, lat_span)
        fwd = pyproj.Transformer.from_pipeline(
            f"+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step {proj}")
        t0 = time.perf_counter()
        x, y = fwd.transform(lon, lat)
        t1 = time.perf_counter()
        fwd.transform(x, y, direction=pyproj.enums.TransformDirection.INVERSE)
        t2 = time.perf_counter()
        o = ours[name]
        dx = abs(float(o["x0"]) - x[0]) + abs(float(o["y0"]) - y[0])
        print(f"{name:6} {float(o['forward']):11.3f} {t1 - t0:11.3f} {float(o['inverse']):11.3f} {t2 - t1:11.3f}"
              f"   first point |d| {dx:.2e} m, our round trip {float(o['maxerr']):.1e} deg, failed {o['failed']}")


if __name__ == "__main__":
    main()
