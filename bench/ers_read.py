#!/usr/bin/env python3
"""ER Mapper read of a 4000 x 4000 float32 raster, against rasterio (GDAL).

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/ers_read.py [--dir DIR] [--runs 5] [--side 4000]

Writes the raster once with rasterio's ERS driver, then in a child process on
all cores and one under `taskset -c 0` reads the whole of it with both sides
in turn (`open_raster(p).read()` against `rasterio.open(p).read()`), best of
--runs each for wall and process CPU time; ratio = rasterio time / ours (above
1 is faster).
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402


def prepare(d, side):
    path = os.path.join(d, f"f32_{side}.ers")
    if not os.path.exists(path):
        import numpy as np
        import rasterio
        from rasterio.transform import from_origin
        a = np.random.default_rng(3).random((side, side), dtype=np.float32)
        with rasterio.open(path, "w", driver="ERS", width=side, height=side, count=1, dtype="float32",
                           crs="EPSG:32632", transform=from_origin(500000, 5000000, 10, 10)) as f:
            f.write(a, 1)
    return path


def time_both(path, runs):
    import time
    import _gorvex
    import rasterio
    sides = {"ours": lambda: _gorvex.open_raster(path).read(), "rasterio": lambda: rasterio.open(path).read()}
    for f in sides.values():
        f()
    # In turns; best wall time and best process CPU time (every thread) of each.
    wall = {k: [] for k in sides}
    cpu = {k: [] for k in sides}
    for _ in range(int(runs)):
        for k, f in sides.items():
            c, t = time.process_time(), time.perf_counter()
            f()
            wall[k].append(time.perf_counter() - t)
            cpu[k].append(time.process_time() - c)
    o, p = min(wall["ours"]), min(wall["rasterio"])
    oc, pc = min(cpu["ours"]), min(cpu["rasterio"])
    print(f"ours {o:.3f} s (CPU {oc:.3f} s), rasterio {p:.3f} s (CPU {pc:.3f} s), ratio {p / o:.2f}, "
          f"CPU ratio {pc / oc:.2f}")


def main():
    if sys.argv[1:2] == ["time"]:
        return time_both(sys.argv[2], sys.argv[3])
    p = argparse.ArgumentParser()
    p.add_argument("--dir")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--side", type=int, default=4000)
    args = p.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="ers_read_")
    path = prepare(d, args.side)
    print(f"ERS {args.side}^2 float32 whole read, load {os.getloadavg()}")
    timing.one_core_and_all([os.path.abspath(__file__), "time", path], args.runs)


if __name__ == "__main__":
    sys.exit(main())
