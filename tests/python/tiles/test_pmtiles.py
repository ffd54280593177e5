"""PMTiles archives written by the pmtiles package with Pillow's tiles, read
as rasters: bands, EPSG:3857, the snapped grid and the pixels in place."""
import zipfile

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, NotFoundError, UnsupportedError

pytest.importorskip("pmtiles", reason="the pmtiles package writes the PMTiles fixtures")
pytest.importorskip("PIL", reason="Pillow makes and decodes the tile images")

from tile_fixtures import HALF, mosaic, pattern_tile, snapped_grid, write_pmtiles  # noqa: E402

BOUNDS = (-100.0, -40.0, 95.5, 60.25)
# Zoom 2 holds the tiles the bounds touch but one; zoom 1 and 0 are overviews.
KEYS = [(2, x, y) for x in range(0, 4) for y in range(1, 3) if (x, y) != (3, 2)] + \
       [(1, x, y) for x in range(2) for y in range(2)] + [(0, 0, 0)]
KINDS = {  # kind: (PMTiles tile type, bands)
    "rgba": (2, 4), "gray": (2, 1), "graya": (2, 2), "palette": (2, 4), "jpeg": (3, 3), "webp": (4, 3),
    "webpa": (4, 4),
}


def archive(tmp_path, kind, gzip_tiles=False, name="t.pmtiles"):
    tiles = {k: pattern_tile(kind, *k) for k in KEYS}
    path = tmp_path / name
    write_pmtiles(path, tiles, KINDS[kind][0], BOUNDS, 0, 2, gzip_tiles=gzip_tiles)
    return str(path), tiles


@pytest.mark.parametrize("kind, gzip_tiles", [(k, False) for k in KINDS] + [("rgba", True), ("jpeg", True)])
def test_eager_and_lazy_reads_match_the_tiles(tmp_path, kind, gzip_tiles):
    path, tiles = archive(tmp_path, kind, gzip_tiles)
    bands = KINDS[kind][1]
    col, row, width, height, transform = snapped_grid(BOUNDS, 2)
    r = _gorvex.open_raster(path)
    assert (r.count, r.height, r.width) == (bands, height, width)
    assert r.dtype == "uint8" and r.driver == "PMTiles" and r.nodata is None
    assert r.crs == "EPSG:3857"
    np.testing.assert_allclose(r.transform, transform, rtol=0, atol=1e-6)
    want = mosaic(tiles, 2, bands)[:, row:row + height, col:col + width]
    got = r.read()
    # JPEG tiles too: the reference decodes them as our decoder does.
    np.testing.assert_array_equal(got, want)
    assert not got[:, -1, -1].any(), "the absent tile (3, 2) reads as zeros"

    lazy = _gorvex.open_raster(path, lazy=True)
    assert lazy.is_lazy and lazy.shape == r.shape
    half = lambda v, k: int(v / 2 ** k + 0.5)  # noqa: E731  (whole pixels, halves rounded up)
    assert lazy.overviews == [(half(width, 1), half(height, 1)), (half(width, 2), half(height, 2))]
    np.testing.assert_array_equal(lazy.read(window=(100, 50, 300, 200)), got[:, 50:250, 100:400])
    # Overview 0 is zoom 1 over the same extent, placed on zoom 1's grid.
    c1 = int(np.floor((transform[0] + HALF) / (2 * transform[1]) + 0.5))
    r1 = int(np.floor((HALF - transform[3]) / (2 * transform[1]) + 0.5))
    over = lazy.read(band=1, overview=0)
    zoom1 = mosaic(tiles, 1, bands)[0]
    assert over.shape == (half(height, 1), half(width, 1))
    np.testing.assert_array_equal(over[5:-5, 5:-5], zoom1[r1 + 5:r1 + over.shape[0] - 5, c1 + 5:c1 + over.shape[1] - 5])


def test_bytes_and_zip_members_read_like_the_file(tmp_path):
    path, _ = archive(tmp_path, "rgba")
    whole = _gorvex.open_raster(path).read()
    data = open(path, "rb").read()
    lazy = _gorvex.open_bytes(data, "x.pmtiles", lazy=True)
    assert lazy.is_lazy
    np.testing.assert_array_equal(lazy.read(), whole)
    np.testing.assert_array_equal(_gorvex.open_bytes(data, "x.pmtiles").read(), whole)
    z = tmp_path / "a.zip"
    with zipfile.ZipFile(z, "w") as zf:
        zf.write(path, "inner/t.pmtiles")
    np.testing.assert_array_equal(_gorvex.open_raster("/vsizip/" + str(z) + "/inner/t.pmtiles").read(), whole)


def test_info_and_layers_summarise_without_reading_pixels(tmp_path):
    path, _ = archive(tmp_path, "gray")
    info = _gorvex.info(path)
    col, row, width, height, transform = snapped_grid(BOUNDS, 2)
    assert info["driver"] == "PMTiles"
    assert info["size"] == [width, height] and info["band_count"] == 1
    assert info["crs"]["epsg"] == 3857
    assert info["metadata"] == [["ZOOM_LEVEL", "2"], ["name", "fixture"]]
    assert _gorvex.list_layers(path) == []


def test_an_sqlite_file_named_pmtiles_is_read_as_mbtiles(tmp_path):
    from tile_fixtures import write_mbtiles
    path = tmp_path / "really.pmtiles"
    write_mbtiles(path, {(1, 1, 0): pattern_tile("rgba", 1, 1, 0)}, [("format", "png")])
    r = _gorvex.open_raster(str(path))
    assert r.driver == "MBTiles" and r.count == 4


@pytest.mark.parametrize("content, exc, message", [
    (b"PMTiles\x02" + bytes(200), InvalidDataError, r"^PMTiles: version 2 is not supported \(only 3\)$"),
    (b"not an archive" * 20, InvalidDataError, r"^PMTiles: not a PMTiles archive$"),
    (b"PMTiles\x03", InvalidDataError, r"^PMTiles: truncated header$"),
])
def test_broken_archives_raise_invalid_data(tmp_path, content, exc, message):
    path = tmp_path / "bad.pmtiles"
    path.write_bytes(content)
    for opener in (lambda: _gorvex.open_raster(str(path)), lambda: _gorvex.open_raster(str(path), lazy=True),
                   lambda: _gorvex.open_bytes(content, "b.pmtiles", lazy=True)):
        with pytest.raises(exc, match=message):
            opener()


def test_vector_and_missing_archives(tmp_path):
    path = tmp_path / "v.pmtiles"
    write_pmtiles(path, {(0, 0, 0): b"\x1a\x00"}, 1, (-180, -85, 180, 85), 0, 0)
    with pytest.raises(UnsupportedError, match=r"holds vector tiles, not a raster$"):
        _gorvex.open_raster(str(path), lazy=True)
    assert _gorvex.open_vector(str(path)).driver == "PMTiles"
    with pytest.raises(NotFoundError, match=r"does not exist$"):
        _gorvex.open_raster(str(tmp_path / "missing.pmtiles"))


def test_failed_opens_leave_no_temporary_copies(tmp_path, monkeypatch):
    """A zipped archive is extracted into a temporary folder, which a failed
    open deletes like a successful read does."""
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    good, _ = archive(tmp_path, "gray")
    z = tmp_path / "a.zip"
    with zipfile.ZipFile(z, "w") as zf:
        zf.write(good, "good.pmtiles")
        zf.writestr("bad.pmtiles", b"PMTiles\x03" + bytes(300))
        zf.writestr("bad.mbtiles", b"SQLite format 3\x00" + bytes(300))
    assert _gorvex.open_raster("/vsizip/%s/good.pmtiles" % z).count == 1
    for member, exc in (("bad.pmtiles", InvalidDataError), ("bad.mbtiles", InvalidDataError)):
        with pytest.raises(exc):
            _gorvex.open_raster("/vsizip/%s/%s" % (z, member))
    assert list(scratch.iterdir()) == []


def palette_tile(z, x, y, alphas):
    """An 8-colour palette PNG by Pillow; `alphas` (or None) is its tRNS."""
    import io

    from PIL import Image
    idx = ((np.arange(256)[:, None] + np.arange(256)[None, :] * 3 + 40 * x + 70 * y) // 16 % 8).astype(np.uint8)
    img = Image.fromarray(idx, "P")
    img.putpalette([v for k in range(8) for v in (30 * k, 255 - 30 * k, (70 * k) % 256)])
    out = io.BytesIO()
    img.save(out, "PNG", **({"transparency": bytes(alphas)} if alphas is not None else {}))
    return out.getvalue(), idx


@pytest.mark.parametrize("container", ["pmtiles", "mbtiles"])
@pytest.mark.parametrize("alphas", [[0, 255, 128, 255, 0], [255, 0], None], ids=["several", "one", "none"])
def test_palette_transparency_reads_as_an_alpha_band(tmp_path, container, alphas):
    from tile_fixtures import write_mbtiles
    made = {(1, x, y): palette_tile(1, x, y, alphas) for x in range(2) for y in range(2)}
    tiles = {k: v[0] for k, v in made.items()}
    path = str(tmp_path / f"p.{container}")
    if container == "pmtiles":
        write_pmtiles(path, tiles, 2, (-180.0, -85.0511287798066, 180.0, 85.0511287798066), 1, 1)
    else:
        write_mbtiles(path, tiles, [("format", "png"), ("name", "p")])
    r = _gorvex.open_raster(path)
    got = r.read()
    # A palette with a transparency chunk has an alpha band; MBTiles is RGBA
    # whatever its tiles, opaque where they say nothing.
    bands = 4 if alphas is not None or container == "mbtiles" else 3
    assert r.count == bands and got.shape == (bands, 512, 512)
    want = mosaic(tiles, 1, bands)
    np.testing.assert_array_equal(got, want)
    if bands == 4:
        index = np.zeros((512, 512), np.uint8)
        for (_, x, y), (_, idx) in made.items():
            index[y * 256:(y + 1) * 256, x * 256:(x + 1) * 256] = idx
        table = np.full(8, 255, np.uint8)
        table[:len(alphas or [])] = alphas or []
        np.testing.assert_array_equal(got[3], table[index])
        if alphas and 0 in alphas:
            assert (got[3] == 0).any()
    if container == "mbtiles":
        rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the second MBTiles reader")
        with rasterio.open(path) as ds:
            np.testing.assert_array_equal(got, ds.read())


@pytest.mark.parametrize("widest", ["rgba", "graya"])
def test_the_widest_tile_sets_the_bands_not_the_first(tmp_path, widest):
    # Zoom 1: the first tile is RGB (or gray), a later one has alpha; the
    # alpha must come back, and the tiles without one read opaque.
    from tile_fixtures import decoded_rgba, image_bytes
    r = np.arange(256)
    base = ((r[:, None] * 3 + r[None, :]) % 256).astype(np.uint8)
    tiles = {(1, x, y): image_bytes(np.stack([base, base // 2, 255 - base], -1), "PNG")
             for x in range(2) for y in range(2)}
    if widest == "graya":
        tiles = {k: image_bytes(base, "PNG") for k in tiles}
        tiles[(1, 1, 1)] = image_bytes(np.stack([base, np.full_like(base, 77)], -1), "PNG", "LA")
    else:
        tiles[(1, 1, 1)] = image_bytes(np.stack([base, base, base, np.full_like(base, 77)], -1), "PNG")
    path = str(tmp_path / "mixed.pmtiles")
    write_pmtiles(path, tiles, 2, (-180.0, -85.0511287798066, 180.0, 85.0511287798066), 1, 1)
    got = _gorvex.open_raster(path).read()
    bands = 4 if widest == "rgba" else 2
    assert got.shape == (bands, 512, 512)
    alpha = got[-1]
    assert (alpha[256:, 256:] == 77).all() and (alpha[:256, :] == 255).all()
    want = decoded_rgba(tiles[(1, 1, 1)])
    np.testing.assert_array_equal(got[0, 256:, 256:], want[..., 0])
