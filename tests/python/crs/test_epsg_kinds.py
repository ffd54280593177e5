"""An EPSG code keeps its kind: the text we write for a geocentric, vertical,
3D geographic or geographic code is read by pyproj as a CRS of the kind the
registry gives the code, and a geocentric code never stands for longitude
and latitude."""
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the registry's oracle")

# Codes outside the embedded table, built by the registry: the NAD83(CSRS)
# realisations (geocentric, 3D and 2D geographic in threes), GDA2020's
# geocentric CRS and a vertical CRS; 4617 and 4326 are the plain cases.
CODES = [4954, 8230, 8233, 8238, 8242, 8247, 8250, 8253, 7842, 4955, 8231, 8232, 4617, 4326, 5703]


def _kind(crs):
    for kind in ("geocentric", "vertical", "geographic", "projected"):
        if getattr(crs, f"is_{kind}"):
            return kind
    return None


@pytest.mark.parametrize("code", CODES)
def test_written_text_has_the_codes_kind(code):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = _kind(pyproj.CRS.from_epsg(code))
        raster = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=f"EPSG:{code}")
        assert _kind(pyproj.CRS(raster.crs_wkt)) == expected, raster.crs_wkt


@pytest.mark.parametrize("code", [c for c in CODES if c in (4954, 8230, 8233, 8238, 8242, 8247, 8250, 8253, 7842)])
def test_geocentric_code_is_not_taken_for_degrees(code):
    # Geocentric X, Y (metres from the earth's centre) are no longitude and
    # latitude: the point cannot be transformed as one.
    try:
        x, y = _gorvex.transform_points([-75.0], [45.0], f"EPSG:{code}", "EPSG:4326")
    except CRSError:
        return
    assert not np.isfinite(x[0]) and not np.isfinite(y[0]), (x, y)
