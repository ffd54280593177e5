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
    _LISTED = json.load(f)
# Codes whose areas reach beyond their datum's operations: pyproj drops the
# shift outside those, we keep it.
OUTSIDE_AREAS = {c for codes in _LISTED["outside_operation_areas"]["by_datum"].values() for c in codes}
EXCEPTIONS = OUTSIDE_AREAS | {c for codes in _LISTED["other"].values() for c in codes}


def _misses():
    """code -> (largest distance (m) from pyproj's points, whether pyproj left
    every point where the two differ unshifted), for every code of the fixture
    where ours is more than 1 m away; code -> message where ours fails."""
    data = np.load(FIXTURE)
    misses = {}
    for code, bounds, ex, ey, px, py in zip(data["code"], data["bounds"], data["x"], data["y"], data["px"],
                                            data["py"]):
        lon, lat = sample_points(bounds)
        try:
            gx, gy = _gorvex.transform_points(lon, lat, "EPSG:4326", f"EPSG:{code}")
        except Exception as exc:  # noqa: BLE001 -- any failure counts as a miss
            misses[int(code)] = f"{type(exc).__name__}: {exc}"
            continue
        d = np.hypot(np.asarray(gx) - ex, np.asarray(gy) - ey)
        if not np.max(d) <= 1.0:
            apart = ~(d <= 1.0)
            unshifted = bool(np.all(np.hypot(ex - px, ey - py)[apart] <= 1e-3))
            misses[int(code)] = (float(np.max(d)), unshifted)
    return len(data["code"]), misses


def test_agrees_with_pyproj_for_projected_codes():
    count, misses = _misses()
    assert count > 5000
    unlisted = {c: m for c, m in misses.items() if c not in EXCEPTIONS}
    assert not unlisted, f"{len(unlisted)} codes more than 1 m from pyproj: {sorted(unlisted.items())[:40]}"
    stale = sorted(c for c in EXCEPTIONS if c not in misses)
    assert not stale, f"listed as exceptions but within 1 m now (remove them from the list): {stale}"
    # The listing's reason holds: where we differ, pyproj applied no shift at all.
    wrong_reason = sorted(c for c in OUTSIDE_AREAS if not (isinstance(misses[c], tuple) and misses[c][1]))
    assert not wrong_reason, f"differ from pyproj where pyproj shifts too: {wrong_reason}"
    assert len(set(misses) - OUTSIDE_AREAS) <= 0.005 * count


pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of the border tests")


# (target CRS, its geographic CRS, start and end (lon, lat) of a line across a
# border, the largest change of the datum shift (m) allowed between neighbouring
# points of the line: the accuracy of the operations that meet there)
BORDERS = [
    # DHDN to WGS 84 (2) ends at 47.27 N; zone 3 reaches a little further south.
    (31467, 4314, (9.0, 47.2), (9.0, 47.35), 0.05),
    # DHDN to WGS 84 (2) (3 m) and (3) (2 m) meet at 50.2 N inside zone 4.
    (31468, 4314, (12.0, 50.15), (12.0, 50.25), 3.0),
    # Beijing 1954 to WGS 84 (4) ends at 37 N; pyproj drops 54 m of shift there.
    (2402, 4214, (78.0, 36.9), (78.0, 37.1), 0.05),
    # The NAD27 operation of the Aleutians ends at 172.42 E (275 m).
    (3370, 4267, (172.3, 52.645), (172.5, 52.645), 0.05),
    # Palestine 1923 to WGS 84 ends at 35.69 E inside the Palestine grid (79 m).
    (28191, 4281, (35.6, 31.28), (35.8, 31.28), 0.05),
]


@pytest.mark.parametrize("code,geog,start,end,jump", BORDERS, ids=[str(b[0]) for b in BORDERS])
def test_no_jump_across_area_borders(code, geog, start, end, jump):
    lon = np.linspace(start[0], end[0], 201)
    lat = np.linspace(start[1], end[1], 201)
    gx, gy = (np.asarray(v) for v in _gorvex.transform_points(lon, lat, "EPSG:4326", f"EPSG:{code}"))
    # The same numbers taken as positions on the CRS's own datum: the
    # difference is the datum shift applied at each point.
    nx, ny = (np.asarray(v) for v in _gorvex.transform_points(lon, lat, f"EPSG:{geog}", f"EPSG:{code}"))
    sx, sy = gx - nx, gy - ny
    assert np.all(np.hypot(sx, sy) > 10.0), "the datum shift is applied on both sides"
    steps = np.hypot(np.diff(sx), np.diff(sy))
    assert steps.max() <= jump, f"the shift jumps {steps.max():.2f} m at {lon[np.argmax(steps)]}, {lat[np.argmax(steps)]}"
    # Where pyproj applies an operation (its points move off the unshifted
    # ones), ours agree with it.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ex, ey = pyproj.Transformer.from_crs(4326, code, always_xy=True).transform(lon, lat)
        px, py = pyproj.Transformer.from_crs(geog, code, always_xy=True).transform(lon, lat)
    shifted = np.hypot(ex - px, ey - py) > 1.0
    assert shifted.sum() >= 50
    np.testing.assert_allclose(gx[shifted], ex[shifted], rtol=0, atol=1.0)
    np.testing.assert_allclose(gy[shifted], ey[shifted], rtol=0, atol=1.0)
