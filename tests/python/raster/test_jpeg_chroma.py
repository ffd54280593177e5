"""Colour JPEG decoded pixel for pixel as the reference reader (rasterio)
decodes it. Its libjpeg brings half-size chroma up to full size inside the
inverse DCT; an interpolating decoder differs from it by tens of levels at
sharp colour edges, which these pictures are made of. Image sizes are odd so
the cut blocks at the right and bottom edges count too."""
import io
import os
import pathlib

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio is the reference decoder of these tests")
Image = pytest.importorskip("PIL.Image", reason="Pillow writes the JPEG files")


def edges(height, width):
    """Saturated colour blocks of 5 x 7 with a little noise: chroma changes
    at every block edge, off the 8 x 8 grid."""
    rng = np.random.default_rng(height * 1000 + width)
    y, x = np.mgrid[0:height, 0:width]
    palette = np.array([[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [0, 255, 255], [40, 40, 40],
                        [250, 250, 250], [200, 30, 160]], dtype=np.int16)
    rgb = palette[(x // 7 + 3 * (y // 5)) % len(palette)]
    rgb += rng.integers(-12, 13, rgb.shape, dtype=np.int16)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def reference(path):
    with rasterio.open(path) as src:
        return src.read()


def jpeg_bytes(rgb, subsampling, quality, progressive=False):
    buf = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(buf, "JPEG", quality=quality, subsampling=subsampling, progressive=progressive)
    return buf.getvalue()


# 0 is 4:4:4 (no chroma scaling at all), 2 is 4:2:0.
@pytest.mark.parametrize("subsampling, quality, progressive, shape", [
    (2, 75, False, (53, 75)),
    (2, 95, False, (16, 16)),
    (2, 30, True, (61, 33)),
    (2, 90, False, (1, 3)),
    (0, 75, False, (53, 75)),
    # Large enough to decode in strips on the pool: strip edges fall inside
    # the image, the last strip is short, the right edge cuts a block.
    (2, 85, False, (1501, 1203)),
    (2, 60, True, (1203, 1501)),
    # Coefficients of over 16 MiB: held in a mapping faulted in on the pool,
    # which the progressive scans add up into from zero.
    (2, 70, True, (2203, 2901)),
])
def test_jpeg_file_equals_reference(tmp_path, subsampling, quality, progressive, shape):
    path = tmp_path / "p.jpg"
    path.write_bytes(jpeg_bytes(edges(*shape), subsampling, quality, progressive))
    want = reference(path)
    got = _gorvex.open_raster(str(path)).read()
    assert got.shape == want.shape
    diff = np.abs(got.astype(int) - want)
    assert diff.max() == 0, f"{np.count_nonzero(diff)} samples differ, by up to {diff.max()}"
    # The same bytes through the in-memory opener.
    assert np.array_equal(_gorvex.open_bytes(path.read_bytes(), "p.jpg").read(), want)


@pytest.mark.parametrize("layout, shape", [
    (dict(tiled=True, blockxsize=32, blockysize=32), (83, 71)),
    (dict(blockysize=16), (83, 71)),
    # One strip of a million pixels: decoded in strips of its own into the
    # interleaved chunk.
    (dict(blockysize=1040), (1040, 1011)),
], ids=["tiles", "strips", "one-large-strip"])
def test_ycbcr_jpeg_tiff_equals_reference_eager_and_lazy(tmp_path, layout, shape):
    height, width = shape
    rgb = edges(height, width)
    path = tmp_path / "y.tif"
    with rasterio.open(path, "w", driver="GTiff", width=width, height=height, count=3, dtype="uint8",
                       compress="jpeg", photometric="ycbcr", jpeg_quality=80, **layout) as dst:
        dst.write(np.moveaxis(rgb, -1, 0))
    want = reference(path)
    for lazy in (False, True):
        got = _gorvex.open_raster(str(path), lazy=lazy).read()
        diff = np.abs(got.astype(int) - want)
        assert diff.max() == 0, f"lazy={lazy}: {np.count_nonzero(diff)} samples differ, by up to {diff.max()}"


def corpus_file(relative):
    root = os.environ.get("GORVEX_CORPUS") or pathlib.Path(__file__).resolve().parents[3].parent / "shared" / "corpus"
    path = pathlib.Path(root) / relative
    if not path.is_file():
        pytest.skip(f"no corpus file {relative}: set GORVEX_CORPUS or place the corpus at ../shared/corpus")
    return path


def test_photograph_from_the_corpus_equals_reference():
    """A camera's 4385 x 3248 4:2:0 photograph (PDAL's autzen.jpg)."""
    path = corpus_file("PDAL+PDAL/test/data/autzen/autzen.jpg")
    want = reference(path)
    got = _gorvex.open_raster(str(path)).read()
    assert got.shape == want.shape
    diff = np.abs(got.astype(int) - want)
    assert diff.max() == 0, f"{np.count_nonzero(diff)} samples differ, by up to {diff.max()}"
