#!/usr/bin/env python3
"""GRASS ASCII grid read: open_raster + read of a side x side .txt grid
against pandas.read_csv (C engine) of its value lines alone.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/grass_ascii.py [--side 4000]

Times are best of 3 on the same file.
"""
import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _gorvex  # noqa: E402
from timing import best  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=4000)
    args = ap.parse_args()
    import pandas as pd
    side = args.side
    r = np.arange(side, dtype=np.float64)[:, None]
    c = np.arange(side, dtype=np.float64)[None, :]
    a = (np.sin(r / 97) * 300 + np.cos(c / 53) * 200).astype(np.float32)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "g.txt")
        _gorvex.write_raster(_gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, float(side), 0.0, -1.0)), path,
                             driver="GRASSASCIIGrid")
        print(f"{side} x {side} float32 GRASS ASCII, {os.path.getsize(path) / 1e6:.0f} MB")

        def ours():
            return _gorvex.open_raster(path).read()

        def pandas_values():
            return pd.read_csv(path, sep=" ", header=None, skiprows=8, engine="c", dtype=np.float64).to_numpy()

        np.testing.assert_allclose(ours()[0], pandas_values(), rtol=1e-6)
        t_ours, t_pd = best(ours), best(pandas_values)
        print(f"open_raster + read : {t_ours:.3f} s")
        print(f"pandas.read_csv (C): {t_pd:.3f} s   ratio {t_pd / t_ours:.2f}x")


if __name__ == "__main__":
    main()
