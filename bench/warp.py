#!/usr/bin/env python3
"""warp of a float32 UTM raster to EPSG:4326 (and EPSG:3857) with bilinear
resampling, against rasterio.warp.reproject (GDAL) on all cores and on the
same output grid.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/warp.py [--size 8192] [--repeat 3]

Both sides start from the source array in memory and warp onto the grid
rasterio.warp.calculate_default_transform proposes (passed to warp as te and
ts). Ours is timed from the Raster (warp, including the conversion to the
output type) and GDAL's reproject with num_threads=os.cpu_count() and its
default error threshold (0.125 pixel, as ours). Prints the best time of each
and the ratio (GDAL time / ours; above 1 means warp is faster). With --only
ours or --only gdal one side runs alone, for paired timings of whole
processes with bench/timing.py.
"""
import argparse
import os

import numpy as np
from timing import best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=8192)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--target", default="EPSG:4326", help="EPSG:4326 or EPSG:3857")
    p.add_argument("--only", choices=["ours", "gdal"])
    args = p.parse_args()
    n = args.size
    y, x = np.mgrid[0:n, 0:n].astype(np.float32)
    src = (np.sin(x / 50) * np.cos(y / 70) * 100 + x * 0.01).astype(np.float32)
    del x, y
    res = 10.0
    west, north = 400000.0, 5600000.0
    crs = "EPSG:32632"

    from rasterio.transform import from_origin
    from rasterio.warp import Resampling, calculate_default_transform, reproject

    src_t = from_origin(west, north, res, res)
    dst_t, w, h = calculate_default_transform(crs, args.target, n, n, west, north - n * res, west + n * res, north)
    te = (dst_t.c, dst_t.f + h * dst_t.e, dst_t.c + w * dst_t.a, dst_t.f)
    print(f"{n}x{n} float32 {crs} -> {args.target} {w}x{h}, bilinear, {os.cpu_count()} cores")

    if args.only != "ours":
        dst = np.empty((h, w), np.float32)

        def gdal():
            reproject(src, dst, src_transform=src_t, src_crs=crs, dst_transform=dst_t, dst_crs=args.target,
                      resampling=Resampling.bilinear, num_threads=os.cpu_count(), dst_nodata=0)

        t_gdal = best(gdal, args.repeat)
        print(f"gdal reproject: {t_gdal:.3f} s")
    if args.only != "gdal":
        import _gorvex

        r = _gorvex.Raster.from_array(src, transform=src_t.to_gdal(), crs=crs)
        t_ours = best(lambda: _gorvex.warp(r, t_srs=args.target, te=te, ts=(w, h), resampling="bilinear"),
                      args.repeat)
        print(f"warp:           {t_ours:.3f} s")
    if args.only is None:
        print(f"ratio gdal/warp: {t_gdal / t_ours:.2f}")


if __name__ == "__main__":
    main()
