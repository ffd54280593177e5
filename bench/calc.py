#!/usr/bin/env python3
"""calc of (B - A) / (B + A) on two float32 rasters against NumPy evaluating
the same expression on the same arrays.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/calc.py [--size 8192] [--repeat 5]

Both sides start from arrays already in memory: the rasters are made with
Raster.from_array before timing, and the calc call (which reads the input
rasters' samples in place, evaluates in float32 chunk by chunk on all cores
and writes the float32 result straight into the output raster) is timed
against NumPy's three whole-array operations. Prints the best time
of each and the ratio (NumPy time / ours; above 1 means calc is faster).
With --only ours or --only numpy one side runs alone, for paired timings of
whole processes with bench/timing.py.

With --files plain|deflate the two rasters are first written as GeoTIFFs
(uncompressed strips, or DEFLATE in 512-pixel tiles) and calc reads them by
path, chunk by chunk, against rasterio reading the same files whole plus
NumPy's three operations.
"""
import argparse
import os
import tempfile

import numpy as np
from timing import best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=8192)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--only", choices=["ours", "numpy"])
    p.add_argument("--files", choices=["plain", "deflate"])
    args = p.parse_args()
    if args.files:
        return files(args)
    n = args.size
    rng = np.random.default_rng(1)
    a = rng.random((n, n), dtype=np.float32)
    b = rng.random((n, n), dtype=np.float32)
    gt = (0.0, 10.0, 0.0, n * 10.0, 0.0, -10.0)

    if args.only != "ours":
        t_np = best(lambda: (b - a) / (b + a), args.repeat)
        print(f"numpy: {t_np * 1000:.1f} ms")
    if args.only != "numpy":
        import _gorvex

        ra = _gorvex.Raster.from_array(a, gt)
        rb = _gorvex.Raster.from_array(b, gt)
        out = _gorvex.calc("(B - A) / (B + A)", A=ra, B=rb)
        assert np.array_equal(out.read()[0], (b - a) / (b + a))
        t_ours = best(lambda: _gorvex.calc("(B - A) / (B + A)", A=ra, B=rb), args.repeat)
        print(f"calc:  {t_ours * 1000:.1f} ms")
    if args.only is None:
        print(f"ratio numpy/calc: {t_np / t_ours:.2f}")


def files(args):
    import _gorvex

    n = args.size
    rng = np.random.default_rng(1)
    gt = (0.0, 10.0, 0.0, n * 10.0, 0.0, -10.0)
    kw = {"compress": "DEFLATE", "tile_size": 512} if args.files == "deflate" else {}
    with tempfile.TemporaryDirectory() as d:
        paths = {}
        for name in "AB":
            paths[name] = os.path.join(d, name + ".tif")
            _gorvex.Raster.from_array(rng.random((n, n), dtype=np.float32), gt).write(paths[name], **kw)
        if args.only != "ours":
            import rasterio

            def peer():
                with rasterio.open(paths["A"]) as fa, rasterio.open(paths["B"]) as fb:
                    a, b = fa.read(1), fb.read(1)
                return (b - a) / (b + a)

            t_np = best(peer, args.repeat)
            print(f"rasterio+numpy: {t_np * 1000:.1f} ms")
        if args.only != "numpy":
            t_ours = best(lambda: _gorvex.calc("(B - A) / (B + A)", **paths), args.repeat)
            print(f"calc:  {t_ours * 1000:.1f} ms")
        if args.only is None:
            print(f"ratio peer/calc: {t_np / t_ours:.2f}")


if __name__ == "__main__":
    main()
