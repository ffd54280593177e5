#!/usr/bin/env python3
"""MapInfo TAB and MIF/MID writing and reading: 200,000 polygons of 20
vertices with 6 fields, against GDAL's MapInfo driver through pyogrio.

Run by hand from the repository root after building the module:

    PYTHONPATH=build/dev/python:. python3 bench/mapinfo.py [--features 200000] [--repeat 3]

Both sides get the same data: ours a Layer, GDAL WKB geometries and NumPy
field arrays through pyogrio.raw (no GeoDataFrame on either side). Reading
materialises every feature on both sides (our Layer; GDAL's WKB and arrays).
Figures are features per second, best of --repeat runs. For paired timings
of single steps on a loaded machine, run one step per process:

    python3 bench/timing.py --peer 'python3 bench/mapinfo.py --only gdal-tab-read' \\
        -- python3 bench/mapinfo.py --only ours-tab-read
"""
import argparse
import math
import os
import sys
import tempfile
import time

import numpy as np

import _gorvex

FIELDS = ["id", "value", "name", "ok", "day", "code"]


def ring(i):
    x, y = (i % 1000) * 0.01, (i // 1000) * 0.01
    pts = [(x + 0.004 * math.cos(2 * math.pi * k / 19), y + 0.004 * math.sin(2 * math.pi * k / 19))
           for k in range(19)]
    return pts + [pts[0]]  # 20 vertices, closed


def props(i):
    return {"id": i, "value": i * 0.25, "name": f"feature {i}", "ok": i % 2 == 0,
            "day": f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}", "code": i % 977}


def our_layer(n):
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [ring(i)]}, "properties": props(i)}
        for i in range(n)]}
    return _gorvex.Layer.from_geojson(fc, name="bench", crs="EPSG:4326")


def gdal_arrays(n):
    import shapely
    geometry = shapely.to_wkb(shapely.polygons([ring(i) for i in range(n)]))
    fields = [np.arange(n, dtype="int32"), np.arange(n) * 0.25,
              np.array([f"feature {i}" for i in range(n)], dtype=object), np.arange(n) % 2 == 0,
              np.array([f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}" for i in range(n)], dtype="datetime64[D]"),
              (np.arange(n) % 977).astype("int32")]
    return geometry, fields


def best(fn, repeat):
    """The shortest of `repeat` runs; a step may time itself by returning seconds."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        own = fn()
        times.append(own if own is not None else time.perf_counter() - t0)
    return min(times)


def write(who, data, path):
    if who == "ours":
        _gorvex.write_vector(data, path)
    else:
        import pyogrio.raw
        geometry, fields = data
        pyogrio.raw.write(path, geometry, fields, FIELDS, driver="MapInfo File", crs="EPSG:4326",
                          geometry_type="Polygon")


def read(who, path, n):
    if who == "ours":
        count = len(_gorvex.open_vector(path).layers[0])
    else:
        import pyogrio.raw
        count = len(pyogrio.raw.read(path)[2])
    assert count == n, count


def prepare(name, n, d, data):
    """The timed call of one step ('ours-tab-write', 'gdal-mif-read', ...)
    after its untimed set-up (the data; for a read, the file)."""
    who, ext, op = name.split("-")
    path = os.path.join(d, f"{who}.{ext}")
    if who not in data:
        data[who] = our_layer(n) if who == "ours" else gdal_arrays(n)
    if op == "write":
        # GDAL does not replace an existing table: each run starts clean
        # (removing the files is not timed).
        def run():
            for side in (".tab", ".dat", ".map", ".id", ".mif", ".mid"):
                if os.path.exists(path[:-4] + side):
                    os.remove(path[:-4] + side)
            t0 = time.perf_counter()
            write(who, data[who], path)
            return time.perf_counter() - t0
        return run
    if not os.path.exists(path):
        write(who, data[who], path)
    return lambda: read(who, path, n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", help="run one step once (for paired whole-process timings)")
    ap.add_argument("--dir", help="folder for the files (default: a fresh temporary folder)")
    args = ap.parse_args()
    n = args.features
    with tempfile.TemporaryDirectory() as tmp:
        d = args.dir or tmp
        data = {}
        if args.only:
            prepare(args.only, n, d, data)()
            return
        print(f"{n} polygons of 20 vertices, 6 fields; features per second (best of {args.repeat})")
        print(f"{'':10} {'ours':>12} {'GDAL':>12} {'ours/GDAL':>10}", flush=True)
        for ext in ("tab", "mif"):
            for op in ("write", "read"):
                rates = []
                for who in ("ours", "gdal"):
                    rates.append(n / best(prepare(f"{who}-{ext}-{op}", n, d, data), args.repeat))
                print(f"{ext + ' ' + op:10} {rates[0]:12,.0f} {rates[1]:12,.0f} {rates[0] / rates[1]:10.2f}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
