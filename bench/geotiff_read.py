#!/usr/bin/env python3
"""Whole-image GeoTIFF reads against GDAL (through rasterio), on all cores and on one.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/geotiff_read.py [--dir DIR] [--side 8192] [--repeat 5]

The files are 8192 x 8192 COGs written by rasterio (512 x 512 tiles unless the
row says otherwise, overviews included) and are kept in DIR between runs
(default: a folder under the system's temporary directory). Each row times
`gorvex.open_raster(p).read()` against
`rasterio.open(p, num_threads="ALL_CPUS").read()`, median of --repeat runs,
first in this process (all cores) and then in a child pinned to one core with
`taskset -c 0`. The ratio is GDAL's time over ours: above 1 we are faster.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from timing import median as median_time

# name, dtype, bands, creation options, description
FILES = [
    ("u16_deflate", "uint16", 1, {"compress": "DEFLATE", "predictor": 1}, "uint16 DEFLATE, no predictor"),
    ("u16_deflate_p2", "uint16", 1, {"compress": "DEFLATE", "predictor": 2}, "uint16 DEFLATE, predictor 2"),
    ("f32_zstd_p3", "float32", 1, {"compress": "ZSTD", "predictor": 3}, "float32 ZSTD, predictor 3"),
    ("u8_lzw", "uint8", 1, {"compress": "LZW"}, "uint8 LZW"),
    ("u16_none", "uint16", 1, {"compress": "NONE"}, "uint16 uncompressed"),
    ("i16_deflate_t256", "int16", 1, {"compress": "DEFLATE", "blocksize": 256}, "int16 DEFLATE, 256 tiles"),
    ("u8x3_deflate", "uint8", 3, {"compress": "DEFLATE", "interleave": "PIXEL"}, "3-band uint8 pixel-interleaved DEFLATE"),
    ("f64_zstd", "float64", 1, {"compress": "ZSTD"}, "float64 ZSTD"),
]


def terrain(side, seed):
    """A smooth surface with a little noise: compresses like real elevation or imagery."""
    rng = np.random.default_rng(seed)
    y = np.linspace(0, 6 * np.pi, side, dtype=np.float32)[:, None]
    x = np.linspace(0, 8 * np.pi, side, dtype=np.float32)[None, :]
    base = 1000 + 600 * np.sin(x * 0.7) * np.cos(y * 0.9) + 300 * np.sin(x * 3.1 + y * 2.3)
    return base + rng.normal(0, 6, (side, side)).astype(np.float32)


def make(path, side, dtype, bands, options):
    import rasterio
    from rasterio.transform import from_origin

    t = terrain(side, 7)
    if dtype == "uint8":
        arrays = [np.clip((t - 200) / 8 + 20 * b, 0, 255).astype(np.uint8) for b in range(bands)]
    elif dtype == "int16":
        arrays = [(t - 1500).astype(np.int16)]
    elif dtype == "uint16":
        arrays = [t.astype(np.uint16)]
    else:
        arrays = [(t * np.float32(0.731)).astype(dtype)]
    profile = dict(driver="COG", width=side, height=side, count=bands, dtype=dtype, crs="EPSG:32633",
                   transform=from_origin(500000, 5000000, 10, 10), blocksize=512, num_threads="ALL_CPUS",
                   bigtiff="IF_SAFER")
    profile.update(options)
    tmp = path + ".part"
    with rasterio.open(tmp, "w", **profile) as ds:
        ds.write(np.stack(arrays))
    os.replace(tmp, path)


def time_files(paths, repeat):
    import gorvex
    import rasterio

    out = {}
    for name, path in paths.items():
        def ours():
            return gorvex.open_raster(path).read()

        def gdal():
            with rasterio.open(path, num_threads="ALL_CPUS") as ds:
                return ds.read()

        a, b = ours(), gdal()
        if not np.array_equal(a.reshape(b.shape), b):
            sys.exit(f"{name}: our pixels differ from GDAL's")
        del a, b
        out[name] = (median_time(ours, repeat), median_time(gdal, repeat))
    return out


def time_windows(path, repeat):
    """Lazy open plus one 512 x 512 window across four tiles, fresh each time."""
    import gorvex
    import rasterio
    from rasterio.windows import Window

    spots = [(256 + 1024 * k, 256 + 768 * k) for k in range(7)]

    def ours():
        for c, r in spots:
            gorvex.open_raster(path, lazy=True).read(window=(c, r, 512, 512))

    def gdal():
        for c, r in spots:
            with rasterio.open(path) as ds:
                ds.read(window=Window(c, r, 512, 512))

    return median_time(ours, repeat) / len(spots), median_time(gdal, repeat) / len(spots)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "gorvex-bench-geotiff-read"))
    ap.add_argument("--side", type=int, default=8192)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--only", default="", help="comma-separated file names to run")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()

    rows = [f for f in FILES if not args.only or f[0] in args.only.split(",")]
    paths = {name: os.path.join(args.dir, f"{name}_{args.side}.tif") for name, *_ in rows}
    if args.child:
        out = time_files(paths, args.repeat)
        if "u16_deflate" in paths:
            out["window"] = time_windows(paths["u16_deflate"], args.repeat)
        json.dump(out, sys.stdout)
        return

    os.makedirs(args.dir, exist_ok=True)
    for name, dtype, bands, options, _ in rows:
        if not os.path.exists(paths[name]):
            print(f"making {paths[name]} ...", file=sys.stderr)
            make(paths[name], args.side, dtype, bands, options)

    every = time_files(paths, args.repeat)
    if "u16_deflate" in paths:
        every["window"] = time_windows(paths["u16_deflate"], args.repeat)
    child = subprocess.run(["taskset", "-c", "0", sys.executable, os.path.abspath(__file__), "--child",
                            "--dir", args.dir, "--side", str(args.side), "--repeat", str(args.repeat),
                            "--only", ",".join(paths)], check=True, capture_output=True, text=True)
    one = json.loads(child.stdout)

    print(f"{args.side} x {args.side} COGs, median of {args.repeat}; ratio = GDAL time / our time")
    print("| file | MB | ours all | GDAL all | ratio all | ours 1 core | GDAL 1 core | ratio 1 core |")
    print("|---|---|---|---|---|---|---|---|")
    for name, _, _, _, desc in rows:
        mb = os.path.getsize(paths[name]) / 1e6
        oa, ga = every[name]
        o1, g1 = one[name]
        print(f"| {desc} | {mb:.0f} | {oa:.3f} s | {ga:.3f} s | {ga / oa:.2f} | {o1:.3f} s | {g1:.3f} s | {g1 / o1:.2f} |")
    if "window" in every:
        (oa, ga), (o1, g1) = every["window"], one["window"]
        print(f"| lazy open + 512 x 512 window (uint16 DEFLATE) | | {oa * 1e3:.2f} ms | {ga * 1e3:.2f} ms | {ga / oa:.2f} "
              f"| {o1 * 1e3:.2f} ms | {g1 * 1e3:.2f} ms | {g1 / o1:.2f} |")


if __name__ == "__main__":
    main()
