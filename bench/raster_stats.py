#!/usr/bin/env python3
"""Raster statistics of a 10,000 x 10,000 float32 band against numpy.

Run by hand from the repository root after building the libraries:

    python3 bench/raster_stats.py [--build build/dev] [--side 10000]

Compiles bench/raster_stats_bench.cpp against the built kxraster and kxbase
libraries, then times two cases on the same data (best of 5):
  * NaN as the missing value, per-sample mode, against numpy's
    nanmin/nanmax/nanmean/nanstd;
  * -9999 as nodata, fast mode (what the writers use), against the same numpy
    functions after replacing -9999 by NaN (the replacement is not timed).
numpy reduces a float32 array in float32, so its mean and deviation differ
from ours (accumulated in float64) from about the eighth digit.
"""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_band(side, missing):
    i = np.arange(side * side, dtype=np.uint64)
    h = (i * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)
    v = (h.astype(np.float64) / 4294967296.0 * 1000.0).astype(np.float32)
    v[::97] = missing
    return v


def time_numpy(v, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = (np.nanmin(v), np.nanmax(v), np.nanmean(v), np.nanstd(v))
        best = min(best, time.perf_counter() - t0)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--side", type=int, default=10000)
    args = ap.parse_args()

    libs = [os.path.join(args.build, "raster_lib", "libkxraster.a"),
            os.path.join(args.build, "base", "libkxbase.a")]
    require(libs, "kxraster")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("raster_stats", tmp, libs, ["-lpthread"])
        for label, missing, mode in (("NaN missing, per-sample mode", "nan", 1),
                                     ("-9999 nodata, fast mode", "-9999", 0)):
            out = subprocess.run([exe, "--side", str(args.side), "--nodata", missing,
                                  "--mode", str(mode)], check=True, capture_output=True,
                                 text=True).stdout
            ours = dict(line.split() for line in out.splitlines())
            v = make_band(args.side, np.float32(float(missing)))
            if missing != "nan":
                v[v == np.float32(float(missing))] = np.nan
            t_np, (mn, mx, mean, std) = time_numpy(v)
            print(f"{label} ({args.side} x {args.side} float32, {ours['threads']} threads)")
            print(f"  gorvex  {float(ours['seconds']) * 1e3:8.1f} ms  {ours['gbps']} GB/s  "
                  f"min {float(ours['min']):.6g} max {float(ours['max']):.6g} "
                  f"mean {float(ours['mean']):.9g} std {float(ours['std']):.9g}")
            print(f"  numpy   {t_np * 1e3:8.1f} ms  {v.nbytes / t_np / 1e9:.2f} GB/s  "
                  f"min {mn:.6g} max {mx:.6g} mean {mean:.9g} std {std:.9g}")


if __name__ == "__main__":
    main()
