#!/usr/bin/env python3
"""convert of a point GeoJSON with a where filter and a field selection,
against pyogrio reading with the same filter and writing the result.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/convert.py [--points 1000000] [--repeat 3]

Both sides read the whole file, keep the features with v % 3 = 0 AND name
LIKE 'n1%' (pyogrio's where is the same OGR SQL expression) and the fields
name and v, and write GeoJSON. Prints the best time of each and the ratio
(pyogrio time / ours).
"""
import argparse
import json
import os
import tempfile
from timing import best


def make_input(path, n):
    with open(path, "w") as f:
        f.write('{"type":"FeatureCollection","features":[\n')
        for i in range(n):
            f.write(json.dumps({"type": "Feature", "geometry": {"type": "Point", "coordinates": [i % 3600 / 10.0 - 180, i % 1700 / 10.0 - 85]},
                                "properties": {"name": f"n{i}", "v": i, "w": i * 0.5}}))
            f.write(",\n" if i + 1 < n else "\n")
        f.write("]}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    import _gorvex as g
    d = tempfile.mkdtemp(prefix="gorvex-bench-")
    src = os.path.join(d, "pts.geojson")
    make_input(src, args.points)
    where = "v % 3 = 0 AND name LIKE 'n1%'"

    def ours():
        g.convert(src, os.path.join(d, "ours.geojson"), where=where, select=["name", "v"])

    t_ours = best(ours, args.repeat)
    print(f"gorvex convert: {t_ours:.3f} s")
    try:
        import pyogrio
    except ImportError:
        print("pyogrio is not installed: no peer timing")
        return

    def peer():
        out = os.path.join(d, "peer.geojson")
        if os.path.exists(out):
            os.remove(out)
        meta, _, geom, fields = pyogrio.raw.read(src, where=where, columns=["name", "v"])
        pyogrio.raw.write(out, geom, fields, fields=meta["fields"], geometry_type="Point", crs=meta["crs"],
                          driver="GeoJSON")

    t_peer = best(peer, args.repeat)
    print(f"pyogrio read+write: {t_peer:.3f} s")
    print(f"ratio (pyogrio / gorvex): {t_peer / t_ours:.2f}")


if __name__ == "__main__":
    main()
