"""Datum operation choice from EPSG:4326: transform_points against pyproj (no
grids) over every EPSG projected CRS, and continuity where a point leaves an
operation's area of use."""
import json
import os
import warnings

import numpy as np
import pytest

import _gorvex

from make_projected_oracle import sample_points  # the points of the fixture

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "data", "epsg_projected_oracle.npz")

with open(os.path.join(HERE, "datum_choice_exceptions.json")) as f:
    EXCEPTIONS = {int(code): why for code, why in json.load(f).items()}


def _misses():
    """code -> largest distance (m) from pyproj's points, for every code of the
    fixture where ours is more than 1 m away or fails."""
    data = np.load(FIXTURE)
    misses = {}
    for code, bounds, ex, ey in zip(data["code"], data["bounds"], data["x"], data["y"]):
        lon, lat = sample_points(bounds)
        try:
            gx, gy = _gorvex.transform_points(lon, lat, "EPSG:4326", f"EPSG:{code}")
        except Exception as exc:  # noqa: BLE001 -- any failure counts as a miss
            misses[int(code)] = f"{type(exc).__name__}: {exc}"
            continue
        d = float(np.max(np.hypot(np.asarray(gx) - ex, np.asarray(gy) - ey)))
        if not d <= 1.0:
            misses[int(code)] = d
    return len(data["code"]), misses


def test_agrees_with_pyproj_for_projected_codes():
    count, misses = _misses()
    assert count > 5000
    unlisted = {c: m for c, m in misses.items() if c not in EXCEPTIONS}
    assert not unlisted, f"{len(unlisted)} codes more than 1 m from pyproj: {sorted(unlisted.items())[:40]}"
    stale = sorted(c for c in EXCEPTIONS if c not in misses)
    assert not stale, f"listed as exceptions but within 1 m now (remove them from the list): {stale}"
    assert len(misses) <= 0.005 * count


pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of the border tests")


# (target CRS, longitude, latitudes across a border of an operation's area of use)
BORDERS = [
    # DHDN to WGS 84 (2) ends at 47.27 N; the zone's CRS is inside its area, so
    # the operation goes on over the border.
    (31467, 9.0, (47.0, 47.26, 47.28, 47.3)),
    # Two DHDN operations meet at 50.2 N inside zone 4.
    (31468, 12.0, (50.19, 50.2, 50.21)),
    # NAD27 state plane: operations by region.
    (26915, -93.0, (35.0, 40.0, 45.0)),
]


@pytest.mark.parametrize("code,lon,lats", BORDERS, ids=[str(b[0]) for b in BORDERS])
def test_across_area_borders_as_pyproj(code, lon, lats):
    lons = np.full(len(lats), lon)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ex, ey = pyproj.Transformer.from_crs(4326, code, always_xy=True).transform(lons, np.array(lats))
    gx, gy = _gorvex.transform_points(lons, np.array(lats), "EPSG:4326", f"EPSG:{code}")
    np.testing.assert_allclose(gx, ex, rtol=0, atol=1.0)
    np.testing.assert_allclose(gy, ey, rtol=0, atol=1.0)
