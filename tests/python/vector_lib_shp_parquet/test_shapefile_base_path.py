"""Shapefile sets opened by their extensionless base path reach the vector
library's own reader; the sets are written by pyshp, an independent
implementation."""
import os

import pytest

import _gorvex

shapefile = pytest.importorskip("shapefile", reason="pyshp is not installed")
shapely_geometry = pytest.importorskip("shapely.geometry")


def base(tmp_path, name):
    # The base path names a file of its own, with the set beside it.
    path = tmp_path / name
    path.write_bytes(b"")
    return str(path)


def features(path):
    ds = _gorvex.open_vector(path)
    assert len(ds.layers) == 1
    return ds.layers[0], ds.layers[0].to_geojson()["features"]


def test_multi_shell_polygons_keep_their_holes_and_z(tmp_path):
    outer1 = [(0, 0), (0, 10), (10, 10), (10, 0), (0, 0)]  # clockwise
    hole1 = [(2, 2), (4, 2), (4, 4), (2, 4), (2, 2)]       # counter-clockwise
    outer2 = [(20, 0), (20, 10), (30, 10), (30, 0), (20, 0)]
    hole2 = [(22, 2), (24, 2), (24, 4), (22, 4), (22, 2)]
    with shapefile.Writer(str(tmp_path / "parcels"), shapeType=shapefile.POLYGON) as w:
        w.field("id", "N", size=5)
        w.poly([outer1, outer2, hole2, hole1])
        w.record(1)
    with shapefile.Writer(str(tmp_path / "roofs"), shapeType=shapefile.POLYGONZ) as w:
        w.field("id", "N", size=5)
        w.polyz([[(x, y, 7.5) for x, y in outer1]])
        w.record(2)

    layer, feats = features(base(tmp_path, "parcels"))
    assert layer.name == "parcels"
    got = shapely_geometry.shape(feats[0]["geometry"])
    want = shapely_geometry.MultiPolygon([(outer1, [hole1]), (outer2, [hole2])])
    assert got.equals(want)
    assert feats[0]["properties"] == {"id": 1}

    _, feats = features(base(tmp_path, "roofs"))
    ring = feats[0]["geometry"]["coordinates"][0]
    assert all(len(c) == 3 and c[2] == 7.5 for c in ring)


def test_deleted_records_leave_with_their_shapes_and_the_cpg_is_honoured(tmp_path):
    with shapefile.Writer(str(tmp_path / "towns"), shapeType=shapefile.POINT, encoding="cp1252") as w:
        w.field("name", "C", size=20)
        for i, name in enumerate(["Zürich", "Genève", "Besançon"]):
            w.point(i, i)
            w.record(name)
    (tmp_path / "towns.cpg").write_text("1252")
    with open(tmp_path / "towns.dbf", "r+b") as f:
        header = f.read(12)
        header_len = int.from_bytes(header[8:10], "little")
        record_len = int.from_bytes(header[10:12], "little")
        f.seek(header_len + 1 * record_len)
        f.write(b"*")

    _, feats = features(base(tmp_path, "towns"))
    assert [f["properties"]["name"] for f in feats] == ["Zürich", "Besançon"]
    assert [f["geometry"]["coordinates"] for f in feats] == [[0.0, 0.0], [2.0, 2.0]]


def test_a_damaged_set_is_refused_with_the_reason(tmp_path):
    with shapefile.Writer(str(tmp_path / "bad"), shapeType=shapefile.POINT) as w:
        w.field("id", "N", size=5)
        w.point(0, 0)
        w.record(1)
    data = bytearray((tmp_path / "bad.shp").read_bytes())
    data[3] = 0x0B  # file code 9995
    (tmp_path / "bad.shp").write_bytes(bytes(data))
    from gorvex.errors import InvalidDataError
    with pytest.raises(InvalidDataError, match="file code 9995 ≠ 9994"):
        _gorvex.open_vector(base(tmp_path, "bad"))
