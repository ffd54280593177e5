"""Samples of raw grid data files as numpy reads them, for the C++ format tests.

usage: numpy_raw_oracle.py MANIFEST OUTPUT

Each manifest line is "name path dtype offset bands rows cols layout": the
file is read with numpy.fromfile at the byte offset, as bands*rows*cols
samples of the numpy dtype text (byte order included, e.g. "<f4", ">i2").
The layout says how the file orders them: "bsq" (band, row, column), "bil"
(row, band, column), "bip" (row, column, band), or "bsq_south" (bsq with the
southernmost row first). For every line the output gets one line: the name,
then every sample band after band, each band north row first, as repr() of
the value widened to a Python float. Nothing is read past the samples; a
file too short for them makes the script fail.
"""
import sys

import numpy as np


def samples(path, dtype, offset, bands, rows, cols, layout):
    n = bands * rows * cols
    a = np.fromfile(path, dtype=np.dtype(dtype), count=n, offset=offset)
    if a.size != n:
        raise SystemExit(f"{path}: {a.size} samples, expected {n}")
    if layout == "bsq":
        cube = a.reshape(bands, rows, cols)
    elif layout == "bsq_south":
        cube = a.reshape(bands, rows, cols)[:, ::-1, :]
    elif layout == "bil":
        cube = a.reshape(rows, bands, cols).transpose(1, 0, 2)
    elif layout == "bip":
        cube = a.reshape(rows, cols, bands).transpose(2, 0, 1)
    else:
        raise SystemExit(f"unknown layout {layout}")
    return [repr(float(v)) for v in cube.reshape(-1).tolist()]


def main():
    manifest, output = sys.argv[1], sys.argv[2]
    lines = []
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            name, path, dtype, offset, bands, rows, cols, layout = line.split()
            values = samples(path, dtype, int(offset), int(bands), int(rows), int(cols), layout)
            lines.append(" ".join([name] + values))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
