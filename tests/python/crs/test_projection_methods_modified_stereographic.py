"""The modified-stereographic grids (Miller and Lee oblated stereographic,
GS48, GS50, Alaska) and Roussilhe's oblique stereographic series against pyproj, in every text form pyproj writes (the
PROJ string and GDAL's custom_proj4 WKT1): forward within 1 mm and the
inverse to 1e-9 degrees over each grid's own region. Each grid fixes its
centre whatever lon_0 says; GS50 and Alaska run on Clarke 1866 for any
ellipsoidal CRS and on their sphere coefficients for a spherical one.
PROJ's inverses miss its own forwards here (the Roussilhe series is
truncated: up to 1e-5 degrees; the grids' polynomial inversion stops early
or, for GS48 on an ellipsoid, takes the centre's latitude otherwise: up to
0.035 degrees); ours is the inverse of the forward, so the check is that
the points themselves come back, to 1e-9 degrees."""
import numpy as np
import pytest

from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt, grid

SOURCES = [
    # The lon_0 of these texts is overridden by the grid's own centre.
    ("+proj=mil_os +lon_0=10 +datum=WGS84", grid(20, 18, [-40, -15, 0, 10, 30], [-50, -20, 0, 15, 40])),
    ("+proj=mil_os +x_0=10 +y_0=20 +R=6371000", grid(20, 18, [-40, -15, 0, 10, 30], [-50, -20, 0, 15, 40])),
    ("+proj=lee_os +datum=WGS84", grid(-165, -10, [-40, -15, 0, 10, 30], [-40, -20, 0, 15, 40])),
    ("+proj=lee_os +ellps=intl", grid(-165, -10, [-20, 0, 20], [-20, 0, 20])),
    ("+proj=gs48 +datum=WGS84", grid(-96, 39, [-28, -10, 0, 12, 27], [-14, -5, 0, 6, 10])),
    ("+proj=gs48 +R=6371000 +x_0=100", grid(-96, 39, [-28, -10, 0, 12, 27], [-14, -5, 0, 6, 10])),
    ("+proj=gs50 +datum=WGS84", grid(-120, 45, [-40, -20, 0, 20, 45], [-25, -10, 0, 10, 25])),
    ("+proj=gs50 +R=6371000", grid(-120, 45, [-40, -20, 0, 20, 45], [-25, -10, 0, 10, 25])),
    ("+proj=alsk +datum=WGS84", grid(-152, 64, [-20, -8, 0, 10, 22, 32], [-10, -4, 0, 5, 8])),
    ("+proj=alsk +ellps=clrk66 +x_0=5", grid(-152, 64, [-20, -8, 0, 10, 22, 32], [-10, -4, 0, 5, 8])),
    ("+proj=alsk +R=6370997", grid(-152, 64, [-20, -8, 0, 10, 22, 32], [-10, -4, 0, 5, 8])),
    ("+proj=rouss +lat_0=45 +lon_0=10 +datum=WGS84", grid(10, 45, [-6, -2, 0, 1, 5], [-5, -2, 0, 2, 4])),
    ("+proj=rouss +lat_0=-21.1166666667 +lon_0=55.5333333333 +k_0=1 +x_0=160000 +y_0=50000 +ellps=intl",
     grid(55.5, -21, [-3, -1, 0, 1, 2], [-2, -1, 0, 1, 2])),
    ("+proj=rouss +lat_0=49 +lon_0=-2 +k_0=0.9996 +R=6371000", grid(-2, 49, [-6, -2, 0, 1, 5], [-5, -2, 0, 2, 4])),
]

CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    check_forward_and_inverse(source, text, points, inverse_of_forward=True)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)
