#!/usr/bin/env python3
"""Reading and writing LAZ: gorvex against laspy with the lazrs-parallel backend.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/laz.py [--points 10000000] [--runs 3] [--formats 3,7]

For each point format, makes a LAZ file of --points points with laspy and
lazrs in a private temporary folder, then times, best of --runs:
  read   gorvex.read_points (the points as columns) against laspy.read with
         LazrsParallel (the points as one record array);
  write  PointCloud.write to a new .laz against LasData.write with
         LazrsParallel, both of the points read,
and prints each pair of times and the ratio laspy / gorvex (above 1: gorvex is
faster). Both sides use every core: the chunks of a LAZ file are independent;
run the script under `taskset -c 0` for the one-core figures.

For paired whole-process figures, make a file once (--op make --file F --formats
one format; F ending in .las makes an uncompressed file, whose read costs the
writes below little), then run one operation per process under
bench/timing.py (--op gorvex-read | laspy-read | gorvex-write | laspy-write;
the writes read F first and write a LAZ file beside it):

    python3 bench/timing.py --peer "python3 bench/laz.py --op laspy-write --file F" \
        -- python3 bench/laz.py --op gorvex-write --file F
"""
import argparse
import os
import shutil
import sys
import tempfile

import numpy as np
from timing import best


def make(path, n, pf):
    import laspy
    h = laspy.LasHeader(point_format=pf, version="1.4" if pf >= 6 else "1.2")
    h.scales = [0.001, 0.001, 0.001]
    h.offsets = [500000.0, 4000000.0, 0.0]
    las = laspy.LasData(h)
    rng = np.random.default_rng(7)
    # A flight line: x advancing, y sweeping, z a surface with noise.
    las.x = 500000.0 + np.cumsum(rng.random(n) * 0.02)
    las.y = 4000000.0 + (np.arange(n) % 2000) * 0.5 + rng.random(n) * 0.1
    las.z = 100 + np.sin(np.arange(n) / 5000.0) * 20 + rng.random(n)
    las.intensity = rng.integers(0, 4000, n, dtype=np.uint16)
    las.return_number = rng.integers(1, 4, n, dtype=np.uint8)
    las.number_of_returns = np.full(n, 3, dtype=np.uint8)
    las.classification = rng.choice(np.array([1, 2, 6], dtype=np.uint8), n)
    las.gps_time = 300000.0 + np.arange(n, dtype=np.float64) * 1e-5
    if "red" in las.point_format.dimension_names:
        las.red = (rng.integers(0, 256, n) * 256).astype(np.uint16)
        las.green = las.red
        las.blue = (rng.integers(0, 256, n) * 256).astype(np.uint16)
    las.write(path, laz_backend=laspy.LazBackend.LazrsParallel)


def main():
    import laspy
    import _gorvex
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=10_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--formats", default="3,7")
    ap.add_argument("--op", choices=["make", "gorvex-read", "laspy-read", "gorvex-write", "laspy-write"])
    ap.add_argument("--file")
    a = ap.parse_args()
    backend = laspy.LazBackend.LazrsParallel
    if a.op:
        out = a.file + ".out.laz"
        if os.path.exists(out):
            os.remove(out)
        if a.op == "make":
            make(a.file, a.points, int(a.formats.split(",")[0]))
        elif a.op == "gorvex-read":
            _gorvex.read_points(a.file)
        elif a.op == "laspy-read":
            laspy.read(a.file, laz_backend=backend)
        elif a.op == "gorvex-write":
            _gorvex.read_points(a.file).write(out)
        else:
            laspy.read(a.file, laz_backend=backend).write(out, laz_backend=backend)
        return
    tmp = tempfile.mkdtemp(prefix="gorvex-bench-")
    try:
        for pf in [int(f) for f in a.formats.split(",")]:
            path = os.path.join(tmp, f"points{pf}.laz")
            make(path, a.points, pf)
            size = os.path.getsize(path) / 1e6
            print(f"format {pf}: {a.points} points, {size:.0f} MB LAZ")
            tg = best(lambda: _gorvex.read_points(path), a.runs)
            tl = best(lambda: laspy.read(path, laz_backend=backend), a.runs)
            print(f"  read   gorvex {tg:.3f} s   laspy+lazrs {tl:.3f} s   laspy/gorvex {tl / tg:.2f}")
            pc = _gorvex.read_points(path)
            las = laspy.read(path, laz_backend=backend)
            out = os.path.join(tmp, "out.laz")

            def fresh():
                if os.path.exists(out):
                    os.remove(out)

            tg = best(lambda: pc.write(out), a.runs, fresh)
            tl = best(lambda: las.write(out, laz_backend=backend), a.runs, fresh)
            print(f"  write  gorvex {tg:.3f} s   laspy+lazrs {tl:.3f} s   laspy/gorvex {tl / tg:.2f}")
            os.remove(path)
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
