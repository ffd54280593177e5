"""Angles in PROJ strings in every spelling PROJ reads (decimal degrees,
degrees-minutes-seconds with hemisphere letters, radians with a trailing r):
the projected point is where pyproj puts it."""
import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

ANGLES = [
    ("lat_0", "0.785398r"),
    ("lat_0", "0.785398R"),
    ("lat_0", "-0.5r"),
    ("lon_0", "0.2r"),
    ("lat_0", "45d30'"),
    ("lat_0", "45D30'"),
    ("lat_0", "45d30'15\""),
    ("lat_0", "45d30'S"),
    ("lat_0", "-45d30"),
    ("lon_0", "10d30'W"),
    ("lon_0", "10.5"),
]


@pytest.mark.parametrize("key,value", ANGLES, ids=[f"{k}={v}" for k, v in ANGLES])
def test_angle_spelling_projects_as_pyproj(key, value):
    params = {"lat_0": "0", "lon_0": "10"}
    params[key] = value
    text = f"+proj=tmerc +lat_0={params['lat_0']} +lon_0={params['lon_0']} +k=0.9996 +ellps=GRS80 +units=m"
    lons, lats = np.array([10.0, 12.5, 8.0]), np.array([45.0, 47.0, -30.0])
    ex, ey = pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS(text), always_xy=True).transform(lons, lats)
    gx, gy = _gorvex.transform_points(lons, lats, "EPSG:4326", text)
    np.testing.assert_allclose(gx, ex, atol=1e-6, rtol=0)
    np.testing.assert_allclose(gy, ey, atol=1e-6, rtol=0)
