#!/usr/bin/env python3
"""Unaligned windows of a DEFLATE COG read lazily, against rasterio (GDAL).

Run by hand from the repository root after building the extension:

    python3 bench/lazy_windows.py [--build build/dev] [--dir DIR] [--runs 5] [--one-core]

Makes (once, in DIR) a 4096 x 4096 uint16 COG, DEFLATE in 512-pixel tiles
(written by rasterio's COG driver), then times whole processes, ours and
rasterio in turn, pair by pair: each opens the file once and reads the same
200 windows of 512 x 512 at random, unaligned offsets into NumPy arrays.
Neighbouring windows share tiles, which a decoded-tile cache inflates once.
--one-core pins both to the first core (taskset -c 0).

    python3 bench/lazy_windows.py run gorvex|rasterio DIR
runs one side once (what the pairs time).
"""
import argparse
import os
import sys
import tempfile

from timing import paired_processes

SIDE, TILE, WINDOW, COUNT = 4096, 512, 512, 200


def windows():
    import numpy as np

    rng = np.random.default_rng(7)
    return [(int(x), int(y)) for x, y in rng.integers(0, SIDE - WINDOW, size=(COUNT, 2))]


def prepare(d):
    path = os.path.join(d, "cog.tif")
    if os.path.exists(path):
        return
    import numpy as np
    import rasterio
    from rasterio.transform import from_origin

    r = np.arange(SIDE, dtype=np.float64)[:, None]
    c = np.arange(SIDE, dtype=np.float64)[None, :]
    rng = np.random.default_rng(1)
    a = (np.sin(r / 97) * np.cos(c / 53) * 3000 + 5000 + rng.integers(0, 64, size=(SIDE, SIDE))).astype(np.uint16)
    with rasterio.open(path + ".part", "w", driver="COG", width=SIDE, height=SIDE, count=1, dtype="uint16",
                       crs="EPSG:32632", transform=from_origin(500000, 5000000, 10, 10), compress="DEFLATE",
                       blocksize=TILE, overviews="NONE") as f:
        f.write(a, 1)
    os.replace(path + ".part", path)


def run(impl, d):
    path = os.path.join(d, "cog.tif")
    total = 0
    if impl == "gorvex":
        import _gorvex
        r = _gorvex.open_raster(path, lazy=True)
        for x, y in windows():
            total += int(r.read(1, window=(x, y, WINDOW, WINDOW))[5, 5])
    else:
        import rasterio
        from rasterio.windows import Window
        with rasterio.open(path) as f:
            for x, y in windows():
                total += int(f.read(1, window=Window(x, y, WINDOW, WINDOW))[5, 5])
    print(impl, total)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/dev")
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "gorvex-bench-lazy-windows"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--one-core", action="store_true")
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    prepare(args.dir)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(root, args.build, "python"), root]))
    me = os.path.abspath(__file__)
    print(f"== {COUNT} lazy windows{' (one core)' if args.one_core else ''}", flush=True)
    paired_processes([sys.executable, me, "run", "gorvex", args.dir],
                     [sys.executable, me, "run", "rasterio", args.dir], args.runs, args.one_core, env)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3])
    else:
        main()
