"""World maps given by their formulas (Foucaut's and Urmaev's sinusoidals
with their shape parameters, Boggs, McBryde–Thomas flat-pole sine No. 2,
Denoyer, Ginzburg VIII, Laskowski, Larrivée, Wagner VII, August) against
pyproj over the whole globe: forward within 1 mm, the same points refused,
our inverse giving the points back and matching pyproj's where it has one;
the texts pyproj writes for each, and the crs_wkt we write, read by pyproj."""
import numpy as np
import pytest

from projection_method_oracle import (check_forward, check_inverse_against_pyproj, check_round_trip,
                                      check_text_forms, grid, ours)

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

# (PROJ text, central meridian)
CASES = [
    ("+proj=fouc_s +R=6371000", 0.0),
    ("+proj=fouc_s +n=0.3 +lon_0=10 +x_0=500000 +ellps=WGS84", 10.0),
    ("+proj=fouc_s +n=1 +lon_0=-73.5 +R=6371000", -73.5),
    ("+proj=urmfps +n=0.5 +R=6371000", 0.0),
    ("+proj=urmfps +n=1 +lon_0=150 +y_0=-1000000 +ellps=intl", 150.0),
    ("+proj=urm5 +n=0.9 +q=4 +alpha=2 +R=6371000", 0.0),
    ("+proj=urm5 +n=0.6 +q=-0.5 +alpha=-30 +lon_0=20 +ellps=clrk66", 20.0),
    ("+proj=boggs +R=6371000", 0.0),
    ("+proj=boggs +lon_0=-160 +x_0=100 +datum=WGS84", -160.0),
    ("+proj=mbt_fps +R=6371000", 0.0),
    ("+proj=mbt_fps +lon_0=33 +ellps=WGS84", 33.0),
    ("+proj=denoy +R=6371000", 0.0),
    ("+proj=denoy +lon_0=-20 +y_0=300 +ellps=WGS84", -20.0),
    ("+proj=gins8 +R=6371000", 0.0),
    ("+proj=gins8 +lon_0=100 +ellps=intl", 100.0),
    ("+proj=lask +R=6371000", 0.0),
    ("+proj=lask +lon_0=-45 +x_0=-20 +datum=WGS84", -45.0),
    ("+proj=larr +R=6371000", 0.0),
    ("+proj=larr +lon_0=60 +ellps=WGS84", 60.0),
    ("+proj=wag7 +R=6371000", 0.0),
    ("+proj=wag7 +lon_0=-90 +x_0=1000 +y_0=1000 +ellps=WGS84", -90.0),
    ("+proj=august +R=6371000", 0.0),
    ("+proj=august +lon_0=12 +ellps=clrk66", 12.0),
]

# Our inverses of Denoyer and Larrivée refuse where their formulas fold
# the outer meridians back (near the poles); all others invert everywhere.
FOLDED = {"denoy": lambda lon, lat: np.abs(lat) > 75, "larr": lambda lon, lat: np.abs(lat) > 89}


# pyproj's Boggs takes Mollweide's θ from an iteration that stops short
# near the poles (0.3 m off at 89.9999°); there ours is checked against the
# BOGGS table below.
SKIP = {"boggs": lambda lon, lat: np.abs(lat) > 89.99}


@pytest.mark.parametrize("text,lon0", CASES, ids=[c[0] for c in CASES])
def test_forward_and_inverse_against_pyproj(text, lon0):
    lon, lat = grid(lon0)
    method = text.split()[0].split("=")[1]
    geod, gx, gy = check_forward(pyproj, text, lon, lat, SKIP[method](lon, lat) if method in SKIP else None)
    check_round_trip(text, geod, lon, lat, gx, gy, ~FOLDED[method](lon, lat) if method in FOLDED else None)
    check_inverse_against_pyproj(pyproj, text, geod, gx, gy)


# The Boggs eumorphic near the poles with 60 digits, R = 6371000
# (data/gen_boggs_reference.py).
BOGGS = [
    (180.0, 89.9999, 69.087460294998388, 9495621.3235226424),
    (-120.0, -89.9999, -46.058306863332258, -9495621.3235226424),
    (45.0, 89.99, 1651.9667929178515, 9495047.2479442244),
    (179.9, -89.999, 680.66557008693052, -9495570.2716481702),
]


def test_boggs_near_the_poles():
    lon, lat, x, y = np.array(BOGGS).T
    gx, gy = ours("+proj=longlat +R=6371000", "+proj=boggs +R=6371000", lon, lat)
    np.testing.assert_allclose(gx, x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(gy, y, rtol=0, atol=1e-6)


@pytest.mark.parametrize("text", [
    "+proj=fouc_s +n=1.5", "+proj=fouc_s +n=-0.1", "+proj=urmfps", "+proj=urmfps +n=0", "+proj=urmfps +n=1.2",
    "+proj=urm5 +n=0", "+proj=urm5 +q=1",
])
def test_parameters_pyproj_refuses_are_refused(text):
    from gorvex.errors import GorvexError
    with pytest.raises(pyproj.exceptions.CRSError):
        pyproj.CRS(text + " +R=6371000 +type=crs")
    with pytest.raises(GorvexError):
        ours("+proj=longlat +R=6371000", text + " +R=6371000", [10.0], [20.0])


@pytest.mark.parametrize("text", ["+proj=boggs", "+proj=wag7", "+proj=august", "+proj=urmfps +n=0.5",
                                  "+proj=mbt_fps", "+proj=gins8"])
def test_points_off_the_map_are_refused(text):
    # Beyond the poles' reach.
    x = np.array([0.0, 0.0, 1e6])
    y = np.array([3e7, -3e7, 4e7])
    lon, lat = ours(text + " +R=6371000", "+proj=longlat +R=6371000", x, y)
    assert not np.isfinite(lon).any(), (text, lon, lat)


@pytest.mark.parametrize("text", [c[0] for c in CASES if "+ellps" in c[0] or "+datum" in c[0]])
def test_texts_pyproj_writes_and_the_crs_wkt_we_write(text):
    lon = np.array([20.0, -50.0, 100.0, 10.5, 0.0])
    lat = np.array([40.0, -30.0, 10.0, -60.0, 0.0])
    check_text_forms(pyproj, text, lon, lat)
