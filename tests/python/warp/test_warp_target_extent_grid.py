"""The grid warp builds for a target extent without a size or resolution,
against gdalwarp (GDAL through rasterio, a black box): sources that reach the
antimeridian on both sides, where the inverse projection lands a rounding
step past the source's west edge, and the Mercator clamp that gives the
target extent when none is asked for."""
import numpy as np
import pytest

import _gorvex
from gdal_warp_app import gdalwarp, rasterio
from rasterio.transform import from_origin  # noqa: E402

M = 20037508.342789244
# name: (west, north, pixel, rows, cols, target, te or None)
CASES = {
    "world_1deg_to_3857_clamped": (-180, 90, 1.0, 180, 360, "EPSG:3857", None),
    "world_1deg_to_3857_te": (-180, 90, 1.0, 180, 360, "EPSG:3857", (-M, -M, M, M)),
    "world_half_deg_to_3857_clamped": (-180, 90, 0.5, 360, 720, "EPSG:3857", None),
    "world_1deg_to_3857_north_te": (-180, 90, 1.0, 180, 360, "EPSG:3857", (-M, 0, M, M)),
    "east_half_to_3857_te": (0, 90, 1.0, 100, 100, "EPSG:3857", (-M, -M, M, M)),
}


@pytest.mark.parametrize("name", list(CASES))
def test_target_extent_grid_equals_gdalwarps(tmp_path, name):
    west, north, res, rows, cols, target, te = CASES[name]
    src = tmp_path / "src.tif"
    a = np.add.outer(np.arange(rows), np.arange(cols)).astype("float32")
    with rasterio.open(src, "w", driver="GTiff", width=cols, height=rows, count=1, dtype="float32",
                       transform=from_origin(west, north, res, res), crs="EPSG:4326") as d:
        d.write(a, 1)
    args = ["-t_srs", target] + (["-te", *te] if te else [])
    gdalwarp(src, tmp_path / "gdal.tif", args)
    with rasterio.open(tmp_path / "gdal.tif") as g:
        ref = (g.width, g.height, g.transform.to_gdal())
    out = _gorvex.warp(str(src), t_srs=target, te=te)
    assert (out.width, out.height) == ref[:2]
    np.testing.assert_allclose(out.transform, ref[2], rtol=1e-9, atol=1e-6 * abs(ref[2][1]))
