"""The near-sided and tilted perspectives (nsper, tpers) against pyproj, in
every text form pyproj writes (the PROJ string, GDAL's custom_proj4 WKT1,
the WKT2 and ESRI forms of the vertical perspective): forward within 1 mm,
the points beyond the horizon refused exactly where pyproj refuses them,
the inverse to 1e-9 degrees, and the crs_wkt we write read back in place."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError
from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt, grid

# Around each centre out to 100° (beyond the horizon of these heights),
# across the antimeridian where the centre is near it, and the poles.
AROUND = ([-100, -60, -20, -1, 0, 1, 15, 45, 100], [-100, -40, -10, 0, 5, 30, 60, 95])

SOURCES = [
    ("+proj=nsper +h=3000000 +lat_0=40 +lon_0=10 +datum=WGS84", grid(10, 40, *AROUND)),
    ("+proj=nsper +h=35785831 +lat_0=0 +lon_0=-30 +x_0=100 +y_0=-200 +R=6371000", grid(-30, 0, *AROUND)),
    ("+proj=nsper +h=1000000 +lat_0=90 +lon_0=0 +datum=WGS84", grid(0, 90, *AROUND)),
    ("+proj=nsper +h=500000 +lat_0=-90 +lon_0=45 +ellps=GRS80", grid(45, -90, *AROUND)),
    ("+proj=nsper +h=8000000 +lat_0=-35 +lon_0=175 +ellps=intl", grid(175, -35, *AROUND)),
    ("+proj=tpers +h=3000000 +lat_0=40 +lon_0=10 +tilt=20 +azi=30 +datum=WGS84", grid(10, 40, *AROUND)),
    ("+proj=tpers +h=5500000 +lat_0=-30 +lon_0=150 +tilt=45 +azi=-110 +x_0=1000 +ellps=GRS80",
     grid(150, -30, *AROUND)),
    ("+proj=tpers +h=1000000 +lat_0=90 +tilt=10 +azi=0 +R=6371000", grid(0, 90, *AROUND)),
    ("+proj=tpers +h=2000000 +lat_0=0 +lon_0=0 +tilt=0 +azi=90 +datum=WGS84", grid(0, 0, *AROUND)),
]

CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    check_forward_and_inverse(source, text, points)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)


@pytest.mark.parametrize("text", [
    "+proj=nsper +lat_0=40 +datum=WGS84",  # no height
    "+proj=nsper +h=0 +datum=WGS84",
    "+proj=nsper +h=-100 +datum=WGS84",
    "+proj=tpers +lat_0=40 +tilt=20 +datum=WGS84",
])
def test_a_view_without_a_height_above_the_surface_is_refused(text):
    with pytest.raises(CRSError):
        _gorvex.transform_points([10.0], [40.0], "EPSG:4326", text)


def test_a_view_from_above_the_ellipsoid_height_is_refused_not_placed_at_zero():
    # EPSG's vertical perspective may put the topocentric origin above the
    # ellipsoid; the method drawn here has no such height, so such a text is
    # refused rather than read as a view from the surface.
    import pyproj
    wkt = pyproj.CRS("+proj=nsper +h=3000000 +lat_0=40 +lon_0=10 +datum=WGS84").to_wkt("WKT2_2019")
    raised = wkt.replace('"Ellipsoidal height of topocentric origin",0', '"Ellipsoidal height of topocentric origin",250')
    assert raised != wkt
    with pytest.raises(CRSError):
        _gorvex.transform_points([10.0], [40.0], "EPSG:4326", raised)
