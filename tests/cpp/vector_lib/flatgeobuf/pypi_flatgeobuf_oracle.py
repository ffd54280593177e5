"""Reads a FlatGeobuf file of ours with the PyPI flatgeobuf reader.

Usage: pypi_flatgeobuf_oracle.py FILE EXPECTED [BOXES]
EXPECTED holds one line per feature: the GeoJSON geometry (or "null"), a tab
and the properties as a JSON object. Prints "feature i: ..." for each
difference, then, for every box "minx miny maxx maxy" of BOXES, "box k: ..."
when the reader's bbox search through the file's index does not return
exactly the features whose envelope shapely finds intersecting the box.
Exits 77 when a module is missing.
"""
import json
import math
import sys

try:
    import flatgeobuf
    import shapely
    import shapely.geometry
except ImportError:
    sys.exit(77)


def close(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b or (math.isnan(a) and math.isnan(b))
    return a == b


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        got = flatgeobuf.load(f)["features"]
    expected = []
    with open(expected_path, encoding="utf-8") as f:
        for line in f:
            geom, props = line.rstrip("\n").split("\t")
            expected.append((json.loads(geom), json.loads(props)))
    if len(got) != len(expected):
        print(f"count: {len(got)} read, {len(expected)} written")
        return
    # The reader may return features in index order: match them by "id",
    # the position of the feature in the layer as written.
    order = {}
    for feature in got:
        order[int(feature["properties"]["id"])] = feature
    if sorted(order) != [int(p["id"]) for _, p in expected] and sorted(order) != list(range(len(expected))):
        print("ids: " + repr(sorted(order)))
        return
    shapes = []
    for i, (geom, props) in enumerate(expected):
        feature = order[int(props["id"])]
        g = feature.get("geometry")
        if geom is None:
            if g is not None:
                print(f"feature {i}: geometry {g} where none was written")
            shapes.append(None)
        else:
            ours = shapely.geometry.shape(geom)
            theirs = shapely.geometry.shape(g)
            if not shapely.equals_exact(ours, theirs, 0) or ours.has_z != theirs.has_z:
                print(f"feature {i}: geometry {theirs.wkt} != {ours.wkt}")
            shapes.append(ours)
        read = feature.get("properties") or {}
        for k, v in props.items():
            r = read.get(k)
            if isinstance(v, dict) and "hex" in v:
                r = bytes(r).hex() if r is not None else None
                v = v["hex"]
            if isinstance(r, (dict, list)) and isinstance(v, str):
                v = json.loads(v)  # the reader parses Json columns
            if not close(r, v):
                print(f"feature {i}: {k} = {r!r}, written {v!r}")
        for k in read:
            if k not in props and read[k] is not None:
                print(f"feature {i}: {k} = {read[k]!r} was not written")
    if len(sys.argv) > 3:
        with open(sys.argv[3]) as f:
            boxes = [tuple(map(float, line.split())) for line in f if line.strip()]
        total = 0
        for k, b in enumerate(boxes):
            query = shapely.box(*b)
            want = sorted(
                i for i, s in enumerate(shapes) if s is not None and shapely.box(*s.bounds).intersects(query)
            )
            with open(path, "rb") as f:
                found = flatgeobuf.load(f, bbox=b)["features"]
            ids = sorted(int(feat["properties"]["id"]) for feat in found)
            total += len(ids)
            if ids != want:
                print(f"box {k}: {ids} != {want}")
        if boxes and total == 0:
            print("no box found any feature: the search was not exercised")
    print("done")


main()
