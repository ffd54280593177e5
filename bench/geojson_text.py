#!/usr/bin/env python3
"""GeoJSON reading and writing: 1,000,000 points and 200,000 polygons.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/geojson_text.py [--points 1000000] [--polygons 200000]

Generates each file once (with the standard json module), then times, best of
3, our open_vector (the whole layer read into memory) and write_vector of the
layer read. The peer is geopandas on the same files, in memory: its file
engine is not installed here, so reading is json.load plus
GeoDataFrame.from_features and writing is GeoDataFrame.to_json plus one file
write; both build every geometry and column as ours do.
"""
import argparse
import json
import math
import os
import tempfile

import _gorvex
from timing import best


def points(n):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"id": i, "v": i * 0.5, "name": f"p{i % 1000}"},
         "geometry": {"type": "Point", "coordinates": [(i % 3600) * 0.1 - 180.0, (i // 3600) * 0.0001 - 45.0]}}
        for i in range(n)]}


def polygons(n):
    feats = []
    for i in range(n):
        x, y = (i % 1000) * 0.01, (i // 1000) * 0.01
        ring = [[x + 0.004 * math.cos(2 * math.pi * k / 10), y + 0.004 * math.sin(2 * math.pi * k / 10)]
                for k in range(10)]
        ring.append(ring[0])
        feats.append({"type": "Feature", "properties": {"id": i, "v": i * 0.5, "name": f"q{i % 1000}"},
                      "geometry": {"type": "Polygon", "coordinates": [ring]}})
    return {"type": "FeatureCollection", "features": feats}


def bench(name, doc, d):
    path = os.path.join(d, f"{name}.geojson")
    with open(path, "w") as f:
        json.dump(doc, f)
    del doc
    size = os.path.getsize(path) / 1e6
    ours_read = best(lambda: _gorvex.open_vector(path))
    layer = _gorvex.open_vector(path).layers[0]
    out = os.path.join(d, f"{name}-ours.geojson")
    ours_write = best(lambda: _gorvex.write_vector(layer, out))
    del layer
    print(f"{name}: {size:.0f} MB; gorvex read {ours_read:.2f} s, write {ours_write:.2f} s")
    try:
        import geopandas as gpd
    except ImportError:
        print("  geopandas is not installed: no peer timing")
        return

    def gpd_read():
        with open(path) as f:
            return gpd.GeoDataFrame.from_features(json.load(f)["features"], crs="EPSG:4326")

    peer_read = best(gpd_read, runs=1)
    frame = gpd_read()
    peer_out = os.path.join(d, f"{name}-gpd.geojson")

    def gpd_write():
        with open(peer_out, "w") as f:
            f.write(frame.to_json())

    peer_write = best(gpd_write, runs=1)
    print(f"  geopandas read {peer_read:.2f} s, write {peer_write:.2f} s; "
          f"ratio read {peer_read / ours_read:.1f}x, write {peer_write / ours_write:.1f}x faster")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--polygons", type=int, default=200_000)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        bench("points", points(a.points), d)
        bench("polygons", polygons(a.polygons), d)


if __name__ == "__main__":
    main()
