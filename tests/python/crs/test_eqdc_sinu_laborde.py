"""Equidistant conic, the sinusoidal on an ellipsoid and Laborde oblique
Mercator against pyproj: PROJ strings, the WKT1 (GDAL and ESRI) and WKT2
texts pyproj writes for them and the registry codes that use them, in both
directions; and the raster crs_wkt we write for each, read back by pyproj."""
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

METRES = 1e-3
DEGREES = 1e-8  # about 1 mm of arc

WORLD = (np.array([-170.0, -60.0, -5.0, 0.0, 12.5, 80.0, 179.0]),
         np.array([-89.0, -35.0, 0.0, 20.0, 45.0, 60.0, 88.0]))
MADAGASCAR = (np.array([43.3, 44.0, 46.4, 47.0, 49.0, 50.3]), np.array([-25.5, -22.0, -18.9, -19.0, -12.0, -15.5]))


def _near(lon0, lat0):
    return (np.array([lon0 - 30, lon0 - 5, lon0, lon0 + 12, lon0 + 40]),
            np.array([lat0 - 20, lat0 + 3, lat0, lat0 + 25, lat0 - 8]))


# (CRS, points (lon, lat) on its datum).
SOURCES = [
    ("+proj=eqdc +lat_1=20 +lat_2=50 +lat_0=30 +lon_0=10 +x_0=100 +y_0=200 +datum=WGS84", _near(10, 30)),
    ("+proj=eqdc +lat_1=-10 +lat_2=-40 +lat_0=-25 +lon_0=130 +ellps=GRS80", _near(130, -25)),
    ("+proj=eqdc +lat_1=45 +lat_2=45 +lat_0=40 +ellps=intl", _near(0, 40)),
    ("+proj=eqdc +lat_1=30 +lat_2=60 +R=6371000", _near(0, 40)),
    ("+proj=eqdc +lat_1=55 +lat_2=65 +lon_0=20 +ellps=WGS84 +units=us-ft", _near(20, 60)),
    ("ESRI:102031", _near(10, 50)),  # Europe Equidistant Conic
    ("ESRI:102005", _near(-96, 40)),  # USA Contiguous Equidistant Conic
    ("+proj=sinu +lon_0=10 +datum=WGS84", WORLD),
    ("+proj=sinu +lon_0=-60 +x_0=1000 +y_0=2000 +ellps=bessel", WORLD),
    ("+proj=sinu +R=6371007.181", WORLD),  # the MODIS sphere stays a sphere
    ("ESRI:54008", WORLD),  # World Sinusoidal, on WGS 84
    ("EPSG:8441", MADAGASCAR),  # Tananarive / Laborde Grid
    ("+proj=labrd +lat_0=-18.9 +lon_0=44.1 +azi=18.9 +k=0.9995 +x_0=400000 +y_0=800000 +ellps=intl", MADAGASCAR),
    ("+proj=labrd +lat_0=45 +lon_0=10 +azi=-30 +k=0.9999 +x_0=10 +y_0=20 +datum=WGS84",
     (np.array([5.0, 8.0, 10.0, 12.5, 15.0]), np.array([41.0, 47.0, 45.0, 43.5, 48.0]))),
]


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _forms(text):
    crs = pyproj.CRS(text)
    # ESRI codes come as the texts pyproj writes for them.
    forms = {"given": text if not text.startswith("ESRI:") else None, "wkt1_gdal": _quiet(crs.to_wkt, "WKT1_GDAL"), "wkt1_esri": _quiet(crs.to_wkt, "WKT1_ESRI"),
             "wkt2": _quiet(crs.to_wkt, "WKT2_2019")}
    return {k: v for k, v in forms.items() if v}


CASES = [(source, form, text, points) for source, points in SOURCES for form, text in _forms(source).items()]


def _geodetic_and_expected(source, points):
    crs = pyproj.CRS(source)
    geod = crs.geodetic_crs
    t = _quiet(pyproj.Transformer.from_crs, geod, crs, always_xy=True)
    x, y = t.transform(*points)
    ref = f"EPSG:{geod.to_epsg()}" if geod.to_epsg() else geod.to_wkt("WKT2_2019")
    return ref, np.array([x, y]), crs.axis_info[0].unit_conversion_factor


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[f"{s}|{f}" for s, f, _, _ in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    geod, want, unit = _geodetic_and_expected(source, points)
    got = np.array(_gorvex.transform_points(points[0], points[1], geod, text))
    np.testing.assert_allclose(got * unit, want * unit, rtol=0, atol=METRES)
    lon, lat = _gorvex.transform_points(want[0], want[1], text, geod)
    np.testing.assert_allclose(lat, points[1], rtol=0, atol=DEGREES)
    dlon = (np.asarray(lon) - points[0] + 180) % 360 - 180
    np.testing.assert_allclose(dlon * np.cos(np.radians(points[1])), 0, rtol=0, atol=DEGREES)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    geod, want, unit = _geodetic_and_expected(source, points)
    given = _forms(source).get("given", _forms(source)["wkt1_esri"])
    wkt = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=given).crs_wkt
    t = _quiet(pyproj.Transformer.from_crs, pyproj.CRS(geod), pyproj.CRS(wkt), always_xy=True)
    got = np.array(t.transform(*points))
    theirs = pyproj.CRS(wkt).axis_info[0].unit_conversion_factor
    np.testing.assert_allclose(got * theirs, want * unit, rtol=0, atol=METRES, err_msg=wkt)


@pytest.mark.parametrize("text", ["+proj=eqdc +lat_1=30 +lat_2=-30 +ellps=WGS84",
                                  "+proj=eqdc +lat_1=0 +lat_2=0 +ellps=WGS84",
                                  "+proj=labrd +lat_0=0 +lon_0=10 +azi=20 +ellps=intl"])
def test_a_projection_pyproj_refuses_is_refused(text):
    with pytest.raises(pyproj.exceptions.CRSError):
        pyproj.CRS(text)
    with pytest.raises(CRSError):
        _gorvex.transform_points([1.0], [1.0], "EPSG:4326", text)
