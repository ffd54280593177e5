#!/usr/bin/env python3
"""Reading and writing a large LAS file: gorvex against laspy.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/pointcloud_read.py [--points 20000000] [--runs 3]

Makes a format-3 LAS 1.2 file with laspy in a private temporary folder, then
times, best of --runs:
  read   gorvex.read_points + every dimension as a NumPy array (to_dict)
         against laspy.read + every dimension as a NumPy array (x, y, z scaled);
  write  PointCloud.write of the points read, against LasData.write of the same
         points,
and prints each pair of times and the ratio laspy / gorvex (above 1: gorvex is
faster). For paired whole-process figures, run one operation per process
under bench/timing.py (--op gorvex-read | laspy-read | gorvex-write | laspy-write,
the write operations reading the file without arrays first):

    python3 bench/timing.py --peer "python3 bench/pointcloud_read.py --op laspy-read --file F" \
        -- python3 bench/pointcloud_read.py --op gorvex-read --file F
"""
import argparse
import os
import shutil
import sys
import tempfile

import numpy as np
from timing import best


def make(path, n):
    import laspy
    h = laspy.LasHeader(point_format=3, version="1.2")
    h.scales = [0.001, 0.001, 0.001]
    h.offsets = [500000.0, 4000000.0, 0.0]
    las = laspy.LasData(h)
    rng = np.random.default_rng(7)
    las.x = 500000.0 + rng.random(n) * 1000.0
    las.y = 4000000.0 + rng.random(n) * 1000.0
    las.z = rng.random(n) * 100.0
    las.intensity = rng.integers(0, 65535, n, dtype=np.uint16)
    las.return_number = rng.integers(1, 4, n, dtype=np.uint8)
    las.number_of_returns = np.full(n, 3, dtype=np.uint8)
    las.classification = rng.integers(0, 10, n, dtype=np.uint8)
    las.gps_time = np.arange(n, dtype=np.float64) * 1e-4
    las.red = rng.integers(0, 65535, n, dtype=np.uint16)
    las.green = las.red
    las.blue = las.red
    las.write(path)


def laspy_read(path):
    import laspy
    las = laspy.read(path)
    arrays = {name: np.asarray(las[name]) for name in las.point_format.dimension_names}
    for axis in ("x", "y", "z"):
        arrays[axis] = np.asarray(las[axis])  # scaled coordinates
    return las, arrays


def gorvex_read(path):
    import _gorvex
    pc = _gorvex.read_points(path)
    return pc, pc.to_dict()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=20_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--op", choices=["gorvex-read", "laspy-read", "gorvex-write", "laspy-write"])
    ap.add_argument("--file")
    a = ap.parse_args()
    if a.op:
        out = a.file + ".out.las"
        if os.path.exists(out):
            os.remove(out)
        if a.op == "gorvex-read":
            gorvex_read(a.file)
        elif a.op == "laspy-read":
            laspy_read(a.file)
        elif a.op == "gorvex-write":  # read without arrays, then write
            import _gorvex
            _gorvex.read_points(a.file).write(out)
        else:
            import laspy
            laspy.read(a.file).write(out)
        return
    tmp = tempfile.mkdtemp(prefix="gorvex-bench-")
    try:
        path = os.path.join(tmp, "points.las")
        make(path, a.points)
        size = os.path.getsize(path) / 1e6
        print(f"{a.points} points, format 3, {size:.0f} MB")
        tg = best(lambda: gorvex_read(path), a.runs)
        tl = best(lambda: laspy_read(path), a.runs)
        print(f"read   gorvex {tg:.3f} s   laspy {tl:.3f} s   laspy/gorvex {tl / tg:.2f}")
        pc, _ = gorvex_read(path)
        las, _ = laspy_read(path)
        out = os.path.join(tmp, "out.las")

        def fresh():  # both write a new file, as a user's export does
            if os.path.exists(out):
                os.remove(out)

        tg = best(lambda: pc.write(out), a.runs, fresh)
        tl = best(lambda: las.write(out), a.runs, fresh)
        print(f"write  gorvex {tg:.3f} s   laspy {tl:.3f} s   laspy/gorvex {tl / tg:.2f}")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
