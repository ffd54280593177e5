"""GeoTIFFs of geographic grids whose longitudes run 0..360 (+lon_wrap=180)
or from another meridian (+lon_0), both ways against GDAL (rasterio): the
grid we write lands where GDAL reads it, and we read GDAL's files to the
same places."""
import warnings

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the GeoTIFF oracle")
pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
from rasterio.transform import Affine  # noqa: E402

GEOTRANSFORM = (0.0, 10.0, 0.0, 90.0, 0.0, -10.0)  # 36 x 18 cells, longitudes 0..360
COLS = np.array([0, 9, 17, 18, 26, 35])
ROWS = np.array([0, 4, 8, 9, 13, 17])
STRINGS = [
    "+proj=longlat +lon_wrap=180 +datum=WGS84",
    "+proj=longlat +lon_0=180 +datum=WGS84",
    "+proj=longlat +lon_0=-30 +ellps=GRS80",
    "+proj=longlat +lon_wrap=180 +pm=paris +ellps=clrk80ign",
]


def _centres():
    return GEOTRANSFORM[0] + (COLS + 0.5) * 10.0, GEOTRANSFORM[3] - (ROWS + 0.5) * 10.0


def _to_wgs84(crs, x, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lon, lat = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(x, y)
    return np.array([(np.asarray(lon) + 180) % 360 - 180, lat])


def _same_places(got, want):
    np.testing.assert_allclose(got[1], want[1], rtol=0, atol=1e-8)
    np.testing.assert_allclose((got[0] - want[0] + 180) % 360 - 180, 0, rtol=0, atol=1e-8)


@pytest.mark.parametrize("crs", STRINGS)
def test_our_file_lands_where_gdal_reads_it(tmp_path, crs):
    path = str(tmp_path / "grid.tif")
    raster = _gorvex.Raster.from_array(np.arange(36 * 18, dtype="uint8").reshape(18, 36), GEOTRANSFORM, crs=crs)
    _gorvex.write_raster(raster, path)
    x, y = _centres()
    want = _to_wgs84(pyproj.CRS(crs), x, y)
    with rasterio.open(path) as ds:
        assert tuple(ds.transform)[:6] == (10.0, 0.0, 0.0, 0.0, -10.0, 90.0)
        _same_places(_to_wgs84(pyproj.CRS(ds.crs.to_wkt()), x, y), want)
    ours = _gorvex.open_raster(path)
    _same_places(np.array(_gorvex.transform_points(x, y, ours.crs, "EPSG:4326")), want)


@pytest.mark.parametrize("crs", STRINGS)
def test_gdal_file_read_to_the_same_places(tmp_path, crs):
    path = str(tmp_path / "gdal.tif")
    with rasterio.open(path, "w", driver="GTiff", width=36, height=18, count=1, dtype="uint8", crs=crs,
                       transform=Affine(10.0, 0.0, 0.0, 0.0, -10.0, 90.0)) as ds:
        ds.write(np.zeros((1, 18, 36), "uint8"))
    with rasterio.open(path) as ds:
        gdal_crs = pyproj.CRS(ds.crs.to_wkt())
    x, y = _centres()
    ours = _gorvex.open_raster(path)
    _same_places(np.array(_gorvex.transform_points(x, y, ours.crs, "EPSG:4326")), _to_wgs84(gdal_crs, x, y))
