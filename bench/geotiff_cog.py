#!/usr/bin/env python3
"""Writing and reading a DEFLATE COG of 8192 x 8192 samples against tifffile.

Run by hand from the repository root after building the core library:

    python3 bench/geotiff_cog.py [--build build/dev] [--side 8192] [--dtype uint16|float32]

Compiles bench/geotiff_cog_bench.cpp against the built libraries and times,
best of 3, on the same data:
  * write: our COG writer (512 x 512 DEFLATE tiles, 2 x 2 mean overviews down
    to one tile) against tifffile with imagecodecs writing the same tiles and
    overview pages (the overviews computed with numpy, timed with the write);
  * read: our whole-image reader against tifffile reading the full-resolution
    image of the same file with all cores (maxworkers).
"""
import argparse
import os
import subprocess
import tempfile

import numpy as np
import tifffile
from timing import best
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make(side, dtype):
    r = np.arange(side, dtype=np.uint64)[:, None]
    c = np.arange(side, dtype=np.uint64)[None, :]
    v = ((r * 7 + c * 3) % 1000) + ((r * c) % 17)
    return (v.astype(np.float32) / 8) if dtype == "float32" else v.astype(np.uint16)


def overviews(a, tile=512):
    levels = []
    while max(a.shape) > tile:
        h, w = a.shape
        p = np.pad(a.astype(np.float64), ((0, h % 2), (0, w % 2)), mode="edge")
        m = (p[0::2, 0::2] + p[1::2, 0::2] + p[0::2, 1::2] + p[1::2, 1::2]) / 4
        a = (np.round(m) if a.dtype.kind in "ui" else m).astype(a.dtype)
        levels.append(a)
    return levels


def tifffile_write(a, path):
    workers = os.cpu_count()
    with tifffile.TiffWriter(path) as tw:
        tw.write(a, tile=(512, 512), compression="zlib", compressionargs={"level": 6}, maxworkers=workers)
        for lv in overviews(a):
            tw.write(lv, tile=(512, 512), compression="zlib", compressionargs={"level": 6}, subfiletype=1, maxworkers=workers)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--side", type=int, default=8192)
    ap.add_argument("--dtype", default="uint16", choices=["uint16", "float32"])
    args = ap.parse_args()
    libs = [os.path.join(args.build, p) for p in (
        "core/libgorvex_core.a", "projection_lib/libkxprojection.a", "vector_lib/libkxvector.a",
        "raster_lib/libkxraster.a", "base/libkxbase.a")]
    require(libs, "gorvex_core")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("geotiff_cog", tmp, libs,
                          ["-lzstd", "-ldeflate", "-lz", "-lcurl", "-lcrypto", "-lpthread"])
        ours_path = os.path.join(tmp, "ours.tif")
        theirs_path = os.path.join(tmp, "theirs.tif")

        def ours(mode):
            out = subprocess.run([exe, "--mode", mode, "--side", str(args.side), "--dtype", args.dtype,
                                  "--path", ours_path], check=True, capture_output=True, text=True).stdout
            return dict(line.split() for line in out.splitlines())

        t_ours_w = min(float(ours("write")["seconds"]) for _ in range(3))
        a = make(args.side, args.dtype)
        t_tf_w = best(lambda: tifffile_write(a, theirs_path))
        t_ours_r = min(float(ours("read")["seconds"]) for _ in range(3))
        check = tifffile.imread(ours_path, key=0)
        assert np.array_equal(check, a), "tifffile reads different pixels from our file"
        t_tf_r = best(lambda: tifffile.imread(ours_path, key=0, maxworkers=os.cpu_count()))
        info = ours("read")
        mb = a.nbytes / 1e6
        print(f"{args.side} x {args.side} {args.dtype}, DEFLATE 512 tiles, {info['threads']} threads")
        print(f"  write COG  gorvex {t_ours_w * 1e3:8.1f} ms  tifffile {t_tf_w * 1e3:8.1f} ms  "
              f"ratio {t_tf_w / t_ours_w:.2f}x  sizes {os.path.getsize(ours_path) / 1e6:.1f} / "
              f"{os.path.getsize(theirs_path) / 1e6:.1f} MB")
        print(f"  read       gorvex {t_ours_r * 1e3:8.1f} ms  tifffile {t_tf_r * 1e3:8.1f} ms  "
              f"ratio {t_tf_r / t_ours_r:.2f}x  ({mb:.0f} MB of samples)")


if __name__ == "__main__":
    main()
