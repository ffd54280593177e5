"""Van der Grinten I to IV against pyproj over the whole globe, forward and
inverse, with their parameters (central meridian, false origin, sphere or
ellipsoid: I on the authalic sphere, II-IV on the sphere of the major axis,
as pyproj puts them), in every text form pyproj writes for them.

pyproj's own arithmetic cancels near the axes for I (998 m off at 0.01°,
0.01°; no point at all 1e-6° from both), II, III and IV (3.9 km at 0.001°,
0.001°), and lifts II's equator by up to 200 m (1e-10 added under a root):
there ours is checked against the same equations evaluated with 80 digits
(data/gen_van_der_grinten_reference.py) and against the equator's exact
x = Rλ, y = 0."""
import numpy as np
import pytest

from projection_method_oracle import (METRES, check_forward, check_inverse_against_pyproj, check_round_trip,
                                      grid, ours, quiet, wkt_forms)

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")


def _dlon(lon, lon0):
    return np.abs((lon - lon0 + 180) % 360 - 180)


# Where pyproj's closed forms lose their digits (each measured against the
# same equations with 80 digits, data/gen_van_der_grinten_reference.py):
def _skip_i(lon0):
    # I: cancellation in A and 1/θ near both axes (up to 20,000 km).
    def skip(lon, lat):
        d, a = _dlon(lon, lon0), np.abs(lat)
        return ((a > 0) & (a < 0.01)) | ((a > 0) & (a <= 10) & (d > 0) & (d < 11))
    return skip


def _skip_ii(lon0):
    # II: 1 − X(X + 2A) cancels near the central meridian and the equator.
    def skip(lon, lat):
        d, a = _dlon(lon, lon0), np.abs(lat)
        # (At the poles pyproj takes its own path, without the lift.)
        return ((a <= 0.01) & (d < 61)) | ((a <= 1) & (d > 0) & (d <= 5)) | (a == 90)
    return skip


def _skip_iii(lon0):
    # III: √(A² + 1 − t²) − A cancels near the central meridian.
    return lambda lon, lat: (_dlon(lon, lon0) > 0) & (_dlon(lon, lon0) < 0.001)


def _skip_iv(lon0):
    # IV: the Album's intersection loses its digits near the origin and the
    # equator (3.9 km at 0.001°, 0.001°; no point 1e-6° from the equator).
    def skip(lon, lat):
        d, a = _dlon(lon, lon0), np.abs(lat)
        return ((a > 0) & (a < 0.001)) | ((a > 0) & (a < 6) & (d > 0) & (d < 6))
    return skip


def _lifted_equator(radius, x0, y0):
    # II: pyproj adds 1e-10 under the root of the height, Y = √(Y² + 1e-10)
    # in units of πR, off the central meridian; ours keeps Y. Compared
    # through that rule.
    def model(x, y, lat):
        s = np.where(lat < 0, -1.0, 1.0)
        u = (y - y0) / (np.pi * radius)
        lifted = y0 + s * np.pi * radius * np.sqrt(u * u + 1e-10)
        return x, np.where(x != x0, lifted, y)
    return model


# (PROJ text, central meridian, the points where pyproj's arithmetic fails,
# pyproj's known rounding of our points)
CASES = [
    ("+proj=vandg +R=6371000", 0.0, _skip_i(0.0), None),
    ("+proj=vandg +lon_0=-73.5 +x_0=500000 +y_0=-1000000 +ellps=intl", -73.5, _skip_i(-73.5), None),
    ("+proj=vandg +lon_0=150 +ellps=WGS84 +R_A", 150.0, _skip_i(150.0), None),
    ("+proj=vandg2 +R=6371000", 0.0, _skip_ii(0.0), _lifted_equator(6371000.0, 0.0, 0.0)),
    ("+proj=vandg2 +lon_0=10 +x_0=-300 +y_0=200 +ellps=WGS84", 10.0, _skip_ii(10.0),
     _lifted_equator(6378137.0, -300.0, 200.0)),
    ("+proj=vandg3 +R=6371000", 0.0, _skip_iii(0.0), None),
    ("+proj=vandg3 +lon_0=-120 +y_0=1000000 +ellps=clrk66", -120.0, _skip_iii(-120.0), None),
    ("+proj=vandg4 +R=6371000", 0.0, _skip_iv(0.0), None),
    ("+proj=vandg4 +lon_0=33 +x_0=500000 +datum=WGS84", 33.0, _skip_iv(33.0), None),
]


@pytest.mark.parametrize("text,lon0,skip,model", CASES, ids=[c[0] for c in CASES])
def test_forward_and_inverse_against_pyproj(text, lon0, skip, model):
    lon, lat = grid(lon0)
    geod, gx, gy = check_forward(pyproj, text, lon, lat, skip(lon, lat), model)
    check_round_trip(text, geod, lon, lat, gx, gy)
    # pyproj's inverse of I is Snyder's cubic in closed form, good to 2e-6°
    # near the poles (ours is refined on the forward to 1e-9°).
    check_inverse_against_pyproj(pyproj, text, geod, gx, gy, skip(lon, lat), 2e-6)


# Snyder 29-1 to 29-8 with 50 digits, R = 6371000 (see the generator).
REFERENCE = [
    (0.01, 0.01, 1111.9492630136452, 1111.9492698777203),
    (1e-06, 45.0, 0.1032114901017277, 5363026.3434325397),
    (1e-06, 1e-06, 0.11119492664455873, 0.11119492664455874),
    (30.0, 1e-06, 3335847.799336762, 0.11119492666171845),
    (179.9, 1e-06, 20003967.303356117, 0.11119492726162213),
    (0.5, 0.5, 55597.034326178173, 55597.89351331892),
    (1e-06, 89.99, 0.0032664087128871277, 19718918.777414968),
    (-2.0, 0.3, -222389.23561209503, 33358.577520205682),
    (120.0, -0.001, 13343391.197061932, -111.19520120336512),
    (0.001, -60.0, 94.971805484239212, -7645082.8683702532),
]


# The Album's Van der Grinten IV with 80 digits, R = 6371000 (same generator).
REFERENCE_IV = [
    (0.01, 0.01, 1111.9492527178188, 1111.9492664458925),
    (0.001, 0.001, 111.19492663083097, 111.19492664455877),
    (0.1, 0.0001, 11119.492664442147, 11.119492664458925),
    (-10.0, 1e-06, -1111949.2664455872, 0.11119492664760935),
    (30.0, -1e-06, 3335847.7993367617, -0.11119492667201427),
    (1e-06, 45.0, 0.083396194983419051, 5003771.6990051432),
    (150.0, 5.0, 16664719.771636274, 573707.13920931808),
    (-100.0, 60.0, -7435620.2822483043, 7782784.698696437),
    (179.9, 89.0, 451957.24936244641, 10330771.973615543),
]


@pytest.mark.parametrize("method,table", [("vandg", REFERENCE), ("vandg4", REFERENCE_IV)])
def test_van_der_grinten_keeps_its_digits_near_the_axes(method, table):
    lon, lat, x, y = np.array(table).T
    gx, gy = ours("+proj=longlat +R=6371000", f"+proj={method} +R=6371000", lon, lat)
    np.testing.assert_allclose(gx, x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(gy, y, rtol=0, atol=1e-6)
    blon, blat = ours(f"+proj={method} +R=6371000", "+proj=longlat +R=6371000", gx, gy)
    np.testing.assert_allclose(blat, lat, rtol=0, atol=1e-9)
    np.testing.assert_allclose(blon, lon, rtol=0, atol=1e-9)


@pytest.mark.parametrize("method", ["vandg", "vandg2", "vandg3", "vandg4"])
def test_the_equator_is_equally_spaced(method):
    # x = Rλ and y = 0 on the equator, in all four; exactly 0 in II, which
    # the reference lifts by up to 200 m.
    lon = np.array([-179.0, -90.0, -1e-6, 1e-6, 0.5, 45.0, 170.0])
    gx, gy = ours("+proj=longlat +R=6371000", f"+proj={method} +R=6371000", lon, np.zeros_like(lon))
    np.testing.assert_allclose(gx, np.radians(lon) * 6371000, rtol=1e-13, atol=1e-9)
    np.testing.assert_allclose(gy, 0, rtol=0, atol=1e-9)


@pytest.mark.parametrize("method", ["vandg", "vandg2", "vandg3", "vandg4"])
def test_points_off_the_map_are_refused(method):
    # Beyond the bounding circle (I, II, III) or the outline (IV).
    x = np.array([2.1e7, 0.0, 1.5e7, -3e7])
    y = np.array([0.0, 2.1e7, 1.5e7, 1e6])
    lon, lat = ours(f"+proj={method} +R=6371000", "+proj=longlat +R=6371000", x, y)
    assert not np.isfinite(lon).any(), (lon, lat)


@pytest.mark.parametrize("text,model", [
    ("+proj=vandg +lon_0=10 +x_0=500 +ellps=WGS84", None),
    ("+proj=vandg2 +lon_0=10 +x_0=500 +ellps=WGS84", _lifted_equator(6378137.0, 500.0, 0.0)),
    ("+proj=vandg3 +lon_0=10 +R=6371000", None),
    ("+proj=vandg4 +lon_0=10 +R=6371000", None),
])
def test_texts_pyproj_writes_and_the_crs_wkt_we_write(text, model):
    import _gorvex
    lon = np.array([30.0, -50.0, 100.0, 12.5, -150.0])
    lat = np.array([40.0, -30.0, 10.0, -60.0, 75.0])
    crs = pyproj.CRS(text + " +type=crs")
    geod = crs.geodetic_crs
    want = np.array(quiet(pyproj.Transformer.from_crs(geod, crs, always_xy=True).transform, lon, lat))
    texts = dict(wkt_forms(pyproj, text))
    texts["WKT1_GDAL"] = quiet(crs.to_wkt, "WKT1_GDAL")  # custom_proj4 where WKT1 has no method
    for form, wkt in texts.items():
        # pyproj's reading of its own text is the expected value of that form.
        theirs = np.array(quiet(pyproj.Transformer.from_crs(geod, pyproj.CRS(wkt), always_xy=True).transform, lon, lat))
        got = np.array(ours(geod.to_wkt(), wkt, lon, lat))
        if model is not None:
            got = np.array(model(got[0], got[1], lat))
        np.testing.assert_allclose(got, theirs, rtol=0, atol=METRES, err_msg=form)
    written = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text).crs_wkt
    back = np.array(quiet(pyproj.Transformer.from_crs(geod, pyproj.CRS(written), always_xy=True).transform, lon, lat))
    np.testing.assert_allclose(back, want, rtol=0, atol=METRES, err_msg=written)
