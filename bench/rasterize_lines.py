#!/usr/bin/env python3
"""rasterize of long lines against rasterio.features.rasterize, on 1, 2, 4
and 8 cores: more cores must never be slower.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/rasterize_lines.py [--lines 500] [--vertices 50] [--size 2000]

500 random lines of 50 vertices spanning a 2000 x 2000 grid, all_touched
(and, with --centres, the pixel-centre rule). Each core count runs as its own
process pinned with sched_setaffinity, so our pool is sized by it; rasterio
(GDAL) runs in the same pinned process. Prints the best of --repeat for each
side and core count, the ratio (rasterio time / ours; above 1 is faster) and
our time on n cores over our time on one (at most 1.0 is the rule).
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, os, sys, time
import numpy as np
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(":") if p]
args = json.loads(sys.argv[1])
os.sched_setaffinity(0, set(range(args["cores"])))
rnd = np.random.default_rng(7)
n = args["size"]
geoms = [{"type": "LineString", "coordinates": rnd.uniform(0, n, (args["vertices"], 2)).tolist()}
         for _ in range(args["lines"])]
fc = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": gm, "properties": {"v": i + 1}} for i, gm in enumerate(geoms)]}
import _gorvex as g
from rasterio.features import rasterize
from rasterio.transform import from_origin
from shapely.geometry import shape
shapes = [(shape(gm), i + 1) for i, gm in enumerate(geoms)]
sides = {
    "ours": lambda: g.rasterize(fc, attribute="v", te=(0, 0, n, n), ts=(n, n), ot="int32",
                                all_touched=args["all_touched"]).read(),
    "peer": lambda: rasterize(shapes, out_shape=(n, n), transform=from_origin(0, n, 1, 1), dtype="int32",
                              all_touched=args["all_touched"]),
}
for f in sides.values():
    f()
# The two sides take turns, so that a change of the machine's load falls on
# both; best wall time and best process CPU time (every thread) of each.
times = {k: ([], []) for k in sides}
for _ in range(args["repeat"]):
    for k, f in sides.items():
        c, t = time.process_time(), time.perf_counter()
        f()
        times[k][0].append(time.perf_counter() - t)
        times[k][1].append(time.process_time() - c)
ours, peer = min(times["ours"][0]), min(times["peer"][0])
ours_cpu, peer_cpu = min(times["ours"][1]), min(times["peer"][1])
print(json.dumps({"ours": ours, "peer": peer, "ours_cpu": ours_cpu, "peer_cpu": peer_cpu}))
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lines", type=int, default=500)
    p.add_argument("--vertices", type=int, default=50)
    p.add_argument("--size", type=int, default=2000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--centres", action="store_true", help="pixel-centre rule instead of all_touched")
    args = p.parse_args()
    cores = [c for c in (1, 2, 4, 8) if c <= len(os.sched_getaffinity(0))]
    one = None
    print("load:", os.getloadavg())
    print("cores  ours s  rasterio s  ratio  ours n/1  ours cpu s  rasterio cpu s  cpu ratio")
    # NumPy's BLAS threads would count in the process CPU time: kept to one.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    for c in cores:
        spec = dict(vars(args), cores=c, all_touched=not args.centres)
        out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(spec)], capture_output=True, text=True,
                             check=True, env=env).stdout
        r = json.loads(out.strip().splitlines()[-1])
        one = one or r["ours"]
        print(f"{c:5d}  {r['ours']:6.3f}  {r['peer']:10.3f}  {r['peer'] / r['ours']:5.2f}  {r['ours'] / one:8.2f}"
              f"  {r['ours_cpu']:10.3f}  {r['peer_cpu']:14.3f}  {r['peer_cpu'] / r['ours_cpu']:9.2f}")
    print("load:", os.getloadavg())

if __name__ == "__main__":
    main()
