"""The general oblique transformation (+proj=ob_tran): rotated pole grids of
climate models (o_proj=longlat) and projections drawn about a rotated pole
(Mollweide, equidistant cylindrical, transverse Mercator), against pyproj in
every text form pyproj writes for them (the PROJ string, WKT2 with its
deriving conversion, PROJJSON, GDAL's custom PROJ4 WKT1 where pyproj writes
one), both directions, and the text we write read back by pyproj as the
same CRS."""
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")

LON = np.array([-170.0, -60.0, -5.0, 0.0, 12.5, 80.0, 150.0])
LAT = np.array([-60.0, -35.0, 0.0, 20.0, 45.0, 60.0, 85.0])

STRINGS = [
    # EURO-CORDEX's grid, and a CF grid_mapping as pyproj's CRS.from_cf writes it
    "+proj=ob_tran +o_proj=longlat +o_lat_p=39.25 +o_lon_p=0 +lon_0=18 +datum=WGS84",
    "+proj=ob_tran +o_proj=longlat +o_lat_p=37.5 +o_lon_p=10 +lon_0=-162 +R=6371229",
    "+proj=ob_tran +o_proj=longlat +o_lat_p=90 +o_lon_p=20 +lon_0=30 +datum=WGS84",
    "+proj=ob_tran +o_proj=longlat +o_lat_p=0 +o_lon_p=-20 +lon_0=30 +ellps=GRS80",
    "+proj=ob_tran +o_proj=moll +o_lat_p=45 +o_lon_p=20 +lon_0=30 +R=6371000",
    "+proj=ob_tran +o_proj=moll +o_lat_p=45 +o_lon_p=20 +lon_0=30 +x_0=1000 +y_0=-500 +R=6371000",
    "+proj=ob_tran +o_proj=eqc +o_lat_p=-30 +o_lon_p=100 +lon_0=-40 +ellps=WGS84",
    "+proj=ob_tran +o_proj=eqc +o_lat_p=45 +o_lon_p=20 +lon_0=30 +ellps=WGS84 +units=km",
    "+proj=ob_tran +o_proj=tmerc +o_lat_p=45 +o_lon_p=20 +lon_0=30 +ellps=WGS84",
]


def _forms(text):
    crs = pyproj.CRS(text)
    out = {"proj": text, "wkt2": crs.to_wkt("WKT2_2019"), "wkt2_2015": crs.to_wkt("WKT2_2015"),
           "projjson": crs.to_json()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            out["wkt1_gdal"] = crs.to_wkt("WKT1_GDAL")
        except pyproj.exceptions.CRSError:
            pass  # a rotated pole has no WKT1 form
    return out


CASES = [(s, form, text) for s in STRINGS for form, text in _forms(s).items()]


def _pyproj(src, dst, x, y):
    # From EPSG:4326: pyproj's transformer from a rotated pole's own base
    # geographic CRS is a no-operation.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.array(pyproj.Transformer.from_crs(src, dst, always_xy=True).transform(x, y))


@pytest.mark.parametrize("source, form, text", CASES, ids=[f"{s}|{f}" for s, f, _ in CASES])
def test_rotated_pole_places_points_as_pyproj(source, form, text):
    crs = pyproj.CRS(source)
    want = _pyproj("EPSG:4326", crs, LON, LAT)
    got = np.array(_gorvex.transform_points(LON, LAT, "EPSG:4326", text))
    placed = np.isfinite(want).all(0)
    assert placed.any()
    np.testing.assert_array_equal(np.isfinite(got).all(0), placed)
    tol = 1e-9 if crs.is_geographic else 0.001 / crs.axis_info[0].unit_conversion_factor
    np.testing.assert_allclose(got[:, placed], want[:, placed], rtol=0, atol=tol)
    back = np.array(_gorvex.transform_points(want[0][placed], want[1][placed], text, "EPSG:4326"))
    np.testing.assert_allclose(back[1], LAT[placed], rtol=0, atol=1e-9)
    np.testing.assert_allclose(((back[0] - LON[placed] + 180) % 360 - 180) * np.cos(np.radians(LAT[placed])), 0,
                               rtol=0, atol=1e-9)


# A grid in another unit than the metre has no WKT1 form here (the custom
# PROJ4 projection is written in metres only): such a text is refused.
WRITTEN = [s for s in STRINGS if "+units=" not in s]


@pytest.mark.parametrize("source", WRITTEN)
def test_written_rotated_pole_is_read_by_pyproj_as_the_same_crs(source):
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=pyproj.CRS(source).to_wkt())
    theirs = pyproj.CRS(layer.crs_wkt)
    want = _pyproj("EPSG:4326", pyproj.CRS(source), LON, LAT)
    got = _pyproj("EPSG:4326", theirs, LON, LAT)
    placed = np.isfinite(want).all(0)
    np.testing.assert_allclose(got[:, placed], want[:, placed], rtol=0, atol=1e-6)


@pytest.mark.parametrize("text", [
    "+proj=ob_tran +o_lat_p=40 +o_lon_p=10 +datum=WGS84",  # no inner projection
    "+proj=ob_tran +o_proj=longlat +o_lon_p=10 +datum=WGS84",  # no pole latitude
    "+proj=ob_tran +o_proj=nosuch +o_lat_p=40 +o_lon_p=10 +datum=WGS84",
    "+proj=ob_tran +o_proj=ob_tran +o_lat_p=40 +o_lon_p=10 +datum=WGS84",
])
def test_incomplete_rotation_is_refused(text):
    with pytest.raises(CRSError):
        _gorvex.transform_points(np.array([12.0]), np.array([48.0]), "EPSG:4326", text)
