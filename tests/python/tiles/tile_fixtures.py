"""Tile pyramids made with independent libraries (Pillow for the images, the
pmtiles package or sqlite3 for the archives), and the raster a reader must
make of them, computed here from the web-map grid."""
import gzip
import io
import math
import sqlite3

import numpy as np

HALF = 20037508.342789244
WORLD = 40075016.68557849
RADIUS = 6378137.0


def image_bytes(array, fmt, mode=None, **save):
    from PIL import Image
    img = Image.fromarray(array, mode) if mode else Image.fromarray(array)
    out = io.BytesIO()
    img.save(out, fmt, **save)
    return out.getvalue()


def pattern_tile(kind, z, x, y, size=256):
    """An image of the given kind whose pixels depend on the tile and place."""
    r = np.arange(size)
    base = (r[:, None] * 3 + r[None, :] * 5 + z * 40 + x * 70 + y * 110) % 256
    u8 = base.astype(np.uint8)
    if kind == "rgba":
        a = np.stack([base, 255 - base, (base * 3) % 256, np.where(r[None, :] % 7 == 0, 0, 200 + z).repeat(size, 0)], -1)
        return image_bytes(a.astype(np.uint8), "PNG")
    if kind == "gray":
        return image_bytes(u8, "PNG")
    if kind == "graya":
        return image_bytes(np.stack([u8, 255 - u8], -1), "PNG", "LA")
    if kind == "palette":
        from PIL import Image
        img = Image.fromarray(u8 // 32 * 32).convert("P", palette=Image.Palette.ADAPTIVE, colors=8)
        img.info["transparency"] = 0
        out = io.BytesIO()
        img.save(out, "PNG", transparency=0)
        return out.getvalue()
    smooth = np.stack([u8 // 4 * 4, np.full_like(u8, 90 + 10 * x), np.full_like(u8, 40 + 20 * y)], -1)
    if kind == "jpeg":
        return image_bytes(smooth, "JPEG", quality=95)
    if kind == "webp":
        return image_bytes(smooth, "WEBP", lossless=True)
    if kind == "webpa":
        alpha = np.where(r[:, None] % 5 == 0, 0, 255).repeat(size, 1).astype(np.uint8)
        return image_bytes(np.concatenate([smooth, alpha[..., None]], -1), "WEBP", lossless=True)
    raise ValueError(kind)


def decoded_rgba(data):
    """The tile as the reference reader decodes it, widened to RGBA: JPEG
    through rasterio (whose libjpeg brings 4:2:0 chroma to full size inside
    the inverse DCT, as our decoder does; Pillow's interpolates), the rest
    through Pillow."""
    from PIL import Image
    if data[:2] == b"\xff\xd8":
        import pytest
        rasterio = pytest.importorskip("rasterio", reason="rasterio is the reference JPEG decoder")
        from rasterio.io import MemoryFile
        with MemoryFile(data) as f, f.open() as ds:
            rgb = np.moveaxis(ds.read(), 0, -1)
        return np.asarray(Image.fromarray(rgb, "RGB").convert("RGBA"))
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))


def pick_bands(rgba, bands):
    return {1: rgba[..., :1], 2: rgba[..., [0, 3]], 3: rgba[..., :3], 4: rgba}[bands]


def mosaic(tiles, z, bands, size=256):
    """The zoom level's global pixel grid, (bands, n, n), zero where no tile."""
    n = size << z
    out = np.zeros((bands, n, n), np.uint8)
    for (tz, x, y), data in tiles.items():
        if tz != z:
            continue
        px = pick_bands(decoded_rgba(data), bands)
        out[:, y * size:(y + 1) * size, x * size:(x + 1) * size] = np.moveaxis(px, 2, 0)
    return out


def merc_x(lon):
    return lon * RADIUS / 180 * math.pi


def merc_y(lat):
    return math.log(math.tan(lat * 0.5 / 180 * math.pi + math.pi / 4)) * RADIUS


def snapped_grid(bounds, z, size=256):
    """(col_off, row_off, width, height, transform) of a level whose extent is
    the bounds snapped outward to whole pixels."""
    res = WORLD / size / 2 ** z
    x0 = math.floor(merc_x(bounds[0]) / res + 0.01) * res
    x1 = math.ceil(merc_x(bounds[2]) / res - 0.01) * res
    y0 = math.floor(max(merc_y(bounds[1]), -HALF) / res + 0.01) * res
    y1 = math.ceil(min(merc_y(bounds[3]), HALF) / res - 0.01) * res
    width = max(1, int((x1 - x0) / res + 0.01))
    height = max(1, int((y1 - y0) / res + 0.01))
    col = math.floor((x0 + HALF) / res + 0.5)
    row = math.floor((HALF - y1) / res + 0.5)
    return col, row, width, height, (x0, res, 0.0, y1, 0.0, -res)


def write_pmtiles(path, tiles, tile_type, bounds, min_zoom, max_zoom, gzip_tiles=False, metadata=None):
    from pmtiles.tile import Compression, TileType, zxy_to_tileid
    from pmtiles.writer import Writer
    with open(path, "wb") as f:
        w = Writer(f)
        for (z, x, y), data in sorted(tiles.items(), key=lambda kv: zxy_to_tileid(*kv[0])):
            w.write_tile(zxy_to_tileid(z, x, y), gzip.compress(data, mtime=0) if gzip_tiles else data)
        e7 = [int(round(v * 1e7)) for v in bounds]
        w.finalize({"tile_type": TileType(tile_type), "tile_compression": Compression.GZIP if gzip_tiles else Compression.NONE,
                    "min_zoom": min_zoom, "max_zoom": max_zoom, "min_lon_e7": e7[0], "min_lat_e7": e7[1],
                    "max_lon_e7": e7[2], "max_lat_e7": e7[3], "center_zoom": min_zoom, "center_lon_e7": 0,
                    "center_lat_e7": 0}, metadata if metadata is not None else {"name": "fixture"})


def write_mbtiles(path, tiles, metadata=(), layout="table", id_kind="integer"):
    """An MBTiles file by sqlite3: a tiles table, or a tiles view over map and
    images whose ids are stored as the given kind in images."""
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
    con.executemany("INSERT INTO metadata VALUES (?, ?)", list(metadata))
    rows = [(z, x, (1 << z) - 1 - y, data) for (z, x, y), data in tiles.items()]
    if layout == "table":
        con.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)")
        con.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)", rows)
    else:
        con.execute("CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id)")
        con.execute("CREATE TABLE images (tile_data BLOB, tile_id)")
        con.execute("CREATE VIEW tiles AS SELECT zoom_level, tile_column, tile_row, tile_data FROM map "
                    "JOIN images ON images.tile_id = map.tile_id")
        for i, (z, x, row, data) in enumerate(rows):
            stored = {"integer": i + 1, "real": float(i + 1), "text": str(i + 1),
                      "blob": bytes([0x0a, i + 1])}[id_kind]
            in_map = {"blob": bytes([0x0a, i + 1])}.get(id_kind, i + 1)
            con.execute("INSERT INTO map VALUES (?, ?, ?, ?)", (z, x, row, in_map))
            con.execute("INSERT INTO images VALUES (?, ?)", (data, stored))
    con.commit()
    con.close()
