"""Expected raster statistics computed with numpy, for the C++ statistics tests.

usage: stats_oracle.py MANIFEST OUTPUT

Each manifest line is "name dtype nodata path": raw native-order samples of a
numpy dtype name, and the raster's nodata value as text ("nan" allowed). For
every line and both statistics modes the output gets one line
"name mode min max mean std valid nodata" with the floats written by repr().

Mode 1 tests every sample widened to float64: a nodata other than NaN
matches samples equal to it or within max(|nodata|, 1)·1e-10. Mode 0 does the
same for integer samples; float samples match only by exact equality in their
own type. In both modes a NaN sample is no data, as numpy's nanmean and
nanstd leave it out. Standard deviation is the population form.
"""
import math
import sys

import numpy as np


def stats(x, nodata, mode):
    wide = x.astype(np.float64)
    if mode != 1 and x.dtype.kind == "f":
        mask = (x == np.array(nodata, dtype=np.float64).astype(x.dtype)) | np.isnan(wide)
    elif math.isnan(nodata):
        mask = np.isnan(wide)
    else:
        tol = max(abs(nodata), 1.0) * 1e-10
        with np.errstate(invalid="ignore"):
            mask = (wide == nodata) | (np.abs(wide - nodata) < tol) | np.isnan(wide)
    valid = wide[~mask]
    n = valid.size
    nod = int(mask.sum())
    if n == 0:
        return (0.0, 0.0, 0.0, 0.0, 0, nod)
    lo = float(np.nanmin(valid))
    hi = float(np.nanmax(valid))
    if np.isnan(valid).any():
        return (lo, hi, math.nan, 0.0, n, nod)
    return (lo, hi, float(valid.mean()), float(valid.std()), n, nod)


def main():
    manifest, output = sys.argv[1], sys.argv[2]
    lines = []
    with open(manifest) as f:
        for row in f:
            name, dtype, nodata, path = row.split()
            x = np.fromfile(path, dtype=np.dtype(dtype))
            for mode in (0, 1):
                s = stats(x, float(nodata), mode)
                lines.append(" ".join([name, str(mode)] + [repr(v) for v in s]))
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
