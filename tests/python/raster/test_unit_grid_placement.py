"""A raster placed on the unit grid (0, 1, 0, H, 0, -1) keeps its placement
through every operation that writes a GeoTIFF, and an image without
georeferencing stays without.

The two read alike in our model, but not in GDAL: the placed one reads back
with its tags, the other as the identity (0, 1, 0, 0, 0, 1). Dropping the
tags of the placed one moves and flips it for every GDAL reader. rasterio
reads the input and the output; they must agree.
"""
import warnings

import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the reference reader of the grid tags")
from rasterio.transform import Affine  # noqa: E402

import _gorvex  # noqa: E402

H, W = 4, 3
PIXELS = np.arange(H * W, dtype="uint8").reshape(H, W)

OPS = {
    "calc to a file": lambda src, dst: _gorvex.calc("A", dst, A=src),
    "calc of an opened raster": lambda src, dst: _gorvex.calc("A", dst, A=_gorvex.open_raster(src)),
    "calc in memory, then written": lambda src, dst: _gorvex.write_raster(_gorvex.calc("A", A=src), dst),
    "translate to a file": lambda src, dst: _gorvex.translate(src, dst),
    "translate in memory, then written": lambda src, dst: _gorvex.write_raster(_gorvex.translate(src), dst),
    "translate of a window": lambda src, dst: _gorvex.translate(src, dst, srcwin=(0, 0, 2, 2)),
    "write_raster of the opened raster": lambda src, dst: _gorvex.write_raster(_gorvex.open_raster(src), dst),
    "warp": lambda src, dst: _gorvex.warp(src, dst),
    "mosaic": lambda src, dst: _gorvex.mosaic([src], dst),
}


def _read_transform(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NotGeoreferencedWarning for the unplaced cases
        with rasterio.open(path) as f:
            return tuple(f.transform)[:6], f.read(1)


@pytest.mark.parametrize("placed", [True, False], ids=["placed-on-unit-grid", "not-georeferenced"])
@pytest.mark.parametrize("op", list(OPS), ids=list(OPS))
def test_output_reads_back_in_gdal_with_the_input_transform(tmp_path, op, placed):
    src = str(tmp_path / "in.tif")
    kwargs = {"transform": Affine(1, 0, 0, 0, -1, H)} if placed else {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(src, "w", driver="GTiff", width=W, height=H, count=1, dtype="uint8", **kwargs) as f:
            f.write(PIXELS, 1)
    want, _ = _read_transform(src)
    dst = str(tmp_path / "out.tif")
    OPS[op](src, dst)
    got, pixels = _read_transform(dst)
    assert got == want
    assert pixels.tolist() == PIXELS[: pixels.shape[0], : pixels.shape[1]].tolist()
