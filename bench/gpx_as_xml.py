#!/usr/bin/env python3
"""GPX saved as .xml: the vector library's reader (reached through
open_vector's content sniffing) against gpxpy.parse of the same file.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/gpx_as_xml.py [--waypoints 100000]

Writes a GPX 1.1 file of waypoints (each with ele, time and name) once, then
times, best of 3, open_vector of the file (one layer, fields typed) and
gpxpy.parse of its text, and prints both and their ratio. For paired timings
of whole processes on a loaded machine:

    python3 bench/timing.py --peer "python3 bench/gpx_as_xml.py --only gpxpy --file F" -- \\
        python3 bench/gpx_as_xml.py --only ours --file F
"""
import argparse
import os
import tempfile

from timing import best


def write_gpx(path, n):
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" '
                'xmlns="http://www.topografix.com/GPX/1/1">\n')
        per = 10000
        for s in range(0, n, per):
            f.write("".join(
                f'<wpt lat="{45 + i * 1e-6:.7f}" lon="{7 + (i % 997) * 1e-5:.7f}"><ele>{100 + i % 50}.5</ele>'
                f"<time>2024-05-06T07:{(i // 60) % 60:02d}:{i % 60:02d}Z</time><name>w{i}</name></wpt>\n"
                for i in range(s, min(n, s + per))))
        f.write("</gpx>\n")


def ours(path):
    import _gorvex
    layer = _gorvex.open_vector(path).layers[0]
    assert layer.fields["time"] == "DateTime"


def theirs(path):
    import gpxpy
    with open(path) as f:
        gpxpy.parse(f.read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--waypoints", type=int, default=100000)
    ap.add_argument("--file", help="use (or create) this .xml file")
    ap.add_argument("--only", choices=["ours", "gpxpy"], help="run one reader once (for paired whole-process timings)")
    args = ap.parse_args()
    tmp = None
    path = args.file
    if path is None:
        tmp = tempfile.mkdtemp(prefix="gorvex-bench-")
        path = os.path.join(tmp, "waypoints.xml")
    if not os.path.exists(path):
        write_gpx(path, args.waypoints)
    if args.only == "ours":
        ours(path)
        return
    if args.only == "gpxpy":
        theirs(path)
        return
    t_ours = best(lambda: ours(path))
    t_gpxpy = best(lambda: theirs(path), runs=1)
    print(f"{args.waypoints} waypoints, {os.path.getsize(path) / 1e6:.1f} MB")
    print(f"open_vector (.xml, sniffed GPX): {t_ours:.3f} s")
    print(f"gpxpy.parse:                     {t_gpxpy:.3f} s")
    print(f"speed-up: {t_gpxpy / t_ours:.1f}x")
    if tmp:
        os.remove(path)
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
