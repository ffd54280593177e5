"""Shapefile sets through write_vector and open_vector, checked against pyshp
(an independent implementation) and shapely."""
import os

import pytest

import _gorvex
from gorvex.errors import InvalidDataError, NotFoundError, UnsupportedError

SQUARE = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]  # counter-clockwise
HOLE = [[2, 2], [2, 4], [4, 4], [4, 2], [2, 2]]  # clockwise

GEOMETRIES = {
    "point": {"type": "Point", "coordinates": [1.5, 2.5]},
    "point_z": {"type": "Point", "coordinates": [1.5, 2.5, 7.0]},
    "line": {"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0]]},
    "multiline": {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[5, 5], [6, 7]]]},
    "polygon": {"type": "Polygon", "coordinates": [SQUARE, HOLE]},
    "multipolygon": {"type": "MultiPolygon",
                     "coordinates": [[SQUARE], [[[20, 20], [21, 20], [21, 21], [20, 21], [20, 20]]]]},
    "multipoint": {"type": "MultiPoint", "coordinates": [[1, 1], [2, 2]]},
}
SHAPE_TYPES = {"point": 1, "point_z": 11, "line": 3, "multiline": 3, "polygon": 5, "multipolygon": 5,
               "multipoint": 8}
PROPS = {"name": "Zürich", "count": -42, "ratio": 0.125, "ok": True, "day": "2024-05-06"}
NULLS = {k: None for k in PROPS}


def layer_of(geometry):
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": geometry, "properties": PROPS},
        {"type": "Feature", "geometry": None, "properties": NULLS},
    ]})


@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
def test_every_geometry_type_round_trips_with_its_fields(tmp_path, kind):
    shapely = pytest.importorskip("shapely.geometry")
    path = str(tmp_path / f"{kind}.shp")
    _gorvex.write_vector(layer_of(GEOMETRIES[kind]), path)
    assert sorted(os.listdir(tmp_path)) == [f"{kind}.{e}" for e in ("cpg", "dbf", "prj", "shp", "shx")]

    ds = _gorvex.open_vector(path)
    layer = ds.layers[0]
    assert layer.name == kind
    assert layer.crs == "EPSG:4326"
    assert layer.fields == {"name": "Text", "count": "Integer", "ratio": "Float", "ok": "Boolean", "day": "Date"}
    features = layer.to_geojson()["features"]
    assert [f["properties"] for f in features] == [PROPS, NULLS]
    assert features[1]["geometry"] is None
    got = shapely.shape(features[0]["geometry"])
    want = shapely.shape(GEOMETRIES[kind])
    # Single points and lines stay as they are; polygons may be re-oriented.
    assert got.equals(want) if kind.endswith("polygon") else got == want
    if kind == "point_z":
        assert features[0]["geometry"]["coordinates"] == [1.5, 2.5, 7.0]


def test_pyshp_reads_clockwise_closed_rings_and_field_definitions(tmp_path):
    shapefile = pytest.importorskip("shapefile", reason="pyshp is not installed")
    path = str(tmp_path / "poly.shp")
    _gorvex.write_vector(layer_of(GEOMETRIES["polygon"]), path)
    with shapefile.Reader(path) as r:
        assert r.shapeType == shapefile.POLYGON
        assert [list(f[:4]) for f in r.fields[1:]] == [
            ["name", "C", 80, 0], ["count", "N", 9, 0], ["ratio", "N", 24, 15], ["ok", "L", 1, 0], ["day", "D", 8, 0]]
        shape = r.shape(0)
        bounds = list(shape.parts) + [len(shape.points)]
        rings = [shape.points[a:b] for a, b in zip(bounds, bounds[1:])]
        assert len(rings) == 2
        for ring in rings:
            assert ring[0] == ring[-1]
        assert shapefile.signed_area(rings[0]) < 0  # exterior clockwise
        assert shapefile.signed_area(rings[1]) > 0  # hole counter-clockwise
        assert r.record(0)[:4] == ["Zürich", -42, 0.125, True]
        assert r.shape(1).shapeType == shapefile.NULL


def test_sets_written_by_pyshp_open_with_deleted_records_skipped(tmp_path):
    shapefile = pytest.importorskip("shapefile", reason="pyshp is not installed")
    base = str(tmp_path / "pts")
    with shapefile.Writer(base, shapeType=shapefile.POINT, encoding="cp1251") as w:
        w.field("id", "N", size=5)
        w.field("name", "C", size=10)
        for i in range(3):
            w.point(i, i)
            w.record(i, "Привет")
    with open(base + ".cpg", "w") as f:
        f.write("1251")
    with open(base + ".dbf", "r+b") as f:
        head = f.read(12)
        f.seek(int.from_bytes(head[8:10], "little") + int.from_bytes(head[10:12], "little"))
        f.write(b"*")  # record 1 deleted
    features = _gorvex.open_vector(base + ".shp").layers[0].to_geojson()["features"]
    assert [(f["geometry"]["coordinates"], f["properties"]) for f in features] == [
        ([0.0, 0.0], {"id": 0, "name": "Привет"}), ([2.0, 2.0], {"id": 2, "name": "Привет"})]

    os.remove(base + ".dbf")
    layer = _gorvex.open_vector(base + ".shp").layers[0]
    assert layer.fields == {}
    assert len(layer.to_geojson()["features"]) == 3


def test_refusals_leave_nothing_behind(tmp_path):
    mixed = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": GEOMETRIES["point"], "properties": {}},
        {"type": "Feature", "geometry": GEOMETRIES["line"], "properties": {}}]})
    with pytest.raises(UnsupportedError, match="mixes types or has collections"):
        _gorvex.write_vector(mixed, str(tmp_path / "m.shp"))
    assert os.listdir(tmp_path) == []
    with pytest.raises(NotFoundError):
        _gorvex.open_vector(str(tmp_path / "missing.shp"))


def points(n, start=0):
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [start + i, i]}, "properties": {"i": i}}
        for i in range(n)]})


@pytest.mark.parametrize("member", ["shp", "shx", "dbf"])
@pytest.mark.parametrize("sizes", [(1, 2000), (2000, 1)], ids=["grown", "shrunk"])
def test_a_set_with_one_member_from_another_write_is_refused(tmp_path, member, sizes):
    # An overwrite cut off between its renames: one member is new, the rest old.
    old, new = tmp_path / "old", tmp_path / "new"
    old.mkdir()
    new.mkdir()
    _gorvex.write_vector(points(sizes[0]), str(old / "set.shp"))
    _gorvex.write_vector(points(sizes[1], start=100), str(new / "set.shp"))
    os.replace(new / f"set.{member}", old / f"set.{member}")
    with pytest.raises(InvalidDataError, match="do not belong together"):
        _gorvex.open_vector(str(old / "set.shp"))


def test_same_count_with_the_shp_from_another_write_is_refused(tmp_path):
    lines = lambda k: _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[j, 0] for j in range(i % k + 2)]},
         "properties": {}} for i in range(4)]})
    _gorvex.write_vector(lines(2), str(tmp_path / "a.shp"))
    _gorvex.write_vector(lines(3), str(tmp_path / "b.shp"))
    os.replace(tmp_path / "b.shp", tmp_path / "a.shp")
    with pytest.raises(InvalidDataError, match="not where the .shx places it"):
        _gorvex.open_vector(str(tmp_path / "a.shp"))

