"""Integer outputs of warp against GDAL (through rasterio, a black box): the
values every kernel computes are rounded into the output type as GDAL's
warper rounds them, halves away from zero on both sides of zero."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.warp import Resampling, reproject  # noqa: E402

SRC = from_origin(0, 100, 10, 10)
# Off the source grid, smaller pixels: every kernel interpolates or covers
# parts of several pixels, all of one constant value.
DST = from_origin(3, 97, 7, 7)


@pytest.mark.parametrize("method", ["nearest", "bilinear", "average", "min", "med"])
@pytest.mark.parametrize("ot", ["int16", "int32"])
def test_halves_round_away_from_zero_as_gdal_rounds_them(method, ot):
    values = [-3.5, -2.5, -1.5, -0.5, 0.5, 1.5, 2.5, -2.4999, 2.4999, 40000.7, -40000.7]
    got, want = [], []
    for v in values:
        a = np.full((10, 10), v)
        src = _gorvex.Raster.from_array(a, transform=SRC.to_gdal(), crs="EPSG:32632")
        out = _gorvex.warp(src, te=(3, 27, 73, 97), ts=(10, 10), ot=ot, resampling=method, et=0).read()[0]
        ref = np.zeros((10, 10), ot)
        reproject(a, ref, src_transform=SRC, src_crs="EPSG:32632", dst_transform=DST, dst_crs="EPSG:32632",
                  resampling=getattr(Resampling, method))
        got.append(int(out[4, 4]))
        want.append(int(ref[4, 4]))
    assert got == want, list(zip(values, got, want))
