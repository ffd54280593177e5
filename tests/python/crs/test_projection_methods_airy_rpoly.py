"""Airy's minimum-error azimuthal and the rectangular polyconic against
pyproj, in every text form pyproj writes (the PROJ string and GDAL's
custom_proj4 WKT1): forward within 1 mm, refusals where pyproj refuses
(Airy beyond 90° from the centre unless +no_cut). PROJ has no inverse for
either; ours gives the points back to 1e-9 degrees."""
import numpy as np
import pytest

import _gorvex
from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt, grid

AROUND = ([-120, -60, -20, -1, 0, 1, 15, 45, 80, 120], [-80, -40, -10, 0, 5, 30, 44, 60])
# Not 1e-6° off the equator far from the central meridian: there PROJ's
# form of the rectangular polyconic keeps few digits (1.7 cm off at 60°),
# where ours is exact.
WORLD = ([-179.5, -120, -60, -1, 0, 1, 60, 120, 179.5], [-85, -60, -30, -0.01, 0, 0.01, 20, 45, 70, 85])

SOURCES = [
    # lat_b defaults to the equator, as PROJ reads a text without it.
    ("+proj=airy +lat_0=45 +lon_0=10 +datum=WGS84", grid(10, 45, *AROUND)),
    ("+proj=airy +lat_0=0 +lon_0=10 +lat_b=30 +x_0=1000 +y_0=-500 +datum=WGS84", grid(10, 0, *AROUND)),
    ("+proj=airy +lat_0=90 +lat_b=60 +R=6371000", grid(0, 90, *AROUND)),
    ("+proj=airy +lat_0=-90 +lon_0=100 +lat_b=-45 +ellps=GRS80", grid(100, -90, *AROUND)),
    ("+proj=airy +lat_0=-35 +lon_0=175 +lat_b=-20 +no_cut +datum=WGS84", grid(175, -35, *AROUND)),
    ("+proj=airy +lat_0=52 +lon_0=5 +lat_b=90 +datum=WGS84", grid(5, 52, *AROUND)),
    ("+proj=rpoly +lat_ts=30 +datum=WGS84", grid(0, 0, *WORLD)),
    ("+proj=rpoly +lon_0=100 +lat_0=20 +x_0=5 +y_0=7 +datum=WGS84", grid(100, 0, *WORLD)),
    ("+proj=rpoly +lat_ts=-60 +lon_0=-150 +R=6371000", grid(-150, 0, *WORLD)),
]

CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    # Near the rectangular polyconic's poles a meridian's points crowd, so
    # its numerical inverse holds 1e-9 degrees only away from them.
    if source.startswith("+proj=rpoly"):
        keep = np.abs(points[1]) <= 70
        points = (points[0][keep], points[1][keep])
    check_forward_and_inverse(source, text, points)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)


def test_airy_inverse_refuses_the_plane_beyond_its_edge():
    # The cut map ends 90° from the centre: a plane point beyond is no place.
    text = "+proj=airy +lat_0=45 +lon_0=10 +datum=WGS84"
    lon, lat = _gorvex.transform_points([3e7, 0.0], [0.0, 3e7], text, "EPSG:4326")
    assert not np.isfinite(lon).any() and not np.isfinite(lat).any()
