#!/usr/bin/env python3
"""Reading an indexed FlatGeobuf file through the vector library's readers:
1,000,000 points with three attributes, our open_vector against the PyPI
flatgeobuf reader on the same file.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/vector_lib_fgb_read.py [--points 1000000] [--runs 3]

The file is written once by our write_vector (points on a lattice, an
integer, a float and a text field, EPSG:4326, with the Hilbert R-tree) and
saved without an extension, so that open_vector reaches it by its signature
through the vector library (header count, then the records after the index,
decoded on all cores). Times, in this process:
  ours:   _gorvex.open_vector(path)                  (a complete layer)
  theirs: flatgeobuf.load(open(path, "rb"))          (a GeoJSON feature collection)
Reports the median of the runs and the ratio theirs / ours (target >= 5).
For paired whole-process figures on a loaded machine, the printed bench/timing.py
command times the same two reads as separate processes.
"""
import argparse
import os
import sys
import tempfile
from timing import median as median_time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--points", type=int, default=1_000_000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--keep", help="write the file here and keep it (for paired whole-process timings)")
    args = p.parse_args()
    # bench/flatgeobuf.py would shadow the PyPI package of the same name.
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [x for x in sys.path if os.path.abspath(x or ".") != here]
    import json
    import flatgeobuf
    import _gorvex

    n = args.points
    features = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [(k % 1000) * 0.01, (k // 1000) * 0.01]},
                 "properties": {"id": k, "value": k * 0.5, "name": f"f{k}"}} for k in range(n)]
    layer = _gorvex.Layer.from_geojson(json.dumps({"type": "FeatureCollection", "features": features}),
                                       name="points", crs="EPSG:4326")
    del features
    with tempfile.TemporaryDirectory() as d:
        fgb = os.path.join(d, "points.fgb")
        _gorvex.write_vector(layer, fgb)
        path = args.keep or os.path.join(d, "points")
        os.replace(fgb, path)
        ours = _gorvex.open_vector(path)[0]
        assert len(ours.to_wkb()) == n
        with open(path, "rb") as f:
            assert len(flatgeobuf.load(f)["features"]) == n

        def theirs():
            with open(path, "rb") as f:
                flatgeobuf.load(f)

        t_ours = median_time(lambda: _gorvex.open_vector(path), args.runs)
        t_theirs = median_time(theirs, args.runs)
        print(f"{n} points, {os.path.getsize(path) / 1e6:.1f} MB, {os.cpu_count()} cores")
        print(f"ours   open_vector      {t_ours:8.3f} s")
        print(f"theirs flatgeobuf.load  {t_theirs:8.3f} s")
        print(f"ratio theirs/ours       {t_theirs / t_ours:8.1f}x")
        print("paired: python3 bench/timing.py "
              "--peer \"python3 -c 'import flatgeobuf,sys; flatgeobuf.load(open(sys.argv[1],\\\"rb\\\"))' FILE\" "
              "-- python3 -c 'import _gorvex,sys; _gorvex.open_vector(sys.argv[1])' FILE")


if __name__ == "__main__":
    sys.exit(main())
