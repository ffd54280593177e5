"""Rasters written as PMTiles and MBTiles tile pyramids, checked with
independent readers: the pmtiles package (header, metadata, tiles), sqlite3
(rows, TMS numbering, integrity), Pillow (every tile image), mercantile (the
tile set of the reported bounds) and numpy references of the reductions."""
import io
import json
import math
import os
import sqlite3

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, UnsupportedError

pytest.importorskip("PIL", reason="Pillow decodes the tile images")
pytest.importorskip("pmtiles", reason="the pmtiles package reads the written archives")
mercantile = pytest.importorskip("mercantile", reason="mercantile lists the tiles of the bounds")

from raster_pyramid_reference import (  # noqa: E402
    HALF, assemble, decode, downsample, grid_transform, level_rect, res)

ROWS = ["name", "type", "description", "version", "format", "bounds", "minzoom", "maxzoom"]


def read_archive(path):
    """(header or None, metadata pairs in order, {(z, x, y): bytes})."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".pmtiles"):
        from pmtiles.reader import Reader, all_tiles

        def get(offset, length):
            return data[offset:offset + length]

        reader = Reader(get)
        header = reader.header()
        meta = list(reader.metadata().items())
        tiles = {(z, x, y): t for (z, x, y), t in all_tiles(get)}
        return header, meta, tiles
    con = sqlite3.connect(path)
    try:
        assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        meta = con.execute("SELECT name, value FROM metadata ORDER BY rowid").fetchall()
        tiles = {(z, x, (1 << z) - 1 - row): bytes(d)
                 for z, x, row, d in con.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")}
    finally:
        con.close()
    return None, meta, tiles


def source_array(bands, width, height, seed=0):
    """Smooth-ish colour with a ragged transparent region in the alpha band."""
    y, x = np.mgrid[0:height, 0:width]
    planes = [((x * (3 + b) + y * (5 - b) + seed * 31) % 256) for b in range(bands)]
    if bands in (2, 4):
        planes[-1] = np.where((x // 7 + y // 5) % 6 == 0, 0, 120 + (x + y) % 136)
    return np.stack(planes).astype(np.uint8)


def expected_top(arr):
    """The highest level a source on the grid gives: colour under alpha 0
    cleared, alpha 255 without an alpha band."""
    bands = arr.shape[0]
    if bands in (2, 4):
        colour, alpha = arr[:-1], arr[-1]
    else:
        colour, alpha = arr, np.full(arr.shape[1:], 255, np.uint8)
    colour = np.where(alpha > 0, colour, 0)
    return np.concatenate([colour, alpha[None]]).astype(np.uint8)


def mercator_raster(arr, z, col, row, nodata=None):
    return _gorvex.Raster.from_array(arr, grid_transform(z, col, row), crs="EPSG:3857", nodata=nodata)


def tile_planes(tiles, z, rect, fmt, bands):
    """The level from the tiles as (colour bands + 1) planes, alpha last
    (WebP tiles of gray data hold gray three times)."""
    gray = bands in (1, 2)
    if fmt == "webp":
        # Lossless WebP keeps visible pixels exactly; the colour under alpha
        # 0 is the encoder's choice.
        px = assemble(tiles, z, rect, 4)
        px[:3, px[3] == 0] = 0
        return px[[0, 3]] if gray else px
    return assemble(tiles, z, rect, 2 if gray else 4)


# (bands, archive, format): every band layout in both archives as PNG, plus
# the WebP and JPEG layouts.
CASES = [(b, ext, "png") for b in (1, 2, 3, 4) for ext in ("pmtiles", "mbtiles")] + [
    (2, "pmtiles", "webp"), (3, "mbtiles", "webp"), (1, "pmtiles", "jpeg"), (4, "mbtiles", "jpeg")]


@pytest.mark.parametrize("bands, ext, fmt", CASES)
def test_grid_rasters_become_complete_archives(tmp_path, bands, ext, fmt):
    z, col, row, width, height = 6, 1000, 700, 300, 260
    arr = source_array(bands, width, height)
    path = str(tmp_path / f"world.{ext}")
    _gorvex.write_raster(mercator_raster(arr, z, col, row), path, compress=None if fmt == "png" else fmt)
    header, rows, tiles = read_archive(path)
    assert [k for k, _ in rows] == ROWS
    assert all(isinstance(v, str) for _, v in rows)
    values = dict(rows)
    assert values["name"] == values["description"] == "world"
    assert values["type"] == "overlay" and values["version"] == "1.1"
    assert values["format"] == {"png": "png", "webp": "webp", "jpeg": "jpg"}[fmt]
    assert (values["minzoom"], values["maxzoom"]) == ("5", "6")
    bounds = [float(v) for v in values["bounds"].split(",")]
    assert bounds[0] == pytest.approx(-180 + col / 2 ** z / 256 * 360, abs=1e-9)
    if header:
        assert header["tile_type"].value == {"png": 2, "jpeg": 3, "webp": 4}[fmt]
        assert header["tile_compression"].value == 1 and header["internal_compression"].value == 2
        assert (header["min_zoom"], header["max_zoom"], header["center_zoom"]) == (5, 6, 6)
        assert header["min_lon_e7"] == int(bounds[0] * 1e7)

    for zoom in (5, 6):
        expect = {(t.z, t.x, t.y) for t in mercantile.tiles(*bounds, zooms=[zoom])}
        assert {k for k in tiles if k[0] == zoom} == expect
    for data in tiles.values():
        img = decode(data)
        assert img.size == (256, 256)
        assert img.mode == {"png": "LA" if bands < 3 else "RGBA", "webp": "RGBA",
                            "jpeg": "L" if bands < 3 else "RGB"}[fmt]
    if fmt == "jpeg":
        return
    top = tile_planes(tiles, 6, (col, row, width, height), fmt, bands)
    want = expected_top(arr)
    np.testing.assert_array_equal(top, want)
    rect = level_rect(bounds, 5)
    lower = tile_planes(tiles, 5, rect, fmt, bands)
    ref = downsample(want, rect[2], rect[3], "bilinear")
    assert np.abs(lower.astype(int) - ref).max() <= 1


@pytest.mark.parametrize("method, resampling", [("nearest", "near"), ("average", "average"),
                                                ("bilinear", "bilinear"), ("cubic", "lanczos")])
def test_every_lower_level_is_the_reduction_of_the_one_above(tmp_path, method, resampling):
    z, col, row = 7, 4100, 3000
    arr = source_array(4, 700, 530, seed=3)
    path = str(tmp_path / "levels.pmtiles")
    _gorvex.Raster.write(mercator_raster(arr, z, col, row), path,
                         options={"RESAMPLING": resampling, "MINZOOM": "3"})
    _, meta, tiles = read_archive(path)
    bounds = [float(v) for v in meta[5][1].split(",")]
    assert meta[6:] == [("minzoom", "3"), ("maxzoom", "7")]
    above = expected_top(arr)
    np.testing.assert_array_equal(tile_planes(tiles, 7, (col, row, 700, 530), "png", 4), above)
    for zoom in range(6, 2, -1):
        rect = level_rect(bounds, zoom)
        got = tile_planes(tiles, zoom, rect, "png", 4)
        ref = downsample(above, rect[2], rect[3], method)
        diff = np.abs(got.astype(int) - ref)
        assert diff.max() <= 1, (zoom, np.argwhere(diff > 1)[:5])
        above = got
        expect = {(t.z, t.x, t.y) for t in mercantile.tiles(*bounds, zooms=[zoom])}
        assert {k for k in tiles if k[0] == zoom} == expect


def metadata_of(path):
    _, meta, _ = read_archive(path)
    return dict(meta)


@pytest.mark.parametrize("options, compress, check", [
    ({"NAME": "Roads"}, None, {"name": "Roads", "description": "Roads"}),
    ({"name": "Roads", "DESCRIPTION": "Main roads", "TYPE": "baselayer"}, None,
     {"name": "Roads", "description": "Main roads", "type": "baselayer"}),
    ({"MINZOOM": "2", "MAXZOOM": "4"}, None, {"minzoom": "2", "maxzoom": "4"}),
    ({"MINZOOM": "9"}, None, {"minzoom": "6", "maxzoom": "6"}),
    ({}, "webp", {"format": "webp"}),
    ({"TILE_FORMAT": "png8"}, "jpeg", {"format": "png"}),
    ({"tile_format": "JPG"}, None, {"format": "jpg"}),
    ({"ZLEVEL": "9", "BLOCKSIZE": "512", "COMPRESS": "x", "BOUNDS": "1", "FORMAT": "y", "WRITE_BOUNDS": "z"},
     None, {"format": "png"}),
])
@pytest.mark.parametrize("ext", ["pmtiles", "mbtiles"])
def test_creation_options(tmp_path, ext, options, compress, check):
    path = str(tmp_path / f"opts.{ext}")
    _gorvex.Raster.write(mercator_raster(source_array(3, 100, 100), 6, 1000, 700), path, compress=compress,
                         options=options)
    meta = metadata_of(path)
    for key, value in check.items():
        assert meta[key] == value, key


def test_quality_sets_the_jpeg_quality(tmp_path):
    rng = np.random.default_rng(1)
    arr = rng.integers(0, 256, (3, 256, 256), dtype=np.uint8)
    sizes = {}
    for q in ("10", "95"):
        path = str(tmp_path / f"q{q}.mbtiles")
        _gorvex.Raster.write(mercator_raster(arr, 6, 1024, 768), path, options={"QUALITY": q, "TILE_FORMAT": "JPEG"})
        (_, _, tiles) = read_archive(path)
        assert list(tiles) == [(6, 4, 3)]
        sizes[q] = len(tiles[(6, 4, 3)])
    assert sizes["10"] * 3 < sizes["95"]


@pytest.mark.parametrize("factor, strategy, zoom", [
    (1.0, "AUTO", 12), (1.0, "LOWER", 12), (1.0, "UPPER", 12),
    (1.3, "AUTO", 12), (1.3, "LOWER", 11), (1.3, "UPPER", 12),
    (1.5, "AUTO", 11), (1.5, "LOWER", 11), (1.5, "upper", 12),
])
def test_zoom_level_strategy_switches_at_root_two(tmp_path, factor, strategy, zoom):
    r = res(12) * factor
    arr = source_array(3, 40, 30)
    raster = _gorvex.Raster.from_array(arr, (1000 * res(12), r, 0.0, 2000 * res(12), 0.0, -r), crs="EPSG:3857")
    path = str(tmp_path / "s.pmtiles")
    _gorvex.Raster.write(raster, path, options={"ZOOM_LEVEL_STRATEGY": strategy})
    assert metadata_of(path)["maxzoom"] == str(zoom)


def test_geographic_world_is_cut_at_the_mercator_limit(tmp_path):
    # Brightness by latitude: 1 degree rows from 90 N (value 0) to 90 S (179).
    arr = np.repeat(np.arange(180, dtype=np.uint8)[:, None], 360, 1)[None]
    raster = _gorvex.Raster.from_array(arr, (-180.0, 1.0, 0.0, 90.0, 0.0, -1.0), crs="EPSG:4326")
    path = str(tmp_path / "world.mbtiles")
    _gorvex.write_raster(raster, path)
    meta = metadata_of(path)
    assert meta["bounds"] == "-180,-85.05112877980659,180,85.05112877980659"
    _, _, tiles = read_archive(path)
    z = int(meta["maxzoom"])
    n = 1 << z
    assert {k for k in tiles if k[0] == z} == {(z, x, y) for x in range(n) for y in range(n)}
    level = assemble(tiles, z, (0, 0, n * 256, n * 256), 2)
    assert (level[1] == 255).all()  # reaches every edge of the square, the east one included
    # Each pixel row holds the value of the latitude at its centre.
    for py in (3, n * 64, n * 128 + 5, n * 256 - 4):
        y = HALF - (py + 0.5) * res(z)
        lat = math.degrees(2 * math.atan(math.exp(y / 6378137.0)) - math.pi / 2)
        assert abs(int(level[0, py, n * 100]) - (90 - lat)) <= 1.01, py


def test_alpha_and_nodata_are_transparent_and_empty_tiles_absent(tmp_path):
    # Gray and alpha: the western tile is wholly transparent (bright colour
    # under alpha 0), the eastern one opaque.
    gray = np.where(np.arange(512)[None, :] < 256, 250, 60).repeat(256, 0).astype(np.uint8)
    alpha = np.where(np.arange(512)[None, :] < 256, 0, 255).repeat(256, 0).astype(np.uint8)
    for name, raster in [
        ("alpha", mercator_raster(np.stack([gray, alpha]), 5, 512, 256)),
        ("nodata", mercator_raster(np.where(alpha > 0, gray, 0)[None].astype(np.uint8), 5, 512, 256, nodata=0)),
    ]:
        path = str(tmp_path / f"{name}.pmtiles")
        _gorvex.Raster.write(raster, path, options={"RESAMPLING": "cubic", "MINZOOM": "2"})
        _, meta, tiles = read_archive(path)
        assert (5, 2, 1) not in tiles and (5, 3, 1) in tiles, name
        for (z, x, y), data in tiles.items():
            px = np.asarray(decode(data))
            g, a = px[..., 0], px[..., 1]
            assert (g[a > 0] == 60).all(), (name, z)
            assert (g[a == 0] == 0).all(), (name, z)


def test_our_archives_read_back_as_the_source(tmp_path):
    arr = source_array(3, 300, 200)
    for ext in ("pmtiles", "mbtiles"):
        path = str(tmp_path / f"back.{ext}")
        _gorvex.write_raster(mercator_raster(arr, 8, 20000, 30100), path, "PMTiles" if ext == "pmtiles" else "MBTiles")
        back = _gorvex.open_raster(path)
        data = back.read()
        assert data.shape[1:] == (200, 300), ext
        np.testing.assert_array_equal(data[:3], arr)
        assert back.transform == pytest.approx(grid_transform(8, 20000, 30100), rel=1e-12)


def test_convert_writes_an_mbtiles_pyramid(tmp_path):
    src = str(tmp_path / "in.tif")
    arr = source_array(3, 64, 64)
    mercator_raster(arr, 9, 70000, 90000).write(src)
    dst = str(tmp_path / "out.mbtiles")
    _gorvex.convert(src, dst)
    meta = metadata_of(dst)
    assert meta["name"] == "out" and meta["maxzoom"] == "9"
    # The in-memory encoding of the same raster gives the same bytes.
    with open(dst, "rb") as f:
        assert _gorvex.open_raster(src).to_bytes("out.mbtiles") == f.read()


@pytest.mark.parametrize("make, options, exc, message", [
    (lambda: mercator_raster(np.zeros((1, 8, 8), np.float32), 6, 0, 0), None, UnsupportedError,
     "tile archives hold 1 to 4 Byte bands (gray, gray and alpha, RGB or RGBA), not 1 band(s) of Float32: "
     "convert the data type first (for example with translate(src, ot=\"Byte\", scale=True))"),
    (lambda: mercator_raster(np.zeros((5, 8, 8), np.uint8), 6, 0, 0), None, UnsupportedError,
     "not 5 band(s) of Byte"),
    (lambda: _gorvex.Raster.from_array(np.zeros((8, 8), np.uint8), (0, 1, 0, 0, 0, -1)), None,
     InvalidArgumentError, "the raster has no CRS: tiles need one to be reprojected to EPSG:3857"),
    (lambda: mercator_raster(np.zeros((8, 8), np.uint8), 6, 0, 0), {"LEVEL": "1"}, InvalidArgumentError,
     "unknown creation option 'LEVEL' for tile archives"),
    (lambda: mercator_raster(np.zeros((8, 8), np.uint8), 6, 0, 0), {"TILE_FORMAT": "auto"}, InvalidArgumentError,
     "unknown tile format 'AUTO' (PNG, JPEG, WEBP)"),
    (lambda: mercator_raster(np.zeros((8, 8), np.uint8), 6, 0, 0), {"MAXZOOM": "31"}, InvalidArgumentError,
     "invalid zoom level '31'"),
    (lambda: mercator_raster(np.zeros((8, 8), np.uint8), 6, 0, 0), {"QUALITY": "high"}, InvalidArgumentError,
     "invalid value 'high' for QUALITY"),
    (lambda: mercator_raster(np.zeros((8, 8), np.uint8), 6, 0, 0), {"MAXZOOM": "22"}, UnsupportedError,
     "the raster would be 524288 x 524288 pixels at zoom level 22: choose a lower MAXZOOM"),
    (lambda: _gorvex.Raster.from_array(np.zeros((8, 8), np.uint8), (0, 0.009, 0, 0, 0, -0.009), crs="EPSG:3857"),
     {"MAXZOOM": "3"}, InvalidArgumentError, "could not find an appropriate zoom level"),
])
@pytest.mark.parametrize("ext", ["pmtiles", "mbtiles"])
def test_bad_input_is_refused_and_nothing_written(tmp_path, ext, make, options, exc, message):
    path = tmp_path / f"bad.{ext}"
    with pytest.raises(exc) as info:
        make().write(str(path), options=options)
    assert message in str(info.value)
    assert os.listdir(tmp_path) == []
