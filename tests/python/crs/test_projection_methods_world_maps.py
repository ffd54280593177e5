"""World-map projections of closed or iterated form (globulars, pseudo-
cylindricals, interrupted lobes, Van der Grinten, Urmaev, ...) placed where
pyproj places them: forward over the whole globe (poles, interruptions and
the antimeridian included), inverse where pyproj has one, and no point
(an infinite pair) exactly where pyproj finds none. Each method is read
from its PROJ string and from the WKT texts GDAL and ESRI give it."""
import math
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

METRES = 1e-3
DEGREES = 1e-8

# (PROJ string without its earth, whether pyproj has an inverse).
METHODS = [
    ("+proj=vandg", True),
    ("+proj=vandg +lon_0=-150 +x_0=100 +y_0=-200", True),
    ("+proj=fouc_s", True),
    ("+proj=fouc_s +n=0.35 +lon_0=10", True),
    ("+proj=fouc_s +n=1", True),
    ("+proj=apian", False),
    ("+proj=bacon +lon_0=10", False),
    ("+proj=ortel +lon_0=-20", False),
    ("+proj=nicol", False),
    ("+proj=wag7 +lon_0=10", False),
    ("+proj=cc", True),
    ("+proj=tcc +lon_0=10", False),
    ("+proj=comill +x_0=500000", True),
    ("+proj=larr", False),
    ("+proj=lask +lon_0=10", False),
    ("+proj=boggs", False),
    ("+proj=denoy +lon_0=10", False),
    ("+proj=gins8", False),
    ("+proj=august", False),
    ("+proj=vandg3 +lon_0=10", False),
    ("+proj=mbt_fps", True),
    ("+proj=urmfps +n=0.5", True),
    ("+proj=urmfps +n=1 +lon_0=10", True),
    ("+proj=urm5 +n=0.9 +alpha=2 +q=4", False),
    ("+proj=urm5 +n=0.5 +alpha=-30 +lon_0=10", False),
    ("+proj=goode", True),
    ("+proj=goode +lon_0=10 +y_0=1000", True),
    ("+proj=igh", True),
    ("+proj=igh +lon_0=10", True),
    ("+proj=igh_o", True),
    ("+proj=imoll", True),
    ("+proj=imoll_o +lon_0=-30", True),
]
EARTHS = ["+R=6371000", "+datum=WGS84"]

LONS = [-180, -179.9, -160, -100, -60, -40, -20, -0.5, 0, 0.5, 20, 30, 60, 80, 90, 100, 140, 179.9, 180]
LATS = [-89.9, -75, -60, -40.8, -40, -20, -0.5, 0, 0.5, 20, 40.7, 41, 60, 75, 89.9]


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _grid():
    lon, lat = np.meshgrid(np.array(LONS, float), np.array(LATS, float))
    return lon.ravel(), lat.ravel()


def _oracle(text, inverse=False):
    t = _quiet(pyproj.Transformer.from_crs, "EPSG:4326", text, always_xy=True)
    return t


CASES = [(f"{m} {e}", inv) for m, inv in METHODS for e in EARTHS]


@pytest.mark.parametrize("text,has_inverse", CASES, ids=[c[0] for c in CASES])
def test_forward_and_inverse_as_pyproj(text, has_inverse):
    lon, lat = _grid()
    # The geodetic CRS of the projection itself, so only the projection is compared.
    geod = _quiet(pyproj.CRS, text).geodetic_crs
    geod_text = _quiet(geod.to_proj4)
    t = _quiet(pyproj.Transformer.from_crs, geod, _quiet(pyproj.CRS, text), always_xy=True)
    ex, ey = t.transform(lon, lat, errcheck=False)
    gx, gy = np.asarray(_gorvex.transform_points(lon, lat, geod_text, text))
    finite = np.isfinite(ex) & np.isfinite(ey)
    assert finite.sum() > len(lon) // 2
    np.testing.assert_allclose(gx[finite], ex[finite], atol=METRES, rtol=0)
    np.testing.assert_allclose(gy[finite], ey[finite], atol=METRES, rtol=0)
    assert not np.isfinite(gx[~finite]).any(), list(zip(lon[~finite], lat[~finite], gx[~finite]))

    # Inverse of the projected points and of points beyond the map's edge.
    radius = 6371000.0 if "+R=" in text else 6378137.0
    px = np.concatenate([ex[finite], radius * np.array([0.0, 0.0, 3.5, -3.5, 2.0, 0.1])])
    py = np.concatenate([ey[finite], radius * np.array([2.2, -2.2, 0.0, 0.0, 1.6, -1.3])])
    elon, elat = t.transform(px, py, direction="INVERSE", errcheck=False)
    glon, glat = np.asarray(_gorvex.transform_points(px, py, text, geod_text))
    ok = np.isfinite(elon) & np.isfinite(elat)
    if not has_inverse:
        assert not ok.any()
    assert (np.isfinite(glon) == ok).all(), list(zip(px[np.isfinite(glon) != ok], py[np.isfinite(glon) != ok]))
    dlon = (glon[ok] - elon[ok] + 180) % 360 - 180
    np.testing.assert_allclose(dlon, 0, atol=DEGREES)
    np.testing.assert_allclose(glat[ok], elat[ok], atol=DEGREES)


def _wkt_forms(text):
    crs = _quiet(pyproj.CRS, text)
    forms = {"WKT1_GDAL": None, "WKT1_ESRI": None, "WKT2_2019": None}
    for version in forms:
        try:
            forms[version] = _quiet(crs.to_wkt, version)
        except pyproj.exceptions.CRSError:
            pass
    return {k: v for k, v in forms.items() if v}


WKT_CASES = [m for m, _ in METHODS[::2]]


@pytest.mark.parametrize("method", WKT_CASES)
def test_wkt_forms_place_as_the_proj_string(method):
    text = f"{method} +x_0=1000 +y_0=-2000 +datum=WGS84"
    lon = np.array([12.5, -70.0, 150.0, 10.0])
    lat = np.array([45.0, -30.0, 10.0, -60.0])
    expected = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", text))
    for version, wkt in _wkt_forms(text).items():
        if "PROJ_" in wkt or 'METHOD["PROJ ' in wkt:
            continue  # a PROJ-only method under no name of its own
        got = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", wkt))
        np.testing.assert_allclose(got, expected, atol=METRES, rtol=0, err_msg=version)


@pytest.mark.parametrize("text", [
    "+proj=fouc_s +n=1.5 +R=1", "+proj=fouc_s +n=-0.1 +R=1", "+proj=urmfps +R=1", "+proj=urmfps +n=0 +R=1",
    "+proj=urm5 +n=1.2 +R=1", "+proj=urm5 +n=1 +alpha=90 +R=1",
])
def test_parameters_pyproj_refuses_are_refused(text):
    with pytest.raises(pyproj.exceptions.CRSError):
        _quiet(pyproj.CRS, text)
    with pytest.raises(CRSError):
        _gorvex.transform_points([0.0], [0.0], "EPSG:4326", text)
