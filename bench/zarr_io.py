#!/usr/bin/env python3
"""Reading and writing an 8192 x 8192 float32 Zarr array with Zstandard
chunks, V2 and V3, against zarr-python on all cores.

Run by hand from the repository root after building the module:

    PYTHONPATH=build/dev/python:. python3 bench/zarr_io.py [--side 8192] [--repeats 3]

Times (best of --repeats) on the same data:
  * read: open_raster(...).read() of a store that zarr-python wrote with
    512 x 512 zstd chunks, against zarr-python reading the whole array;
  * write: Raster.write(driver="Zarr", compress="ZSTD") (our layout: 256 x 256
    chunks, coordinate arrays, consolidated metadata for V2) against
    zarr-python writing 512 x 512 zstd chunks and, for reference, 256 x 256.
zarr-python gets every core: its async concurrency and thread pool are set
to the processor count. Ratios are ours / theirs (below 1: we are faster).
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

import numpy as np
import zarr
from zarr import codecs as zc

import _gorvex


def make(side):
    r = np.arange(side, dtype=np.float32)[:, None]
    c = np.arange(side, dtype=np.float32)[None, :]
    return (np.sin(r / 97) * 100 + np.cos(c / 53) * 50 + (r * c % 17)).astype(np.float32)


def best(f, repeats, before=None):
    t = float("inf")
    for _ in range(repeats):
        if before:
            before()
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def zarr_write(a, path, fmt, chunk):
    if fmt == 2:
        import numcodecs
        z = zarr.create_array(path, shape=a.shape, chunks=(chunk, chunk), dtype=a.dtype, zarr_format=2,
                              compressors=numcodecs.Zstd(level=1), overwrite=True)
    else:
        z = zarr.create_array(path, shape=a.shape, chunks=(chunk, chunk), dtype=a.dtype, zarr_format=3,
                              compressors=[zc.ZstdCodec(level=1)], overwrite=True)
    z[...] = a


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=8192)
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    n = os.cpu_count()
    zarr.config.set({"async.concurrency": max(n, 10), "threading.max_workers": n})
    a = make(args.side)
    raster = _gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, float(args.side), 0.0, -1.0), crs="EPSG:3857")
    tmp = tempfile.mkdtemp(prefix="zarr-bench-")
    print(f"{args.side} x {args.side} float32, zstd, {n} cores, best of {args.repeats}")
    try:
        for fmt in (2, 3):
            src = os.path.join(tmp, f"src{fmt}.zarr")
            zarr_write(a, src, fmt, 512)
            ours = best(lambda: _gorvex.open_raster(src).read(), args.repeats)
            theirs = best(lambda: zarr.open_array(src, mode="r")[...], args.repeats)
            assert np.array_equal(_gorvex.open_raster(src).read()[0], a)
            print(f"V{fmt} read : ours {ours:.3f} s  zarr-python {theirs:.3f} s  ratio {ours / theirs:.2f}")

            out = os.path.join(tmp, f"ours{fmt}.zarr")
            clear = lambda: shutil.rmtree(out, ignore_errors=True)  # noqa: E731
            ours = best(lambda: raster.write(out, driver="Zarr", compress="ZSTD", options={"FORMAT": str(fmt)}),
                        args.repeats, clear)
            theirs = best(lambda: zarr_write(a, os.path.join(tmp, "theirs.zarr"), fmt, 512), args.repeats)
            theirs256 = best(lambda: zarr_write(a, os.path.join(tmp, "theirs.zarr"), fmt, 256), args.repeats)
            print(f"V{fmt} write: ours {ours:.3f} s  zarr-python {theirs:.3f} s (512 chunks), "
                  f"{theirs256:.3f} s (256 chunks)  ratio {ours / theirs:.2f} / {ours / theirs256:.2f}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
