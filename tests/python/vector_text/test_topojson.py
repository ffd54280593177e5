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


# --- GDAL (pyogrio) both ways -------------------------------------------------

def delta(arcs):
    """Quantized arcs as the text holds them: first position, then differences."""
    return [[[p[0] - q[0], p[1] - q[1]] for p, q in zip(arc, [(0, 0)] + arc[:-1])] for arc in arcs]


LONG = "Zürich — Grüezi " + "w" * 300

# The usual form, written by hand: two squares sharing the edge x = 8 (arc 0,
# used backwards by the second), a hole (arc 3), an island with a hole, a
# line; quantized, delta-encoded arcs. Grid units 0.5 by 0.25 from (10, 20).
USUAL = {
    "type": "Topology",
    "transform": {"scale": [0.5, 0.25], "translate": [10, 20]},
    "arcs": delta([
        [(8, 0), (8, 8)],
        [(8, 8), (0, 8), (0, 0), (8, 0)],
        [(8, 0), (16, 0), (16, 8), (8, 8)],
        [(2, 2), (2, 4), (4, 4), (4, 2), (2, 2)],
        [(20, 0), (24, 0), (24, 4), (20, 4), (20, 0)],
        [(21, 1), (21, 2), (22, 2), (22, 1), (21, 1)],
        [(0, 10), (5, 12), (9, 10)],
    ]),
    "objects": {
        "places": {"type": "GeometryCollection", "geometries": [
            {"type": "Polygon", "arcs": [[0, 1], [3]], "id": "zh",
             "properties": {"name": LONG, "pop": 2**40 + 1, "small": 7, "area": 12.5, "founded": "1291-08-01"}},
            {"type": "MultiPolygon", "arcs": [[[2, -1]], [[4], [5]]], "id": 17,
             "properties": {"name": "東京", "pop": -3000000000, "small": None, "area": 3, "founded": None}},
            {"type": "LineString", "arcs": [6],
             "properties": {"name": 'a, "q" b', "pop": 2**53 + 1, "small": -2**31, "area": 1e-7,
                            "founded": "2024-02-29"}},
            {"type": "MultiLineString", "arcs": [[6], [-1]], "properties": {"name": None, "pop": 0, "area": -0.5}},
            {"type": "Point", "coordinates": [3, 3], "properties": {"name": "pt"}},
            {"type": "MultiPoint", "coordinates": [[1, 1], [30, 30]], "properties": {}},
        ]},
        "lakes": {"type": "GeometryCollection", "geometries": [
            {"type": "Polygon", "arcs": [[-4]], "properties": {"depth": 4.5}}]},
        "border": {"type": "LineString", "arcs": [0]},
    },
}


def gdal_layers(path):
    """Every layer as pyogrio reads it: fields, rows (arrow keeps int64 whole), shapes."""
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the TopoJSON oracle")
    pytest.importorskip("pyarrow", reason="pyogrio reads through arrow")
    shapely = pytest.importorskip("shapely")
    out = {}
    for name in pyogrio.list_layers(path)[:, 0]:
        meta, table = pyogrio.raw.read_arrow(path, layer=name)
        rows = table.to_pylist()
        geometry = meta.get("geometry_name") or "wkb_geometry"
        out[str(name)] = (list(meta["fields"]), [shapely.from_wkb(r.pop(geometry)) for r in rows], rows)
    return out


def our_layers(path):
    shapely = pytest.importorskip("shapely")
    out = {}
    for layer in _gorvex.open_vector(str(path)).layers:
        feats = layer.to_geojson()["features"]
        out[layer.name] = (list(layer.fields), [shapely.geometry.shape(f["geometry"]) if f["geometry"] else None
                                               for f in feats], [f["properties"] for f in feats])
    return out


def iso(value):
    return value.isoformat() if hasattr(value, "isoformat") else value


def assert_same_as_gdal(ours, theirs):
    assert list(ours) == list(theirs)
    for name, (fields, shapes_, rows) in ours.items():
        gdal_fields, gdal_shapes, gdal_rows = theirs[name]
        assert fields == gdal_fields, name
        # GDAL drops features without geometry.
        kept = [i for i, s in enumerate(shapes_) if s is not None]
        assert len(kept) == len(gdal_shapes), name
        for j, i in enumerate(kept):
            assert shapes_[i].normalize().equals(gdal_shapes[j].normalize()), (name, i, shapes_[i], gdal_shapes[j])
            for field in fields:
                assert rows[i].get(field) == iso(gdal_rows[j][field]), (name, i, field)


def test_usual_topology_reads_as_gdal_reads_it(tmp_path):
    path = tmp_path / "usual.topojson"
    path.write_text(json.dumps(USUAL), encoding="utf-8")
    theirs = gdal_layers(path)
    ours = our_layers(path)
    assert list(ours) == ["places", "lakes", "TopoJSON"]
    assert ours["places"][2][0]["pop"] == 2**40 + 1 and ours["places"][2][2]["pop"] == 2**53 + 1
    assert ours["places"][2][1]["id"] == "17" and ours["TopoJSON"][2][0]["id"] == "border"
    assert_same_as_gdal(ours, theirs)


def test_gdal_reads_our_topology_as_the_layers_written(tmp_path):
    src = tmp_path / "usual.topojson"
    src.write_text(json.dumps(USUAL), encoding="utf-8")
    layers = list(_gorvex.open_vector(str(src)).layers)
    out = tmp_path / "ours.topojson"
    _gorvex.write_vector(layers, str(out))
    ours = our_layers(out)
    assert ours == our_layers(src)
    assert_same_as_gdal(ours, gdal_layers(out))
