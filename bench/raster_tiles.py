#!/usr/bin/env python3
"""Raster tile pyramids: an 8192 x 8192 RGB GeoTIFF in EPSG:3857 (on the
pixel grid of zoom 13) written as a PMTiles archive of 256-pixel PNG tiles,
bilinear, zooms 8 to 13, against rio-pmtiles (rasterio/GDAL based, all
cores with -j, --tile-size 256, the same zoom range).

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/raster_tiles.py [--size 8192] [--runs 3]

Both sides run as whole processes (reading the GeoTIFF included) under
bench/timing.py, paired; the ratio printed is theirs / ours.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

from timing import paired_processes

HALF = 20037508.342789244
R0 = 156543.03392804097
ZOOM = 13


def make_source(path, n):
    import numpy as np
    import rasterio
    from rasterio.transform import from_origin
    r = R0 / 2 ** ZOOM
    y, x = np.mgrid[0:n, 0:n]
    a = np.stack([(x // 7) % 256, (y // 5) % 256, ((x + y) // 11 + (x * y) % 13) % 256]).astype("uint8")
    # North-west corner on a tile corner of zoom 13, near Europe.
    col, row = 4352 * 256, 2816 * 256
    with rasterio.open(path, "w", driver="GTiff", width=n, height=n, count=3, dtype="uint8", crs="EPSG:3857",
                       transform=from_origin(-HALF + col * r, HALF - row * r, r, r), tiled=True,
                       compress="deflate") as ds:
        ds.write(a)


def ours(src, dst, minzoom):
    import _gorvex
    raster = _gorvex.open_raster(src)
    raster.write(dst, options={"RESAMPLING": "bilinear", "MINZOOM": str(minzoom), "MAXZOOM": str(ZOOM)})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--side", choices=["ours"], help=argparse.SUPPRESS)
    ap.add_argument("--src")
    ap.add_argument("--dst")
    args = ap.parse_args()
    minzoom = ZOOM - math.ceil(math.log2(args.size / 256))
    if args.side == "ours":
        ours(args.src, args.dst, minzoom)
        return
    rio = shutil.which("rio")
    if not rio or subprocess.run([rio, "pmtiles", "--help"], capture_output=True).returncode != 0:
        sys.exit("rio-pmtiles is not installed (pip install rio-pmtiles)")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        src = os.path.join(tmp, "src.tif")
        make_source(src, args.size)
        a = [sys.executable, os.path.abspath(__file__), "--side", "ours", "--size", str(args.size), "--src", src,
             "--dst", os.path.join(tmp, "ours.pmtiles")]
        b = [rio, "pmtiles", src, os.path.join(tmp, "theirs.pmtiles"), "-f", "PNG", "--tile-size", "256",
             "--zoom-levels", f"{minzoom}..{ZOOM}", "--resampling", "bilinear", "-j", str(os.cpu_count()),
             "--silent"]
        print(f"{args.size} x {args.size} RGB, zooms {minzoom}..{ZOOM}, {os.cpu_count()} cores", flush=True)
        paired_processes(a, b, runs=args.runs)
        import _gorvex  # noqa: F401  (the tile counts of both, as a sanity line)
        for name in ("ours", "theirs"):
            p = os.path.join(tmp, f"{name}.pmtiles")
            if os.path.exists(p):
                from pmtiles.reader import MmapSource, Reader
                with open(p, "rb") as f:
                    h = Reader(MmapSource(f)).header()
                print(f"  {name}: {os.path.getsize(p) / 1e6:.1f} MB, {h['addressed_tiles_count']} tiles, "
                      f"zooms {h['min_zoom']}..{h['max_zoom']}")


if __name__ == "__main__":
    main()
