"""A polar stereographic raster centred on the pole warped to geographic
coordinates: the pole row exists, against GDAL's warper (rasterio, black box)."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.warp import Resampling, calculate_default_transform, reproject  # noqa: E402
from rasterio.warp import transform as transform_points  # noqa: E402

NODATA = -9999.0


def polar_raster(code, res, pole):
    # 800 km square centred on the pole (where GDAL puts it: false origins
    # move it off (0, 0)), a plane with a ripple so that a misplaced sample
    # shows. Returns the array, its transform and its bounds.
    (px,), (py,) = transform_points("EPSG:4326", code, [0.0], [float(pole)])
    n = int(800000 / res)
    r, c = np.mgrid[0:n, 0:n].astype("float64")
    arr = (100 + 0.1 * r + 0.2 * c + 5 * np.sin(c / 7.0)).astype("float32")
    west, north = px - 400000, py + 400000
    return arr, from_origin(west, north, res, res), (west, north - 800000, west + 800000, north)


# Polar stereographic of both variants and both poles, UPS, and the polar
# Lambert azimuthal equal-area grid.
POLAR_GRIDS = [("EPSG:3413", 5000, 90), ("EPSG:3413", 10000, 90), ("EPSG:3031", 5000, -90), ("EPSG:3995", 8000, 90),
               ("EPSG:3976", 8000, -90), ("EPSG:5041", 8000, 90), ("EPSG:3032", 8000, -90), ("EPSG:3575", 8000, 90)]


@pytest.mark.parametrize("code,res,pole", POLAR_GRIDS, ids=[f"{c}-{r}" for c, r, _ in POLAR_GRIDS])
def test_polar_raster_on_the_pole_warps_to_geographic(code, res, pole):
    arr, transform, bounds = polar_raster(code, res, pole)
    n = arr.shape[0]
    t, w, h = calculate_default_transform(code, "EPSG:4326", n, n, *bounds)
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
    if pole > 0:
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
