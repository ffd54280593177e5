"""Bertin's 1953 world map against pyproj, in every text form pyproj writes
(the PROJ string and GDAL's custom_proj4 WKT1): forward within 1 mm over
the globe (the map fixes its own centre, 16.5° E 42° S turned), and our
numerical inverse giving the points back to 1e-9 degrees (PROJ has none)."""
import numpy as np
import pytest

from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt, grid

WORLD = ([-179.9, -150, -90, -45, -10, -1e-6, 0, 1e-6, 30, 60, 120, 179.9], [-85, -60, -45, -20, 0, 10, 33, 60, 80])

SOURCES = [
    ("+proj=bertin1953 +datum=WGS84", grid(0, 0, *WORLD)),
    ("+proj=bertin1953 +lon_0=10 +R=6371000 +x_0=10 +y_0=-20", grid(0, 0, *WORLD)),
]

CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    check_forward_and_inverse(source, text, points)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)
