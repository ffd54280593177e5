"""A COG served over loopback HTTP and read lazily: opening fetches only the
headers, and a window costs one block-aligned range request per merged run of
the blocks its tiles occupy."""

import numpy as np
import pytest

import _gorvex
from range_file_server import isolate_http_settings, serve_folder
from gorvex.errors import GorvexIOError

tifffile = pytest.importorskip("tifffile", reason="tifffile is the TIFF oracle of these tests")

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


@pytest.fixture(scope="module")
def cog(server):
    """A 3-band COG of 1024 x 768 noise (incompressible) in 256-pixel tiles."""
    _, root, base = server
    rng = np.random.default_rng(5)
    a = rng.integers(0, 256, size=(3, 768, 1024), dtype=np.uint8)
    path = root / "noise.tif"
    r = _gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, 768.0, 0.0, -1.0), crs="EPSG:3857")
    _gorvex.write_raster(r, str(path), driver="COG", compress="DEFLATE", tile_size=256)
    with tifffile.TiffFile(str(path)) as tf:
        pages = [(list(p.dataoffsets), list(p.databytecounts), p.imagewidth, np.moveaxis(p.asarray(), 2, 0))
                 for p in tf.pages]
    return base + "noise.tif", path.stat().st_size, a, pages


def ranges(loop):
    out = []
    for entry in loop.LOG:
        value = entry["headers"].get("range", "")
        assert value.startswith("bytes="), entry
        a, b = value[6:].split("-")
        out.append((int(a), int(b)))
    return out


def expected_requests(tiles, size, cached):
    """The range requests for the blocks of these tiles that are not cached:
    runs of sorted blocks, a gap of up to two blocks bridged."""
    blocks = set()
    for off, count in tiles:
        blocks.update(range(off // BLOCK, (off + count - 1) // BLOCK + 1))
    blocks = sorted(blocks - cached)
    runs = []
    for b in blocks:
        if runs and b - runs[-1][1] <= 3:
            runs[-1][1] = b
        else:
            runs.append([b, b])
    return [(s * BLOCK, min(size, (t + 1) * BLOCK) - 1) for s, t in runs]


def cached_blocks(rs):
    out = set()
    for a, b in rs:
        out.update(range(a // BLOCK, b // BLOCK + 1))
    return out


def tiles_of(page, window):
    """(offset, count) of the tiles of a page that a window meets."""
    offsets, counts, width, _ = page
    across = -(-width // 256)
    c, r, w, h = window
    return [(offsets[ty * across + tx], counts[ty * across + tx])
            for ty in range(r // 256, (r + h - 1) // 256 + 1) for tx in range(c // 256, (c + w - 1) // 256 + 1)]


def test_opening_reads_only_the_headers(server, cog):
    loop, _, _ = server
    url, _, _, pages = cog
    loop.LOG.clear()
    r = _gorvex.open_raster(url, lazy=True)
    assert r.is_lazy and r.shape == (3, 768, 1024) and r.crs == "EPSG:3857"
    assert r.overviews == [(p[2], p[3].shape[1]) for p in pages[1:]]
    first_data = min(min(p[0]) for p in pages)
    rs = ranges(loop)
    assert 1 <= len(rs) <= 2
    assert all(a < first_data and a % BLOCK == 0 for a, _ in rs)
    assert sum(b - a + 1 for a, b in rs) <= 2 * BLOCK


@pytest.mark.parametrize("window,band,overview", [
    ((256, 256, 256, 256), None, None),      # exactly one tile
    ((200, 200, 200, 200), [3, 1], None),    # four tiles in two runs
    ((0, 700, 1024, 68), 2, None),           # the bottom row of tiles, to the edges
    ((100, 50, 150, 100), None, 0),          # inside overview 0
    (None, None, 1),                         # all of overview 1
])
def test_windows_fetch_one_request_per_merged_run_of_their_tiles(server, cog, window, band, overview):
    loop, _, _ = server
    url, size, a, pages = cog
    loop.LOG.clear()
    r = _gorvex.open_raster(url, lazy=True)
    opened = ranges(loop)
    loop.LOG.clear()
    page = pages[0 if overview is None else overview + 1]
    got = r.read(band=band, window=window, overview=overview)
    full = page[3]
    win = window or (0, 0, full.shape[2], full.shape[1])
    c, row, w, h = win
    index = slice(None) if band is None else ([b - 1 for b in band] if isinstance(band, list) else band - 1)
    np.testing.assert_array_equal(got, full[index, row:row + h, c:c + w])
    assert ranges(loop) == expected_requests(tiles_of(page, win), size, cached_blocks(opened))
    # Reading the same window again is served from the cache.
    loop.LOG.clear()
    np.testing.assert_array_equal(r.read(band=band, window=window, overview=overview), got)
    assert ranges(loop) == []


def test_remote_read_equals_the_local_eager_read(server, cog):
    _, root, _ = server
    url, _, a, _ = cog
    lazy = _gorvex.open_raster(url, lazy=True)
    local = _gorvex.open_raster(str(root / "noise.tif"))
    np.testing.assert_array_equal(lazy.read(), local.read())
    assert lazy.transform == local.transform and lazy.bounds == local.bounds


def test_a_failing_window_fetch_is_an_io_error_and_the_raster_stays_usable(server, cog):
    _, root, base = server
    url, _, a, _ = cog
    (root / "gone.tif").write_bytes((root / "noise.tif").read_bytes())
    lazy = _gorvex.open_raster(base + "gone.tif", lazy=True)
    np.testing.assert_array_equal(lazy.read(1, window=(0, 0, 10, 10)), a[0, :10, :10])
    (root / "gone.tif").unlink()
    with pytest.raises(GorvexIOError):
        lazy.read(window=(512, 512, 300, 200))
    # Blocks already cached still serve their window.
    np.testing.assert_array_equal(lazy.read(1, window=(0, 0, 10, 10)), a[0, :10, :10])


def test_reads_larger_than_the_cache_fetch_each_tile_once(server, cog, monkeypatch):
    loop, _, _ = server
    url, size, a, pages = cog
    # A cache of 16 blocks (256 KiB) for a file of several MiB.
    monkeypatch.setenv("GORVEX_HTTP_CACHE_SIZE", str(16 * BLOCK))
    lazy = _gorvex.open_raster(url, lazy=True)
    loop.LOG.clear()
    np.testing.assert_array_equal(lazy.read(), a)
    fetched = sum(b - a_ + 1 for a_, b in ranges(loop))
    tile_bytes = sum(pages[0][1])
    assert tile_bytes <= fetched <= 1.2 * tile_bytes
    assert len(ranges(loop)) <= 2 * len(pages[0][1])
