"""The bipolar oblique conic of the Americas (bipc, skewed and +ns), the
alternative Lambert conformal conic (lcca) and the International Map of the
World polyconic (imw_p) against pyproj, in every text form pyproj writes
(the PROJ string, GDAL's custom_proj4 WKT1, and for imw_p the WKT1, WKT2
and ESRI method): forward within 1 mm, refusals where pyproj refuses, and
the inverse to 1e-9 degrees."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError
from projection_case_oracle import case_id, cases, check_forward_and_inverse, check_written_crs_wkt, grid

# The Americas, the map's region (in the Pacific south-west the forward's
# cone and the inverse's, chosen by the sign of x, part: no point comes back
# there, where PROJ's inverse gives another one).
AMERICAS = ([-110, -90, -70, -50, -35], [-50, -30, -10, 0, 15, 33, 50, 70])

SOURCES = [
    ("+proj=bipc +datum=WGS84", grid(0, 0, *AMERICAS)),
    ("+proj=bipc +ns +R=6371000", grid(0, 0, *AMERICAS)),
    ("+proj=bipc +lon_0=10 +x_0=1000 +datum=WGS84", grid(10, 0, *AMERICAS)),
    ("+proj=lcca +lat_0=35 +lon_0=10 +datum=WGS84", grid(10, 35, [-40, -10, 0, 5, 30], [-30, -10, 0, 10, 30])),
    ("+proj=lcca +lat_0=-50 +lon_0=-20 +k_0=0.999 +x_0=1000 +y_0=2000 +ellps=intl",
     grid(-20, -50, [-40, -10, 0, 5, 30], [-30, -10, 0, 10, 30])),
    ("+proj=lcca +lat_0=46.8 +lon_0=2.337229166666667 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +ellps=clrk80ign",
     grid(2.3, 46.8, [-6, -2, 0, 3, 7], [-5, -2, 0, 2, 4])),
    ("+proj=imw_p +lat_1=30 +lat_2=45 +lon_0=10 +datum=WGS84", grid(10, 37, [-12, -4, 0, 3, 9], [-10, -5, 0, 4, 12])),
    ("+proj=imw_p +lat_1=-10 +lat_2=-30 +lon_1=5 +lon_0=-60 +x_0=1000 +ellps=intl",
     grid(-60, -20, [-12, -4, 0, 3, 9], [-12, -5, 0, 4, 12])),
    ("+proj=imw_p +lat_1=64 +lat_2=68 +lon_0=-150 +R=6371000", grid(-150, 66, [-12, -4, 0, 3, 9], [-5, -1, 0, 2, 5])),
    ("+proj=imw_p +lat_1=0 +lat_2=4 +datum=WGS84", grid(0, 2, [-6, -2, 0, 3], [-3, -1, 1, 4])),
]

# WKT2's IMW polyconic has no parameter for the sheet's meridian (lon_1):
# PROJ takes it back from the PROJ string its REMARK quotes, and so do we.
CASES = cases(SOURCES)


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[case_id(c) for c in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    # PROJ's bipolar inverse is not the inverse of its forward (see below),
    # and its alternative Lambert inverse turns a southern cone's points
    # beyond the pole (latitudes of -105°): ours are the inverses of the
    # forwards, so the points themselves must come back.
    check_forward_and_inverse(source, text, points,
                              inverse_of_forward=source.startswith(("+proj=bipc", "+proj=lcca")))


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    check_written_crs_wkt(source, points)


@pytest.mark.parametrize("form", ["WKT2_2019", "WKT2_2015", "PROJJSON"])
def test_imw_sheet_meridian_survives_the_texts_pyproj_keeps_it_in(form):
    import pyproj
    source = "+proj=imw_p +lat_1=-10 +lat_2=-30 +lon_1=5 +lon_0=-60 +x_0=1000 +ellps=intl"
    crs = pyproj.CRS(source)
    text = crs.to_json() if form == "PROJJSON" else crs.to_wkt(form)
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [-60.0, -20.0]}, crs=text)
    # Read back by pyproj as the CRS given, lon_1 and all (15 km otherwise).
    assert pyproj.CRS(layer.crs_wkt) == crs, layer.crs_wkt
    check_forward_and_inverse(source, text, grid(-60, -20, [-12, 0, 9], [-12, 0, 12]))


@pytest.mark.parametrize("text", [
    "+proj=lcca +lon_0=10 +datum=WGS84",  # no latitude of origin
    "+proj=lcca +lat_0=0 +datum=WGS84",
    "+proj=imw_p +lat_1=30 +datum=WGS84",
    "+proj=imw_p +lat_1=30 +lat_2=30 +datum=WGS84",
    "+proj=imw_p +lat_1=-20 +lat_2=20 +datum=WGS84",
])
def test_a_conic_without_its_parallels_is_refused(text):
    with pytest.raises(CRSError):
        _gorvex.transform_points([10.0], [40.0], "EPSG:4326", text)


def test_bipolar_conic_follows_proj_in_the_overlap_of_its_cones():
    """Near the line between the two cones PROJ's forward takes the second
    term of the overlap correction of the angle itself, not of its tangent
    as the book has it: points there lie up to tens of kilometres from the
    book's place. Grids written by GDAL were placed by that forward, so ours
    follows it, and our inverse is the inverse of that same forward."""
    import pyproj
    text = "+proj=bipc +datum=WGS84"
    lon, lat = np.array([-90.0, -80.0, -85.0]), np.array([0.0, 0.0, 5.0])
    want = pyproj.Transformer.from_crs("EPSG:4326", text, always_xy=True).transform(lon, lat)
    got = _gorvex.transform_points(lon, lat, "EPSG:4326", text)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-3)
    back = _gorvex.transform_points(got[0], got[1], text, "EPSG:4326")
    np.testing.assert_allclose(back, [lon, lat], rtol=0, atol=1e-9)
