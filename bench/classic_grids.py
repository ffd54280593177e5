#!/usr/bin/env python3
"""Classic grid formats against GDAL (the rasterio wheel) and numpy.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/classic_grids.py [--side 4096] [--raw-side 8192]

Times, best of 3, on the same files and with all cores:
  * Esri ASCII grid of side x side float32 cells: our read (open_raster +
    read) against rasterio's read, and our write against rasterio copying an
    uncompressed GeoTIFF of the same grid to AAIGrid;
  * ENVI and EHdr rasters of raw-side x raw-side float32 cells: our read
    against numpy.fromfile of the data file (the floor any reader can reach)
    and against rasterio.

For paired whole-process timings with bench/timing.py, one operation can be run
alone: --only read-asc|write-asc|read-envi|read-ehdr --impl ours|rasterio|numpy
--dir DIR (the files of an earlier run, kept with --keep DIR).
"""
import argparse
import os
import shutil
import sys
import tempfile

import numpy as np

import _gorvex
from timing import best

TRANSFORM = (500000.0, 10.0, 0.0, 4200000.0, 0.0, -10.0)


def make(side):
    r = np.arange(side, dtype=np.float64)[:, None]
    c = np.arange(side, dtype=np.float64)[None, :]
    return (np.sin(r / 97) * 300 + np.cos(c / 53) * 200 + (r * c) % 17 / 8).astype(np.float32)


def rio_read(path):
    import rasterio
    with rasterio.open(path) as src:
        return src.read()


def rio_write_asc(tif, path):
    import rasterio
    import rasterio.shutil
    rasterio.shutil.copy(tif, path, driver="AAIGrid")


def ours_read(path):
    return _gorvex.open_raster(path).read()


def prepare(d, side, raw_side):
    import rasterio
    from rasterio.transform import Affine
    a = make(side)
    raster = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633", nodata=-9999.0)
    asc = os.path.join(d, "grid.asc")
    _gorvex.write_raster(raster, asc)
    tif = os.path.join(d, "grid.tif")
    with rasterio.open(tif, "w", driver="GTiff", width=side, height=side, count=1, dtype="float32",
                       crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM), nodata=-9999.0) as dst:
        dst.write(a, 1)
    big = _gorvex.Raster.from_array(make(raw_side), TRANSFORM, crs="EPSG:32633")
    _gorvex.write_raster(big, os.path.join(d, "raw.envi"), driver="ENVI")
    _gorvex.write_raster(big, os.path.join(d, "raw.bil"), driver="EHdr")
    return raster, asc, tif


def run_one(op, impl, d, raster=None):
    asc, tif = os.path.join(d, "grid.asc"), os.path.join(d, "grid.tif")
    raw = {"read-envi": os.path.join(d, "raw.envi"), "read-ehdr": os.path.join(d, "raw.bil")}
    if op == "read-asc":
        return ours_read(asc) if impl == "ours" else rio_read(asc)
    if op == "write-asc":
        out = os.path.join(d, f"out_{impl}.asc")
        if impl == "ours":
            if raster is None:
                raster = _gorvex.open_raster(tif)
            _gorvex.write_raster(raster, out)
        else:
            rio_write_asc(tif, out)
        return None
    if impl == "numpy":
        return np.fromfile(raw[op], dtype="<f4")
    return ours_read(raw[op]) if impl == "ours" else rio_read(raw[op])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=4096)
    ap.add_argument("--raw-side", type=int, default=8192)
    ap.add_argument("--only")
    ap.add_argument("--impl", default="ours")
    ap.add_argument("--dir")
    ap.add_argument("--keep")
    args = ap.parse_args()
    if args.only:
        run_one(args.only, args.impl, args.dir)
        return
    d = args.keep or tempfile.mkdtemp(prefix="classic-grids-")
    os.makedirs(d, exist_ok=True)
    try:
        raster, asc, tif = prepare(d, args.side, args.raw_side)
        mb = os.path.getsize(asc) / 1e6
        print(f"Esri ASCII {args.side}x{args.side} float32 ({mb:.0f} MB), {os.cpu_count()} cores")
        for op in ("read-asc", "write-asc"):
            ours = best(lambda: run_one(op, "ours", d, raster))
            rio = best(lambda: run_one(op, "rasterio", d))
            print(f"  {op:10s} ours {ours:7.3f} s   rasterio {rio:7.3f} s   ratio {rio / ours:5.2f}x")
        assert np.array_equal(ours_read(asc), rio_read(asc))
        print(f"raw {args.raw_side}x{args.raw_side} float32 ({4 * args.raw_side ** 2 / 1e6:.0f} MB)")
        for op in ("read-envi", "read-ehdr"):
            ours = best(lambda: run_one(op, "ours", d))
            npy = best(lambda: run_one(op, "numpy", d))
            rio = best(lambda: run_one(op, "rasterio", d))
            print(f"  {op:10s} ours {ours:7.3f} s   numpy.fromfile {npy:7.3f} s   rasterio {rio:7.3f} s")
    finally:
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
