"""The grid warp proposes when only a target CRS is given, against
rasterio's calculate_default_transform (GDAL, a black box) over CRS pairs
the other warp tests leave out: polar caps, a whole web-mercator world, a
national grid and a cross-zone UTM target."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
from rasterio.transform import array_bounds, from_origin  # noqa: E402
from rasterio.warp import calculate_default_transform  # noqa: E402

# name: (crs, west, north, pixel, rows, cols, target)
CASES = {
    "arctic_4326_to_3413": ("EPSG:4326", -180, 90, 1.0, 30, 360, "EPSG:3413"),
    "antarctic_4326_to_3031": ("EPSG:4326", -180, -60, 0.5, 60, 720, "EPSG:3031"),
    "world_3857_to_4326": ("EPSG:3857", -20037508.342789244, 20037508.342789244, 156543.03392804097, 256, 256,
                           "EPSG:4326"),
    "4326_to_utm33": ("EPSG:4326", 10, 50, 0.01, 200, 300, "EPSG:32633"),
    "27700_to_4326": ("EPSG:27700", 100000, 600000, 500, 400, 300, "EPSG:4326"),
    "4326_to_3035": ("EPSG:4326", -10, 70, 0.1, 350, 500, "EPSG:3035"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_suggested_grid_equals_gdals(name):
    crs, west, north, res, rows, cols, target = CASES[name]
    t = from_origin(west, north, res, res)
    ref, width, height = calculate_default_transform(crs, target, cols, rows, *array_bounds(rows, cols, t))
    src = _gorvex.Raster.from_array(np.ones((rows, cols), "float32"), transform=t.to_gdal(), crs=crs)
    out = _gorvex.warp(src, t_srs=target)
    assert (out.width, out.height) == (width, height)
    np.testing.assert_allclose(out.transform, ref.to_gdal(), rtol=1e-9, atol=1e-9 * abs(ref.a))
