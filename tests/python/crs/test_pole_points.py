"""Points exactly at the poles: every CRS whose area holds a pole projects it
where pyproj does, and its pole's coordinates come back as latitude +-90."""
import math

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

LONS = [0.0, 45.0, -135.0, 180.0, -180.0]

# EPSG codes whose area of use holds a pole: polar stereographic of every
# variant (A with k0, B with a latitude of true scale, north and south, UPS in
# both axis orders), a datum other than WGS 84, and the polar LAEA grids.
POLAR_CODES = [
    (3413, 90), (3995, 90), (3996, 90), (3411, 90), (5041, 90), (32661, 90), (5936, 90), (5940, 90),
    (3031, -90), (3976, -90), (3412, -90), (3032, -90), (5042, -90), (32761, -90), (9354, -90), (5482, -90),
    (3575, 90), (3571, 90),
]


@pytest.mark.parametrize("code,lat", POLAR_CODES, ids=[f"EPSG:{c}" for c, _ in POLAR_CODES])
def test_pole_of_a_polar_code_matches_pyproj_both_ways(code, lat):
    dst = f"EPSG:{code}"
    lats = [lat] * len(LONS)
    ex, ey = pyproj.Transformer.from_crs("EPSG:4326", dst, always_xy=True).transform(LONS, lats)
    gx, gy = _gorvex.transform_points(LONS, lats, "EPSG:4326", dst)
    np.testing.assert_allclose(gx, ex, atol=1e-3, rtol=0)
    np.testing.assert_allclose(gy, ey, atol=1e-3, rtol=0)
    # Back from the pole's coordinates: the pole (its longitude is any).
    _, back_lat = _gorvex.transform_points(gx, gy, dst, "EPSG:4326")
    np.testing.assert_allclose(back_lat, lat, atol=1e-9, rtol=0)
    # Just off the pole the inverse still agrees in both coordinates.
    near = [lat - math.copysign(1e-4, lat)] * len(LONS)
    ex, ey = pyproj.Transformer.from_crs("EPSG:4326", dst, always_xy=True).transform(LONS, near)
    gx, gy = _gorvex.transform_points(LONS, near, "EPSG:4326", dst)
    np.testing.assert_allclose(np.hypot(gx - ex, gy - ey), 0, atol=1e-3)


# PROJ strings of the azimuthal methods centred on a pole, on the ellipsoid and
# on the sphere.
POLAR_STRINGS = [
    ("+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +datum=WGS84", 90),
    ("+proj=stere +lat_0=-90 +lat_ts=-71 +datum=WGS84", -90),
    ("+proj=stere +lat_0=90 +k=0.994 +x_0=2000000 +y_0=2000000 +ellps=intl", 90),
    ("+proj=stere +lat_0=-90 +lon_0=-45 +k=0.99 +R=6371000", -90),
    ("+proj=ups +datum=WGS84", 90),
    ("+proj=ups +south +datum=WGS84", -90),
    ("+proj=laea +lat_0=-90 +datum=WGS84", -90),
    ("+proj=laea +lat_0=90 +R=6371000", 90),
    ("+proj=aeqd +lat_0=90 +datum=WGS84", 90),
    ("+proj=aeqd +lat_0=-90 +R=6371000", -90),
    ("+proj=ortho +lat_0=-90 +datum=WGS84", -90),
    ("+proj=gnom +lat_0=90 +R=6371000", 90),
]


@pytest.mark.parametrize("text,lat", POLAR_STRINGS, ids=[t for t, _ in POLAR_STRINGS])
def test_azimuthal_methods_at_their_pole(text, lat):
    lats = [lat] * len(LONS)
    ex, ey = pyproj.Transformer.from_crs("EPSG:4326", text, always_xy=True).transform(LONS, lats)
    gx, gy = _gorvex.transform_points(LONS, lats, "EPSG:4326", text)
    np.testing.assert_allclose(gx, ex, atol=1e-3, rtol=0)
    np.testing.assert_allclose(gy, ey, atol=1e-3, rtol=0)
    _, back_lat = _gorvex.transform_points(gx, gy, text, "EPSG:4326")
    np.testing.assert_allclose(back_lat, lat, atol=1e-9, rtol=0)


@pytest.mark.parametrize("text,pole", [
    ("+proj=stere +lat_0=90 +lat_ts=70 +datum=WGS84", -90.0),
    ("+proj=stere +lat_0=-90 +lat_ts=-71 +datum=WGS84", 90.0),
    ("+proj=ups +datum=WGS84", -90.0),
])
def test_opposite_pole_of_a_polar_stereographic_has_no_position(text, pole):
    gx, gy = _gorvex.transform_points([10.0, 10.0], [pole, 0.0], "EPSG:4326", text)
    assert np.isinf(gx[0]) and np.isinf(gy[0])
    assert np.isfinite(gx[1]) and np.isfinite(gy[1])


@pytest.mark.parametrize("text,lon,lat", [
    # pyproj's own northing of the pole; the inverse series end a hair past it
    ("+proj=cea +datum=WGS84", 30.0, -90.0),
    ("+proj=laea +lat_0=52 +lon_0=10 +datum=WGS84", 30.0, -90.0),
    ("+proj=eqearth +datum=WGS84", -135.0, 90.0),
    ("EPSG:6933", 45.0, 90.0),
])
def test_inverse_never_answers_a_latitude_past_a_pole(text, lon, lat):
    x, y = pyproj.Transformer.from_crs("EPSG:4326", text, always_xy=True).transform(lon, lat)
    _, back = _gorvex.transform_points([x], [y], text, "EPSG:4326")
    assert abs(back[0]) <= 90.0
    assert back[0] == pytest.approx(lat, abs=1e-5)


@pytest.mark.parametrize("geo", ["EPSG:4326", "+proj=longlat +datum=WGS84", "urn:ogc:def:crs:EPSG::4326", "OGC:CRS84"])
def test_geographic_forms_agree_at_the_pole(geo):
    # x is the longitude whatever the CRS's own axis order; at the pole every
    # longitude is the one point.
    gx, gy = _gorvex.transform_points(LONS, [90.0] * len(LONS), geo, "EPSG:3413")
    np.testing.assert_allclose(np.hypot(gx, gy), 0, atol=1e-6)


# Methods whose formulas are defined at the poles without being centred on
# one: cylindrical and transverse forms (the pole is a point or a line),
# conics at their own apex, and the oblique and equatorial azimuthals, on the
# ellipsoid and the sphere. Where pyproj answers no position (a pole on the
# far side of an orthographic view) the transform must refuse the point.
POLE_ON_THE_MAP = [
    "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +datum=WGS84",
    "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996 +R=6371000",
    "EPSG:32633", "EPSG:32733",
    "+proj=cass +lat_0=10 +lon_0=20 +datum=WGS84", "+proj=cass +R=6371000",
    "+proj=poly +lon_0=-54 +datum=WGS84", "+proj=poly +R=6371000",
    "+proj=eqc +lat_ts=30 +datum=WGS84", "+proj=cea +lat_ts=30 +datum=WGS84", "+proj=cea +R=6371000", "EPSG:6933",
    "+proj=eqearth +datum=WGS84", "EPSG:8857",
    "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +datum=WGS84",
    "+proj=aea +lat_1=-30 +lat_2=-60 +R=6371000", "EPSG:5070",
    "+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 +datum=WGS84",
    "+proj=ortho +lat_0=30 +lon_0=10 +datum=WGS84", "+proj=ortho +lat_0=-60 +R=6371000", "+proj=ortho +datum=WGS84",
    "+proj=laea +lat_0=52 +lon_0=10 +datum=WGS84", "+proj=laea +R=6371000", "+proj=laea +datum=WGS84",
    "+proj=aeqd +lat_0=30 +lon_0=10 +datum=WGS84", "+proj=aeqd +lat_0=-40 +R=6371000", "+proj=aeqd +datum=WGS84",
    "+proj=stere +lat_0=30 +datum=WGS84", "+proj=stere +lat_0=0 +R=6371000",
    "+proj=sterea +lat_0=52.156 +lon_0=5.387 +k=0.9999079 +datum=WGS84",
    "+proj=somerc +lat_0=46.95 +lon_0=7.44 +k_0=1 +datum=WGS84",
    "+proj=omerc +lat_0=4 +lonc=115 +alpha=53.3 +gamma=53.13 +k=0.99984 +datum=WGS84",
]


@pytest.mark.parametrize("text", POLE_ON_THE_MAP)
@pytest.mark.parametrize("lat", [90.0, -90.0])
def test_poles_of_methods_defined_there_match_pyproj(text, lat):
    t = pyproj.Transformer.from_crs("EPSG:4326", text, always_xy=True)
    ex, ey = (np.array(v) for v in t.transform(LONS, [lat] * len(LONS)))
    if not (np.isfinite(ex).all() and np.isfinite(ey).all()):
        assert not (np.isfinite(ex).any() or np.isfinite(ey).any())
        gx, gy = _gorvex.transform_points(LONS[:1], [lat], "EPSG:4326", text)
        assert np.isinf(gx[0]) and np.isinf(gy[0])
        return
    gx, gy = _gorvex.transform_points(LONS, [lat] * len(LONS), "EPSG:4326", text)
    np.testing.assert_allclose(np.hypot(gx - ex, gy - ey), 0, atol=1e-3)
    # The inverse of the pole's own coordinates is the pole (to 1 cm), unless
    # another point shares them (the oblique Mercator's far pole) and pyproj
    # answers that one too.
    _, back = _gorvex.transform_points(ex, ey, text, "EPSG:4326")
    _, theirs = t.transform(ex, ey, direction="INVERSE")
    theirs = np.array(theirs)
    want = np.where(np.isfinite(theirs) & (np.abs(theirs - lat) >= 1e-3), theirs, lat)
    np.testing.assert_allclose(back, want, atol=1e-7, rtol=0)
