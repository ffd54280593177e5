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


# Projections without a dedicated implementation here go through the general
# projection library; the meridian must shift longitudes once there too, on a
# PROJ string and on a WKT text with a PRIMEM alike. Points around Paris and
# the meridian of Ferro, forward and back.
FALLBACK_PROJECTIONS = [
    "robin", "moll", "sinu", "eck4", "hammer", "gall", "natearth", "wag4",
    "loxim", "nell", "kav7", "eqdc +lat_1=40 +lat_2=50", "bonne +lat_1=45",
    # own implementations, as a control
    "tmerc", "lcc +lat_1=45 +lat_2=50 +lat_0=46", "eqc",
]
PRIME_MERIDIANS = ["paris", "ferro", "2.5", "-3d41'14.55\""]


@pytest.mark.parametrize("pm", PRIME_MERIDIANS)
@pytest.mark.parametrize("proj", FALLBACK_PROJECTIONS)
@pytest.mark.parametrize("form", ["proj", "wkt"])
def test_projection_on_prime_meridian_is_pyprojs(proj, pm, form):
    text = f"+proj={proj} +ellps=GRS80 +pm={pm} +lon_0=1 +units=m +no_defs"
    if form == "wkt":
        if '"' in pm:
            pytest.skip("a quote inside the PROJ4 extension of a custom_proj4 WKT is a case of its own")
        text = pyproj.CRS(text).to_wkt("WKT1_GDAL")
        assert "PRIMEM" in text and "Greenwich" not in text
    lon, lat = [2.35, -15.0, 10.0], [48.85, 40.0, -30.0]
    want = _pyproj("EPSG:4326", text, lon, lat)
    got = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", text))
    assert np.max(np.abs(got - want)) <= 1e-3
    back = np.asarray(_gorvex.transform_points(want[0], want[1], text, "EPSG:4326"))
    assert np.max(np.abs(back - np.asarray([lon, lat]))) <= 1e-8
