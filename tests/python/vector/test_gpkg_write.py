"""GeoPackage writing through write_vector, Layer.write, VectorDataset.write
and to_bytes, checked with Python's sqlite3 (integrity, foreign keys, R-tree
checks and queries), pyogrio (GDAL) as an independent reader, and shapely."""
import json
import sqlite3

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

SQUARE = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]
HOLE = [[2, 2], [2, 4], [4, 4], [4, 2], [2, 2]]
GEOMETRIES = {
    "Point": {"type": "Point", "coordinates": [1.5, 2.5]},
    "PointZ": {"type": "Point", "coordinates": [1.5, 2.5, 7.0]},
    "LineString": {"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0]]},
    "Polygon": {"type": "Polygon", "coordinates": [SQUARE, HOLE]},
    "MultiPoint": {"type": "MultiPoint", "coordinates": [[1, 1], [2, 2]]},
    "MultiLineString": {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[5, 5], [6, 7, 1]]]},
    "MultiPolygon": {"type": "MultiPolygon", "coordinates": [[SQUARE], [[[20, 20], [21, 20], [21, 21], [20, 20]]]]},
    "GeometryCollection": {"type": "GeometryCollection", "geometries": [
        {"type": "Point", "coordinates": [1, 1]}, {"type": "LineString", "coordinates": [[0, 0], [3, 3]]}]},
}
PROPS = {"name": "Zürich", "count": -42, "ratio": 0.125, "ok": True, "big": 2 ** 40}


def collection(features, name=None, crs="EPSG:4326"):
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": g, "properties": p} for g, p in features]}, name=name, crs=crs)


def checked(path, rtrees=()):
    """sqlite3's checks of a file we wrote; the open connection."""
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert con.execute("PRAGMA foreign_key_check").fetchall() == []
    assert con.execute("PRAGMA application_id").fetchone()[0] == 1196444487
    assert con.execute("PRAGMA user_version").fetchone()[0] == 10400
    for name in rtrees:
        assert con.execute(f"SELECT rtreecheck('{name}')").fetchone()[0] == "ok"
    return con


@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
def test_every_geometry_type_round_trips(tmp_path, kind):
    path = str(tmp_path / "g.gpkg")
    layer = collection([(GEOMETRIES[kind], PROPS), (None, {k: None for k in PROPS}), (GEOMETRIES[kind], PROPS)],
                       name="things")
    _gorvex.write_vector(layer, path)
    con = checked(path, ["rtree_things_geom"])
    assert con.execute("SELECT srs_id FROM gpkg_geometry_columns").fetchone()[0] == 4326
    con.close()
    meta, _, geoms, fields = pyogrio.raw.read(path)
    assert meta["crs"] == "EPSG:4326"
    want = shapely.from_geojson(__import__("json").dumps(GEOMETRIES[kind]))
    assert shapely.equals_exact(shapely.from_wkb(geoms[0]), want, tolerance=0)
    assert geoms[1] is None
    values = dict(zip(meta["fields"], fields))
    assert values["name"][0] == "Zürich" and values["count"][0] == -42 and values["ratio"][0] == 0.125
    assert values["big"][0] == 2 ** 40 and values["ok"][0] == 1
    again = _gorvex.open_vector(path)[0]
    assert again.to_wkb() == layer.to_wkb()
    assert again.columns() == layer.columns()


def test_fid_field_and_column_renaming(tmp_path):
    path = str(tmp_path / "f.gpkg")
    point = {"type": "Point", "coordinates": [0, 0]}
    ids = collection([(point, {"FID": 7}), (point, {"FID": 3}), (point, {"FID": 9})], name="ids")
    dup = collection([(point, {"FID": 7, "x": 1}), (point, {"FID": 7, "x": 2})], name="dup")
    names = collection([(point, {"fid": "t", "geom": 1, "a": 2, "A": 3})], name="names")
    _gorvex.write_vector([ids, dup, names], path)
    con = checked(path, ["rtree_ids_geom", "rtree_dup_geom", "rtree_names_geom"])
    assert con.execute("SELECT fid FROM ids").fetchall() == [(3,), (7,), (9,)]
    assert [r[1] for r in con.execute("PRAGMA table_info(ids)")] == ["fid", "geom"]
    assert con.execute("SELECT seq FROM sqlite_sequence WHERE name = 'ids'").fetchone() == (9,)
    assert con.execute('SELECT fid, "FID_1", x FROM dup').fetchall() == [(1, 7, 1), (2, 7, 2)]
    assert [r[1] for r in con.execute("PRAGMA table_info(names)")] == ["fid", "geom", "fid_1", "geom_1", "a", "A_1"]
    con.close()


def test_declared_types_and_values(tmp_path):
    path = str(tmp_path / "t.gpkg")
    point = {"type": "Point", "coordinates": [0, 0]}
    small = collection([(point, {"i": 2147483647}), (point, {"i": -2147483648})], name="small")
    large = collection([(point, {"i": 2147483648})], name="large")
    _gorvex.write_vector([small, large], path)
    con = checked(path)
    types = {t: [r[2] for r in con.execute(f"PRAGMA table_info({t})")] for t in ("small", "large")}
    assert types == {"small": ["INTEGER", "POINT", "MEDIUMINT"], "large": ["INTEGER", "POINT", "INTEGER"]}
    con.close()


def test_spatial_reference_rows(tmp_path):
    path = str(tmp_path / "s.gpkg")
    point = {"type": "Point", "coordinates": [1, 2]}
    custom = ('PROJCS["my grid",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
              'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
              'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",%d],PARAMETER["scale_factor",0.9],'
              'PARAMETER["false_easting",1000],PARAMETER["false_northing",0],UNIT["metre",1]]')
    layers = [collection([(point, {})], name="m1", crs="EPSG:3857"),
              collection([(point, {})], name="m2", crs="EPSG:3857"),
              collection([(point, {})], name="geo", crs="EPSG:4326"),
              collection([(point, {})], name="c1", crs=custom % 11),
              collection([(point, {})], name="c2", crs=custom % 11),
              collection([(point, {})], name="c3", crs=custom % 12)]
    _gorvex.write_vector(layers, path)
    con = checked(path)
    srs = dict(con.execute("SELECT table_name, srs_id FROM gpkg_geometry_columns"))
    assert srs == {"m1": 3857, "m2": 3857, "geo": 4326, "c1": 100001, "c2": 100001, "c3": 100002}
    assert [r[0] for r in con.execute("SELECT srs_id FROM gpkg_spatial_ref_sys")] == [-1, 0, 3857, 4326, 100001, 100002]
    con.close()
    read = {layer.name: layer.crs for layer in _gorvex.open_vector(path)}
    assert read["m1"] == "EPSG:3857" and read["geo"] == "EPSG:4326"
    assert pyogrio.read_info(path, layer="m2")["crs"] == "EPSG:3857"


def test_layer_without_crs_gets_the_undefined_row_once(tmp_path):
    path = str(tmp_path / "u.gpkg")
    point = {"type": "Point", "coordinates": [1, 2]}
    plain = [_gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": point, "properties": {}}]}, name=n) for n in ("a", "b")]
    for layer in plain:
        assert layer.crs in (None, "EPSG:4326")
    _gorvex.write_vector(plain, path)
    con = checked(path)
    rows = con.execute("SELECT srs_id, organization FROM gpkg_spatial_ref_sys").fetchall()
    assert len(rows) == len(set(rows)) and len([r for r in rows if r[0] == 99999]) <= 1
    con.close()


def test_attribute_table(tmp_path):
    source = str(tmp_path / "source.gpkg")
    pyogrio.raw.write(source, geometry=None, field_data=[np.array(["a", "b"], dtype=object)], fields=["body"],
                      driver="GPKG", layer="notes")
    layer = _gorvex.open_vector(source)[0]
    assert layer.crs is None
    path = str(tmp_path / "a.gpkg")
    _gorvex.write_vector(layer, path)
    con = checked(path)
    assert con.execute("SELECT data_type, srs_id, min_x FROM gpkg_contents").fetchall() == [("attributes", 0, None)]
    assert con.execute("SELECT count(*) FROM gpkg_geometry_columns").fetchone() == (0,)
    assert con.execute("SELECT fid, body FROM notes").fetchall() == [(1, "a"), (2, "b")]
    con.close()
    assert pyogrio.raw.read(path)[3][0].tolist() == ["a", "b"]


def test_two_tables_of_one_name_are_refused_before_writing(tmp_path):
    path = tmp_path / "n.gpkg"
    path.write_bytes(b"old contents")
    point = {"type": "Point", "coordinates": [0, 0]}
    cases = [
        (["Roads", "roads"], "roads"),
        (["gpkg_contents"], "gpkg_contents"),
        (["sqlite_stat1"], "sqlite_stat1"),
        (["x", "rtree_x_geom_node"], "rtree_x_geom_node"),
    ]
    for names, clash in cases:
        layers = [collection([(point, {})], name=n) for n in names]
        with pytest.raises(InvalidArgumentError, match=f"^two tables are named '{clash}'$"):
            _gorvex.write_vector(layers, str(path))
        assert path.read_bytes() == b"old contents"


def test_rtree_depths_and_queries(tmp_path):
    rng = np.random.default_rng(1)
    for n, depth in [(0, 0), (1, 0), (51, 0), (52, 1), (51 * 51 + 1, 2)]:
        path = str(tmp_path / f"r{n}.gpkg")
        features = []
        for i in range(n):
            x, y = rng.uniform(-180, 180), rng.uniform(-90, 90)
            g = {"type": "Point", "coordinates": [x, y]} if i % 2 else \
                {"type": "LineString", "coordinates": [[x, y], [x + 0.1, y + 0.3]]}
            features.append((g, {"i": i}))
        layer = collection(features, name="pts")
        if n == 0:
            layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": []}, name="pts",
                                               crs="EPSG:4326")
        _gorvex.write_vector(layer, path)
        con = checked(path, ["rtree_pts_geom"])
        root = con.execute("SELECT data FROM rtree_pts_geom_node WHERE nodeno = 1").fetchone()[0]
        assert len(root) == 1228 and int.from_bytes(root[:2], "big") == depth, n
        if n > 100:
            geoms = {fid: shapely.from_wkb(g) for fid, g in zip(*pyogrio.raw.read(path, return_fids=True)[1:3])}
            for box in [(-10, -10, 10, 10), (0.05, 0.05, 0.05, 0.05), (100, -90, 180, 0)]:
                query = shapely.box(*box)
                want = {fid for fid, g in geoms.items() if shapely.intersects(shapely.envelope(g), query)}
                got = {r[0] for r in con.execute(
                    "SELECT id FROM rtree_pts_geom WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND miny <= ?",
                    (box[0], box[2], box[1], box[3]))}
                assert want <= got
                for fid in got - want:  # only float32 rounding may add candidates
                    b = shapely.envelope(geoms[fid]).buffer(1e-4, cap_style="square")
                    assert shapely.intersects(b, query)
        con.close()


def test_layer_and_dataset_write_and_bytes(tmp_path):
    point = {"type": "Point", "coordinates": [3, 4]}
    layer = collection([(point, {"v": 1})], name="one")
    layer.write(str(tmp_path / "one.gpkg"))
    checked(str(tmp_path / "one.gpkg"), ["rtree_one_geom"]).close()
    data = layer.to_bytes("x.gpkg")
    assert data[:16] == b"SQLite format 3\0"
    (tmp_path / "b.gpkg").write_bytes(data)
    assert _gorvex.open_vector(str(tmp_path / "b.gpkg"))[0].columns() == {"v": [1]}
    ds = _gorvex.open_vector(str(tmp_path / "one.gpkg"))
    ds.write(str(tmp_path / "two.gpkg"))
    assert _gorvex.list_layers(str(tmp_path / "two.gpkg")) == ["one"]


@pytest.mark.parametrize("kinds, declared, z", [
    (["Point", "PointZ"], "POINT", 1),                  # one type, some rows with z: z mandatory, as GDAL writes
    (["Point", "PointZ", "LineString"], "GEOMETRY", 2),  # mixed with some z: optional
    (["Point", "LineString"], "GEOMETRY", 0),
])
def test_z_of_mixed_layers_is_declared_as_readers_take_it(tmp_path, kinds, declared, z):
    """A mixed GEOMETRY column whose rows have z in some rows only is declared
    z optional (2): GDAL cannot give a layer type for a "3D GEOMETRY" (z 1)
    and pyogrio refused such a file. The layer made from the same GeoJSON
    reports the same geometry type however it is read."""
    text = '{"type":"FeatureCollection","features":[%s]}' % ",".join(
        '{"type":"Feature","geometry":%s,"properties":{"k":%d}}' % (json.dumps(GEOMETRIES[k]), i)
        for i, k in enumerate(kinds))
    (tmp_path / "in.geojson").write_text(text)
    layer = _gorvex.Layer.from_geojson(text)
    assert layer.geometry_type == _gorvex.open_vector(str(tmp_path / "in.geojson"))[0].geometry_type
    path = str(tmp_path / "mixed.gpkg")
    _gorvex.write_vector(layer, path)
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT geometry_type_name, z FROM gpkg_geometry_columns").fetchall() == [(declared, z)]
    got = pyogrio.read_dataframe(path)
    assert [shapely.get_type_id(g) for g in got.geometry] == [
        shapely.get_type_id(shapely.from_geojson(json.dumps(GEOMETRIES[k]))) for k in kinds]
    assert list(shapely.has_z(got.geometry)) == [k.endswith("Z") for k in kinds]
