"""A GeoJSON geometry with an invalid position (one number, a string, null,
an empty array, a non-number z) reads as pyogrio (GDAL) reads it: a point,
line, polygon exterior or multipoint with one gives no geometry; a member
line or polygon of a multi, a polygon's hole and a collection's member are
left out. No position is dropped alone, which would invent a segment."""
import json

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

BAD = {"one_number": [1], "string": "a", "null": None, "empty": [], "string_z": [1, 2, "a"], "null_z": [1, 2, None],
       "object": {"x": 1}}

SHAPES = {
    "Point": lambda b: {"type": "Point", "coordinates": b},
    "LineString": lambda b: {"type": "LineString", "coordinates": [[0, 0], b, [2, 2]]},
    "Polygon": lambda b: {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], b, [0, 1], [0, 0]]]},
    "PolygonHole": lambda b: {"type": "Polygon", "coordinates": [[[0, 0], [9, 0], [9, 9], [0, 9], [0, 0]],
                                                                 [[1, 1], [2, 1], b, [1, 1]]]},
    "MultiPoint": lambda b: {"type": "MultiPoint", "coordinates": [[0, 0], b]},
    "MultiLineString": lambda b: {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[0, 0], b, [2, 2]]]},
    "MultiPolygon": lambda b: {"type": "MultiPolygon", "coordinates": [
        [[[0, 0], [1, 0], b, [0, 1], [0, 0]]], [[[5, 5], [6, 5], [6, 6], [5, 5]]]]},
    "MultiPolygonOnly": lambda b: {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], b, [0, 1], [0, 0]]]]},
    "GeometryCollection": lambda b: {"type": "GeometryCollection", "geometries": [
        {"type": "LineString", "coordinates": [[0, 0], b]}, {"type": "Point", "coordinates": [3, 3]}]},
}


def wkt_of(geometry):
    return None if geometry is None else shapely.to_wkt(geometry, rounding_precision=-1)


@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_invalid_positions_read_as_gdal_reads_them(tmp_path, shape):
    features = [{"type": "Feature", "properties": {"case": name}, "geometry": SHAPES[shape](bad)}
                for name, bad in BAD.items()]
    path = tmp_path / "bad.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    want = [wkt_of(g) for g in pyogrio.read_dataframe(path).geometry]
    got = [wkt_of(g) for g in shapely.from_wkb(_gorvex.open_vector(str(path))[0].to_wkb())]
    assert dict(zip(BAD, got)) == dict(zip(BAD, want))
