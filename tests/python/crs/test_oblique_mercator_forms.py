"""The oblique Mercator in both of its variants (false origin at the natural
origin or at the projection centre) in every text form: points agree with
pyproj, and a GeoTIFF or .prj written for it reads back as the same CRS in
GDAL (rasterio/pyogrio, black box) and in this library."""
import os
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the GeoTIFFs back")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the .prj files back")

GEO = "+proj=longlat +ellps=GRS80 +no_defs"
BASE = ("+proj=omerc {}+lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 +k=0.99984 "
        "+x_0=804671 +y_0=0 +ellps=GRS80 +units=m +no_defs")
# Borneo's grid: the azimuth and the grid angle differ by a few arc-minutes.
BORNEO = ("+proj=omerc {}+lat_0=4 +lonc=115 +alpha=53.3158204722222 +gamma=53.1301023611111 +k=0.99984 "
          "+x_0=590476.87 +y_0=442857.65 +ellps=GRS80 +units=m +no_defs")
PTS = np.array([[102.0, 4.0], [103.0, 3.0], [101.0, 6.0], [116.0, 5.0]])


def _forms(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        crs = pyproj.CRS(text)
        return crs, {"proj": text, "wkt1": crs.to_wkt("WKT1_GDAL"), "wkt2": crs.to_wkt(),
                     "esri": crs.to_wkt("WKT1_ESRI"), "json": crs.to_json()}


def _max_distance(ref, crs):
    a = pyproj.Transformer.from_crs(GEO, ref, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
    b = pyproj.Transformer.from_crs(GEO, crs, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
    return float(np.max(np.hypot(a[0] - b[0], a[1] - b[1])))


CASES = [(base, flag) for base in (BASE, BORNEO) for flag in ("+no_uoff ", "")]


@pytest.mark.parametrize("base,flag", CASES, ids=["A", "B", "borneo-A", "borneo-B"])
def test_every_form_projects_and_writes_as_the_same_crs(tmp_path, base, flag):
    ref, forms = _forms(base.format(flag))
    ex, ey = pyproj.Transformer.from_crs(GEO, ref, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
    for name, text in forms.items():
        gx, gy = _gorvex.transform_points(PTS[:, 0], PTS[:, 1], GEO, text)
        assert np.max(np.hypot(gx - ex, gy - ey)) < 1e-6, name
        tif, shp = str(tmp_path / f"{name}.tif"), str(tmp_path / f"{name}.shp")
        _gorvex.write_raster(_gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text), tif)
        _gorvex.write_vector(_gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text), shp)
        with rasterio.open(tif) as ds:
            gdal_tif = pyproj.CRS(ds.crs.to_wkt())
        back = _gorvex.open_raster(tif)
        read = {
            "gdal-tif": gdal_tif,
            "gdal-shp": pyproj.CRS(pyogrio.read_info(shp)["crs"]),
            "us-tif": pyproj.CRS(back.crs if back.crs.startswith("EPSG:") else back.crs_wkt),
            "us-shp": pyproj.CRS(_gorvex.open_vector(shp).layers[0].crs),
        }
        for reader, crs in read.items():
            assert _max_distance(ref, crs) < 0.01, (name, reader)


@pytest.mark.parametrize("flag", ["+no_uoff ", ""], ids=["A", "B"])
def test_geotiff_keys_written_by_gdal_read_as_the_same_crs(tmp_path, flag):
    # GDAL writes the natural-origin variant as GeoTIFF method 3 and the
    # centre variant as 9815, with the grid angle in its own key.
    ref, _ = _forms(BORNEO.format(flag))
    path = str(tmp_path / "gdal.tif")
    with rasterio.open(path, "w", driver="GTiff", width=2, height=2, count=1, dtype="uint8",
                       crs=rasterio.crs.CRS.from_wkt(ref.to_wkt()), transform=rasterio.Affine(1, 0, 0, 0, -1, 0)) as ds:
        ds.write(np.zeros((1, 2, 2), "uint8"))
    back = _gorvex.open_raster(path)
    crs = back.crs if back.crs.startswith("EPSG:") else back.crs_wkt
    assert _max_distance(ref, pyproj.CRS(crs)) < 0.01
    gx, gy = _gorvex.transform_points(PTS[:, 0], PTS[:, 1], GEO, crs)
    ex, ey = pyproj.Transformer.from_crs(GEO, ref, always_xy=True).transform(PTS[:, 0], PTS[:, 1])
    assert np.max(np.hypot(gx - ex, gy - ey)) < 0.01


# Left unrotated (+no_rot), x runs along the central line from the natural
# origin and y across it, with or without +no_uoff: read as a rotated grid
# such a string puts points hundreds of kilometres away. The projection
# library's reader holds the same cases against pyproj in its text oracle.
NO_ROT = [
    ("+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.0257905 +k=0.99984 +x_0=0 +y_0=0 +no_rot +ellps=WGS84 "
     "+units=m +no_defs", [(103.0, 3.0), (102.25, 4.0), (100.5, 6.5)]),
    ("+proj=omerc +lat_0=4 +lonc=115 +alpha=53.3158204722222 +gamma=53.1301023611111 +k=0.99984 "
     "+x_0=590476.87 +y_0=442857.65 +no_rot +no_uoff +ellps=GRS80 +units=m +no_defs",
     [(116.0, 5.0), (115.0, 4.0), (117.5, 6.5)]),
]


@pytest.mark.parametrize("text,points", NO_ROT, ids=["no_rot", "no_rot-no_uoff"])
def test_unrotated_grid_projects_as_pyproj_does(text, points):
    lon, lat = np.array(points).T
    geo = "+proj=longlat +ellps=" + ("WGS84" if "WGS84" in text else "GRS80") + " +no_defs"
    ex, ey = pyproj.Transformer.from_crs(geo, text, always_xy=True).transform(lon, lat)
    gx, gy = _gorvex.transform_points(lon, lat, geo, text)
    assert np.max(np.hypot(gx - ex, gy - ey)) < 1e-3
    blon, blat = _gorvex.transform_points(ex, ey, text, geo)
    assert np.max(np.hypot(blon - lon, blat - lat)) < 1e-9
