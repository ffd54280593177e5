"""PROJ strings naming a prime meridian (+pm=copenhagen) count from where
PROJ's own table puts it."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")


def _pyproj(src, dst, xs, ys):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = pyproj.Transformer.from_crs(src, dst, always_xy=True)
        return np.asarray(t.transform(xs, ys))


# PROJ's named prime meridians, as its own table states them (Copenhagen at
# 12d34'40.35"E): a geographic CRS on each counts from the same place.
@pytest.mark.parametrize("name", sorted(pyproj.get_prime_meridians_map()))
def test_named_prime_meridian_is_pyprojs(name):
    text = f"+proj=longlat +ellps=WGS84 +pm={name} +no_defs"
    lon, lat = [5.0, -3.0], [45.0, 40.0]
    want = _pyproj("EPSG:4326", text, lon, lat)
    got = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", text))
    assert np.max(np.abs(got - want)) <= 1e-9
