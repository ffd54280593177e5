#!/usr/bin/env python3
"""Rewrites a large deflate COG as a deflate COG: time and peak memory, ours against rasterio.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/big_cog_rewrite.py [--rows 18000] [--cols 36000]
        [--runs 3] [--dir DIR]

Makes the input once in DIR (a private temporary folder unless given): a one-band
uint8 raster of rows x cols (648 MB of pixels at the default size), written by
rasterio in strips of 512 rows as a tiled deflate GeoTIFF and copied to a deflate
COG by rasterio, so that making it never holds the whole raster. Then each side
runs in a process of its own, one after the other, --runs times (A/B alternating):
  ours           `open_raster(src).write(dst, driver="COG", compress="DEFLATE")`
  ours lazy      the same from `open_raster(src, lazy=True)`
  rasterio       `rasterio.shutil.copy(src, dst, driver="COG", compress="DEFLATE")`
with all cores. Each process reports the wall time of the work (imports excluded),
its CPU time and its peak resident memory (ru_maxrss, both with the imports); the
median times and the largest peak are printed, with `uptime` before and after.
A child is `python3 bench/big_cog_rewrite.py child SIDE SRC DST`.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

TRANSFORM = (500000.0, 10.0, 0.0, 5000000.0, 0.0, -10.0)
SIDES = ("ours", "ours-lazy", "rasterio")


def make_input(d, rows, cols):
    src = os.path.join(d, f"big_{rows}x{cols}.tif")
    if os.path.exists(src):
        return src
    import rasterio
    import rasterio.shutil
    from rasterio.transform import Affine
    from rasterio.windows import Window
    staged = os.path.join(d, "staged.tif")
    rng = np.random.default_rng(3)
    c = np.arange(cols, dtype=np.float32)[None, :]
    with rasterio.open(staged, "w", driver="GTiff", width=cols, height=rows, count=1, dtype="uint8",
                       crs="EPSG:32632", transform=Affine.from_gdal(*TRANSFORM), tiled=True, blockxsize=512,
                       blockysize=512, compress="DEFLATE", BIGTIFF="IF_SAFER") as f:
        for y0 in range(0, rows, 512):
            h = min(512, rows - y0)
            r = np.arange(y0, y0 + h, dtype=np.float32)[:, None]
            v = 120 + 60 * np.sin(r / 311) * np.cos(c / 173) + rng.normal(0, 6, (h, cols))
            f.write(np.clip(v, 0, 255).astype(np.uint8), 1, window=Window(0, y0, cols, h))
    rasterio.shutil.copy(staged, src + ".part", driver="COG", compress="DEFLATE", num_threads="ALL_CPUS")
    os.replace(src + ".part", src)
    os.unlink(staged)
    return src


def child(side, src, dst):
    if side.startswith("ours"):
        import _gorvex
    else:
        import rasterio
        import rasterio.shutil
    t0 = time.perf_counter()
    if side == "ours":
        _gorvex.open_raster(src).write(dst, driver="COG", compress="DEFLATE")
    elif side == "ours-lazy":
        _gorvex.open_raster(src, lazy=True).write(dst, driver="COG", compress="DEFLATE")
    else:
        rasterio.shutil.copy(src, dst, driver="COG", compress="DEFLATE", num_threads="ALL_CPUS")
    seconds = time.perf_counter() - t0
    size = os.path.getsize(dst)
    os.unlink(dst)
    use = resource.getrusage(resource.RUSAGE_SELF)
    print(json.dumps({"seconds": seconds, "maxrss_mib": use.ru_maxrss / 1024, "bytes": size,
                      "cpu": use.ru_utime + use.ru_stime}))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "child":
        return child(*sys.argv[2:5])
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=18000)
    ap.add_argument("--cols", type=int, default=36000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir")
    a = ap.parse_args()
    d = a.dir or tempfile.mkdtemp(prefix="gorvex-bigcog-")
    os.makedirs(d, exist_ok=True)
    try:
        src = make_input(d, a.rows, a.cols)
        print("input:", src, os.path.getsize(src), "bytes")
        print("load before:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
        got = {s: [] for s in SIDES}
        for k in range(a.runs):
            for side in (SIDES if k % 2 == 0 else SIDES[::-1]):
                out = subprocess.run([sys.executable, os.path.abspath(__file__), "child", side, src,
                                      os.path.join(d, f"out_{side}.tif")], stdout=subprocess.PIPE, text=True)
                if out.returncode != 0:
                    got[side].append(None)
                    print(side, "failed with exit status", out.returncode, flush=True)
                    continue
                got[side].append(json.loads(out.stdout.strip().splitlines()[-1]))
        peer = [g for g in got["rasterio"] if g]
        for side in SIDES:
            ok = [g for g in got[side] if g]
            if not ok:
                print(f"{side:10} failed")
                continue
            t = statistics.median(g["seconds"] for g in ok)
            peak = max(g["maxrss_mib"] for g in ok)
            cpu = statistics.median(g.get("cpu", 0) for g in ok)
            line = f"{side:10} {t:8.2f} s  cpu {cpu:6.1f} s  peak {peak:7.0f} MiB  output {ok[-1]['bytes']} bytes"
            if peer and side != "rasterio":
                pt = statistics.median(g["seconds"] for g in peer)
                pp = max(g["maxrss_mib"] for g in peer)
                line += f"  time ratio {pt / t:.2f}  peak / rasterio's {peak / pp:.2f}"
            print(line, flush=True)
        print("load after:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
    finally:
        if not a.dir:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
