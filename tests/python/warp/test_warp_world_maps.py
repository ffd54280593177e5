"""A whole-world raster warped to world maps whose outline is not their
bounding box, against gdalwarp (GDAL through rasterio, a black box): no
pixel outside the map's outline gets a value, and no row of the map is read
from the wrong side of the world (the ends of a row beyond the outline once
came back as longitudes wrapped round, which a straight line through them
took for the whole row)."""
import numpy as np
import pytest

import _gorvex
from gdal_warp_app import gdalwarp, rasterio
from rasterio.transform import from_origin  # noqa: E402

MAPS = ["EPSG:8857", "+proj=robin +datum=WGS84", "+proj=eck4 +datum=WGS84", "+proj=natearth +datum=WGS84"]


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    path = tmp_path_factory.mktemp("world") / "world.tif"
    r, c = np.mgrid[0:180, 0:360]
    a = (np.sin(c / 17.0) * np.cos(r / 23.0) * 100 + c * 0.3 + 1000).astype("float32")
    with rasterio.open(path, "w", driver="GTiff", width=360, height=180, count=1, dtype="float32",
                       transform=from_origin(-180, 90, 1, 1), crs="EPSG:4326", nodata=0) as d:
        d.write(a, 1)
    return path


@pytest.mark.parametrize("resampling", ["near", "bilinear"])
@pytest.mark.parametrize("target", MAPS)
def test_world_map_equals_gdalwarps(tmp_path, world, target, resampling):
    gdalwarp(world, tmp_path / "gdal.tif", ["-t_srs", target, "-r", resampling])
    with rasterio.open(tmp_path / "gdal.tif") as g:
        ref, transform = g.read(1), g.transform.to_gdal()
    out = _gorvex.warp(str(world), t_srs=target, resampling=resampling)
    ours = out.read()[0]
    assert ours.shape == ref.shape
    np.testing.assert_allclose(out.transform, transform, rtol=1e-6, atol=1e-6 * abs(transform[1]))
    # Outside the outline: nodata in both; inside: the same values. One
    # pixel may fall either way on a nearest-neighbour tie.
    differ = ~np.isclose(ours, ref, rtol=1e-5, atol=1e-3)
    assert differ.sum() <= 1, (differ.sum(), np.argwhere(differ)[:5].tolist())
    assert ((ref == 0) != (ours == 0)).sum() == 0
