#!/usr/bin/env python3
"""Writing an 8192 x 8192 3-band uint8 JPEG-tiled GeoTIFF against tifffile.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/geotiff_jpeg_write.py [--side 8192] [--tile 256] [--runs 5]

Times, on all cores, Raster.write(compress="JPEG", tile_size=--tile,
options={"QUALITY": "85", "PHOTOMETRIC": form}) of a smooth RGB raster (made
once, not timed) against tifffile.imwrite with imagecodecs' JPEG at quality
85, the same tiles and maxworkers set to every core, in two forms: "ycbcr",
our default and tifffile's (photometric YCbCr, chroma subsampled 2 x 2: half
the samples to code), and "rgb" (photometric RGB, the R, G and B components
coded at full resolution). Our tiles carry Huffman tables made for each
tile (a second pass over the coefficients); tifffile's the standard ones.
The writers run in turn, ours then theirs, and each pair gives a ratio
(tifffile / ours: above 1 means we are faster); the median ratio is printed,
which holds up on a loaded machine better than separate medians.
"""
import argparse
import os
import statistics
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import median  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=8192)
    ap.add_argument("--tile", type=int, default=256)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    import tifffile
    import _gorvex
    n = args.side
    y, x = np.mgrid[0:n, 0:n].astype(np.float32)
    rgb = np.stack([128 + 100 * np.sin(x / 230) * np.cos(y / 170), 128 + 90 * np.cos(x / 310),
                    100 + 50 * np.sin(y / 110)]).astype(np.uint8)
    del x, y
    raster = _gorvex.Raster.from_array(rgb, (0.0, 1.0, 0.0, float(n), 0.0, -1.0), crs="EPSG:3857")
    interleaved = np.ascontiguousarray(np.moveaxis(rgb, 0, -1))
    workers = os.cpu_count()
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        ours_path, theirs_path = os.path.join(tmp, "ours.tif"), os.path.join(tmp, "theirs.tif")

        def ours(form):
            return lambda: raster.write(ours_path, compress="JPEG", tile_size=args.tile,
                                        options={"QUALITY": "85", "PHOTOMETRIC": form.upper()})

        def theirs(form):
            extra = {"compressionargs": {"level": 85, "outcolorspace": "rgb"}} if form == "rgb" else \
                {"compressionargs": {"level": 85}}
            return lambda: tifffile.imwrite(theirs_path, interleaved, tile=(args.tile, args.tile), compression="jpeg",
                                            photometric="rgb", maxworkers=workers, **extra)

        print(f"{n} x {n} x 3 uint8, JPEG tiles of {args.tile}, {workers} cores, {args.runs} pairs, "
              f"load {os.getloadavg()[0]:.1f}")
        for form in ("ycbcr", "rgb"):
            t_ours, t_theirs = [], []
            for _ in range(args.runs):
                t_ours.append(median(ours(form), 1))
                t_theirs.append(median(theirs(form), 1))
            ratios = sorted(b / a for a, b in zip(t_ours, t_theirs))
            size_ours, size_theirs = os.path.getsize(ours_path), os.path.getsize(theirs_path)
            print(f"tifffile {form:5}: ours {statistics.median(t_ours):.3f} s ({size_ours / 1e6:.1f} MB), "
                  f"tifffile {statistics.median(t_theirs):.3f} s ({size_theirs / 1e6:.1f} MB), "
                  f"median paired ratio (tifffile / ours) {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
