"""Projection alone: transform_points from each EPSG projected CRS's own
geographic CRS agrees with pyproj to a millimetre for every code pyproj can
project, and the Robinson world projection likewise."""
import os
import warnings

import numpy as np
import pytest

import _gorvex

from make_projected_oracle import in_base_units, sample_points  # the points of the fixture

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "data", "epsg_projected_oracle.npz")


def test_every_projected_code_from_its_own_geographic_crs():
    data = np.load(FIXTURE)
    checked, misses = 0, {}
    for code, bounds, base, frame, ex, ey in zip(data["code"], data["bounds"], data["base"], data["base_frame"],
                                                 data["px"], data["py"]):
        if not (base and np.all(np.isfinite(ex)) and np.all(np.isfinite(ey))):
            continue
        lon, lat = in_base_units(*sample_points(bounds), *frame)
        checked += 1
        try:
            gx, gy = _gorvex.transform_points(lon, lat, f"EPSG:{base}", f"EPSG:{code}")
        except Exception as exc:  # noqa: BLE001 -- any failure is a miss
            misses[int(code)] = f"{type(exc).__name__}: {exc}"
            continue
        d = float(np.max(np.hypot(np.asarray(gx) - ex, np.asarray(gy) - ey)))
        if not d <= 1e-3:
            misses[int(code)] = d
    assert checked > 5000
    assert not misses, f"{len(misses)} codes more than 1 mm from pyproj: {sorted(misses.items())[:40]}"


pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of the Robinson test")


@pytest.mark.parametrize("crs", ["ESRI:54030", "+proj=robin +lon_0=-60 +x_0=1000 +datum=WGS84 +units=m"])
def test_robinson_agrees_with_pyproj_everywhere(crs):
    if crs.startswith("ESRI:"):
        crs = pyproj.CRS(crs).to_wkt()  # as rasterio and pyproj users hand it over
    # Every latitude band of the table, both hemispheres, the poles and the
    # edges of the map.
    lat = np.concatenate([np.linspace(-90.0, 90.0, 721), [89.999, -89.999, 2.5, -87.5]])
    lon = np.resize(np.array([-180.0, -179.9, -97.3, 0.0, 33.3, 179.99]), lat.size)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ex, ey = pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True).transform(lon, lat)
    gx, gy = _gorvex.transform_points(lon, lat, "EPSG:4326", crs)
    np.testing.assert_allclose(gx, ex, rtol=0, atol=1e-3)
    np.testing.assert_allclose(gy, ey, rtol=0, atol=1e-3)
    # and back
    bx, by = _gorvex.transform_points(gx, gy, crs, "EPSG:4326")
    inner = np.abs(lat) < 90
    np.testing.assert_allclose(by, lat, rtol=0, atol=1e-9)
    # the map's edges, -180 and 180, are one meridian
    dlon = (bx[inner] - lon[inner] + 180.0) % 360.0 - 180.0
    np.testing.assert_allclose(dlon, 0.0, rtol=0, atol=1e-9)
