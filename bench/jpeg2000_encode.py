#!/usr/bin/env python3
"""Lossless JPEG 2000 encoding of a 4096 x 4096 3-band 8-bit image against opj_compress.

Run by hand from the repository root after building the raster library:

    python3 bench/jpeg2000_encode.py [--build build/dev] [--side 4096] [--runs 3]

Makes a synthetic RGB image (smooth patterns plus noise), compiles
bench/jpeg2000_encode_bench.cpp against the built libraries, checks that
opj_decompress decodes our codestream to exactly the input, and times, best
of --runs, whole processes that read the raw image and write a .j2k (5
levels, 64 x 64 code-blocks, one tile, one layer, reversible colour
transform on both sides):
  * one thread each: ours pinned to one processor (taskset) against
    opj_compress -threads 1 pinned the same way (opj_compress reads a PPM);
  * ours on all cores against opj_compress -threads <cores>.
Also prints both file sizes.
"""
import os
import sys
import tempfile

import numpy as np
from native import build_kxraster_bench, image_bench_args, run
from timing import best



def make_image(side):
    y, x = np.mgrid[0:side, 0:side].astype(np.float64)
    rng = np.random.default_rng(5)
    planes = []
    for c in range(3):
        a = (128 + 60 * np.sin(x / (97.0 + 20 * c)) * np.cos(y / 53.0) + 30 * np.sin((x + y) / (11.0 + c))
             + rng.normal(0, 6, (side, side)))
        planes.append(a.clip(0, 255).astype(np.uint8))
    return np.stack(planes, axis=-1)



def main():
    args = image_bench_args()
    cores = os.cpu_count() or 1
    side = args.side
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_kxraster_bench("jpeg2000_encode", tmp, args.build)
        img = make_image(side)
        raw = os.path.join(tmp, "image.raw")
        img.tofile(raw)
        ppm = os.path.join(tmp, "image.ppm")
        with open(ppm, "wb") as f:
            f.write(f"P6\n{side} {side}\n255\n".encode())
            f.write(img.tobytes())
        ours_out = os.path.join(tmp, "ours.j2k")
        opj_out = os.path.join(tmp, "opj.j2k")
        ours_cmd = [exe, raw, str(side), str(side), "3", ours_out]
        opj_cmd = ["opj_compress", "-i", ppm, "-o", opj_out, "-n", "6", "-b", "64,64"]

        run(ours_cmd)
        dec = os.path.join(tmp, "back.ppm")
        run(["opj_decompress", "-i", ours_out, "-o", dec])
        with open(dec, "rb") as f:
            data = f.read()
        if data[-img.size:] != img.tobytes():
            sys.exit("opj_decompress does not give back the input from our codestream")

        ours1 = best(lambda: run(["taskset", "-c", "0", *ours_cmd]), args.runs)
        opj1 = best(lambda: run(["taskset", "-c", "0", *opj_cmd, "-threads", "1"]), args.runs)
        oursn = best(lambda: run(ours_cmd), args.runs)
        opjn = best(lambda: run([*opj_cmd, "-threads", str(cores)]), args.runs)
        print(f"{side} x {side} RGB 8-bit lossless, best of {args.runs}, {cores} cores")
        print(f"one thread: ours {ours1:.3f} s, opj_compress {opj1:.3f} s, ratio {ours1 / opj1:.2f}")
        print(f"all cores:  ours {oursn:.3f} s, opj_compress {opjn:.3f} s, ratio {oursn / opjn:.2f}")
        print(f"sizes: ours {os.path.getsize(ours_out)} bytes, opj_compress {os.path.getsize(opj_out)} bytes")


if __name__ == "__main__":
    main()
