"""Vector tiles made by independent libraries (mapbox-vector-tile for the
tiles, sqlite3 and the pmtiles package for the archives) read back through
open_vector, list_layers and info; and write-then-read round trips."""
import gzip
import json
import math

import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError

mvt = pytest.importorskip("mapbox_vector_tile", reason="encodes the fixture tiles")
mercantile = pytest.importorskip("mercantile", reason="gives the tile bounds")
pytest.importorskip("pmtiles", reason="writes the PMTiles fixture")

from tile_fixtures import write_mbtiles, write_pmtiles  # noqa: E402

Z = 2


def encode(layers):
    return mvt.encode(layers, default_options={"y_coord_down": True, "extents": 4096})


# Tile (2, 1, 1) and its east neighbour (2, 2, 1).
WEST = encode([
    {"name": "water", "features": [
        {"geometry": "POLYGON ((100 100, 3000 100, 3000 3000, 100 3000, 100 100))", "properties": {"depth": 3}},
        {"geometry": "POINT (1024 2048)", "properties": {"depth": 4}}]},
    {"name": "roads", "features": [
        {"geometry": "LINESTRING (2000 2000, 4500 2000)", "properties": {"v": 1, "w": 2, "name": "main"}}]},
])
EAST = encode([
    {"name": "roads", "features": [
        {"geometry": "LINESTRING (10 10, 300 300)", "properties": {"v": 2.5, "w": "two", "ok": True}}]},
])
TILES = {(Z, 1, 1): WEST, (Z, 2, 1): EAST}
DOC = {"vector_layers": [{"id": "water", "fields": {"depth": "Number"}}, {"id": "roads", "fields": {"v": "Number"}}],
       "tilestats": {"layers": [
           {"layer": "water", "geometry": "Polygon",
            "attributes": [{"attribute": "depth", "type": "number", "min": 3, "max": 4, "values": [3, 4]}]},
           {"layer": "roads", "geometry": "LineString",
            "attributes": [{"attribute": "v", "type": "number", "min": 1, "max": 2.5, "values": [1, 2.5]}]}]}}


def place(tile, px, py):
    left, bottom, right, top = mercantile.xy_bounds(*tile[1:], tile[0])
    size = right - left
    return left + size * px / 4096, top - size * py / 4096


def geo(layer):
    return layer.to_geojson()["features"]


@pytest.fixture(params=["mbtiles-plain", "mbtiles-gzip", "pmtiles", "tree"])
def declared(request, tmp_path):
    """The same declared tile set in every container."""
    kind = request.param
    if kind.startswith("mbtiles"):
        path = tmp_path / "t.mbtiles"
        tiles = {k: gzip.compress(v) if kind.endswith("gzip") else v for k, v in TILES.items()}
        write_mbtiles(path, tiles, [("minzoom", str(Z)), ("maxzoom", str(Z)), ("format", "pbf"),
                                    ("json", json.dumps(DOC))])
    elif kind == "pmtiles":
        path = tmp_path / "t.pmtiles"
        write_pmtiles(path, TILES, 1, (-180, -85, 180, 85), Z, Z, gzip_tiles=True, metadata=DOC)
    else:
        path = tmp_path / "tree"
        for (z, x, y), data in TILES.items():
            (path / str(z) / str(x)).mkdir(parents=True, exist_ok=True)
            (path / str(z) / str(x) / f"{y}.pbf").write_bytes(gzip.compress(data))
        (path / "metadata.json").write_text(json.dumps({"name": "tree", "json": json.dumps(DOC)}))
    return str(path)


def test_declared_layers_fields_and_positions(declared):
    ds = _gorvex.open_vector(declared)
    water, roads = ds.layers
    assert ds.layer_names == ["water", "roads"]
    assert list(water.fields.items()) == [("mvt_id", "Integer"), ("depth", "Integer")]
    assert list(roads.fields.items()) == [("mvt_id", "Integer"), ("v", "Float")]  # undeclared keys are not added
    assert water.crs == "EPSG:3857"
    assert water.geometry_type == "MultiPolygon"
    feats = geo(water)
    point = next(f for f in feats if f["geometry"]["type"] == "MultiPoint")
    assert point["geometry"]["coordinates"][0] == pytest.approx(place((Z, 1, 1), 1024, 2048), abs=1e-6)
    assert point["properties"]["depth"] == 4
    # The road is clipped to the tile's east edge.
    road = geo(roads)
    west_edge_of_east_tile = mercantile.xy_bounds(2, 1, Z).left
    xs = [c[0] for f in road if f["properties"]["v"] == 1 for line in f["geometry"]["coordinates"] for c in line]
    assert max(xs) == pytest.approx(west_edge_of_east_tile, abs=1e-6)
    assert {f["properties"]["v"] for f in road} == {1.0, 2.5}


def test_layer_and_box_filters(declared):
    only = _gorvex.open_vector(declared, layers=["roads"])
    assert only.layer_names == ["roads"]
    with pytest.raises(InvalidArgumentError, match=r"no layer named lakes \(layers: water, roads\)"):
        _gorvex.open_vector(declared, layers=["lakes"])
    b = mercantile.xy_bounds(2, 1, Z)
    east = _gorvex.open_vector(declared, bbox=(b.left + 10, b.bottom + 10, b.right - 10, b.top - 10))
    assert len(geo(east.layers[1])) == 1 and len(geo(east.layers[0])) == 0
    assert _gorvex.list_layers(declared) == ["water", "roads"]
    summary = _gorvex.info(declared)
    assert summary["type"] == "vector"


def test_undeclared_schema_grows_and_retypes(tmp_path):
    path = tmp_path / "raw.mbtiles"
    write_mbtiles(path, TILES, [("minzoom", str(Z)), ("maxzoom", str(Z))])
    ds = _gorvex.open_vector(str(path))
    water, roads = ds.layers
    assert list(roads.fields.items()) == [("mvt_id", "Integer"), ("v", "Float"), ("w", "Text"), ("name", "Text"),
                                          ("ok", "Boolean")]
    props = [f["properties"] for f in geo(roads)]
    assert [p["v"] for p in props] == [1.0, 2.5]
    assert [p["w"] for p in props] == ["2", "two"]
    assert water.geometry_type == "Unknown"  # a polygon and a point
    assert _gorvex.list_layers(str(path)) == ["water", "roads"]


def test_single_tile_files(tmp_path):
    root = tmp_path / "set"
    (root / str(Z) / "1").mkdir(parents=True)
    placed = root / str(Z) / "1" / "1.mvt"
    placed.write_bytes(WEST)
    (root / "metadata.json").write_text(json.dumps({"json": json.dumps(DOC)}))
    loose = tmp_path / "Loose.MVT.gz"
    loose.write_bytes(gzip.compress(WEST))
    a = _gorvex.open_vector(str(placed))
    assert a.driver == "MVT" and a.layer_names == ["water", "roads"]
    pt = next(f for f in geo(a.layers[0]) if f["geometry"]["type"] == "MultiPoint")
    assert pt["geometry"]["coordinates"][0] == pytest.approx(place((Z, 1, 1), 1024, 2048), abs=1e-6)
    b = _gorvex.open_vector(str(loose))
    pt = next(f for f in geo(b.layers[0]) if f["geometry"]["type"] == "Point")
    assert pt["geometry"]["coordinates"] == [1024, 2048]  # tile units, y flipped
    assert b.layers[0].crs is None
    broken = tmp_path / "broken.mvt"
    broken.write_bytes(b"\x1a\x05\x0a")
    with pytest.raises(InvalidDataError, match="MVT: truncated field"):
        _gorvex.open_vector(str(broken))


def test_write_then_read_round_trip(tmp_path):
    pts = [(-122.4194, 37.7749), (2.3522, 48.8566), (139.6917, 35.6895), (-58.3816, -34.6037), (12.5, 41.9)]
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": list(p)},
         "properties": {"i": k, "f": k + 0.5, "b": k % 2 == 0, "s": f"s{k}"}} for k, p in enumerate(pts)]},
        name="pts", crs="EPSG:4326")
    for name in ("r.pmtiles", "r.mbtiles", "rtree"):
        out = str(tmp_path / name)
        _gorvex.write_vector(layer, out, driver="MVT" if name == "rtree" else None)
        back = _gorvex.open_vector(out).layers[0]
        assert back.name == "pts"
        assert dict(back.fields) == {"mvt_id": "Integer", "i": "Integer", "f": "Float", "b": "Boolean", "s": "Text"}
        feats = sorted(geo(back), key=lambda f: f["properties"]["i"])
        assert len(feats) == len(pts)
        unit = 40075016.68557849 / 2 ** 5 / 4096
        for k, (f, (lon, lat)) in enumerate(zip(feats, pts)):
            x, y = mercantile.xy(lon, lat)
            got = f["geometry"]["coordinates"][0]
            assert abs(got[0] - x) <= unit and abs(got[1] - y) <= unit
            assert f["properties"] == {"mvt_id": None, "i": k, "f": k + 0.5, "b": k % 2 == 0, "s": f"s{k}"}
