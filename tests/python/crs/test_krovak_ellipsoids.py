"""Krovak on any ellipsoid: the cone constants belong to Bessel 1841, so the
projection runs on Bessel whatever ellipsoid the CRS names, while the datum
step keeps the named ellipsoid. Ours against pyproj within 1 cm, and back."""
import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of the Krovak tests")

# Across Czechia and Slovakia and a little beyond.
LON, LAT = (a.ravel() for a in np.meshgrid(np.linspace(12.0, 22.6, 6), np.linspace(47.7, 51.1, 5)))

CASES = [
    # (source, target): source is a geographic CRS, or None for the target's own
    (None, "+proj=krovak +ellps=GRS80 +units=m +no_defs"),
    (None, "+proj=krovak +ellps=WGS84 +units=m +no_defs"),
    (None, "+proj=krovak +ellps=intl +x_0=5000 +y_0=-2000 +units=m +no_defs"),
    (None, "+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 +x_0=0 +y_0=0 "
           "+ellps=GRS80 +units=m +no_defs"),
    (None, "+proj=mod_krovak +ellps=GRS80 +units=m +no_defs"),
    (None, "+proj=krovak +ellps=bessel +units=m +no_defs"),
    # the datum step runs on the named ellipsoid, not on Bessel
    ("EPSG:4326", "+proj=krovak +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs"),
    ("EPSG:4326", "+proj=krovak +ellps=GRS80 +towgs84=100,50,-20,0,0,0,0 +units=m +no_defs"),
    # the registry codes, on Bessel, as before
    (None, "EPSG:2065"),
    (None, "EPSG:5513"),
    (None, "EPSG:5514"),
]


@pytest.mark.parametrize("source,target", CASES)
def test_krovak_agrees_with_pyproj_both_ways(source, target):
    tcrs = pyproj.CRS(target)
    src = source or tcrs.geodetic_crs.to_wkt()
    to_map = pyproj.Transformer.from_crs(pyproj.CRS(src), tcrs, always_xy=True)
    ex, ey = to_map.transform(LON, LAT)
    gx, gy = _gorvex.transform_points(LON, LAT, src, target)
    d = np.hypot(np.asarray(gx) - ex, np.asarray(gy) - ey)
    assert float(d.max()) < 0.01, f"forward {float(d.max()):.3f} m from pyproj"

    # Inverse from pyproj's map coordinates gives back the points pyproj
    # projected. (pyproj's own inverse on a non-Bessel ellipsoid does not
    # invert its forward, by about 100 m, so the points are the reference.)
    lon, lat = _gorvex.transform_points(ex, ey, target, src)
    # 1 cm in degrees at these latitudes is about 1.4e-7 of longitude
    assert float(np.max(np.abs(np.asarray(lon) - LON))) < 1.4e-7
    assert float(np.max(np.abs(np.asarray(lat) - LAT))) < 9e-8
