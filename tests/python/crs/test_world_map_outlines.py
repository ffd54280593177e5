"""The world maps' inverses answer no place for a point outside the map's
outline (beside the ellipse of the Mollweide, above the pole lines, past the
edge meridian) where pyproj gives none, on a grid that reaches well beyond
the outline; points inside still come back where pyproj puts them."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

GEOG = "+proj=longlat +R=6371000"
# 31 columns to 1.6 times the widest map, 20 rows to 1.5 times the tallest;
# an even count keeps the equator out of the rows (Winkel II: pyproj answers
# points beyond its edge on the equator alone, an artifact of its iteration).
XS, YS = np.meshgrid(np.linspace(-3.2e7, 3.2e7, 31), np.linspace(-1.5e7, 1.5e7, 20))
XS, YS = XS.ravel(), YS.ravel()

# Maps whose outline pyproj keeps: the points refused are the same.
SAME_OUTLINE = ["moll", "robin", "eck4", "eck6", "wag1", "wag4", "wag5", "putp2", "putp4p", "weren", "putp6p",
                "nell", "wink2", "eck2", "wag2", "mbtfpq", "mbtfps", "mbt_fps", "hatano", "loxim", "collg",
                "hammer", "fahey", "urmfps +n=0.5",
                "robin +lon_0=100 +x_0=5000", "moll +lon_0=-30 +y_0=-2000", "eck4 +lon_0=150"]
# Maps that refuse more than pyproj (points it answers with a longitude
# past the edge): whatever pyproj refuses is refused too.
AT_LEAST = ["eck1", "eck3", "eck5", "sinu", "wag3", "wag6", "kav7", "mbt_s", "putp1", "putp3", "putp3p", "putp5",
            "putp5p", "fouc", "qua_aut", "times", "wink1", "mill", "gall", "comill", "kav5", "igh", "igh_o", "putp6",
            "natearth2", "patterson", "nell_h"]


def _both(crs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        inv = pyproj.Transformer.from_crs(crs, GEOG, always_xy=True)
        want = np.array(inv.transform(XS, YS))
        # Inside the outline: pyproj's answer projects back onto the point.
        back = np.array(pyproj.Transformer.from_crs(GEOG, crs, always_xy=True).transform(*want))
    got = np.array(_gorvex.transform_points(XS, YS, crs, GEOG))
    inside = np.isfinite(want).all(0) & (np.hypot(back[0] - XS, back[1] - YS) < 1e-3)
    return want, got, inside


def _same_places(want, got, where):
    np.testing.assert_allclose(got[1][where], want[1][where], rtol=0, atol=1e-7)
    np.testing.assert_allclose((got[0][where] - want[0][where] + 180) % 360 - 180, 0, rtol=0, atol=1e-7)


@pytest.mark.parametrize("name", SAME_OUTLINE)
def test_points_outside_the_outline_are_refused_as_pyproj_refuses_them(name):
    crs = f"+proj={name} +R=6371000"
    want, got, inside = _both(crs)
    refused_there = ~np.isfinite(want).all(0)
    refused_here = ~np.isfinite(got).all(0)
    assert refused_there.any() and inside.any()
    wrong = np.flatnonzero(refused_there != refused_here)
    assert wrong.size == 0, [(XS[i], YS[i], tuple(want[:, i]), tuple(got[:, i])) for i in wrong[:5]]
    _same_places(want, got, inside)


@pytest.mark.parametrize("name", AT_LEAST)
def test_points_pyproj_refuses_are_refused(name):
    crs = f"+proj={name} +R=6371000"
    want, got, inside = _both(crs)
    answered = np.flatnonzero(~np.isfinite(want).all(0) & np.isfinite(got).all(0))
    assert answered.size == 0, [(XS[i], YS[i], tuple(got[:, i])) for i in answered[:5]]
    _same_places(want, got, inside & np.isfinite(got).all(0))
