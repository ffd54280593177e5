"""Vector tile pyramids written by write_vector, checked with independent
readers: the pmtiles package for the archive, sqlite3 for MBTiles,
mapbox-vector-tile (and its protobuf classes) for every tile, mercantile for
the tile grid and shapely for the clipped shapes."""
import gzip
import json
import math
import os
import sqlite3

import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

mvt = pytest.importorskip("mapbox_vector_tile", reason="decodes the written tiles")
mercantile = pytest.importorskip("mercantile", reason="names the tile of each point")
pytest.importorskip("pmtiles", reason="reads the written PMTiles archive")
shapely = pytest.importorskip("shapely", reason="measures the clipped polygons")

from mapbox_vector_tile.Mapbox import vector_tile_pb2  # noqa: E402
from pmtiles.reader import MmapSource, Reader, all_tiles  # noqa: E402

EXTENT, BUFFER = 4096, 80
POINTS = [(-122.4194, 37.7749), (2.3522, 48.8566), (139.6917, 35.6895), (-58.3816, -34.6037), (151.2093, -33.8688),
          (18.4241, -33.9249), (0.0001, 0.0001), (-0.5, 51.5), (179.9, -16.5), (-179.5, 64.2)]
# (field, value per point) with every kind a GeoJSON property can carry.
PROPS = [
    {"n": 7, "big": -5, "f": 3.0, "g": 0.5, "d": 0.1, "flag": True, "name": "a", "maybe": None},
    {"n": 0, "big": 2 ** 40, "f": -2.0, "g": -0.25, "d": 1e300, "flag": False, "name": "b", "maybe": 1},
]


def feature(geom, props):
    return {"type": "Feature", "geometry": geom, "properties": props}


def layers():
    pts = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature({"type": "Point", "coordinates": list(p)}, PROPS[i % 2]) for i, p in enumerate(POINTS)]},
        name="places", crs="EPSG:4326")
    lines = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature({"type": "LineString", "coordinates": [[-10, 40], [20, 45], [40, 30]]}, {"kind": "road"}),
        feature({"type": "MultiLineString", "coordinates": [[[100, 0], [110, 5]], [[-100, -20], [-90, -25]]]},
                {"kind": "rail"})]}, name="routes", crs="EPSG:4326")
    polys = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature({"type": "Polygon", "coordinates": [[[-20, -20], [20, -20], [20, 20], [-20, 20], [-20, -20]],
                                                    [[-5, -5], [-5, 5], [5, 5], [5, -5], [-5, -5]]]}, {"area": 1}),
        feature({"type": "MultiPolygon", "coordinates": [[[[60, 10], [70, 10], [70, 20], [60, 10]]],
                                                         [[[-70, -10], [-60, -10], [-60, -5], [-70, -5], [-70, -10]]]]},
                {"area": 2})]}, name="areas", crs="EPSG:4326")
    return [pts, lines, polys]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    d = tmp_path_factory.mktemp("vt")
    for name in ("out.pmtiles", "out.mbtiles"):
        _gorvex.write_vector(layers(), str(d / name))
    _gorvex.write_vector(layers(), str(d / "tree"), driver="MVT")
    return d


def pmtiles_tiles(path):
    with open(path, "rb") as f:
        reader = Reader(MmapSource(f))
        header, meta = reader.header(), reader.metadata()
        tiles = {tuple(k): gzip.decompress(v) for k, v in all_tiles(reader.get_bytes)}
    return header, meta, tiles


def test_pmtiles_header_metadata_and_tiles(written):
    header, meta, tiles = pmtiles_tiles(written / "out.pmtiles")
    assert header["tile_type"].value == 1 and header["tile_compression"].value == 2
    assert (header["min_zoom"], header["max_zoom"]) == (0, 5)
    lons = [p[0] for p in POINTS] + [-100, 110]
    lats = [p[1] for p in POINTS] + [-34.6037, 64.2]
    assert header["min_lon_e7"] / 1e7 == pytest.approx(min(lons), abs=1e-6)
    assert header["max_lat_e7"] / 1e7 == pytest.approx(max(lats), abs=1e-6)
    assert list(meta)[:11] == ["name", "description", "version", "minzoom", "maxzoom", "center", "bounds", "type",
                               "format", "vector_layers", "tilestats"]
    assert (meta["name"], meta["version"], meta["format"], meta["type"]) == ("out", "2", "pbf", "overlay")
    assert [v["id"] for v in meta["vector_layers"]] == ["places", "routes", "areas"]
    assert meta["vector_layers"][0]["fields"]["flag"] == "Boolean"
    assert meta["tilestats"]["layers"][2]["geometry"] == "Polygon"
    assert {z for z, _, _ in tiles} == set(range(6))
    for data in tiles.values():
        pb = vector_tile_pb2.tile()
        pb.ParseFromString(data)
        for layer in pb.layers:
            assert (layer.version, layer.extent) == (2, EXTENT)
            assert not any(f.HasField("id") for f in layer.features)


def decoded(tiles, key):
    return mvt.decode(tiles[key], default_options={"y_coord_down": True})


def test_values_use_their_wire_fields(written):
    _, _, tiles = pmtiles_tiles(written / "out.pmtiles")
    pb = vector_tile_pb2.tile()
    pb.ParseFromString(tiles[(0, 0, 0)])
    layer = next(l for l in pb.layers if l.name == "places")
    keys = list(layer.keys)
    by_key = {}
    for f in layer.features:
        tags = list(f.tags)
        for k, v in zip(tags[::2], tags[1::2]):
            (field, value), = layer.values[v].ListFields()  # exactly one field per value
            by_key.setdefault(keys[k], set()).add((field.name, str(value)))
    assert by_key["n"] == {("uint_value", "7"), ("uint_value", "0")}
    assert by_key["big"] == {("sint_value", "-5"), ("uint_value", str(2 ** 40))}
    assert by_key["f"] == {("uint_value", "3"), ("sint_value", "-2")}
    assert by_key["g"] == {("float_value", "0.5"), ("float_value", "-0.25")}
    assert {k for k, _ in by_key["d"]} == {"double_value"}
    assert by_key["flag"] == {("bool_value", "True"), ("bool_value", "False")}
    assert by_key["name"] == {("string_value", "a"), ("string_value", "b")}
    assert by_key["maybe"] == {("uint_value", "1")}  # null gives no tag


def test_points_sit_at_their_quantised_positions(written):
    _, _, tiles = pmtiles_tiles(written / "out.pmtiles")
    for z in range(6):
        for lon, lat in POINTS:
            t = mercantile.tile(lon, lat, z)
            left, bottom, right, top = mercantile.xy_bounds(t)
            x, y = mercantile.xy(lon, lat)
            size = right - left
            want = [round((x - left) * EXTENT / size), round((top - y) * EXTENT / size)]
            got = [f["geometry"]["coordinates"] for f in decoded(tiles, (z, t.x, t.y))["places"]["features"]]
            assert want in got, (z, lon, lat, want, got)


def shoelace(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:] + ring[:1]))


def test_polygons_are_oriented_and_cut_to_the_buffered_tile(written):
    _, _, tiles = pmtiles_tiles(written / "out.pmtiles")
    lo, hi = -BUFFER, EXTENT + BUFFER
    seen_cut = False
    for key in tiles:
        layer = decoded(tiles, key).get("areas")
        if not layer:
            continue
        for f in layer["features"]:
            g = f["geometry"]
            polys = [g["coordinates"]] if g["type"] == "Polygon" else g["coordinates"]
            for poly in polys:
                ext = [tuple(p) for p in poly[0]]
                assert shoelace(ext) > 0, key  # clockwise on screen with y down
                for ring in poly:
                    assert all(lo <= x <= hi and lo <= y <= hi for x, y in ring), key
                seen_cut |= any(x in (lo, hi) or y in (lo, hi) for x, y in ext)
    assert seen_cut
    # The holed square keeps its hole where the tile holds it whole.
    whole = decoded(tiles, (0, 0, 0))["areas"]["features"][0]["geometry"]
    assert whole["type"] == "Polygon" and len(whole["coordinates"]) == 2
    assert shoelace([tuple(p) for p in whole["coordinates"][1]]) < 0


def test_mbtiles_rows_and_tiles(written):
    con = sqlite3.connect(written / "out.mbtiles")
    rows = con.execute("SELECT name, value FROM metadata").fetchall()
    assert [r[0] for r in rows] == ["name", "description", "version", "minzoom", "maxzoom", "center", "bounds",
                                    "type", "format", "scheme", "json"]
    assert dict(rows)["scheme"] == "tms"
    assert json.loads(dict(rows)["json"])["tilestats"]["layerCount"] == 3
    mb = {(z, x, (1 << z) - 1 - row): gzip.decompress(d)
          for z, x, row, d in con.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")}
    con.close()
    _, _, pm = pmtiles_tiles(written / "out.pmtiles")
    assert mb == pm


def test_directory_tree(written):
    root = written / "tree"
    meta = json.loads((root / "metadata.json").read_text())
    assert list(meta)[:9] == ["name", "description", "version", "minzoom", "maxzoom", "center", "bounds", "type",
                              "format"]
    assert meta["name"] == "tree"
    assert isinstance(meta["json"], str) and "\n" in meta["json"]
    assert json.loads(meta["json"])["vector_layers"][1]["id"] == "routes"
    files = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            if n == "metadata.json":
                continue
            rel = os.path.relpath(os.path.join(dirpath, n), root).split(os.sep)
            data = open(os.path.join(dirpath, n), "rb").read()
            assert data[:2] == b"\x1f\x8b" and rel[2].endswith(".pbf")
            files[(int(rel[0]), int(rel[1]), int(rel[2][:-4]))] = gzip.decompress(data)
    _, _, pm = pmtiles_tiles(written / "out.pmtiles")
    assert files == pm
    assert not [n for n in os.listdir(written) if ".gorvex-tmp-" in n]


def test_write_errors_leave_nothing(tmp_path):
    # A folder of something else is not taken for a tile folder to replace.
    (tmp_path / "exists").mkdir()
    (tmp_path / "exists" / "notes.txt").write_text("mine")
    with pytest.raises(InvalidArgumentError, match="is a folder that is not a tile folder"):
        _gorvex.write_vector(layers(), str(tmp_path / "exists"), driver="MVT")
    assert os.listdir(tmp_path / "exists") == ["notes.txt"]
    empty = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature(None, {"a": 1})]}, name="none", crs="EPSG:4326")
    for name in ("e.pmtiles", "e.mbtiles"):
        with pytest.raises(InvalidArgumentError, match="no geometries to write as vector tiles"):
            _gorvex.write_vector(empty, str(tmp_path / name))
    assert sorted(os.listdir(tmp_path)) == ["exists"]
    # An archive replaces an older file at its path.
    (tmp_path / "old.mbtiles").write_bytes(b"junk")
    _gorvex.write_vector(layers()[0], str(tmp_path / "old.mbtiles"))
    assert sqlite3.connect(tmp_path / "old.mbtiles").execute("SELECT count(*) FROM tiles").fetchone()[0] > 0


@pytest.mark.parametrize("kind", ["vector", "raster"])
def test_an_mbtiles_file_held_open_is_replaced_in_place(tmp_path, kind):
    # Another program's sqlite3 connection stays on the same file and sees
    # the new tiles, as after a VACUUM: the file is not renamed away from it.
    np = pytest.importorskip("numpy")
    path = tmp_path / "held.mbtiles"

    def write():
        if kind == "vector":
            _gorvex.write_vector(layers()[0], str(path))
        else:
            r = _gorvex.Raster.from_array(np.arange(64 * 64, dtype="uint8").reshape(64, 64),
                                          (-2e5, 6250.0, 0.0, 2e5, 0.0, -6250.0), crs="EPSG:3857")
            _gorvex.write_raster(r, str(path))

    write()
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE mine (x)")
    con.commit()
    inode = os.stat(path).st_ino
    write()
    assert os.stat(path).st_ino == inode
    assert [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")] == \
        ["metadata", "tiles"]
    assert con.execute("SELECT count(*) FROM tiles").fetchone()[0] > 0
    assert con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    con.close()
    assert not [n for n in os.listdir(tmp_path) if n != "held.mbtiles"]


def _tile_areas(root):
    """{(z, x, y): total polygon area in tile units} of an MVT folder."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            if not n.endswith(".pbf"):
                continue
            z, x = os.path.relpath(dirpath, root).split(os.sep)
            raw = open(os.path.join(dirpath, n), "rb").read()
            if raw[:2] == b"\x1f\x8b":
                raw = gzip.decompress(raw)
            area = 0.0
            for layer in mvt.decode(raw, default_options={"y_coord_down": True}).values():
                for f in layer["features"]:
                    area += shapely.geometry.shape(f["geometry"]).area
            out[(int(z), int(x), int(n[:-4]))] = area
    return out


@pytest.mark.parametrize("ring", [
    [(20, 20), (30, 30), (30, 20), (20, 30), (20, 20)],                    # bow tie
    [(0, 0), (10, 10), (30, 0), (30, 20), (10, 10), (0, 20), (0, 0)],     # figure eight through a vertex
    [(-40, -40), (-20, -40), (-20, -20), (-30, -50), (-40, -20), (-40, -40)],  # three loops
])
def test_self_crossing_polygons_keep_all_their_area_as_gdal_writes_them(tmp_path, ring):
    # GDAL's MVT writer makes a self-crossing ring valid and keeps every
    # loop; none of the polygon may vanish from the tiles.
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL's MVT writer is the reference")
    if pyogrio.list_drivers().get("MVT", "") not in ("rw", "w"):
        pytest.skip("this GDAL has no MVT writer")
    gpd = pytest.importorskip("geopandas", reason="hands the polygon to pyogrio")
    options = {"MINZOOM": "0", "MAXZOOM": "3"}
    gdf = gpd.GeoDataFrame({"name": ["p"]}, geometry=[shapely.Polygon(ring)], crs="EPSG:4326")
    pyogrio.write_dataframe(gdf, str(tmp_path / "gdal"), driver="MVT", layer="l", dataset_options=options)
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature({"type": "Polygon", "coordinates": [[list(p) for p in ring]]}, {"name": "p"})]}, name="l")
    _gorvex.write_vector(layer, str(tmp_path / "ours"), driver="MVT", options=options)
    want, got = _tile_areas(str(tmp_path / "gdal")), _tile_areas(str(tmp_path / "ours"))
    # GDAL leaves out a tile where clipping the invalid ring fails; ours
    # must hold every tile GDAL wrote, with the same area.
    assert want and set(want) <= set(got)
    for key, area in want.items():
        assert got[key] == pytest.approx(area, rel=0.02, abs=4), key
