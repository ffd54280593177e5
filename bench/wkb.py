#!/usr/bin/env python3
"""WKB encoding and decoding of 200,000 small polygons against shapely.

Run by hand from the repository root after building the kxvector library:

    python3 bench/wkb.py [--build build/dev] [--count 200000]

Compiles bench/wkb_bench.cpp against the built kxvector and kxbase libraries,
times our encoder and decoder (one blob per polygon, best of 5), then times
shapely.from_wkb and shapely.to_wkb (vectorised over the same blobs) and
checks that shapely's re-encoding of our blobs is byte-identical.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best_of(fn, repeats=5):
    best = float("inf")
    out = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--count", type=int, default=200000)
    args = ap.parse_args()
    try:
        import numpy as np
        import shapely
    except ImportError as e:
        sys.exit(f"needs numpy and shapely: {e}")

    libs = [os.path.join(args.build, "vector_lib", "libkxvector.a"),
            os.path.join(args.build, "base", "libkxbase.a")]
    require(libs, "kxvector")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        blobs_path = os.path.join(tmp, "blobs.bin")
        exe = build_bench("wkb", tmp, libs, ["-lpthread"])
        out = subprocess.run([exe, "--count", str(args.count), "--out", blobs_path],
                             check=True, capture_output=True, text=True).stdout
        ours = dict(line.split() for line in out.splitlines())
        data = open(blobs_path, "rb").read()

    blobs = []
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        blobs.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    arr = np.array(blobs, dtype=object)
    t_read, geoms = best_of(lambda: shapely.from_wkb(arr))
    t_write, again = best_of(lambda: shapely.to_wkb(geoms, byte_order=1, flavor="iso"))
    identical = all(a == b for a, b in zip(again, blobs))

    mb = int(ours["bytes"]) / 1e6
    print(f"{ours['count']} polygons, {ours['coords']} coordinates, {mb:.1f} MB of WKB")
    print(f"  gorvex   write {float(ours['write_seconds']) * 1e3:8.1f} ms   "
          f"read {float(ours['read_seconds']) * 1e3:8.1f} ms")
    print(f"  shapely  write {t_write * 1e3:8.1f} ms   read {t_read * 1e3:8.1f} ms")
    print(f"  shapely re-encodes our blobs byte for byte: {identical}")


if __name__ == "__main__":
    main()
