"""JPEG with world files from Python: write_raster to .jpg writes the six
.jgw lines; open_raster reads them back; Pillow is the independent decoder
and encoder."""
import io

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


@pytest.mark.parametrize("mode", ["L", "RGB", "CMYK"])
def test_pillow_jpegs_read(tmp_path, mode):
    Image = pytest.importorskip("PIL.Image")
    base = smooth((8, 16))
    if mode == "L":
        im, want = Image.fromarray(base, "L"), base[None]
    elif mode == "RGB":
        rgb = np.stack([base, 255 - base, np.full_like(base, 60)], axis=-1)
        im, want = Image.fromarray(rgb, "RGB"), np.moveaxis(rgb, -1, 0)
    else:
        cmyk = np.stack([base // 2, np.full_like(base, 40), np.full_like(base, 10), np.full_like(base, 30)], axis=-1)
        im = Image.fromarray(cmyk, "CMYK")
        buf = io.BytesIO()
        im.save(buf, "JPEG", quality=100)
        # What Pillow decodes is what the file holds; the bands follow the
        # subtractive formula from those decoded inks.
        dec = np.asarray(Image.open(io.BytesIO(buf.getvalue()))).astype(int)
        want = np.stack([255 - np.minimum(255, dec[..., i] + dec[..., 3]) for i in range(3)])
    path = tmp_path / "p.jpg"
    im.save(path, "JPEG", quality=100)
    got = _gorvex.open_raster(str(path)).read()
    assert got.shape == want.shape
    assert np.abs(got.astype(int) - want.astype(int)).max() <= 4
