"""TopoJSON through open_vector and write_vector: shared and quantised arcs
become the same geometries (shapely equality) before and after a round trip."""
import json

import pytest

import _gorvex

# Two unit squares side by side sharing the edge x = 1 (arc 0).
SHARED = {
    "type": "Topology",
    "objects": {
        "cells": {"type": "GeometryCollection", "geometries": [
            {"type": "Polygon", "arcs": [[0, 1]], "properties": {"name": "left", "n": 1}},
            {"type": "Polygon", "arcs": [[2, -1]], "properties": {"name": "right", "n": 2}},
            {"type": "LineString", "arcs": [0], "properties": {"name": "edge", "n": 3}},
        ]},
        "spot": {"type": "Point", "coordinates": [1, 1]},
    },
    "arcs": [
        [[1, 0], [1, 1]],
        [[1, 1], [0, 1], [0, 0], [1, 0]],
        [[1, 0], [2, 0], [2, 1], [1, 1]],
    ],
}


def quantised():
    """The same topology as integer deltas with a transform."""
    topo = json.loads(json.dumps(SHARED))
    topo["transform"] = {"scale": [0.5, 0.5], "translate": [0, 0]}
    arcs = []
    for arc in SHARED["arcs"]:
        prev = (0, 0)
        out = []
        for x, y in arc:
            qx, qy = int(x * 2), int(y * 2)
            out.append([qx - prev[0], qy - prev[1]])
            prev = (qx, qy)
        arcs.append(out)
    topo["arcs"] = arcs
    topo["objects"]["spot"]["coordinates"] = [2, 2]
    return topo


def shapes(layer):
    shapely = pytest.importorskip("shapely.geometry")
    return [shapely.shape(f["geometry"]) for f in layer.to_geojson()["features"]]


@pytest.mark.parametrize("make", [lambda: SHARED, quantised], ids=["absolute", "quantised"])
def test_shared_arcs_round_trip_with_equal_geometries(tmp_path, make):
    box = pytest.importorskip("shapely.geometry").box
    src = tmp_path / "in.topojson"
    src.write_text(json.dumps(make()))
    ds = _gorvex.open_vector(str(src))
    assert [layer.name for layer in ds.layers] == ["cells", "TopoJSON"]
    cells = ds.layers[0]
    first = shapes(cells)
    assert first[0].equals(box(0, 0, 1, 1)) and first[1].equals(box(1, 0, 2, 1))
    assert first[2].length == 1.0
    assert [f["properties"]["name"] for f in cells.to_geojson()["features"]] == ["left", "right", "edge"]

    out = tmp_path / "out.topojson"
    _gorvex.write_vector(cells, str(out))
    doc = json.loads(out.read_text())
    assert doc["type"] == "Topology" and list(doc["objects"]) == ["cells"]
    again = _gorvex.open_vector(str(out)).layers[0]
    assert all(a.equals(b) for a, b in zip(shapes(again), first))
    assert [f["properties"]["n"] for f in again.to_geojson()["features"]] == [1, 2, 3]


@pytest.mark.parametrize("coords, expected", [([10, 50], "EPSG:4326"), ([500000, 5500000], None)])
def test_open_vector_keeps_the_readers_crs_decision(tmp_path, coords, expected):
    topo = {"type": "Topology", "arcs": [],
            "objects": {"pts": {"type": "GeometryCollection",
                                "geometries": [{"type": "Point", "coordinates": coords}]}}}
    path = tmp_path / "pts.topojson"
    path.write_text(json.dumps(topo))
    assert _gorvex.open_vector(str(path)).layers[0].crs == expected
