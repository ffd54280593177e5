#!/usr/bin/env python3
"""Gridding points and writing COPC, against NumPy and laspy+lazrs.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/pointcloud_grid.py [--points 20000000] [--runs 3]

grid: PointCloud.grid of --points points at 1 m, bin mode, statistics mean
      and count, against a NumPy reference of the same two bands (cell index
      per point, then np.bincount of the counts and of the values);
copc: PointCloud.write of half that many points (10 million by default) to
      a .copc.laz, against laspy with LazrsParallel writing the same points
      as LAZ.
Prints each pair of times (best of --runs) and the ratio peer / gorvex
(above 1: gorvex is faster). Files go to a private temporary folder.
--only grid or --only copc runs one of the two.

Paired whole-process timings (the COPC cloud saved once as plain LAS, then
each tool reads it and writes once):

    PYTHONPATH=build/dev/python:. python3 bench/pointcloud_grid.py --make-input /tmp/cloud.las
    PYTHONPATH=build/dev/python:. python3 bench/timing.py \
      --peer "python3 bench/pointcloud_grid.py --once laspy --input /tmp/cloud.las" \
      -- python3 bench/pointcloud_grid.py --once gorvex --input /tmp/cloud.las
"""
import argparse
import os
import shutil
import sys
import tempfile

import numpy as np

from timing import best


def numpy_grid(x, y, z, res):
    x0, y0 = x.min(), y.min()
    cols = int((x.max() - x0) // res) + 1
    rows = int((y.max() - y0) // res) + 1
    cell = np.floor((x - x0) / res).astype(np.int64) + np.floor((y - y0) / res).astype(np.int64) * cols
    count = np.bincount(cell, minlength=rows * cols).astype(np.float64)
    total = np.bincount(cell, weights=z, minlength=rows * cols)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(count > 0, total / count, -9999.0)
    return np.stack([mean.reshape(rows, cols)[::-1], count.reshape(rows, cols)[::-1]])


def cloud(n):
    import _gorvex
    rng = np.random.default_rng(3)
    # A 4 km x 2.5 km tile, about 2 points per square metre.
    x = 400000 + rng.random(n) * 4000
    y = 5600000 + rng.random(n) * 2500
    z = 200 + rng.random(n) * 30
    return _gorvex.PointCloud.from_dict({"x": x, "y": y, "z": z, "gps_time": np.arange(n, dtype="f8"),
                                         "intensity": rng.integers(0, 4000, n)})


def copc_cloud(pc):
    """The western half of the tile (half the points), which the COPC pair writes."""
    return pc.filter(bounds=(400000, 5600000, 402000, 5602500))


def write_once(tool, source):
    """One write of the points in `source` (plain LAS) by one tool, for paired whole-process timings."""
    tmp = tempfile.mkdtemp(prefix="gorvex-bench-")
    try:
        if tool == "gorvex":
            import _gorvex
            _gorvex.read_points(source).write(os.path.join(tmp, "o.copc.laz"))
        else:
            import laspy
            laspy.read(source).write(os.path.join(tmp, "o.laz"), laz_backend=laspy.LazBackend.LazrsParallel)
    finally:
        shutil.rmtree(tmp)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=20_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", choices=["grid", "copc"])
    ap.add_argument("--make-input", metavar="LAS")
    ap.add_argument("--once", choices=["gorvex", "laspy"])
    ap.add_argument("--input", metavar="LAS")
    a = ap.parse_args()
    if a.once:
        return write_once(a.once, a.input)
    n = a.points
    pc = cloud(n)
    if a.make_input:
        copc_cloud(pc).write(a.make_input)
        return 0
    if a.only != "copc":
        xs, ys, zs = pc["x"], pc["y"], pc["z"]
        tg = best(lambda: pc.grid(1.0, stat="mean,count", bin_mode=True), a.runs)
        tn = best(lambda: numpy_grid(xs, ys, zs, 1.0), a.runs)
        print(f"grid {n} points at 1 m (mean, count): gorvex {tg:.3f} s   numpy {tn:.3f} s   numpy/gorvex {tn / tg:.2f}")
    if a.only == "grid":
        return 0

    import laspy
    small = copc_cloud(pc)
    m = len(small["x"])
    tmp = tempfile.mkdtemp(prefix="gorvex-bench-")
    try:
        out = os.path.join(tmp, "o.copc.laz")
        ref = os.path.join(tmp, "o.laz")
        small.write(ref)
        las = laspy.read(ref)

        def fresh():
            for p in (out, ref):
                if os.path.exists(p):
                    os.remove(p)

        tc = best(lambda: small.write(out), a.runs, fresh)
        tl = best(lambda: las.write(ref, laz_backend=laspy.LazBackend.LazrsParallel), a.runs, fresh)
        print(f"COPC write of {m} points: gorvex {tc:.3f} s   laspy+lazrs LAZ {tl:.3f} s   "
              f"gorvex/laspy {tc / tl:.2f} (target at most 2)")
    finally:
        shutil.rmtree(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
