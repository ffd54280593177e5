#!/usr/bin/env python3
"""Reading and writing an 8192 x 8192 float32 Zarr array with Zstandard
chunks, V2 and V3, against zarr-python on all cores.

Run by hand from the repository root after building the module:

    PYTHONPATH=build/dev/python:. python3 bench/zarr_io.py [--side 8192] [--repeats 3]

Each comparison runs ours and theirs in turn (A B A B ...) --repeats times
and prints the medians and the median of the pair-by-pair ratios, so that a
machine whose load drifts during the run still gives a fair ratio. On the
same data:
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
import statistics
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


def timed(f, before=None):
    if before:
        before()
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def paired(ours, theirs, repeats, before=None, before_theirs=None):
    """Medians of ours and theirs and of the per-pair ratios; the `before`
    steps (removing the last output) are not timed."""
    a, b, r = [], [], []
    for _ in range(repeats):
        a.append(timed(ours, before))
        b.append(timed(theirs, before_theirs))
        r.append(a[-1] / b[-1])
    return statistics.median(a), statistics.median(b), statistics.median(r)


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
    ap.add_argument("--repeats", type=int, default=7)
    args = ap.parse_args()
    n = os.cpu_count()
    zarr.config.set({"async.concurrency": max(n, 10), "threading.max_workers": n})
    a = make(args.side)
    raster = _gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, float(args.side), 0.0, -1.0), crs="EPSG:3857")
    tmp = tempfile.mkdtemp(prefix="zarr-bench-")
    print(f"{args.side} x {args.side} float32, zstd, {n} cores, medians of {args.repeats} pairs")
    try:
        for fmt in (2, 3):
            src = os.path.join(tmp, f"src{fmt}.zarr")
            zarr_write(a, src, fmt, 512)
            assert np.array_equal(_gorvex.open_raster(src).read()[0], a)
            ours, theirs, ratio = paired(lambda: _gorvex.open_raster(src).read(),
                                         lambda: zarr.open_array(src, mode="r")[...], args.repeats)
            print(f"V{fmt} read : ours {ours:.3f} s  zarr-python {theirs:.3f} s  ratio {ratio:.2f}")

            out = os.path.join(tmp, f"ours{fmt}.zarr")
            clear = lambda: shutil.rmtree(out, ignore_errors=True)  # noqa: E731
            write_ours = lambda: raster.write(out, driver="Zarr", compress="ZSTD", options={"FORMAT": str(fmt)})  # noqa: E731
            theirs_out = os.path.join(tmp, "t.zarr")
            clear_theirs = lambda: shutil.rmtree(theirs_out, ignore_errors=True)  # noqa: E731
            for chunk in (512, 256):
                ours, theirs, ratio = paired(write_ours, lambda: zarr_write(a, theirs_out, fmt, chunk),
                                             args.repeats, clear, clear_theirs)
                print(f"V{fmt} write: ours {ours:.3f} s  zarr-python {theirs:.3f} s ({chunk} chunks)  ratio {ratio:.2f}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
