"""PMTiles archives over loopback HTTP with Range support: a lazy window
fetches only a small part of the archive, and an archive with leaf
directories reads alike from disk, from bytes and over HTTP."""
import random
import struct
import zlib

import numpy as np
import pytest

import _gorvex
from range_file_server import isolate_http_settings, serve_folder

pytest.importorskip("pmtiles", reason="the pmtiles package writes the PMTiles fixtures")
pytest.importorskip("PIL", reason="Pillow makes the tile images")

from tile_fixtures import image_bytes, write_pmtiles  # noqa: E402

BLOCK = 16384
@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """Files of a folder served under /file/ with Range support, every request logged."""
    root = tmp_path_factory.mktemp("www")
    with serve_folder(root) as (loop, url):
        yield loop, root, url


@pytest.fixture(autouse=True)
def http_settings(monkeypatch):
    isolate_http_settings(monkeypatch, block_size=BLOCK)


def one_pixel_png(r, g, b):
    """A 1 x 1 RGB PNG built by hand: 25000 of them through Pillow take seconds."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes([0, r, g, b]))) + chunk(b"IEND", b""))


def fetched_bytes(loop):
    total = 0
    for entry in loop.LOG:
        a, b = entry["headers"]["range"][6:].split("-")
        total += int(b) - int(a) + 1
    return total


def test_a_lazy_window_fetches_a_small_part(server):
    loop, root, base = server
    rng = np.random.default_rng(3)
    tiles = {(4, x, y): image_bytes(rng.integers(0, 256, (64, 64, 3), dtype=np.uint8), "PNG")
             for x in range(16) for y in range(16)}
    write_pmtiles(root / "noise.pmtiles", tiles, 2, (-180, -85.05, 180, 85.05), 3, 4)
    size = (root / "noise.pmtiles").stat().st_size
    loop.LOG.clear()
    r = _gorvex.open_raster(base + "noise.pmtiles", lazy=True)
    # More tiles than are decoded on open: PNG tiles may carry alpha, so RGBA.
    assert r.is_lazy and r.count == 4 and r.driver == "PMTiles"
    opening = fetched_bytes(loop)
    loop.LOG.clear()
    window = r.read(window=(5 * 64 + 10, 7 * 64 + 20, 40, 30))
    assert fetched_bytes(loop) < size / 20
    assert opening + fetched_bytes(loop) < size / 10
    from tile_fixtures import decoded_rgba
    want = decoded_rgba(tiles[(4, 5, 7)])[20:50, 10:50, :3]
    np.testing.assert_array_equal(np.moveaxis(window[:3], 0, 2), want)
    assert (window[3] == 255).all()


def test_leaf_directories_read_alike_from_disk_bytes_and_http(server):
    loop, root, base = server
    from pmtiles.reader import MmapSource, Reader
    rnd = random.Random(11)
    places = set()
    while len(places) < 25000:
        places.add((rnd.randrange(512), rnd.randrange(512)))
    tiles = {(9, x, y): one_pixel_png(x % 256, y % 256, (x * y) % 256) for x, y in places}
    path = root / "leaves.pmtiles"
    write_pmtiles(path, tiles, 2, (0, 0, 0, 0), 9, 9)  # no bounds: the extent comes from the tiles
    with open(path, "rb") as f:
        assert Reader(MmapSource(f)).header()["leaf_directory_length"] > 0, "the fixture needs leaf directories"
    on_disk = _gorvex.open_raster(str(path)).read()
    xs = [x for x, _ in places]
    ys = [y for _, y in places]
    assert on_disk.shape == (4, max(ys) - min(ys) + 1, max(xs) - min(xs) + 1)
    x, y = next(iter(places))
    np.testing.assert_array_equal(on_disk[:, y - min(ys), x - min(xs)], [x % 256, y % 256, (x * y) % 256, 255])
    data = path.read_bytes()
    np.testing.assert_array_equal(_gorvex.open_bytes(data, "leaves.pmtiles", lazy=True).read(), on_disk)
    np.testing.assert_array_equal(_gorvex.open_raster(base + "leaves.pmtiles").read(), on_disk)
    lazy = _gorvex.open_raster(base + "leaves.pmtiles?sig=abc", lazy=True)
    np.testing.assert_array_equal(lazy.read(window=(3, 4, 100, 90)), on_disk[:, 4:94, 3:103])


def test_remote_mbtiles_are_downloaded_and_read_whole(server, tmp_path, monkeypatch):
    loop, root, base = server
    from tile_fixtures import pattern_tile, write_mbtiles
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    write_mbtiles(root / "m.mbtiles", {(1, 0, 1): pattern_tile("rgba", 1, 0, 1)}, [("format", "png")])
    local = _gorvex.open_raster(str(root / "m.mbtiles")).read()
    loop.LOG.clear()
    for lazy in (False, True):
        np.testing.assert_array_equal(_gorvex.open_raster(base + "m.mbtiles", lazy=lazy).read(), local)
    assert loop.LOG, "the file came over HTTP"
    assert list(scratch.iterdir()) == [], "the downloaded copy is gone once the archive is read"
