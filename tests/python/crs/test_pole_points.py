"""Points exactly at the poles: every CRS whose area holds a pole projects it
where pyproj does, and its pole's coordinates come back as latitude +-90."""
import math

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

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
def test_opposite_pole_of_a_polar_stereographic_is_refused(text, pole):
    with pytest.raises(CRSError, match="cannot transform"):
        _gorvex.transform_points([10.0], [pole], "EPSG:4326", text)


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
