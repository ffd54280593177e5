#!/usr/bin/env python3
"""calc of two large rasters to a GeoTIFF, against rasterio's windowed
read-compute-write loop (the way a big raster is done with rasterio).

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/calc_to_file.py [--side 8000] [--dir DIR] [--runs 5] [--one-core]

Makes (once, in DIR) two --side^2 float32 GeoTIFFs in 512-pixel tiles, then
times whole processes in turn, pair by pair (bench/timing.py): ours is
`calc("(B - A) / (B + A)", dst, A=a.tif, B=b.tif, tile_size=512)`, which
writes each block of rows as it is computed; the peer opens both inputs and a
512-tiled output and, per output block, reads the two windows, computes and
writes. Both outputs are uncompressed float32. Prints medians, the ratio
(peer time / ours, above 1 is faster) and each side's peak resident memory.

    python3 bench/calc_to_file.py run ours|rasterio DIR
runs one side once (what the pairs time).
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import paired_processes  # noqa: E402

EXPR = "(B - A) / (B + A)"


def prepare(d, side):
    import numpy as np
    import rasterio
    from rasterio.transform import from_origin

    for name, seed in (("a.tif", 1), ("b.tif", 2)):
        path = os.path.join(d, name)
        if os.path.exists(path):
            with rasterio.open(path) as f:
                if f.width == side:
                    continue
        with rasterio.open(path + ".part", "w", driver="GTiff", width=side, height=side, count=1, dtype="float32",
                           crs="EPSG:32632", transform=from_origin(500000, 5000000, 10, 10), tiled=True,
                           blockxsize=512, blockysize=512) as f:
            rng = np.random.default_rng(seed)
            step = 1024
            for r0 in range(0, side, step):
                n = min(step, side - r0)
                f.write(rng.random((n, side), dtype=np.float32) + 0.5, 1,
                        window=rasterio.windows.Window(0, r0, side, n))
        os.replace(path + ".part", path)


def run(impl, d):
    a, b = os.path.join(d, "a.tif"), os.path.join(d, "b.tif")
    out = os.path.join(d, f"out_{impl}_{os.getpid()}.tif")
    try:
        if impl == "ours":
            import _gorvex
            _gorvex.calc(EXPR, out, A=a, B=b, type="Float32", nodata="none", tile_size=512)
        else:
            import numpy as np
            import rasterio
            with rasterio.open(a) as fa, rasterio.open(b) as fb:
                profile = fa.profile
                profile.update(dtype="float32", tiled=True, blockxsize=512, blockysize=512, compress=None)
                with rasterio.open(out, "w", **profile) as fo:
                    for _, w in fo.block_windows(1):
                        x = fa.read(1, window=w)
                        y = fb.read(1, window=w)
                        with np.errstate(all="ignore"):
                            fo.write((y - x) / (y + x), 1, window=w)
    finally:
        if os.path.exists(out):
            os.unlink(out)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3])
    p = argparse.ArgumentParser()
    p.add_argument("--side", type=int, default=8000)
    p.add_argument("--dir")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--one-core", action="store_true")
    args = p.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="calc_to_file_")
    prepare(d, args.side)
    me = os.path.abspath(__file__)
    print(f"calc of two {args.side}^2 float32 GeoTIFFs to a tiled GeoTIFF, load {os.getloadavg()}")
    paired_processes([sys.executable, me, "run", "ours", d], [sys.executable, me, "run", "rasterio", d],
                     runs=args.runs, one_core=args.one_core)


if __name__ == "__main__":
    sys.exit(main())
