#!/usr/bin/env python3
"""calc of a where(...) expression over two 8192 x 8192 float32 rasters,
against NumPy evaluating the same expression on the same arrays.

Run by hand from the repository root after building the extension:

    python3 bench/calc_where.py [--build build/dev] [--dir DIR] [--runs 5] [--one-core] [--repeat 3]

Makes (once, in DIR) the two arrays as .npy files, then times whole
processes, ours and NumPy in turn, pair by pair: each loads both arrays and
evaluates `where(A > B, A - B, B * 0.5)` --repeat times (ours through
Raster.from_array and calc, NumPy with np.where), so that the evaluation
outweighs starting up. --one-core pins both to the first core (taskset -c 0).

    python3 bench/calc_where.py run gorvex|numpy DIR REPEAT
runs one side once (what the pairs time).
"""
import argparse
import os
import sys
import tempfile

from timing import paired_processes

SIDE = 8192
EXPR = "where(A > B, A - B, B * 0.5)"


def prepare(d):
    import numpy as np

    rng = np.random.default_rng(1)
    for name in "AB":
        path = os.path.join(d, name + ".npy")
        if not os.path.exists(path):
            np.save(path + ".part.npy", rng.random((SIDE, SIDE), dtype=np.float32))
            os.replace(path + ".part.npy", path)


def run(impl, d, repeat):
    import numpy as np

    a = np.load(os.path.join(d, "A.npy"))
    b = np.load(os.path.join(d, "B.npy"))
    if impl == "gorvex":
        import _gorvex
        gt = (0.0, 10.0, 0.0, SIDE * 10.0, 0.0, -10.0)
        ra, rb = _gorvex.Raster.from_array(a, gt), _gorvex.Raster.from_array(b, gt)
        for _ in range(repeat):
            out = _gorvex.calc(EXPR, A=ra, B=rb).read()
    else:
        for _ in range(repeat):
            out = np.where(a > b, a - b, b * np.float32(0.5))
    print(impl, out.dtype, float(out.reshape(-1)[12345]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/dev")
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "gorvex-bench-calc-where"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--one-core", action="store_true")
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    prepare(args.dir)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(root, args.build, "python"), root]))
    me = os.path.abspath(__file__)
    print(f"== calc {EXPR} x {args.repeat}{' (one core)' if args.one_core else ''}", flush=True)
    paired_processes([sys.executable, me, "run", "gorvex", args.dir, str(args.repeat)],
                     [sys.executable, me, "run", "numpy", args.dir, str(args.repeat)], args.runs, args.one_core, env)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main()
