"""MBTiles files made by sqlite3 (tiles table, or a tiles view over map and
images) read as 4-band rasters; GDAL (through rasterio) as a second reader
where both must agree."""
import math

import numpy as np
import pytest

import _gorvex

pytest.importorskip("PIL", reason="Pillow makes and decodes the tile images")

from tile_fixtures import HALF, WORLD, merc_x, merc_y, mosaic, pattern_tile, write_mbtiles  # noqa: E402


def lon(x, z):
    return x / 2 ** z * 360 - 180


def lat(y, z):
    return math.degrees(math.atan(math.sinh(math.pi - 2 * math.pi * y / 2 ** z)))


TILES = {(3, x, y): pattern_tile("rgba", 3, x, y) for x in (2, 3, 4) for y in (2, 3) if (x, y) != (4, 3)}
TILES[(2, 1, 1)] = pattern_tile("gray", 2, 1, 1)
TILE_EDGES = (lon(2, 3), lat(4, 3), lon(5, 3), lat(2, 3))


def expected(bounds):
    """(transform, pixels) of zoom 3 over the bounds, or over the tiles present."""
    res = WORLD / 256 / 8
    if bounds:
        x0, x1 = merc_x(bounds[0]), merc_x(bounds[2])
        y0, y1 = max(merc_y(bounds[1]), -HALF), min(merc_y(bounds[3]), HALF)
    else:
        x0, x1 = merc_x(TILE_EDGES[0]), merc_x(TILE_EDGES[2])
        y0, y1 = merc_y(TILE_EDGES[1]), merc_y(TILE_EDGES[3])
    width, height = int((x1 - x0) / res + 0.5), int((y1 - y0) / res + 0.5)
    col, row = math.floor((x0 + HALF) / res + 0.5), math.floor((HALF - y1) / res + 0.5)
    pixels = mosaic(TILES, 3, 4)[:, row:row + height, col:col + width]
    return (x0, res, 0.0, y1, 0.0, -res), pixels


@pytest.mark.parametrize("layout, id_kind", [("table", None), ("view", "integer"), ("view", "real"),
                                             ("view", "text"), ("view", "blob")])
@pytest.mark.parametrize("bounds, with_format", [
    ((-85.5, -10.25, 30.0, 62.5), True),   # inside the tiles, not on their edges
    ((-80.0, -90.0, 30.0, 60.0), True),    # latitude 90 is no valid bound: the tiles decide
    (None, False),                         # no bounds and no format row: sniffed and from the tiles
])
def test_layouts_and_bounds_read_as_four_bands(tmp_path, layout, id_kind, bounds, with_format):
    meta = [("name", "m"), ("json", "{}")]
    if with_format:
        meta.append(("format", "png"))
    if bounds:
        meta.append(("bounds", ",".join(str(v) for v in bounds)))
    path = tmp_path / "m.mbtiles"
    write_mbtiles(path, TILES, meta, layout=layout, id_kind=id_kind or "integer")
    r = _gorvex.open_raster(str(path))
    valid = bounds if bounds and abs(bounds[1]) < 89.99 else None
    transform, pixels = expected(valid)
    assert r.count == 4 and r.dtype == "uint8" and r.driver == "MBTiles" and r.crs == "EPSG:3857"
    np.testing.assert_allclose(r.transform, transform, rtol=0, atol=1e-6)
    np.testing.assert_array_equal(r.read(), pixels)
    lazy = _gorvex.open_raster(str(path), lazy=True)
    assert lazy.overviews and lazy.overviews[0][0] == int(r.width / 2 + 0.5)
    np.testing.assert_array_equal(lazy.read(window=(10, 20, 200, 100)), pixels[:, 20:120, 10:210])


def test_gdal_reads_the_same_raster(tmp_path):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the second MBTiles reader")
    path = tmp_path / "g.mbtiles"
    write_mbtiles(path, TILES, [("format", "png"), ("bounds", ",".join(map(str, TILE_EDGES))), ("minzoom", "2"),
                                ("maxzoom", "3"), ("name", "g")])
    with rasterio.open(path) as ds:
        theirs = ds.read()
        transform = tuple(ds.transform)[:6]
        count = ds.count
    ours = _gorvex.open_raster(str(path))
    assert ours.count == count == 4
    g = ours.transform
    np.testing.assert_allclose((g[1], g[2], g[0], g[4], g[5], g[3]), transform, rtol=0, atol=1e-3)
    np.testing.assert_array_equal(ours.read(), theirs)


def test_summaries_need_no_pixels(tmp_path):
    path = tmp_path / "meta.mbtiles"
    write_mbtiles(path, TILES, [("name", "n"), ("format", "png")])
    info = _gorvex.info(str(path))
    assert info["driver"] == "MBTiles" and info["band_count"] == 4 and info["crs"]["epsg"] == 3857
    assert info["size"] == [768, 512]
    assert _gorvex.list_layers(str(path)) == []
