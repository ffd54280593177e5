"""Fixtures of the raster operation tests: small GeoTIFFs written by rasterio
(the black-box GDAL peer), which also reads our outputs back."""
import numpy as np
import pytest

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the raster operation tests")
from rasterio.transform import from_origin  # noqa: E402


@pytest.fixture
def make_tif(tmp_path):
    """make_tif(name, array, west, north, res, nodata=None, crs="EPSG:32632") -> path"""

    def make(name, arr, west, north, res, nodata=None, crs="EPSG:32632"):
        arr = np.asarray(arr)
        if arr.ndim == 2:
            arr = arr[None]
        path = str(tmp_path / name)
        with rasterio.open(path, "w", driver="GTiff", width=arr.shape[2], height=arr.shape[1],
                           count=arr.shape[0], dtype=arr.dtype, crs=crs,
                           transform=from_origin(west, north, res, res), nodata=nodata) as d:
            d.write(arr)
        return path

    return make


def read_all(path, **kw):
    with rasterio.open(path) as d:
        return d.read(**kw), d.transform, d.nodata
