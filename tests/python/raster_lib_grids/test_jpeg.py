"""JPEG with world files from Python: write_raster to .jpg writes the six
.jgw lines; open_raster reads them back; Pillow is the independent decoder
and encoder."""
import numpy as np
import pytest

import _gorvex

TRANSFORM = (500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0)


def smooth(shape):
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    return ((x * 3 + y * 2) % 200 + 20).astype("uint8")


def test_write_world_file_and_read_back(tmp_path):
    a = np.stack([smooth((16, 24)), smooth((16, 24))[::-1], np.full((16, 24), 128, "uint8")])
    path = tmp_path / "photo.jpg"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), str(path))
    assert (tmp_path / "photo.jgw").read_text().splitlines() == [
        "30.000000000000000", "0.000000000000000", "0.000000000000000", "-30.000000000000000",
        "500015.000000000000000", "3999985.000000000000000"]
    back = _gorvex.open_raster(str(path))
    assert back.transform == TRANSFORM
    got = back.read()
    assert got.shape == a.shape and got.dtype == np.uint8
    assert np.abs(got.astype(int) - a).max() <= 8

    Image = pytest.importorskip("PIL.Image")
    with Image.open(path) as im:
        assert im.mode == "RGB" and im.size == (24, 16)
        assert np.abs(np.asarray(im).astype(int) - np.moveaxis(a, 0, -1)).max() <= 8


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_pillow_jpegs_read(tmp_path, mode):
    Image = pytest.importorskip("PIL.Image")
    base = smooth((8, 16))
    if mode == "L":
        im, want = Image.fromarray(base, "L"), base[None]
    elif mode == "RGB":
        rgb = np.stack([base, 255 - base, np.full_like(base, 60)], axis=-1)
        im, want = Image.fromarray(rgb, "RGB"), np.moveaxis(rgb, -1, 0)
    else:
        rgb = np.stack([base, 255 - base, np.full_like(base, 60)], axis=-1)
        im, want = Image.fromarray(rgb, "RGB"), np.moveaxis(rgb, -1, 0)
    path = tmp_path / "p.jpg"
    im.save(path, "JPEG", quality=100)
    got = _gorvex.open_raster(str(path)).read()
    assert got.shape == want.shape
    assert np.abs(got.astype(int) - want.astype(int)).max() <= 4


@pytest.mark.parametrize("black", [0, 30, 128, 255])
def test_cmyk_jpegs_read_as_gdal_reads_them(tmp_path, black):
    # Pillow writes Adobe CMYK (inks stored inverted); GDAL hands out RGB
    # with each colour multiplied by what the black ink leaves, which a sum
    # of the inks got wrong by up to 63 wherever both inks are present.
    Image = pytest.importorskip("PIL.Image")
    rasterio = pytest.importorskip("rasterio", reason="GDAL (rasterio) is the JPEG oracle")
    rng = np.random.default_rng(black)
    cmyk = rng.integers(0, 256, (32, 40, 4)).astype("uint8")
    cmyk[..., 3] = black
    path = tmp_path / "inks.jpg"
    Image.fromarray(cmyk, "CMYK").save(path, "JPEG", quality=100)
    with rasterio.open(path) as ds:
        assert ds.count == 3
        want = ds.read().astype(int)
    got = _gorvex.open_raster(str(path)).read().astype(int)
    assert got.shape == want.shape
    assert np.abs(got - want).max() <= 1
    lib = _gorvex._library_open(str(path), "JPEG").read().astype(int)
    assert np.array_equal(lib, got)
