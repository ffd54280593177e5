"""Tiled and stripped TIFFs whose chunks are JPEG, WebP or JPEG XL images,
written by tifffile (imagecodecs) and Pillow's libtiff, read through
open_raster and compared with what those libraries decode."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError

tifffile = pytest.importorskip("tifffile", reason="tifffile is the TIFF oracle of these tests")
pytest.importorskip("imagecodecs", reason="tifffile needs imagecodecs to write JPEG, WebP and JPEG XL chunks")


def smooth(height=168, width=200):
    """A smooth RGB picture of 200 x 168: tiles of 32 leave cut edge tiles."""
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([128 + 100 * np.sin(x / 23) * np.cos(y / 17), 128 + 90 * np.cos(x / 31),
                     100 + 50 * np.sin(y / 11)], -1).astype("uint8")


def with_alpha(rgb):
    alpha = np.broadcast_to(np.arange(rgb.shape[1], dtype=np.uint8)[None, :, None], rgb.shape[:2] + (1,))
    return np.concatenate([rgb, alpha], -1)  # alpha below 255 on most pixels


LOSSLESS = {"lossless": True}
TILES = dict(tile=(32, 32))
# name, array maker, tifffile arguments, fidelity to the source array: 0 for
# exact, else the least PSNR in dB (chroma subsampling blurs the cut edges).
CASES = [
    ("jpeg ycbcr tiles", smooth, dict(TILES, compression="jpeg", photometric="rgb"), 30),
    ("jpeg rgb tiles", smooth, dict(TILES, compression="jpeg", photometric="rgb",
                                    compressionargs={"outcolorspace": "rgb"}), 30),
    ("jpeg grey tiles", lambda: smooth()[..., 0], dict(TILES, compression="jpeg", photometric="minisblack"), 30),
    ("jpeg ycbcr strips", smooth, dict(rowsperstrip=16, compression="jpeg", photometric="rgb"), 30),
    ("webp rgb tiles", smooth, dict(TILES, compression="webp", compressionargs=LOSSLESS, photometric="rgb"), 0),
    ("webp rgba tiles", lambda: with_alpha(smooth()),
     dict(TILES, compression="webp", compressionargs=LOSSLESS, photometric="rgb", extrasamples=[2]), 0),
    ("jxl rgb tiles", smooth, dict(TILES, compression="jpegxl", compressionargs=LOSSLESS, photometric="rgb"), 0),
    ("jxl rgb big-endian", smooth, dict(TILES, compression="jpegxl", compressionargs=LOSSLESS, photometric="rgb",
                                        byteorder=">"), 0),
    ("jxl grey strips", lambda: smooth()[..., 0],
     dict(rowsperstrip=24, compression="jpegxl", compressionargs=LOSSLESS, photometric="minisblack"), 0),
    ("jxl u16 tiles", lambda: smooth()[..., 0].astype("uint16") * 251,
     dict(TILES, compression="jpegxl", compressionargs=LOSSLESS, photometric="minisblack"), 0),
    ("jxl f32 tiles", lambda: smooth()[..., 0].astype("float32") / 3,
     dict(TILES, compression="jpegxl", compressionargs=LOSSLESS, photometric="minisblack"), 0),
]


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse) if mse else np.inf


def as_pixels(raster_array):
    """open_raster's (bands, rows, cols) as tifffile's (rows, cols[, samples])."""
    a = np.asarray(raster_array)
    return a[0] if a.shape[0] == 1 else np.moveaxis(a, 0, -1)


@pytest.mark.parametrize("name,make,kwargs,tol", CASES, ids=[c[0] for c in CASES])
def test_open_raster_equals_tifffile(tmp_path, name, make, kwargs, tol):
    src = make()
    path = str(tmp_path / "f.tif")
    tifffile.imwrite(path, src, **kwargs)
    want = tifffile.imread(path)
    got = as_pixels(_gorvex.open_raster(path).read())
    assert got.dtype == want.dtype and got.shape == want.shape
    if "ycbcr" in name:
        # tifffile's decoder interpolates 4:2:0 chroma (tens of levels apart
        # at the padded edges of cut tiles); ours scales it inside the
        # transform as the reference reader does, and equals it.
        rasterio = pytest.importorskip("rasterio", reason="rasterio is the reference decoder of YCbCr JPEG")
        with rasterio.open(path) as ds:
            np.testing.assert_array_equal(got, as_pixels(ds.read()))
    else:
        # Both sides decode with libjpeg, but the idct may differ by a step.
        np.testing.assert_allclose(got.astype(np.float64), want, atol=2 if "jpeg" in name else 0, rtol=0)
    if tol == 0:
        np.testing.assert_array_equal(got, src)
    else:
        assert psnr(got, src) >= tol
    # A window that starts inside a tile and crosses tile edges.
    win = np.asarray(_gorvex.open_raster(path).read(window=(37, 21, 70, 50)))
    np.testing.assert_array_equal(as_pixels(win), got[21:71, 37:107])


@pytest.mark.parametrize("mode", ["RGB", "L"])
def test_libtiff_jpeg_with_shared_tables(tmp_path, mode):
    """libtiff keeps the JPEG tables once in JPEGTables and codes every
    strip as an abbreviated stream, RGB without a colour transform."""
    Image = pytest.importorskip("PIL.Image", reason="Pillow's libtiff writes the JPEGTables files")
    src = smooth() if mode == "RGB" else smooth()[..., 0]
    path = str(tmp_path / "p.tif")
    Image.fromarray(src).save(path, compression="jpeg", quality=90)
    page = tifffile.TiffFile(path).pages[0]
    if page.compression != 7 or 347 not in page.tags:
        pytest.skip("this Pillow build does not write JPEG with JPEGTables")
    want = np.asarray(Image.open(path))
    got = as_pixels(_gorvex.open_raster(path).read())
    assert np.abs(got.astype(int) - want).max() <= 2
    assert psnr(got, src) >= 30


def _chunk_location(path):
    page = tifffile.TiffFile(path).pages[0]
    return page.dataoffsets[0], page.databytecounts[0], page.tags[325 if page.is_tiled else 279]


@pytest.mark.parametrize("compression", ["jpeg", "webp", "jpegxl"])
@pytest.mark.parametrize("damage", ["truncated", "garbage"])
def test_damaged_chunk_raises(tmp_path, compression, damage):
    path = tmp_path / "d.tif"
    args = {} if compression == "jpeg" else {"compressionargs": LOSSLESS}
    tifffile.imwrite(str(path), smooth(), tile=(32, 32), compression=compression, photometric="rgb", **args)
    offset, count, counts_tag = _chunk_location(str(path))
    data = bytearray(path.read_bytes())
    if damage == "truncated":
        # The first tile's byte count halved: its stream ends early.
        size = {3: 2, 4: 4, 16: 8}[int(counts_tag.dtype)]
        data[counts_tag.valueoffset:counts_tag.valueoffset + size] = int(count // 2).to_bytes(size, "little")
    else:
        data[offset:offset + count] = bytes(range(256)) * (count // 256) + bytes(count % 256)
    path.write_bytes(bytes(data))
    with pytest.raises(InvalidDataError, match="chunk 0"):
        _gorvex.open_raster(str(path)).read()
