#!/usr/bin/env python3
"""XML vector formats: reading and writing a 1,000,000-point GPX track and a
200,000-polygon GML collection.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/xml_vector.py [--points 1000000]

Generates the file once, then times, best of 3: our open_vector (all five
layers built), lxml's plain parse of the same file (the yardstick: our full
read should be no slower than lxml's tree alone), gpxpy's parse, our write of
the five layers read (routes and tracks rebuilt from the point layers), and
gpxpy's to_xml of its parsed document. The GML collection (written by us,
with its .xsd) is timed the same way against lxml's plain parse.

Whole-process figures (start-up included) come from paired runs of one read
each, on files made once:

    PYTHONPATH=build/dev/python:. python3 bench/xml_vector.py --make /tmp/xmlbench
    python3 bench/timing.py --peer "python3 bench/xml_vector.py --read lxml /tmp/xmlbench/track.gpx" \
        -- env PYTHONPATH=build/dev/python python3 bench/xml_vector.py --read ours /tmp/xmlbench/track.gpx
"""
import argparse
import os
import sys
import tempfile
from timing import best

# A paired run of lxml's read does not load our module: only its own
# start-up is timed.
if sys.argv[1:2] != ["--read"] or sys.argv[2:3] != ["lxml"]:
    import _gorvex


def gpx_track(path, n):
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" '
                'xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>t</name>\n')
        per = 10000
        for s in range(0, n, per):
            f.write("<trkseg>\n")
            f.write("".join(
                f'<trkpt lat="{45 + i * 1e-6:.7f}" lon="{7 + (i % 997) * 1e-5:.7f}"><ele>{100 + i % 50}.5</ele>'
                f"<time>2024-05-06T07:{(i // 60) % 60:02d}:{i % 60:02d}Z</time></trkpt>\n"
                for i in range(s, min(n, s + per))))
            f.write("</trkseg>\n")
        f.write("</trk>\n</gpx>\n")


def polygons_layer(n):
    features = []
    for i in range(n):
        x, y = 5 + (i % 1000) * 0.01, 45 + (i // 1000) * 0.01
        ring = [[x, y], [x + 0.004, y], [x + 0.005, y + 0.003], [x + 0.002, y + 0.006], [x - 0.001, y + 0.003], [x, y]]
        features.append({"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [ring]},
                         "properties": {"id": i, "name": f"parcel {i}", "area": i * 0.5}})
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": features}, crs="EPSG:4326")
    layer.name = "parcels"
    return layer


def gml_bench(n):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "parcels.gml")
        layer = polygons_layer(n)
        print(f"GML: {n} polygons")
        print(f"  ours  write {best(lambda: _gorvex.write_vector(layer, path)):7.2f} s "
              f"({os.path.getsize(path) / 1e6:.1f} MB)")
        print(f"  ours  read  {best(lambda: _gorvex.open_vector(path)):7.2f} s (layer built)")
        try:
            from lxml import etree
            print(f"  lxml  parse {best(lambda: etree.parse(path)):7.2f} s (tree only)")
        except ImportError:
            print("  lxml not installed")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--polygons", type=int, default=200_000)
    ap.add_argument("--only", choices=["gpx", "gml"])
    ap.add_argument("--no-gpxpy", action="store_true", help="leave out gpxpy (minutes at 1,000,000 points)")
    ap.add_argument("--make", metavar="DIR", help="write track.gpx and parcels.gml (+ .xsd) into DIR and stop")
    ap.add_argument("--read", nargs=2, metavar=("WHO", "PATH"), help="one read by 'ours' or 'lxml', for paired runs")
    args = ap.parse_args()
    if args.make:
        os.makedirs(args.make, exist_ok=True)
        gpx_track(os.path.join(args.make, "track.gpx"), args.points)
        _gorvex.write_vector(polygons_layer(args.polygons), os.path.join(args.make, "parcels.gml"))
        return
    if args.read:
        who, path = args.read
        if who == "ours":
            _gorvex.open_vector(path)
        else:
            from lxml import etree
            etree.parse(path)
        return
    if args.only != "gpx":
        gml_bench(args.polygons)
    if args.only == "gml":
        return
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "track.gpx")
        gpx_track(path, args.points)
        size = os.path.getsize(path) / 1e6
        print(f"GPX track: {args.points} points, {size:.1f} MB")
        ours_read = best(lambda: _gorvex.open_vector(path))
        print(f"  ours  read  {ours_read:7.2f} s (five layers built)")
        try:
            from lxml import etree
            print(f"  lxml  parse {best(lambda: etree.parse(path)):7.2f} s (tree only)")
        except ImportError:
            print("  lxml not installed")
        ds = _gorvex.open_vector(path)
        out = os.path.join(d, "out.gpx")
        print(f"  ours  write {best(lambda: ds.write(out)):7.2f} s")
        try:
            if args.no_gpxpy:
                raise ImportError
            import gpxpy
            with open(path) as f:
                text = f.read()
            doc = gpxpy.parse(text)
            print(f"  gpxpy parse {best(lambda: gpxpy.parse(text), runs=1):7.2f} s")
            print(f"  gpxpy write {best(lambda: doc.to_xml(), runs=1):7.2f} s")
        except ImportError:
            print("  gpxpy not installed or left out")


if __name__ == "__main__":
    main()
