#!/usr/bin/env python3
"""Throughput of the core's own CRS definitions against pyproj.

Run by hand from the repository root after building the gorvex_core target:

    python3 bench/core_def.py [--build build/dev] [--points 10000000]

Compiles bench/core_def_bench.cpp against the built libraries and transforms,
single-threaded, a lattice of points from EPSG:4326 to EPSG:32633 (UTM 33N,
transverse Mercator) and to EPSG:3035 (ETRS89 LAEA, Lambert azimuthal
equal-area) through Def::unproject, Route::apply and Def::project. Then times
pyproj's Transformer on the same numpy arrays (one call, the fastest way to
drive it) and reports the largest difference between the two results.
"""
import argparse
import os
import subprocess
import tempfile
import time
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASES = [  # target, lon0, lat0, lon1, lat1
    ("32633", 9.0, 0.0, 21.0, 84.0),
    ("3035", -10.0, 35.0, 40.0, 70.0),
]


def lattice(n, lon0, lat0, lon1, lat1):
    import numpy as np
    side = int(n ** 0.5) + 1
    i = np.arange(n, dtype=np.int64)
    xs = lon0 + (lon1 - lon0) * (i % side).astype(np.float64) / side
    ys = lat0 + (lat1 - lat0) * (i // side).astype(np.float64) / side
    return xs, ys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--points", type=int, default=10_000_000)
    args = ap.parse_args()
    libs = [os.path.join(args.build, p) for p in (
        "core/libgorvex_core.a", "projection_lib/libkxprojection.a", "raster_lib/libkxraster.a",
        "vector_lib/libkxvector.a", "base/libkxbase.a")]
    require(libs, "gorvex_core")
    import numpy as np
    try:
        import pyproj
    except ImportError:
        pyproj = None
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("core_def", tmp, libs, ["-lzstd", "-lpthread"])
        for target, *box in CASES:
            out_path = os.path.join(tmp, "out.bin")
            res = subprocess.run([exe, target, str(args.points), *map(str, box), out_path], check=True,
                                 capture_output=True, text=True).stdout
            r = dict(line.split() for line in res.splitlines())
            ours = float(r["ms"])
            print(f"4326 -> {target}: {args.points:,} points, own definitions {ours:9.1f} ms "
                  f"({args.points / ours / 1e3:6.2f} M points/s), {r['failed']} failed")
            if pyproj is None:
                print("  pyproj not installed: no peer timing")
                continue
            xs, ys = lattice(args.points, *box)
            t = pyproj.Transformer.from_crs("EPSG:4326", f"EPSG:{target}", always_xy=True)
            t0 = time.perf_counter()
            px, py = t.transform(xs, ys)
            peer = (time.perf_counter() - t0) * 1e3
            got = np.fromfile(out_path, dtype=np.float64)
            gx, gy = got[:args.points], got[args.points:]
            ok = np.isfinite(px) & np.isfinite(gx)
            diff = float(np.max(np.hypot(gx[ok] - px[ok], gy[ok] - py[ok]))) if ok.any() else float("nan")
            print(f"  pyproj Transformer                {peer:9.1f} ms   speed-up x{peer / ours:5.2f}   "
                  f"max difference {diff * 1e3:.4f} mm")


if __name__ == "__main__":
    main()
