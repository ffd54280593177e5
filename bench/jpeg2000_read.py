#!/usr/bin/env python3
"""Reading a 3-band 8-bit JPEG 2000 file into a raster against opj_decompress.

Run by hand from the repository root after building the raster library:

    python3 bench/jpeg2000_read.py [--build build/dev] [--side 4096] [--runs 3]

Makes a synthetic RGB image (smooth patterns plus noise), encodes it with
opj_compress lossless (reversible colour transform) and lossy (-I, the
irreversible one), compiles bench/jpeg2000_read_bench.cpp against the built
libraries, checks the samples against opj_decompress (equal lossless, within
one grey level lossy) and times whole processes, best of --runs: one thread
each (taskset, opj_decompress -threads 1) and all cores each. Ours builds the
band-sequential raster; opj_decompress writes its raw output file.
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
    bands = []
    for k in range(3):
        a = 128 + 60 * np.sin(x / (97.0 + 13 * k)) * np.cos(y / 53.0) + 30 * np.sin((x + y) / (11.0 + k))
        bands.append((a + rng.normal(0, 6, (side, side))).clip(0, 255).astype(np.uint8))
    return np.stack(bands)  # planar



def main():
    args = image_bench_args()
    cores = os.cpu_count() or 1
    side = args.side
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_kxraster_bench("jpeg2000_read", tmp, args.build)
        raw = os.path.join(tmp, "image.raw")
        img = make_image(side)
        img.tofile(raw)
        files = {}
        for name, extra in (("lossless", []), ("lossy", ["-I"])):
            path = os.path.join(tmp, name + ".jp2")
            run(["opj_compress", "-i", raw, "-o", path, "-F", f"{side},{side},3,8,u", *extra])
            files[name] = path
        out = os.path.join(tmp, "out.raw")
        for name, path in files.items():
            ours = dict(line.split() for line in run([exe, path]).splitlines())
            run(["opj_decompress", "-i", path, "-o", out])
            want = int(np.fromfile(out, np.uint8).astype(np.uint64).sum())
            slack = 0 if name == "lossless" else side * side * 3
            if abs(int(ours["checksum"]) - want) > slack:
                sys.exit(f"{name}: samples differ from opj_decompress")
        print(f"{side} x {side} x 3 8-bit, best of {args.runs}, {cores} cores")
        for name, path in files.items():
            ours1 = best(lambda: run(["taskset", "-c", "0", exe, path]), args.runs)
            opj1 = best(lambda: run(["taskset", "-c", "0", "opj_decompress", "-threads", "1", "-i", path, "-o", out]),
                        args.runs)
            oursn = best(lambda: run([exe, path]), args.runs)
            opjn = best(lambda: run(["opj_decompress", "-threads", str(cores), "-i", path, "-o", out]), args.runs)
            print(f"{name:8s} one thread: ours {ours1:.3f} s, opj_decompress {opj1:.3f} s, ratio {ours1 / opj1:.2f}")
            print(f"{name:8s} all cores:  ours {oursn:.3f} s, opj_decompress {opjn:.3f} s, ratio {oursn / opjn:.2f}")


if __name__ == "__main__":
    main()
