"""Vector tiles of layers that touch the poles, as world country layers do
(Antarctica's ring runs along latitude -90): polygons are clamped to the web
mercator square, lines cut where they leave a tile, points beyond the square
dropped past the tile's buffer, and every container reads back. Checked with the
pmtiles package, sqlite3, mapbox-vector-tile and shapely."""
import gzip
import json
import math
import os
import sqlite3

import pytest

import _gorvex
from gorvex.errors import CRSError

mvt = pytest.importorskip("mapbox_vector_tile", reason="decodes the written tiles")
pytest.importorskip("pmtiles", reason="reads the written PMTiles archive")
shapely = pytest.importorskip("shapely", reason="measures the written polygons")
pyproj = pytest.importorskip("pyproj", reason="moves the world to a polar CRS")

from pmtiles.reader import MmapSource, Reader, all_tiles  # noqa: E402
from shapely.geometry import Polygon, shape  # noqa: E402

EXTENT = 4096
HALF = 20037508.342789244
EDGE_LAT = math.degrees(math.atan(math.sinh(math.pi)))  # 85.0511287798066
MAXZOOM = 5  # the writers' default zoom range is 0 to 5
BUFFER = 80  # the writers' default, in tile units

# A world like Natural Earth's countries: Antarctica closed along -90 across
# the whole longitude range, countries reaching the antimeridian and the high
# north, one with a hole.
COUNTRIES = [
    ("Antarctica", [[[-180, -90], [-180, -63.2], [-57.3, -63.1], [0.7, -69.8], [75.4, -67.9], [180, -65.4],
                     [180, -90], [-180, -90]]]),
    ("Brazilish", [[[-73.1, -33.4], [-34.9, -7.3], [-51.2, 4.1], [-70.3, 2.2], [-73.1, -33.4]]]),
    ("Africaish", [[[-17.3, 14.7], [11.2, 37.1], [32.6, 31.2], [51.1, 11.8], [19.9, -34.6], [12.1, -5.9],
                    [-17.3, 14.7]],
                   [[20.1, 5.3], [25.4, 5.2], [25.3, 9.8], [20.2, 9.9], [20.1, 5.3]]]),
    ("Siberiaish", [[[60.3, 55.1], [180, 64.7], [180, 71.3], [104.1, 77.6], [60.3, 69.4], [60.3, 55.1]]]),
    ("Greenlandish", [[[-72.7, 77.9], [-21.4, 83.6], [-18.2, 76.1], [-43.3, 59.8], [-72.7, 77.9]]]),
]
# Tracks that reach the north pole, and a station on it.
TRACKS = [("meridian", [[30.0, 70.0], [30.0, 89.0], [30.0, 90.0]])]
STATION = (0.0, 90.0)


def world_layers():
    countries = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": rings}, "properties": {"name": name}}
        for name, rings in COUNTRIES]}, name="countries", crs="EPSG:4326")
    tracks = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": line}, "properties": {"name": name}}
        for name, line in TRACKS] + [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": list(STATION)},
         "properties": {"name": "pole"}}]}, name="tracks", crs="EPSG:4326")
    return [countries, tracks]


def tiles_of(path):
    """{(z, x, y): decoded tile} of any of the three containers."""
    raw = {}
    if path.endswith(".pmtiles"):
        with open(path, "rb") as f:
            reader = Reader(MmapSource(f))
            raw = {tuple(k): v for k, v in all_tiles(reader.get_bytes)}
    elif path.endswith(".mbtiles"):
        con = sqlite3.connect(path)
        raw = {(z, x, (1 << z) - 1 - row): d
               for z, x, row, d in con.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")}
        con.close()
    else:
        for dirpath, _, names in os.walk(path):
            for n in names:
                if n.endswith(".pbf"):
                    z, x = os.path.relpath(dirpath, path).split(os.sep)
                    raw[(int(z), int(x), int(n[:-4]))] = open(os.path.join(dirpath, n), "rb").read()
    return {k: mvt.decode(gzip.decompress(v), default_options={"y_coord_down": True}) for k, v in raw.items()}


def features_named(tile, layer, name):
    return [f for f in tile.get(layer, {}).get("features", []) if f["properties"].get("name") == name]


def ring_points(geometry):
    polys = [geometry["coordinates"]] if geometry["type"] == "Polygon" else geometry["coordinates"]
    return [p for poly in polys for ring in poly for p in ring]


@pytest.fixture(scope="module", params=["w.pmtiles", "w.mbtiles", "tree"])
def written(request, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("poles") / request.param)
    _gorvex.write_vector(world_layers(), path, driver="MVT" if request.param == "tree" else None)
    return path


def test_polar_shapes_reach_the_edge_of_the_square_at_every_zoom(written):
    tiles = tiles_of(written)
    assert {z for z, _, _ in tiles} == set(range(MAXZOOM + 1))
    for z in range(MAXZOOM + 1):
        last = (1 << z) - 1
        # Antarctica spans every longitude: each tile of the bottom row holds
        # it, down to the square's bottom edge and never below.
        for x in range(last + 1):
            found = features_named(tiles[(z, x, last)], "countries", "Antarctica")
            assert found, (z, x)
            ys = [p[1] for f in found for p in ring_points(f["geometry"])]
            assert max(ys) == EXTENT, (z, x)
        # The track, a line, is cut where it leaves the tile's buffered
        # square; the pole's station, a point far beyond the square, is in
        # no tile.
        col = int((30.0 + 180.0) / 360.0 * (1 << z))
        (track,) = features_named(tiles[(z, col, 0)], "tracks", "meridian")
        assert min(p[1] for p in track["geometry"]["coordinates"]) == -BUFFER
        assert not [f for key, t in tiles.items() if key[0] == z for f in features_named(t, "tracks", "pole")]


def mercator_ring(ring):
    """The ring in zoom-0 tile units, latitudes clamped to the square."""
    out = []
    for lon, lat in ring:
        lat = max(-EDGE_LAT, min(EDGE_LAT, lat))
        x = math.radians(lon) * 6378137.0
        y = math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * 6378137.0
        out.append(((x + HALF) / (2 * HALF) * EXTENT, (HALF - y) / (2 * HALF) * EXTENT))
    return out


def test_world_tile_holds_every_country_with_its_clamped_area(written):
    tile = tiles_of(written)[(0, 0, 0)]
    for name, rings in COUNTRIES:
        (f,) = features_named(tile, "countries", name)
        got = shape(f["geometry"])
        want = Polygon(mercator_ring(rings[0]), [mercator_ring(r) for r in rings[1:]])
        # Integer tile units: the error is about half a unit along the outline.
        assert got.area == pytest.approx(want.area, abs=0.5 * want.length + 1), name
        assert got.symmetric_difference(want).area <= 0.5 * want.length + 1, name


def test_archive_bounds_and_read_back(written):
    back = {l.name: l for l in _gorvex.open_vector(written).layers}
    assert set(back) == {"countries", "tracks"}
    feats = back["countries"].to_geojson()["features"]
    names = {f["properties"]["name"] for f in feats}
    assert names == {name for name, _ in COUNTRIES}
    ys = [p[1] for f in feats if f["properties"]["name"] == "Antarctica" for p in ring_points(f["geometry"])]
    assert min(ys) == pytest.approx(-HALF, abs=1e-6 * HALF)
    for f in feats:
        assert all(abs(x) <= HALF * 1.01 and abs(y) <= HALF * 1.01 for x, y in ring_points(f["geometry"]))
    if written.endswith(".pmtiles"):
        with open(written, "rb") as fh:
            header = Reader(MmapSource(fh)).header()
        assert header["min_lat_e7"] / 1e7 == pytest.approx(-EDGE_LAT, abs=1e-6)
        assert header["max_lat_e7"] / 1e7 == pytest.approx(EDGE_LAT, abs=1e-6)
        assert (header["min_zoom"], header["max_zoom"]) == (0, MAXZOOM)


def test_a_polar_source_crs_cuts_its_track_at_the_bottom_edge(tmp_path):
    # In the Antarctic polar stereographic grid the pole is the ordinary
    # point (0, 0); a track leaves it along the prime meridian (+y). The
    # pole itself, far below the square, is in no tile.
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0.0, 0.0]}, "properties": {"name": "pole"}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0.0, 0.0], [0.0, 2000000.0]]},
         "properties": {"name": "track"}}]}, name="tracks", crs="EPSG:3031")
    path = str(tmp_path / "polar.pmtiles")
    _gorvex.write_vector(layer, path)
    tiles = tiles_of(path)
    _, end_lat = pyproj.Transformer.from_crs("EPSG:3031", "EPSG:4326", always_xy=True).transform(0.0, 2000000.0)
    for z in range(1, MAXZOOM + 1):
        # Longitude 0 is the left edge of the eastern half's first column.
        key = (z, 1 << (z - 1), (1 << z) - 1)
        (track,) = features_named(tiles[key], "tracks", "track")
        ys = [p[1] for p in track["geometry"]["coordinates"]]
        assert max(ys) == EXTENT + BUFFER and all(p[0] == 0 for p in track["geometry"]["coordinates"])
    assert not [f for t in tiles.values() for f in features_named(t, "tracks", "pole")]
    # The track's far end where the clamp leaves it alone: at its latitude.
    size = 2 * HALF
    y = math.log(math.tan(math.pi / 4 + math.radians(end_lat) / 2)) * 6378137.0
    (track,) = features_named(tiles[(0, 0, 0)], "tracks", "track")
    assert min(p[1] for p in track["geometry"]["coordinates"]) == round((HALF - y) / size * EXTENT)


# Points at and past the square's edge (85.0511 degrees): each tile of zooms
# 0 to 3 holds the points GDAL's MVT writer puts in it, where it puts them
# (inside the tile's buffer above the edge), none clamped onto the edge.
EDGE_POINTS = [84.9, 85.0, 85.05, 85.0511, 85.052, 85.06, 85.2, 86.0, 88.0, 89.9, 90.0]


def point_tiles(root):
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            if n.endswith(".pbf"):
                z, x = os.path.relpath(dirpath, root).split(os.sep)
                raw = open(os.path.join(dirpath, n), "rb").read()
                if raw[:2] == b"\x1f\x8b":
                    raw = gzip.decompress(raw)
                out[(int(z), int(x), int(n[:-4]))] = sorted(
                    (f["properties"]["i"], tuple(f["geometry"]["coordinates"]))
                    for layer in mvt.decode(raw, default_options={"y_coord_down": True}).values()
                    for f in layer["features"])
    return out


@pytest.mark.parametrize("lon", [10.0, -179.9])
def test_points_past_the_edge_are_kept_or_dropped_as_gdal_does(tmp_path, lon):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL's MVT writer is the reference")
    gpd = pytest.importorskip("geopandas", reason="hands the points to pyogrio")
    if pyogrio.list_drivers().get("MVT", "") not in ("rw", "w"):
        pytest.skip("this GDAL has no MVT writer")
    lats = EDGE_POINTS + [-la for la in EDGE_POINTS]
    gdf = gpd.GeoDataFrame({"i": list(range(len(lats)))},
                           geometry=[shapely.Point(lon, la) for la in lats], crs="EPSG:4326")
    options = {"MINZOOM": "0", "MAXZOOM": "3", "BUFFER": str(BUFFER), "EXTENT": str(EXTENT)}
    pyogrio.write_dataframe(gdf, str(tmp_path / "gdal"), driver="MVT", dataset_options=options)
    layer = _gorvex.Layer.from_geojson(json.loads(gdf.to_json()), name="points", crs="EPSG:4326")
    _gorvex.write_vector(layer, str(tmp_path / "ours"), driver="MVT")
    ours = {k: v for k, v in point_tiles(str(tmp_path / "ours")).items() if k[0] <= 3}
    assert ours == point_tiles(str(tmp_path / "gdal"))


def test_a_feature_that_cannot_be_projected_is_named_by_its_index_in_the_layer(tmp_path):
    # Latitude 95 is past the pole: the error names the point's place in the
    # layer, whatever the kinds of the features before it.
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {},
         "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [5, 5]]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [3, 3]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [5, 95]]}},
    ]}, name="mixed", crs="EPSG:4326")
    with pytest.raises(CRSError, match=r"failed to reproject feature 3 of layer 'mixed': "):
        _gorvex.write_vector(layer, str(tmp_path / "m.pmtiles"))
    assert os.listdir(tmp_path) == []
