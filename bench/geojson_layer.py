#!/usr/bin/env python3
"""GeoJSON into and out of a Layer, against Python's json with shapely.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/geojson_layer.py [--features 100000]

Makes a FeatureCollection of polygons with a few attributes and reports the
best of five runs of: Layer.from_geojson on the text, Layer.to_geojson (text
writing plus json.loads), and, as the peer a Python user would otherwise
reach for, json.loads followed by shapely.geometry.shape on every geometry.
Also times Raster.from_array and a whole read() (which hands out the samples
without copying) against numpy's own copy of the same array.
"""
import argparse
import json
import random
import time

import numpy as np

import _gorvex


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1e3


def collection(n):
    rnd = random.Random(1)
    feats = []
    for i in range(n):
        x, y = rnd.uniform(-170, 170), rnd.uniform(-80, 80)
        ring = [[x, y], [x + 0.1, y], [x + 0.1, y + 0.1], [x, y + 0.1], [x, y]]
        feats.append({"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [ring]},
                      "properties": {"id": i, "name": f"f{i}", "v": rnd.random()}})
    return json.dumps({"type": "FeatureCollection", "features": feats})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", type=int, default=100000)
    args = ap.parse_args()
    text = collection(args.features)
    layer = _gorvex.Layer.from_geojson(text)
    print(f"{args.features} polygons, {len(text) / 1e6:.1f} MB of GeoJSON")
    print(f"  Layer.from_geojson       {best(lambda: _gorvex.Layer.from_geojson(text)):9.1f} ms")
    print(f"  Layer.to_geojson         {best(layer.to_geojson):9.1f} ms")
    try:
        from shapely.geometry import shape
        peer = lambda: [shape(f["geometry"]) for f in json.loads(text)["features"]]  # noqa: E731
        print(f"  json.loads + shapely     {best(peer):9.1f} ms")
    except ImportError:
        print("  (shapely missing: no peer timing)")

    arr = np.random.default_rng(1).random((4, 4000, 4000))
    transform = (0.0, 1.0, 0.0, 0.0, 0.0, -1.0)
    r = _gorvex.Raster.from_array(arr, transform)
    print(f"{arr.nbytes / 1e6:.0f} MB float64 raster")
    print(f"  Raster.from_array        {best(lambda: _gorvex.Raster.from_array(arr, transform)):9.1f} ms")
    print(f"  Raster.read() (no copy)  {best(r.read):9.3f} ms")
    print(f"  numpy copy               {best(arr.copy):9.1f} ms")


if __name__ == "__main__":
    main()
