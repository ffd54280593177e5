#!/usr/bin/env python3
"""Encoding a 4096 x 4096 3-band 8-bit lossless JPEG 2000 image against opj_compress.

Run by hand from the repository root after building the raster library:

    python3 bench/jpeg2000_encode.py [--build build/dev] [--side 4096] [--runs 3]

Makes a synthetic 3-band image (smooth patterns, edges and noise), compiles
bench/jpeg2000_encode_bench.cpp against the built libraries, checks that
opj_decompress decodes our file to exactly the input, and times whole
processes, best of --runs, each pinned to one processor (taskset -c 0):
ours (GeoJp2Writer, standard layout, 5 levels, reversible colour transform)
against opj_compress with its defaults (5 levels, 64 x 64 code-blocks, one
layer, reversible colour transform for 3 components) and -threads 1 where the
build knows the option. Both read the same planar raw file and write a file.
For paired timings on a loaded machine, run the two printed commands under
farm-bench --pin 0 ... --vs '...'.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from timing import best

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_image(side, bands):
    y, x = np.mgrid[0:side, 0:side].astype(np.float64)
    rng = np.random.default_rng(5)
    out = []
    for b in range(bands):
        a = (128 + 60 * np.sin(x / (97.0 + 13 * b)) * np.cos(y / 53.0) + 30 * np.sin((x + y) / 11.0)
             + 40 * ((x // 300 + y // 200 + b) % 3 == 0) + rng.normal(0, 6, (side, side)))
        out.append(a.clip(0, 255).astype(np.uint8))
    return np.stack(out)  # planar: band, row, column


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def opj_threads_option():
    help_text = subprocess.run(["opj_compress", "-h"], capture_output=True, text=True).stdout
    return ["-threads", "1"] if "-threads" in help_text else []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--side", type=int, default=4096)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    libs = [os.path.join(args.build, p) for p in ("raster_lib/libkxraster.a", "base/libkxbase.a")]
    for lib in libs:
        if not os.path.exists(lib):
            sys.exit(f"missing {lib}: build the kxraster target first")
    bands, side = 3, args.side
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = os.path.join(tmp, "jpeg2000_encode_bench")
        subprocess.run(["g++", "-O2", "-std=c++20", "-I", ROOT, os.path.join(ROOT, "bench", "jpeg2000_encode_bench.cpp"),
                        *libs, "-lpthread", "-o", exe], check=True)
        img = make_image(side, bands)
        raw = os.path.join(tmp, "image.raw")
        img.tofile(raw)
        ours_out = os.path.join(tmp, "ours.jp2")
        opj_out = os.path.join(tmp, "opj.j2k")
        ours_cmd = ["taskset", "-c", "0", exe, raw, str(side), str(side), str(bands), ours_out]
        opj_cmd = ["taskset", "-c", "0", "opj_compress", *opj_threads_option(), "-i", raw, "-o", opj_out,
                   "-F", f"{side},{side},{bands},8,u"]
        run(ours_cmd)
        check = os.path.join(tmp, "check.raw")
        run(["opj_decompress", "-i", ours_out, "-o", check])
        if not np.array_equal(np.fromfile(check, np.uint8), img.reshape(-1)):
            sys.exit("opj_decompress does not give the input back from our file")
        ours = best(lambda: run(ours_cmd), args.runs)
        opj = best(lambda: run(opj_cmd), args.runs)
        print(f"{side} x {side} x {bands} 8-bit lossless encode, one thread, best of {args.runs}")
        print(f"ours {ours:.3f} s ({os.path.getsize(ours_out)} bytes), opj_compress {opj:.3f} s "
              f"({os.path.getsize(opj_out)} bytes), ratio {ours / opj:.2f}")
        print("paired:", "farm-bench --pin 0 --", " ".join(ours_cmd[3:]), "--vs '" + " ".join(opj_cmd[3:]) + "'")


if __name__ == "__main__":
    main()
