"""The space oblique Mercator of the Landsat satellites (lsat) against
pyproj, in every text form pyproj writes (the PROJ string and GDAL's
custom_proj4 WKT1): forward within 1 mm and the inverse to pyproj's along
each path's track, for the 251-path orbit of Landsat 1-3 and the 233-path
orbit of Landsat 4-5; satellites and paths outside the orbits are refused."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError
from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt

# Points along and across each track: the track of path p crosses the
# equator at the node the path fixes and runs north-north-west.
SOURCES = [
    ("+proj=lsat +lsat=5 +path=30 +datum=WGS84",
     (np.array([-110, -100, -98, -95, -90, -80, -100, -96], float), np.array([30, 40, 42, 45, 50, 60, 45.5, 41], float))),
    ("+proj=lsat +lsat=2 +path=100 +ellps=GRS80 +x_0=1000",
     (np.array([-30, -20, -10, 0, 10, 20, -15, 5], float), np.array([-60, -30, 0, 30, 60, -45, 15, -10], float))),
    ("+proj=lsat +lsat=4 +path=233 +datum=WGS84",
     (np.array([120, 125, 130, 135, 128], float), np.array([-20, 0, 20, 40, 10], float))),
    ("+proj=lsat +lsat=1 +path=1 +ellps=clrk66 +y_0=-500",
     (np.array([120, 125, 130, 135, 128], float), np.array([-20, 0, 20, 40, 10], float))),
]

CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    check_forward_and_inverse(source, text, points)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)


@pytest.mark.parametrize("text", [
    "+proj=lsat +path=30 +datum=WGS84", "+proj=lsat +lsat=5 +datum=WGS84", "+proj=lsat +lsat=0 +path=30 +datum=WGS84",
    "+proj=lsat +lsat=6 +path=30 +datum=WGS84", "+proj=lsat +lsat=5 +path=234 +datum=WGS84",
    "+proj=lsat +lsat=3 +path=252 +datum=WGS84", "+proj=lsat +lsat=2.5 +path=30 +datum=WGS84",
])
def test_a_track_outside_the_orbits_is_refused(text):
    with pytest.raises(CRSError):
        _gorvex.transform_points([10.0], [40.0], "EPSG:4326", text)
