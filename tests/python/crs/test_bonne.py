"""Bonne on its standard parallel, ellipsoidal on an ellipsoid, against
pyproj: PROJ strings at several lat_1, the WKT texts pyproj writes for them
(and for ESRI:54024, World Bonne), both directions."""
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the Bonne oracle")

LON = np.array([-150.0, -60.0, -5.0, 0.0, 12.5, 80.0, 170.0])
LAT = np.array([-70.0, -35.0, 0.0, 20.0, 45.0, 60.0, 85.0])

STRINGS = [
    "+proj=bonne +lat_1=60 +ellps=WGS84",
    "+proj=bonne +lat_1=45 +ellps=WGS84",
    "+proj=bonne +lat_1=30 +lon_0=10 +x_0=1000 +y_0=-2000 +ellps=intl",
    "+proj=bonne +lat_1=-30 +lon_0=-60 +ellps=GRS80",
    "+proj=bonne +lat_1=5 +ellps=WGS84",
    "+proj=bonne +lat_1=85 +ellps=WGS84",
    "+proj=bonne +lat_1=45 +R=6371000",
    "+proj=bonne +lat_1=60 +ellps=WGS84 +units=us-ft",
]


def _pyproj(src, dst, x, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = pyproj.Transformer.from_crs(src, dst, always_xy=True)
        return np.array(t.transform(x, y))


def _forms(text):
    crs = pyproj.CRS(text)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {"proj": text, "wkt1_gdal": crs.to_wkt("WKT1_GDAL"), "wkt1_esri": crs.to_wkt("WKT1_ESRI"),
                "wkt2": crs.to_wkt("WKT2_2019")}


CASES = [(s, form, text) for s in STRINGS for form, text in _forms(s).items()]
CASES += [("ESRI:54024", form, text) for form, text in _forms("ESRI:54024").items() if form != "proj"]


@pytest.mark.parametrize("source, form, text", CASES, ids=[f"{s}|{f}" for s, f, _ in CASES])
def test_bonne_places_points_as_pyproj(source, form, text):
    want = _pyproj("EPSG:4326", pyproj.CRS(source), LON, LAT)
    got = np.array(_gorvex.transform_points(LON, LAT, "EPSG:4326", text))
    unit = pyproj.CRS(source).axis_info[0].unit_conversion_factor
    np.testing.assert_allclose(got * unit, want * unit, rtol=0, atol=0.01)
    # And back, within 1 cm on the ground (1e-7 degree of arc).
    lon, lat = _gorvex.transform_points(want[0], want[1], text, "EPSG:4326")
    np.testing.assert_allclose(lat, LAT, rtol=0, atol=1e-7)
    np.testing.assert_allclose((np.asarray(lon) - LON) * np.cos(np.radians(LAT)), 0, rtol=0, atol=1e-7)


def test_bonne_on_the_equator_is_refused_as_pyproj_does():
    with pytest.raises(pyproj.exceptions.CRSError):
        pyproj.CRS("+proj=bonne +lat_1=0 +ellps=WGS84")
    with pytest.raises(CRSError):
        _gorvex.transform_points([1.0], [1.0], "EPSG:4326", "+proj=bonne +lat_1=0 +ellps=WGS84")
