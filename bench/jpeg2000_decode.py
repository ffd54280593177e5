#!/usr/bin/env python3
"""Decoding a 4096 x 4096 8-bit lossless JPEG 2000 codestream against opj_decompress.

Run by hand from the repository root after building the raster library:

    python3 bench/jpeg2000_decode.py [--build build/dev] [--side 4096] [--runs 3]

Makes a synthetic 8-bit image (smooth patterns plus noise), encodes it with
opj_compress twice (default settings: one tile; and 1024 x 1024 tiles),
compiles bench/jpeg2000_decode_bench.cpp against the built libraries, checks
that both decoders give the same samples, and times, best of --runs, whole
processes:
  * one thread each: ours pinned to one processor (taskset) against
    opj_decompress -threads 1 pinned the same way;
  * ours on all cores against opj_decompress -threads <cores>, for both files
    (the single-tile file parallelises over code-blocks, the tiled one over
    tiles too).
opj_decompress also writes its raw output file; ours only sums the samples.
"""
import os
import sys
import tempfile

import numpy as np
from native import build_kxraster_bench, image_bench_args, run
from timing import best



def make_image(side):
    y, x = np.mgrid[0:side, 0:side].astype(np.float64)
    rng = np.random.default_rng(3)
    a = 128 + 60 * np.sin(x / 97.0) * np.cos(y / 53.0) + 30 * np.sin((x + y) / 11.0) + rng.normal(0, 6, (side, side))
    return a.clip(0, 255).astype(np.uint8)



def main():
    args = image_bench_args()
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_kxraster_bench("jpeg2000_decode", tmp, args.build)
        raw = os.path.join(tmp, "image.raw")
        img = make_image(args.side)
        img.tofile(raw)
        files = {}
        for name, extra in (("one tile", []), ("1024 tiles", ["-t", "1024,1024"])):
            path = os.path.join(tmp, name.replace(" ", "_") + ".j2k")
            run(["opj_compress", "-i", raw, "-o", path, "-F", f"{args.side},{args.side},1,8,u", *extra])
            files[name] = path
        out = os.path.join(tmp, "out.raw")
        for name, path in files.items():
            ours = dict(line.split() for line in run([exe, path]).splitlines())
            run(["opj_decompress", "-i", path, "-o", out])
            want = int(np.fromfile(out, np.uint8).astype(np.uint64).sum())
            if int(ours["checksum"]) != want:
                sys.exit(f"{name}: samples differ from opj_decompress")
        print(f"{args.side} x {args.side} 8-bit lossless, best of {args.runs}, {cores} cores")
        for name, path in files.items():
            ours1 = best(lambda: run(["taskset", "-c", "0", exe, path]), args.runs)
            opj1 = best(lambda: run(["taskset", "-c", "0", "opj_decompress", "-threads", "1", "-i", path, "-o", out]), args.runs)
            oursn = best(lambda: run([exe, path]), args.runs)
            opjn = best(lambda: run(["opj_decompress", "-threads", str(cores), "-i", path, "-o", out]), args.runs)
            print(f"{name:11s} one thread: ours {ours1:.3f} s, opj_decompress {opj1:.3f} s, ratio {ours1 / opj1:.2f}")
            print(f"{name:11s} all cores:  ours {oursn:.3f} s, opj_decompress {opjn:.3f} s, ratio {oursn / opjn:.2f}; "
                  f"ours vs opj one thread {oursn / opj1:.2f}")


if __name__ == "__main__":
    main()
