"""A target extent given in another CRS (warp te with te_srs, translate
projwin with projwin_srs) is carried over as rasterio's transform_bounds
(GDAL, a black box) carries it: the box's densified edges, and a pole that
lies inside the box."""
import math

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the bounds")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.warp import transform_bounds  # noqa: E402

# (te, te_srs, target): boxes around a pole in polar projections, one off
# the pole, and a box crossing no pole at all.
CASES = [
    ((-1e6, -1e6, 1e6, 1e6), "EPSG:3413", "EPSG:4326"),
    ((-2e6, -2.5e6, 1.5e6, 1e6), "EPSG:3413", "EPSG:4326"),
    ((-1e6, -1e6, 1e6, 1e6), "EPSG:3031", "EPSG:4326"),
    ((5e5, 5e5, 1.5e6, 2e6), "EPSG:3413", "EPSG:4326"),
    ((4e5, 5.0e6, 6e5, 5.3e6), "EPSG:32632", "EPSG:4326"),
]


def world():
    return _gorvex.Raster.from_array(np.ones((180, 360), "float32"), transform=from_origin(-180, 90, 1, 1).to_gdal(),
                                     crs="EPSG:4326")


@pytest.mark.parametrize("te, te_srs, target", CASES)
def test_warp_extent_equals_the_transformed_bounds(te, te_srs, target):
    out = _gorvex.warp(world(), t_srs=target, te=te, te_srs=te_srs, ts=(90, 60))
    g = out.transform
    ours = (g[0], g[3] + out.height * g[5], g[0] + out.width * g[1], g[3])
    np.testing.assert_allclose(ours, transform_bounds(te_srs, target, *te, densify_pts=21), rtol=0, atol=1e-6)


@pytest.mark.parametrize("te, te_srs, target", CASES)
def test_translate_window_covers_the_transformed_bounds(te, te_srs, target):
    west, south, east, north = transform_bounds(te_srs, target, *te, densify_pts=21)
    out = _gorvex.translate(world(), projwin=(te[0], te[3], te[2], te[1]), projwin_srs=te_srs)
    # Whole pixels of the 1 degree grid from (-180, 90): the corner snaps
    # down, the lengths are the box's own, rounded.
    col, row = math.floor(west + 180 + 0.001), math.floor(90 - north + 0.001)
    width, height = math.floor(east - west + 0.5), math.floor(north - south + 0.5)
    assert out.transform == (-180 + col, 1, 0, 90 - row, 0, -1)
    assert (out.width, out.height) == (width, height)
