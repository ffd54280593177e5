"""The grid warp builds for a target resolution alone (tr, no te) against
GDAL (through rasterio, a black box): the origin of rasterio's
calculate_default_transform for that resolution and, with GDAL warping the
same source onto a wider grid of that origin, no output column or row that
holds a pixel of the source left out, and none beyond rasterio's size that
holds none."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
from rasterio.transform import Affine, from_origin  # noqa: E402
from rasterio.transform import array_bounds  # noqa: E402
from rasterio.warp import Resampling, calculate_default_transform, reproject  # noqa: E402

# name: (crs, west, north, source pixel, rows, cols, target, tr); the tr are
# coarser and finer than the suggested pixel and no whole multiple of it.
CASES = {
    "4326_to_3857_coarse": ("EPSG:4326", 5, 50, 0.05, 100, 120, "EPSG:3857", 5000),
    "4326_to_3857_fine": ("EPSG:4326", 5, 50, 0.05, 100, 120, "EPSG:3857", 1300),
    "utm_to_4326": ("EPSG:32632", 450000, 5100000, 250, 90, 110, "EPSG:4326", 0.003),
    "laea_to_4326": ("EPSG:3035", 4200000, 3000000, 1000, 80, 100, "EPSG:4326", 0.01),
    "polar_to_4326": ("EPSG:3413", -500000, -800000, 5000, 80, 90, "EPSG:4326", 0.1),
}


@pytest.mark.parametrize("name", list(CASES))
def test_a_resolution_grid_keeps_every_column_and_row_the_source_reaches(name):
    crs, west, north, res, rows, cols, target, tr = CASES[name]
    arr = np.arange(1, rows * cols + 1, dtype="float32").reshape(rows, cols)
    t = from_origin(west, north, res, res)
    src = _gorvex.Raster.from_array(arr, transform=t.to_gdal(), crs=crs, nodata=0)
    out = _gorvex.warp(src, t_srs=target, tr=(tr, tr))
    g = out.transform
    ref, ref_w, ref_h = calculate_default_transform(crs, target, cols, rows, *array_bounds(rows, cols, t),
                                                    resolution=(tr, tr))
    np.testing.assert_allclose(g, ref.to_gdal(), rtol=1e-9, atol=1e-9 * abs(ref.c))
    # GDAL on the same origin and resolution, three pixels wider and taller.
    wide = np.zeros((out.height + 3, out.width + 3), "float32")
    reproject(arr, wide, src_transform=t, src_crs=crs, src_nodata=0, dst_transform=Affine.from_gdal(*g),
              dst_crs=target, dst_nodata=0, resampling=Resampling.nearest)
    reached = wide != 0
    assert not reached[:, out.width:].any() and not reached[out.height:, :].any(), "a reached column or row is cut"
    inner = reached[:out.height, :out.width]
    assert inner[:, ref_w:].any(axis=0).all() and inner[ref_h:, :].any(axis=1).all(), "an empty edge past rasterio's"
    mine = out.read()[0]
    assert ((mine != 0) == inner).mean() >= 0.995
