"""The globulars (Apian I, Bacon, Ortelius oval, Nicolosi) against pyproj
over the whole globe, forward, with their parameters and text forms; our
inverse (pyproj has none) gives the points back.

pyproj's formulas cancel near the central meridian (9 cm 1e-6° off it on
the Earth), put Ortelius' pole line 64 m out (1e-10 under a root) and
Nicolosi's points near the axes, poles and ±90° centimetres off: there ours
is checked against the meridian circle's own limit and against Snyder's
formula evaluated with 50 digits (data/gen_nicolosi_reference.py)."""
import numpy as np
import pytest

from projection_method_oracle import (METRES, check_forward, check_round_trip, grid, ours, quiet,
                                      wkt_forms)

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

R = 6371000.0


def _dlon(lon, lon0):
    return np.abs((lon - lon0 + 180) % 360 - 180)


def _near_meridian(lon0):
    return lambda lon, lat: (_dlon(lon, lon0) > 0) & (_dlon(lon, lon0) < 0.01)


def _ortelius(lon0):
    return lambda lon, lat: _near_meridian(lon0)(lon, lat) | ((np.abs(lat) > 89.99) & (_dlon(lon, lon0) >= 90))


def _nicolosi(lon0):
    def skip(lon, lat):
        d = _dlon(lon, lon0)
        return (((d > 0) & (d < 0.01)) | ((np.abs(lat) > 0) & (np.abs(lat) < 0.01)) | (np.abs(lat) > 89.99)
                | ((d > 89) & (d < 91) & (d != 90)))
    return skip


CASES = [
    ("+proj=apian +R=6371000", 0.0, _near_meridian(0.0)),
    ("+proj=apian +lon_0=-100 +x_0=1000 +y_0=-2000 +ellps=WGS84", -100.0, _near_meridian(-100.0)),
    ("+proj=bacon +R=6371000", 0.0, _near_meridian(0.0)),
    ("+proj=bacon +lon_0=45 +ellps=intl", 45.0, _near_meridian(45.0)),
    ("+proj=ortel +R=6371000", 0.0, _ortelius(0.0)),
    ("+proj=ortel +lon_0=170 +y_0=500 +ellps=WGS84", 170.0, _ortelius(170.0)),
    ("+proj=nicol +R=6371000", 0.0, _nicolosi(0.0)),
    ("+proj=nicol +lon_0=-20 +x_0=100 +datum=WGS84", -20.0, _nicolosi(-20.0)),
]


@pytest.mark.parametrize("text,lon0,skip", CASES, ids=[c[0] for c in CASES])
def test_forward_against_pyproj_and_inverse_round_trip(text, lon0, skip):
    lon, lat = grid(lon0)
    geod, gx, gy = check_forward(pyproj, text, lon, lat, skip(lon, lat))
    # Nicolosi draws a hemisphere: beyond ±90° its formula folds back over
    # the hemisphere's map, and the inverse gives the hemisphere's point.
    keep = _dlon(lon, lon0) <= 90 if "nicol" in text else None
    check_round_trip(text, geod, lon, lat, gx, gy, keep)


@pytest.mark.parametrize("method", ["apian", "bacon", "ortel"])
def test_near_the_central_meridian_the_meridian_is_its_circle(method):
    # The meridian arc through the poles and (λ, 0): x = λ − y²/(f + √(f² − y²))
    # with f = ((π/2)²/λ + λ)/2 is λ (1 − y²/(π/2)²) to O(λ³).
    lon = np.array([1e-6, -1e-6, 1e-5, 2e-6])
    lat = np.array([-40.5, 30.0, 75.0, -89.0])
    gx, gy = ours(f"+proj=longlat +R={R}", f"+proj={method} +R={R}", lon, lat)
    y = gy / R
    np.testing.assert_allclose(gx, R * np.radians(lon) * (1 - (y / (np.pi / 2)) ** 2), rtol=1e-9, atol=1e-12)


def test_ortelius_pole_line_ends_where_the_shifted_semicircles_meet_it():
    lon = np.array([95.0, 135.0, -179.0, 180.0])
    for lat in (90.0, -90.0):
        gx, gy = ours(f"+proj=longlat +R={R}", f"+proj=ortel +R={R}", lon, np.full(4, lat))
        np.testing.assert_allclose(gx, R * np.sign(lon) * (np.radians(np.abs(lon)) - np.pi / 2), rtol=0, atol=1e-6)
        np.testing.assert_allclose(gy, R * np.radians(lat), rtol=0, atol=1e-6)


# Snyder's formula with 50 digits, R = 6371000 (see the generator).
NICOLOSI = [
    (1e-06, 1e-06, 0.11119492664455872, 0.11119492664455874),
    (-1e-06, 89.999999, -2.4709983499126431e-9, 10007543.28681536),
    (45.0, 89.999999, 0.10595512159608168, 10007543.318543944),
    (89.9999, -89.99, 1746.6449077407732, -10007543.243646125),
    (89.9999, -75.0, 2590141.0281371797, -9666542.1281490009),
    (89.9, 60.0, 4999561.2460554941, 8662797.7699210823),
    (0.001, 30.0, 98.839934794969634, 3335847.7995459472),
    (-60.0, 1e-05, -6671695.5986734346, 1.3940366250542155),
    (30.0, 40.0, 2667382.3785888691, 4674627.5796698672),
]


def test_nicolosi_keeps_its_digits_near_the_axes_poles_and_bounding_meridians():
    lon, lat, x, y = np.array(NICOLOSI).T
    gx, gy = ours(f"+proj=longlat +R={R}", f"+proj=nicol +R={R}", lon, lat)
    np.testing.assert_allclose(gx, x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(gy, y, rtol=0, atol=1e-6)


@pytest.mark.parametrize("method", ["apian", "bacon", "ortel", "nicol"])
def test_points_off_the_map_are_refused(method):
    x = np.array([0.0, 4e7, -4e7])
    y = np.array([1.1e7, 0.0, 5e6])
    lon, lat = ours(f"+proj={method} +R={R}", f"+proj=longlat +R={R}", x, y)
    assert not np.isfinite(lon).any(), (lon, lat)


@pytest.mark.parametrize("method", ["apian", "bacon", "ortel", "nicol"])
def test_the_text_pyproj_writes_and_the_crs_wkt_we_write(method):
    import _gorvex
    text = f"+proj={method} +lon_0=10 +x_0=500 +ellps=WGS84"
    lon = np.array([20.0, -50.0, 100.0, 10.5])
    lat = np.array([40.0, -30.0, 10.0, -60.0])
    crs = pyproj.CRS(text + " +type=crs")
    geod = crs.geodetic_crs
    want = np.array(quiet(pyproj.Transformer.from_crs(geod, crs, always_xy=True).transform, lon, lat))
    texts = dict(wkt_forms(pyproj, text))
    texts["WKT1_GDAL custom_proj4"] = quiet(crs.to_wkt, "WKT1_GDAL")
    for form, wkt in texts.items():
        got = np.array(ours(geod.to_wkt(), wkt, lon, lat))
        np.testing.assert_allclose(got, want, rtol=0, atol=METRES, err_msg=form)
    written = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text).crs_wkt
    back = np.array(quiet(pyproj.Transformer.from_crs(geod, pyproj.CRS(written), always_xy=True).transform, lon, lat))
    np.testing.assert_allclose(back, want, rtol=0, atol=METRES, err_msg=written)
