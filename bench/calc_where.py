#!/usr/bin/env python3
"""calc over two 8192 x 8192 rasters against NumPy evaluating the same
expression on the same arrays. Cases (--case, default all):

    where    where(A > B, A - B, B * 0.5) on float32 (the typed lanes)
    general  (A + B) * 0.5 - sqrt(abs(A)) on float32 (the general evaluator)
    int16    where(A > B, A - B, B * 0.5) on int16 (the general evaluator)

Run by hand from the repository root after building the extension:

    python3 bench/calc_where.py [--build build/dev] [--dir DIR] [--runs 5] [--one-core] [--repeat 3] [--case C]

Makes (once, in DIR) the arrays as .npy files, then times whole processes,
ours and NumPy in turn, pair by pair: each loads both arrays and evaluates
the expression --repeat times (ours through Raster.from_array and calc), so
that the evaluation outweighs starting up. --one-core pins both to the first
core (taskset -c 0).

    python3 bench/calc_where.py run gorvex|numpy DIR REPEAT [CASE]
runs one side once (what the pairs time).
"""
import argparse
import os
import sys
import tempfile

from timing import paired_processes

SIDE = 8192
# case: (expression, input arrays' suffix, the NumPy form)
CASES = {
    "where": ("where(A > B, A - B, B * 0.5)", "", lambda np, a, b: np.where(a > b, a - b, b * 0.5)),
    "general": ("(A + B) * 0.5 - sqrt(abs(A))", "", lambda np, a, b: (a + b) * 0.5 - np.sqrt(np.abs(a))),
    "int16": ("where(A > B, A - B, B * 0.5)", "_i16", lambda np, a, b: np.where(a > b, a - b, b * 0.5)),
}


def prepare(d):
    import numpy as np

    rng = np.random.default_rng(1)
    for name in "AB":
        path = os.path.join(d, name + ".npy")
        if not os.path.exists(path):
            np.save(path + ".part.npy", rng.random((SIDE, SIDE), dtype=np.float32))
            os.replace(path + ".part.npy", path)
        path = os.path.join(d, name + "_i16.npy")
        if not os.path.exists(path):
            np.save(path + ".part.npy", rng.integers(-3000, 3000, (SIDE, SIDE), dtype=np.int16))
            os.replace(path + ".part.npy", path)


def run(impl, d, repeat, case="where"):
    import numpy as np

    expr, suffix, numpy_form = CASES[case]
    a = np.load(os.path.join(d, "A" + suffix + ".npy"))
    b = np.load(os.path.join(d, "B" + suffix + ".npy"))
    if impl == "gorvex":
        import _gorvex
        gt = (0.0, 10.0, 0.0, SIDE * 10.0, 0.0, -10.0)
        ra, rb = _gorvex.Raster.from_array(a, gt), _gorvex.Raster.from_array(b, gt)
        for _ in range(repeat):
            out = _gorvex.calc(expr, A=ra, B=rb).read()
    else:
        for _ in range(repeat):
            out = numpy_form(np, a, b)
    print(impl, out.dtype, float(out.reshape(-1)[12345]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/dev")
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "gorvex-bench-calc-where"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--one-core", action="store_true")
    p.add_argument("--case", choices=sorted(CASES), action="append")
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    prepare(args.dir)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(root, args.build, "python"), root]))
    me = os.path.abspath(__file__)
    for case in args.case or ["where", "general", "int16"]:
        expr, suffix, _ = CASES[case]
        kind = "int16" if suffix else "float32"
        print(f"== calc {expr} on {kind} x {args.repeat}{' (one core)' if args.one_core else ''}", flush=True)
        run_args = [args.dir, str(args.repeat), case]
        paired_processes([sys.executable, me, "run", "gorvex", *run_args], [sys.executable, me, "run", "numpy", *run_args],
                         args.runs, args.one_core, env)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]), *sys.argv[5:6])
    else:
        main()
