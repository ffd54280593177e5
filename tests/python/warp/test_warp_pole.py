"""A polar stereographic raster centred on the pole warped to geographic
coordinates: the pole row exists, against GDAL's warper (rasterio, black box)."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.warp import Resampling, calculate_default_transform, reproject  # noqa: E402

NODATA = -9999.0


def polar_raster(code, res):
    # 800 km square centred on the pole: a plane with a ripple so that a
    # misplaced sample shows.
    n = int(800000 / res)
    r, c = np.mgrid[0:n, 0:n].astype("float64")
    arr = (100 + 0.1 * r + 0.2 * c + 5 * np.sin(c / 7.0)).astype("float32")
    return arr, from_origin(-400000, 400000, res, res)


@pytest.mark.parametrize("code,res", [("EPSG:3413", 5000), ("EPSG:3413", 10000), ("EPSG:3031", 5000)])
def test_polar_raster_on_the_pole_warps_to_geographic(code, res):
    arr, transform = polar_raster(code, res)
    n = arr.shape[0]
    t, w, h = calculate_default_transform(code, "EPSG:4326", n, n, -400000, -400000, 400000, 400000)
    src = _gorvex.Raster.from_array(arr, transform=transform.to_gdal(), crs=code, nodata=NODATA)
    out = _gorvex.warp(src, t_srs="EPSG:4326", resampling="nearest")

    # The default grid: the whole longitude range and the pole as one edge,
    # with GDAL's size and resolution.
    g = out.transform
    assert (out.width, out.height) == (w, h)
    assert g[1] == pytest.approx(t.a, rel=1e-3)
    assert g[5] == pytest.approx(t.e, rel=1e-3)
    assert g[0] == pytest.approx(-180.0, abs=1e-9)
    assert g[3] == pytest.approx(t.f, abs=1e-3 * abs(t.e))
    # The pole's row is in the grid (north: its top edge is the pole).
    top, bottom = g[3], g[3] + h * g[5]
    if code == "EPSG:3413":
        assert top == pytest.approx(90.0, abs=1e-6)
    else:
        assert bottom <= -90.0 + abs(g[5])

    # Values: GDAL's nearest sample on our grid. Nearest picks a source pixel,
    # so either the same one or, where a pixel centre falls on a source-pixel
    # edge within rounding, a neighbour; allow one such cell in a hundred.
    ref = np.full((out.height, out.width), NODATA, "float32")
    reproject(arr, ref, src_transform=transform, src_crs=code, dst_transform=rasterio.Affine.from_gdal(*g),
              dst_crs="EPSG:4326", src_nodata=NODATA, dst_nodata=NODATA, resampling=Resampling.nearest)
    mine = out.read()[0]
    valid = ref != NODATA
    assert valid.sum() > w  # the polar rows are covered
    assert np.count_nonzero((mine != NODATA) != valid) <= max(2, valid.size // 100)
    both = valid & (mine != NODATA)
    same = mine[both] == ref[both]
    assert same.mean() >= 0.99, same.mean()
