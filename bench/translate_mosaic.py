#!/usr/bin/env python3
"""translate and the in-memory mosaic against rasterio (GDAL) on the same files.

Run by hand from the repository root after building the extension:

    python3 bench/translate_mosaic.py [--build build/dev] [--dir DIR] [--runs 5]

Makes (once, in DIR) an 8192 x 8192 float32 GeoTIFF and four 4096 x 4096
float32 GeoTIFF tiles side by side, then times whole processes with
bench/timing.py, ours against rasterio, pair by pair:
  * translate: the big file to 60% with cubic resampling, against
    rasterio's read(out_shape=..., resampling=cubic);
  * mosaic: the four tiles into one raster, against rasterio.merge.merge.
Both sides end with the result in memory as a NumPy array.

    python3 bench/translate_mosaic.py run translate|mosaic gorvex|rasterio DIR
runs one side once (what the paired timer times).
"""
import argparse
import os
import sys
import tempfile

from timing import paired_processes

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIDE, TILE = 8192, 4096


def prepare(d):
    import numpy as np
    import rasterio
    from rasterio.transform import from_origin

    def write(path, a, west, north):
        if os.path.exists(path):
            return
        with rasterio.open(path + ".part", "w", driver="GTiff", width=a.shape[1], height=a.shape[0], count=1,
                           dtype="float32", crs="EPSG:32632", transform=from_origin(west, north, 10, 10),
                           tiled=True, blockxsize=512, blockysize=512) as f:
            f.write(a, 1)
        os.replace(path + ".part", path)

    r = np.arange(SIDE, dtype=np.float32)[:, None]
    c = np.arange(SIDE, dtype=np.float32)[None, :]
    big = (np.sin(r / 97) * np.cos(c / 53) * 1000 + (r * 7 + c * 3) % 1000).astype(np.float32)
    write(os.path.join(d, "big.tif"), big, 500000, 5000000)
    for k, (i, j) in enumerate([(0, 0), (0, 1), (1, 0), (1, 1)]):
        tile = big[i * TILE:(i + 1) * TILE, j * TILE:(j + 1) * TILE]
        write(os.path.join(d, f"tile{k}.tif"), tile, 500000 + j * TILE * 10, 5000000 - i * TILE * 10)


def run(op, impl, d):
    big = os.path.join(d, "big.tif")
    tiles = [os.path.join(d, f"tile{k}.tif") for k in range(4)]
    out = int(SIDE * 0.6)
    if impl == "gorvex":
        import _gorvex
        if op == "translate":
            a = _gorvex.translate(big, outsize=("60%", "60%"), resampling="cubic").read()
        else:
            a = _gorvex.mosaic(tiles).read()
    else:
        import rasterio
        if op == "translate":
            from rasterio.enums import Resampling
            with rasterio.open(big) as f:
                a = f.read(out_shape=(1, out, out), resampling=Resampling.cubic)
        else:
            from rasterio.merge import merge
            a, _ = merge(tiles)
    print(op, impl, a.shape, float(a[0, 10, 10]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/dev")
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "gorvex-bench-translate-mosaic"))
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    prepare(args.dir)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(ROOT, args.build, "python"), ROOT]))
    me = os.path.abspath(__file__)
    for op in ("translate", "mosaic"):
        ours = [sys.executable, me, "run", op, "gorvex", args.dir]
        peer = [sys.executable, me, "run", op, "rasterio", args.dir]
        print(f"== {op}: gorvex vs rasterio", flush=True)
        paired_processes(ours, peer, runs=args.runs, env=env)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        main()
