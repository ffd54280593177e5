#!/usr/bin/env python3
"""transform_points against pyproj's Transformer on the same numpy arrays.

Run by hand from the repository root after building the _gorvex target:

    PYTHONPATH=build/dev/python:. python3 bench/transform_points.py [--points 10000000]

For each CRS pair, transforms a lattice of points with _gorvex.transform_points
(all cores) and with pyproj (one call on the arrays, the fastest way to drive
it), reports the best of three runs of each and the largest difference.
"""
import argparse
import time

import numpy as np

PAIRS = [  # source, target, lon0, lat0, lon1, lat1 (degrees of the source)
    ("EPSG:4326", "EPSG:32633", 9.0, 0.0, 21.0, 84.0),
    ("EPSG:4326", "EPSG:3035", -10.0, 35.0, 40.0, 70.0),
    ("EPSG:4326", "EPSG:3857", -180.0, -85.0, 180.0, 85.0),
    ("EPSG:4326", "EPSG:27700", -7.0, 50.0, 1.5, 58.0),
]


def lattice(n, lon0, lat0, lon1, lat1):
    side = int(n ** 0.5) + 1
    i = np.arange(n, dtype=np.int64)
    xs = lon0 + (lon1 - lon0) * (i % side).astype(np.float64) / side
    ys = lat0 + (lat1 - lat0) * (i // side).astype(np.float64) / side
    return xs, ys


def best_of(runs, f):
    best, out = float("inf"), None
    for _ in range(runs):
        t = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - t)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=10_000_000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    import _gorvex
    import pyproj

    print(f"{args.points} points, best of {args.runs}")
    for src, dst, *box in PAIRS:
        xs, ys = lattice(args.points, *box)
        ours, (gx, gy) = best_of(args.runs, lambda: _gorvex.transform_points(xs, ys, src, dst))
        t = pyproj.Transformer.from_crs(src, dst, always_xy=True)
        theirs, (px, py) = best_of(args.runs, lambda: t.transform(xs, ys))
        diff = np.nanmax(np.hypot(gx - px, gy - py))
        print(f"{src} -> {dst}: gorvex {ours:.3f} s, pyproj {theirs:.3f} s "
              f"({theirs / ours:.1f}x), largest difference {diff:.3g}")


if __name__ == "__main__":
    main()
