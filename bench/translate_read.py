#!/usr/bin/env python3
"""translate reading part of a file, against rasterio (GDAL) reading the same.

Run by hand from the repository root after building the extension:

    python3 bench/translate_read.py [--build build/dev] [--dir DIR] [--runs 5] [--one-core] [--only OP]

Makes (once, in DIR) an 8192 x 8192 float32 GeoTIFF in 512-pixel tiles, then
times whole processes, ours and rasterio in turn, pair by pair:
  * srcwin: the 4096 x 4096 window at (2048, 2048), against a windowed read;
  * average / nearest / bilinear / cubic: the whole file to half size,
    against read(out_shape=..., resampling=...).
Both sides end with the result in memory as a NumPy array. --one-core pins
both to the first core (taskset -c 0).

    python3 bench/translate_read.py run OP gorvex|rasterio DIR
runs one side once (what the pairs time).
"""
import argparse
import os
import sys
import tempfile

from timing import paired_processes

SIDE = 8192
OPS = ("srcwin", "average", "nearest", "bilinear", "cubic")


def prepare(d):
    path = os.path.join(d, "big.tif")
    if os.path.exists(path):
        return
    import numpy as np
    import rasterio
    from rasterio.transform import from_origin

    r = np.arange(SIDE, dtype=np.float32)[:, None]
    c = np.arange(SIDE, dtype=np.float32)[None, :]
    a = (np.sin(r / 97) * np.cos(c / 53) * 1000 + (r * 7 + c * 3) % 1000).astype(np.float32)
    with rasterio.open(path + ".part", "w", driver="GTiff", width=SIDE, height=SIDE, count=1, dtype="float32",
                       crs="EPSG:32632", transform=from_origin(500000, 5000000, 10, 10), tiled=True,
                       blockxsize=512, blockysize=512) as f:
        f.write(a, 1)
    os.replace(path + ".part", path)


def run(op, impl, d):
    path = os.path.join(d, "big.tif")
    half = SIDE // 2
    if impl == "gorvex":
        import _gorvex
        if op == "srcwin":
            a = _gorvex.translate(path, srcwin=(2048, 2048, half, half)).read()
        else:
            a = _gorvex.translate(path, outsize=("50%", "50%"), resampling=op).read()
    else:
        import rasterio
        from rasterio.enums import Resampling
        from rasterio.windows import Window
        with rasterio.open(path) as f:
            if op == "srcwin":
                a = f.read(window=Window(2048, 2048, half, half))
            else:
                a = f.read(out_shape=(1, half, half), resampling=getattr(Resampling, op))
    print(op, impl, a.shape, float(a[0, 10, 10]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/dev")
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "gorvex-bench-translate-read"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--one-core", action="store_true")
    p.add_argument("--only", choices=OPS)
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    prepare(args.dir)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(root, args.build, "python"), root]))
    me = os.path.abspath(__file__)
    for op in [args.only] if args.only else OPS:
        print(f"== translate {op}{' (one core)' if args.one_core else ''}", flush=True)
        paired_processes([sys.executable, me, "run", op, "gorvex", args.dir],
                         [sys.executable, me, "run", op, "rasterio", args.dir], args.runs, args.one_core, env)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        main()
