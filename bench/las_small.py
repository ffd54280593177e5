#!/usr/bin/env python3
"""Fixed costs of a small LAS file (simple.las, 1065 points), and a whole
COPC read, against laspy (lazrs for LAZ/COPC).

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/las_small.py [--runs 50] [--corpus ../shared/corpus]

In a child on all cores and one under `taskset -c 0`, both sides in turn,
best of --runs each (ratio = laspy time / ours, above 1 is faster):
  open   `open_points(p)` (the header) against `laspy.open(p)` entered and left;
  read   `read_points(p)` against `laspy.read(p)` with every dimension taken as
         an array;
  copc   `read_points` of PDAL's lone-star.copc.laz (518,862 points) against
         `laspy.read` with LazrsParallel, every dimension taken as an array
         (best of 5).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402


def time_rows(corpus, runs):
    import numpy as np
    import _gorvex
    import laspy

    runs = int(runs)
    small = os.path.join(corpus, "laspy+laspy", "tests", "data", "simple.las")
    copc = os.path.join(corpus, "PDAL+PDAL", "test", "data", "copc", "lone-star.copc.laz")

    def laspy_open():
        with laspy.open(small) as f:
            return f.header.point_count

    def laspy_read(p, **kw):
        las = laspy.read(p, **kw)
        return {n: np.asarray(las[n]) for n in las.point_format.dimension_names}

    out = []
    ours, peer = timing.alternating(lambda: _gorvex.open_points(small), laspy_open, runs)
    out.append(f"open {ours * 1e3:.2f} ms vs {peer * 1e3:.2f} ms ({peer / ours:.2f})")
    ours, peer = timing.alternating(lambda: _gorvex.read_points(small).to_dict(), lambda: laspy_read(small), runs)
    out.append(f"read {ours * 1e3:.2f} ms vs {peer * 1e3:.2f} ms ({peer / ours:.2f})")
    if os.path.exists(copc):
        ours, peer = timing.alternating(lambda: _gorvex.read_points(copc).to_dict(),
                                        lambda: laspy_read(copc, laz_backend=laspy.LazBackend.LazrsParallel), 5)
        out.append(f"copc {ours:.3f} s vs {peer:.3f} s ({peer / ours:.2f})")
    print("; ".join(out))


def main():
    if sys.argv[1:2] == ["time"]:
        return time_rows(sys.argv[2], sys.argv[3])
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=50)
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--corpus", default=os.environ.get("GORVEX_CORPUS", os.path.join(here, "..", "..", "shared", "corpus")))
    args = p.parse_args()
    print(f"small LAS fixed costs and a COPC read, load {os.getloadavg()}")
    timing.one_core_and_all([os.path.abspath(__file__), "time", os.path.abspath(args.corpus)], args.runs)


if __name__ == "__main__":
    sys.exit(main())
