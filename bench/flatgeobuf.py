#!/usr/bin/env python3
"""FlatGeobuf writing and reading: 1,000,000 points with three attributes,
our write_vector/open_vector against pyogrio (GDAL) on the same data.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/flatgeobuf.py [--points 1000000] [--runs 5]

Builds the data once (points on a lattice, an integer, a float and a text
field, EPSG:4326), then times in this process, on all cores:
  write: our write_vector of the layer (with its Hilbert R-tree)  vs
         pyogrio.raw.write of the same WKB and arrays (SPATIAL_INDEX=YES);
  read:  our open_vector (every feature decoded into a layer)  vs
         pyogrio.raw.read (every geometry as WKB, every field as an array).
Reports the median of the runs and the ratios.
"""
import argparse
import os
import sys
import tempfile
from timing import median as median_time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--points", type=int, default=1_000_000)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    import numpy as np
    import pyogrio
    import shapely
    import _gorvex

    n = args.points
    i = np.arange(n)
    wkb = np.asarray(shapely.to_wkb(shapely.points((i % 1000) * 0.01, (i // 1000) * 0.01)), dtype=object)
    fields = [i.astype("int64"), i * 0.5, np.array([f"f{k}" for k in range(n)], dtype=object)]
    names = ["id", "value", "name"]

    def theirs_write(path):
        pyogrio.raw.write(path, geometry=wkb, field_data=fields, fields=names, geometry_type="Point",
                          crs="EPSG:4326", driver="FlatGeobuf", SPATIAL_INDEX="YES")

    with tempfile.TemporaryDirectory() as d:
        theirs_path = os.path.join(d, "theirs.fgb")
        ours_path = os.path.join(d, "ours.fgb")
        theirs_write(theirs_path)
        layer = _gorvex.open_vector(theirs_path)[0]
        assert len(layer) == n
        w_ours = median_time(lambda: _gorvex.write_vector(layer, ours_path), args.runs)
        w_theirs = median_time(lambda: theirs_write(theirs_path), args.runs)
        r_ours = median_time(lambda: len(_gorvex.open_vector(ours_path)[0]), args.runs)
        r_theirs = median_time(lambda: len(pyogrio.raw.read(theirs_path)[2]), args.runs)
    print(f"{n} points, {os.cpu_count()} cores, median of {args.runs}")
    print(f"write  ours {w_ours:.3f} s   pyogrio {w_theirs:.3f} s   ratio {w_theirs / w_ours:.2f}x")
    print(f"read   ours {r_ours:.3f} s   pyogrio {r_theirs:.3f} s   ratio {r_theirs / r_ours:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
