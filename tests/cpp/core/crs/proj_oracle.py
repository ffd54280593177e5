#!/usr/bin/env python3
"""Projects points with pyproj for the projection agreement test.

Input file: blocks of a line "P <PROJ string>" followed by lines "<lon> <lat>"
in degrees. Output file: one line "<x> <y>" per point in the CRS's units, or
"nan nan" where pyproj cannot project it. Exit status 3 when pyproj is missing.
"""
import math
import sys

try:
    import pyproj
except ImportError:
    sys.exit(3)


def main(src, dst):
    out = []
    proj = None
    lons, lats = [], []

    def flush():
        if proj is None or not lons:
            return
        xs, ys = proj(lons, lats, errcheck=False)
        for x, y in zip(xs, ys):
            if not (math.isfinite(x) and math.isfinite(y)):
                x = y = float("nan")
            out.append(f"{x!r} {y!r}")
        lons.clear()
        lats.clear()

    with open(src) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("P "):
                flush()
                proj = pyproj.Proj(line[2:], preserve_units=True)
            elif line:
                lon, lat = line.split()
                lons.append(float(lon))
                lats.append(float(lat))
    flush()
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
