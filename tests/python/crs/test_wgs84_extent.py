"""info()["wgs84_extent"] of a raster against rasterio's transform_bounds
(GDAL, densified edges): a pole inside the box takes the extent to ±90° and
all longitudes, a box across the antimeridian comes back west > east, and an
ordinary box equals the densified edges'."""
import numpy as np
import pytest

import _gorvex

rasterio_warp = pytest.importorskip("rasterio.warp", reason="rasterio's transform_bounds is the oracle")

CASES = [
    # (CRS, box): polar with the pole inside, polar without it
    ("EPSG:3413", (-3e6, -3e6, 3e6, 3e6)),
    ("EPSG:3031", (-3e6, -3e6, 3e6, 3e6)),
    ("EPSG:3031", (1e6, 1e6, 3e6, 3e6)),
    ("EPSG:3031", (-1e6, 1e6, 1e6, 3e6)),
    ("EPSG:3995", (-2e5, -4e6, 2e5, -1e6)),
    # across the antimeridian, east and west of it
    ("EPSG:32660", (600000, 5000000, 900000, 5500000)),
    ("EPSG:32601", (100000, -3000000, 400000, -2000000)),
    # ordinary grids, one on another datum, one of the whole world
    ("EPSG:32633", (300000, 4000000, 700000, 4600000)),
    ("EPSG:26711", (400000, 3700000, 500000, 3800000)),
    ("EPSG:27700", (300000, 200000, 500000, 600000)),
    ("EPSG:3857", (-20037508.34, -20037508.34, 20037508.34, 20037508.34)),
    ("EPSG:4267", (-120.0, 30.0, -100.0, 45.0)),
]


def _raster(tmp_path, crs, box):
    west, south, east, north = box
    cols, rows = 10, 8
    transform = (west, (east - west) / cols, 0.0, north, 0.0, -(north - south) / rows)
    path = str(tmp_path / "r.tif")
    _gorvex.write_raster(_gorvex.Raster.from_array(np.zeros((rows, cols), np.uint8), transform, crs=crs), path)
    return path


@pytest.mark.parametrize("crs, box", CASES, ids=[f"{c}:{b}" for c, b in CASES])
def test_wgs84_extent_as_transform_bounds(tmp_path, crs, box):
    d = _gorvex.info(_raster(tmp_path, crs, box))
    want = rasterio_warp.transform_bounds(crs, "EPSG:4326", *d["extent"], densify_pts=21)
    np.testing.assert_allclose(d["wgs84_extent"], want, rtol=0, atol=1e-6)


def test_polar_extent_reaches_the_pole(tmp_path):
    d = _gorvex.info(_raster(tmp_path, "EPSG:3413", (-3e6, -3e6, 3e6, 3e6)))
    west, south, east, north = d["wgs84_extent"]
    assert (west, east, north) == (-180.0, 180.0, 90.0)
    assert 52.0 < south < 52.5
