"""Positions outside a projection's map: where pyproj finds no geographic
position for them, neither do we (an infinite pair), and positions just inside
the map's edge still come back where pyproj puts them."""
import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

# (CRS, positions beyond the map, positions just inside it). The cylindrical
# equal-area cases reach past the lines the poles map to, the polar Lambert
# azimuthal ones past the circle of the opposite pole; the others past the
# disc, the cone's reach or the antipode.
CASES = [
    ("+proj=cea +lat_ts=30 +datum=WGS84", [(0, 7.4e6), (1e6, -9e6)], [(0, 7.3e6), (2e6, -7.3e6)]),
    ("EPSG:6933", [(0, 7.4e6), (-5e6, -7.4e6)], [(0, 7.3e6), (-5e6, -7.31e6)]),
    ("+proj=cea +lat_ts=30 +R=6371000", [(0, 7.5e6)], [(0, 7.3e6)]),
    ("+proj=ortho +lat_0=40 +lon_0=10 +datum=WGS84", [(7e6, 0), (5e6, 5e6)], [(6.3e6, 0)]),
    ("+proj=laea +lat_0=52 +lon_0=10 +ellps=GRS80", [(1.3e7, 0)], [(1.2e7, 0)]),
    ("+proj=laea +lat_0=90 +datum=WGS84", [(1.3e7, 0), (0, 1.4e7)], [(1.2e7, 0), (0, -1.2e7)]),
    ("EPSG:6932", [(-1.3e7, 0), (9.2e6, 9.2e6)], [(-1.2e7, 0), (8.9e6, 8.9e6)]),
    ("+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +ellps=GRS80", [(3e7, 0)], [(0, 1.5e7)]),
]


@pytest.mark.parametrize("crs,outside,inside", CASES, ids=[c for c, _, _ in CASES])
def test_positions_off_the_map_give_no_point_as_in_pyproj(crs, outside, inside):
    to_geo = pyproj.Transformer.from_crs(pyproj.CRS(crs), "EPSG:4326", always_xy=True)
    xs, ys = np.array(outside, float).T
    ex, ey = to_geo.transform(xs, ys)
    assert not (np.isfinite(ex) & np.isfinite(ey)).any(), "the oracle found a point"
    gx, gy = _gorvex.transform_points(xs, ys, crs, "EPSG:4326")
    assert np.isinf(gx).all() and np.isinf(gy).all(), (gx, gy)

    xs, ys = np.array(inside, float).T
    ex, ey = to_geo.transform(xs, ys)
    gx, gy = _gorvex.transform_points(xs, ys, crs, "EPSG:4326")
    np.testing.assert_allclose(gx, ex, atol=1e-7, rtol=0)
    np.testing.assert_allclose(gy, ey, atol=1e-7, rtol=0)
