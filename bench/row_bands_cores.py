#!/usr/bin/env python3
"""Every row-banded operation on 1, 2, 4 and 8 cores: more cores must never
cost more time than one.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/row_bands_cores.py [--ops a,b,...] [--repeat 5] [--size 4000]

The pool is sized by the process's CPU affinity mask, so each core count runs
as its own child process pinned with sched_setaffinity before the extension is
imported. A child makes its inputs (seeded, the same in every child), runs
each operation once untimed, then --repeat times, and reports the best wall
time and the best CPU time (process CPU of every thread) of the runs; the core counts take turns
for --rounds rounds and each figure is the median of the rounds. The
parent prints, per operation and core count, wall and CPU seconds and both
over the one-core figures: wall n/1 above 1.0 breaks the rule; CPU n/1 says
how much extra work the split costs (1.0 would be a perfect split).

Operations (--size is the raster side for the raster operations):
  rasterize_lines     500 lines of 50 vertices across a 2000^2 grid, all_touched
  rasterize_polygons  3000 polygons of 40 vertices, radius up to 200 px, 2000^2
  warp                --size^2 float32 UTM grid to geographic, bilinear
  translate           --size^2 float32 to half size, bilinear
  calc                (B - A) / (B + A) over two --size^2 float32 rasters
  hillshade, slope, tpi   terrain of a --size^2 float32 DEM
  sieve               --size/2 square of 64 classes, threshold 10
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

CHILD = r"""
import json, os, sys, time
args = json.loads(sys.argv[1])
os.sched_setaffinity(0, set(range(args["cores"])))
import numpy as np
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(":") if p]
import _gorvex as g

n = args["size"]

def lines():
    rnd = np.random.default_rng(7)
    m = 2000
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"v": i + 1},
         "geometry": {"type": "LineString", "coordinates": rnd.uniform(0, m, (50, 2)).tolist()}}
        for i in range(500)]}
    layer = g.Layer.from_geojson(fc)
    return lambda: g.rasterize(layer, attribute="v", te=(0, 0, m, m), ts=(m, m), ot="int32", all_touched=True)

def polygons():
    rnd = np.random.default_rng(8)
    m = 2000
    feats = []
    for i in range(3000):
        cx, cy = rnd.uniform(0, m, 2)
        a = np.sort(rnd.uniform(0, 2 * np.pi, 40))
        r = rnd.uniform(20, 200) * rnd.uniform(0.5, 1.0, 40)
        ring = np.stack([cx + r * np.cos(a), cy + r * np.sin(a)], 1).tolist()
        feats.append({"type": "Feature", "properties": {"v": i + 1},
                      "geometry": {"type": "Polygon", "coordinates": [ring + [ring[0]]]}})
    layer = g.Layer.from_geojson({"type": "FeatureCollection", "features": feats})
    return lambda: g.rasterize(layer, attribute="v", te=(0, 0, m, m), ts=(m, m), ot="int32")

def surface():
    y, x = np.mgrid[0:n, 0:n].astype(np.float32)
    return (100 + 30 * np.sin(x / 50) * np.cos(y / 70) + 0.1 * x).astype(np.float32)

def warp():
    r = g.Raster.from_array(surface(), transform=(500000, 10, 0, 5000000, 0, -10), crs="EPSG:32632")
    return lambda: g.warp(r, t_srs="EPSG:4326", resampling="bilinear")

def translate():
    r = g.Raster.from_array(surface(), transform=(500000, 10, 0, 5000000, 0, -10), crs="EPSG:32632")
    return lambda: g.translate(r, outsize=("50%", "50%"), resampling="bilinear")

def calc():
    rng = np.random.default_rng(5)
    gt = (0, 1, 0, n, 0, -1)
    a = g.Raster.from_array(rng.random((n, n), dtype=np.float32), gt)
    b = g.Raster.from_array(rng.random((n, n), dtype=np.float32), gt)
    return lambda: g.calc("(B - A) / (B + A)", A=a, B=b)

def terrain(name):
    def make():
        r = g.Raster.from_array(surface(), transform=(0, 1, 0, n, 0, -1))
        return lambda: g.dem(r, name)
    return make

def sieve():
    m = n // 2
    rng = np.random.default_rng(6)
    c = rng.integers(0, 64, (m // 4, m // 4), dtype=np.uint8).repeat(4, 0).repeat(4, 1)
    c[rng.random((m, m)) < 0.05] = 200
    r = g.Raster.from_array(c, transform=(0, 1, 0, m, 0, -1))
    return lambda: g.sieve(r, threshold=10, mask="none")

MAKERS = {"rasterize_lines": lines, "rasterize_polygons": polygons, "warp": warp, "translate": translate,
          "calc": calc, "hillshade": terrain("hillshade"), "slope": terrain("slope"), "tpi": terrain("TPI"),
          "sieve": sieve}
out = {}
for op in args["ops"]:
    f = MAKERS[op]()
    f()
    walls, cpus = [], []
    for _ in range(args["repeat"]):
        c0, t0 = time.process_time(), time.perf_counter()
        f()
        walls.append(time.perf_counter() - t0)
        cpus.append(time.process_time() - c0)
    out[op] = {"wall": min(walls), "cpu": min(cpus)}
print(json.dumps(out))
"""

OPS = ("rasterize_lines", "rasterize_polygons", "warp", "translate", "calc", "hillshade", "slope", "tpi", "sieve")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ops", default=",".join(OPS))
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--size", type=int, default=4000)
    p.add_argument("--cores", default="1,2,4,8")
    p.add_argument("--rounds", type=int, default=3, help="children per core count, in turns")
    args = p.parse_args()
    ops = args.ops.split(",")
    avail = len(os.sched_getaffinity(0))
    cores = [c for c in map(int, args.cores.split(",")) if c <= avail]
    print("load:", os.getloadavg())
    # NumPy's BLAS threads (started at import, idle here) would count in the
    # process CPU time of the children; they are kept to one.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    # The core counts take turns, round after round, so that a change of the
    # machine's load falls on all of them; each figure is the median of the
    # rounds' best.
    rounds = {c: [] for c in cores}
    for _ in range(args.rounds):
        for c in cores:
            spec = {"cores": c, "size": args.size, "repeat": args.repeat, "ops": ops}
            out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(spec)], capture_output=True, text=True,
                                 check=True, env=env).stdout
            rounds[c].append(json.loads(out.strip().splitlines()[-1]))
    results = {c: {op: {k: statistics.median(r[op][k] for r in rounds[c]) for k in ("wall", "cpu")} for op in ops}
               for c in cores}
    print("load:", os.getloadavg())
    print(f"{'operation':20s} cores  wall s   cpu s  wall n/1  cpu n/1")
    for op in ops:
        one = results[cores[0]][op]
        for c in cores:
            r = results[c][op]
            print(f"{op:20s} {c:5d} {r['wall']:7.3f} {r['cpu']:7.3f} {r['wall'] / one['wall']:9.2f}"
                  f" {r['cpu'] / one['cpu']:8.2f}")


if __name__ == "__main__":
    sys.exit(main())
