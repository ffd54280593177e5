#!/usr/bin/env python3
"""GeoPackage raster reads: a 4096 x 4096 RGB raster stored by rasterio
(GDAL's GeoPackage writer) as 256 x 256 PNG tiles, read whole by gorvex
(`open_raster(p).read()`, tiles decoded on the worker pool) and by rasterio
(`rasterio.open(p, num_threads="ALL_CPUS").read()`).

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/gpkg_raster_read.py [--size 4096] [--runs 5]

The file is written once into a temporary folder. Reports the median of the
runs in this process, on all cores; the ratio is rasterio's time over ours
(above 1: we are faster). For paired whole-process timings on a loaded
machine, run the two readers under bench/timing.py with `--only ours|theirs --path P`.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
import warnings


def make(path, n):
    import numpy as np
    import rasterio
    from rasterio.transform import from_origin
    y, x = np.mgrid[0:n, 0:n]
    rng = np.random.default_rng(1)
    # Imagery-like: smooth bands with a little noise, so PNG tiles compress as photos do.
    a = np.stack([(x // 7) % 256, (y // 5) % 256, ((x + y) // 11) % 256]).astype("int16")
    a = np.clip(a + rng.integers(-3, 4, a.shape), 0, 255).astype("uint8")
    with rasterio.open(path, "w", driver="GPKG", width=n, height=n, count=3, dtype="uint8", crs="EPSG:3857",
                       transform=from_origin(0, n, 1, 1), TILE_FORMAT="PNG", BLOCKSIZE=256) as ds:
        ds.write(a)


def ours(path):
    import _gorvex
    return _gorvex.open_raster(path).read()


def theirs(path):
    import rasterio
    with rasterio.open(path, num_threads="ALL_CPUS") as ds:
        return ds.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["ours", "theirs"])
    ap.add_argument("--path")
    args = ap.parse_args()
    warnings.simplefilter("ignore")
    if args.only:
        (ours if args.only == "ours" else theirs)(args.path)
        return
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        path = os.path.join(tmp, "rgb.gpkg")
        make(path, args.size)
        a, b = ours(path), theirs(path)
        assert (a[:3] == b[:3]).all(), "the readers disagree"
        times = {"ours": [], "theirs": []}
        for _ in range(args.runs):
            for name, fn in (("ours", ours), ("theirs", theirs)):
                t = time.perf_counter()
                fn(path)
                times[name].append(time.perf_counter() - t)
        o, t = statistics.median(times["ours"]), statistics.median(times["theirs"])
        print(f"{args.size}x{args.size} RGB PNG tiles ({os.path.getsize(path) / 1e6:.1f} MB): "
              f"gorvex {o * 1000:.0f} ms, rasterio {t * 1000:.0f} ms, ratio {t / o:.2f}")


if __name__ == "__main__":
    sys.exit(main())
