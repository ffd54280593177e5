"""The oblated equal-area (oea) and the oblique cylindrical equal-area
(ocea, from two points of the central line or from a point and an azimuth)
against pyproj, in every text form pyproj writes (the PROJ string and
GDAL's custom_proj4 WKT1): forward within 1 mm, refusals where pyproj
refuses, and the inverse to pyproj's."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError
from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt, grid

AROUND = ([-60, -25, -1, 0, 1, 20, 50], [-45, -20, 0, 10, 30, 45])
WORLD = ([-179.5, -120, -60, -1, 0, 1, 60, 120, 179.5], [-89.5, -60, -30, 0, 20, 45, 70, 89.5])

SOURCES = [
    ("+proj=oea +m=1 +n=2 +lat_0=40 +lon_0=10 +theta=30 +datum=WGS84", grid(10, 40, *AROUND)),
    ("+proj=oea +m=2 +n=3 +lat_0=-20 +lon_0=-60 +theta=-45 +x_0=7 +R=6371000", grid(-60, -20, *AROUND)),
    ("+proj=oea +m=1.5 +n=1.5 +lat_0=0 +lon_0=120 +ellps=GRS80", grid(120, 0, *AROUND)),
    ("+proj=ocea +lat_1=20 +lat_2=50 +lon_1=10 +lon_2=40 +datum=WGS84", grid(0, 0, *WORLD)),
    ("+proj=ocea +lat_1=-10 +lat_2=30 +lon_1=-90 +lon_2=40 +k_0=0.9 +datum=WGS84", grid(0, 0, *WORLD)),
    ("+proj=ocea +alpha=30 +lonc=10 +lat_0=40 +datum=WGS84", grid(10, 0, *WORLD)),
    ("+proj=ocea +alpha=-60 +lonc=-100 +lat_0=-25 +x_0=100 +R=6371000", grid(-100, 0, *WORLD)),
]

CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    # The oblated map is one-to-one only over its region: far from it
    # (beyond ~90° in the stretched direction) another point has the same
    # place, and the inverses of both pyproj and ours give that one.
    check_forward_and_inverse(source, text, points, inverse_atol=1e-7 if "oea" in source else 1e-9)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)


@pytest.mark.parametrize("text", ["+proj=oea +n=2 +datum=WGS84", "+proj=oea +m=1 +datum=WGS84",
                                  "+proj=oea +m=0 +n=2 +datum=WGS84", "+proj=oea +m=1 +n=-2 +datum=WGS84"])
def test_an_oblated_map_without_its_shape_is_refused(text):
    with pytest.raises(CRSError):
        _gorvex.transform_points([10.0], [40.0], "EPSG:4326", text)
