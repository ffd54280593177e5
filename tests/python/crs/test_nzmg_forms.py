"""New Zealand Map Grid given as a PROJ string (or any other form) writes to a
GeoTIFF and a .prj that GDAL (rasterio/pyogrio, black box) and this library
read back as the same grid; GDAL's own GeoTIFF keys for it read here too."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the GeoTIFFs back")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the .prj files back")

NZMG = "+proj=nzmg +lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150 +ellps=intl +units=m +no_defs"
PTS = np.array([[174.76, -36.85], [172.6, -43.5], [168.3, -46.4], [178.0, -38.7]])


def _distance(ref, crs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = pyproj.Transformer.from_crs(4326, ref, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
        b = pyproj.Transformer.from_crs(4326, crs, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
    return float(np.max(np.hypot(a[0] - b[0], a[1] - b[1])))


def _ours(path):
    back = _gorvex.open_raster(path)
    return pyproj.CRS(back.crs if back.crs.startswith("EPSG:") else back.crs_wkt)


@pytest.mark.parametrize("form", ["proj", "esri", "wkt1"])
def test_written_grid_reads_back_everywhere(tmp_path, form):
    ref = pyproj.CRS(NZMG)
    text = {"proj": NZMG, "esri": ref.to_wkt("WKT1_ESRI"), "wkt1": ref.to_wkt("WKT1_GDAL")}[form]
    tif, shp = str(tmp_path / "a.tif"), str(tmp_path / "a.shp")
    _gorvex.write_raster(_gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text), tif)
    _gorvex.write_vector(_gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text), shp)
    with rasterio.open(tif) as ds:
        gdal_tif = pyproj.CRS(ds.crs.to_wkt())
    for reader, crs in {"gdal-tif": gdal_tif, "gdal-shp": pyproj.CRS(pyogrio.read_info(shp)["crs"]),
                        "us-tif": _ours(tif), "us-shp": pyproj.CRS(_gorvex.open_vector(shp).layers[0].crs)}.items():
        assert _distance(ref, crs) < 0.01, reader
    gx, gy = _gorvex.transform_points(PTS[:, 0], PTS[:, 1], "+proj=longlat +ellps=intl", text)
    ex, ey = pyproj.Transformer.from_crs("+proj=longlat +ellps=intl", ref, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
    assert np.max(np.hypot(gx - ex, gy - ey)) < 1e-3


def test_gdal_keys_read_as_the_grid(tmp_path):
    path = str(tmp_path / "gdal.tif")
    with rasterio.open(path, "w", driver="GTiff", width=2, height=2, count=1, dtype="uint8",
                       crs=rasterio.crs.CRS.from_proj4(NZMG), transform=rasterio.Affine(1, 0, 0, 0, -1, 0)) as ds:
        ds.write(np.zeros((1, 2, 2), "uint8"))
    assert _distance(pyproj.CRS(NZMG), _ours(path)) < 0.01
