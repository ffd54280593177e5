"""Lines leaving a vector tile are cut where they leave, never drawn along the
tile's edge: each tile of zooms 0 to 3 must hold the same pieces as GDAL's MVT
writer makes of the same lines (through pyogrio, read back with
mapbox-vector-tile), or, without that driver, as shapely's clip of the line
to the buffered tile."""
import gzip
import math
import os

import pytest

import _gorvex

mvt = pytest.importorskip("mapbox_vector_tile", reason="decodes the written tiles")
shapely = pytest.importorskip("shapely", reason="builds and clips the reference lines")

EXTENT = 4096
BUFFER = 80  # both writers' default, in tile units
HALF = 20037508.342789244
ZOOMS = range(4)

# Lines that leave a tile and come back into it, or leave the world square.
LINES = {
    # Over the top of the square through 89N: two pieces at zoom 0, one per
    # tile above.
    "north89": [(-60.0, 80.0), (0.0, 89.0), (60.0, 80.0)],
    # Just past the square's edge (85.05N) and back.
    "north86": [(100.0, 84.0), (110.0, 86.0), (120.0, 84.0)],
    # Under the bottom through 88S.
    "south88": [(-100.0, -70.0), (-90.0, -88.0), (-80.0, -70.0)],
    # Zigzag north over the prime meridian and the equator, in and out of
    # the tiles of zooms 1 to 3 (it never crosses itself, which GDAL would
    # split at the crossing).
    "zigzag": [(-20.0, -10.0), (20.0, -5.0), (-20.0, 0.5), (20.0, 5.0), (-20.0, 10.0), (20.0, 15.0)],
}


def tree_tiles(root):
    """{(z, x, y): {name: [parts]}} of a tile folder, parts as lists of (x, y)."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            if not n.endswith(".pbf"):
                continue
            z, x = os.path.relpath(dirpath, root).split(os.sep)
            raw = open(os.path.join(dirpath, n), "rb").read()
            if raw[:2] == b"\x1f\x8b":
                raw = gzip.decompress(raw)
            feats = {}
            for layer in mvt.decode(raw, default_options={"y_coord_down": True}).values():
                for f in layer["features"]:
                    g = f["geometry"]
                    parts = [g["coordinates"]] if g["type"] == "LineString" else g["coordinates"]
                    feats.setdefault(f["properties"]["name"], []).extend(
                        [[tuple(p) for p in part] for part in parts])
            out[(int(z), int(x), int(n[:-4]))] = feats
    return out


def gdal_tiles(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL's MVT writer is the reference")
    if pyogrio.list_drivers().get("MVT", "") not in ("rw", "w"):
        return None
    gpd = pytest.importorskip("geopandas", reason="hands the lines to pyogrio")
    gdf = gpd.GeoDataFrame({"name": list(LINES)}, geometry=[shapely.LineString(v) for v in LINES.values()],
                           crs="EPSG:4326")
    root = str(tmp_path / "gdal")
    pyogrio.write_dataframe(gdf, root, driver="MVT",
                            dataset_options={"MINZOOM": str(min(ZOOMS)), "MAXZOOM": str(max(ZOOMS)),
                                             "BUFFER": str(BUFFER), "EXTENT": str(EXTENT)})
    return tree_tiles(root)


def mercator(lon, lat):
    return math.radians(lon) * 6378137.0, math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * 6378137.0


def shapely_tiles():
    """The reference without GDAL: each line in tile units clipped to the
    buffered square of every tile it meets."""
    out = {}
    for z in ZOOMS:
        n = 1 << z
        size = 2 * HALF / n
        for name, coords in LINES.items():
            merc = [mercator(*p) for p in coords]
            for x in range(n):
                for y in range(n):
                    west, north = x * size - HALF, HALF - y * size
                    line = shapely.LineString([((mx - west) / size * EXTENT, (north - my) / size * EXTENT)
                                               for mx, my in merc])
                    cut = shapely.clip_by_rect(line, -BUFFER, -BUFFER, EXTENT + BUFFER, EXTENT + BUFFER)
                    parts = [g for g in getattr(cut, "geoms", [cut]) if not g.is_empty and g.length > 0]
                    if parts:
                        out.setdefault((z, x, y), {})[name] = [[(round(a), round(b)) for a, b in g.coords]
                                                               for g in parts]
    return out


@pytest.fixture(scope="module")
def ours(tmp_path_factory):
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [list(p) for p in v]},
         "properties": {"name": k}} for k, v in LINES.items()]}, name="lines", crs="EPSG:4326")
    root = str(tmp_path_factory.mktemp("mvtclip") / "tree")
    _gorvex.write_vector(layer, root, driver="MVT")
    return tree_tiles(root)


def same_parts(got, want):
    """Same number of pieces with the same vertices, within one tile unit."""
    if len(got) != len(want):
        return False
    rest = list(got)
    for w in want:
        match = next((g for g in rest if len(g) == len(w) and
                      all(abs(a - c) <= 1 and abs(b - d) <= 1 for (a, b), (c, d) in zip(g, w))), None)
        if match is None:
            return False
        rest.remove(match)
    return True


def test_lines_are_cut_where_they_leave_the_tile(ours, tmp_path):
    want = gdal_tiles(tmp_path) or shapely_tiles()
    got = {k: v for k, v in ours.items() if k[0] in ZOOMS}
    assert {k for k, v in got.items() if v} == {k for k, v in want.items() if v}
    for key, feats in want.items():
        assert set(got[key]) == set(feats), key
        for name, parts in feats.items():
            assert same_parts(got[key][name], parts), (key, name, got[key][name], parts)


def test_the_89n_line_has_no_piece_along_the_top_edge(ours):
    # The fault this guards: the line clamped to the square's edge drew
    # [2162, 0] -> [2503, 0] along it at zoom 0 (y down here).
    parts = ours[(0, 0, 0)]["north89"]
    assert len(parts) == 2
    for part in parts:
        assert not any(a[1] == b[1] <= 0 for a, b in zip(part, part[1:])), parts
        assert min(y for _, y in part) == -BUFFER
