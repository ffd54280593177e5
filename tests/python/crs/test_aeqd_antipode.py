"""The azimuthal equidistant projection near the antipode of its centre,
where Vincenty's iteration for the geodesic does not converge: every point is
projected, as pyproj projects it, on the shortest geodesic to it.

Close to the antipode the azimuth of that geodesic is ill-conditioned (two
tools agreeing on the point to 0.1 mm may place it centimetres apart on the
map), so the check is the geodesic itself: pyproj's exact direct solution,
started from the centre along our azimuth for our distance, must land on the
point, and our distance must be pyproj's shortest one. Symmetric pairs of
equally short geodesics (a target on the equator seen from the equator, the
exact antipode) must pick pyproj's side."""
import math

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

GEOD = pyproj.Geod(ellps="WGS84")
LONLAT = "+proj=longlat +ellps=WGS84"

# Centre (lon, lat) and offsets from its antipode in degrees: points inside
# the band where the iteration fails (up to about 0.7 degrees out), on the
# equator seen from an equatorial centre, and the antipode itself.
CENTRES = [(0.0, 0.0), (10.0, 45.0), (10.0, -20.0), (-75.5, 3.25)]
OFFSETS = [(0.0, 0.0), (0.03, 0.0), (-0.5, 0.0), (0.25, 0.2), (-0.4, -0.35), (0.61, 0.05), (0.0, 0.45),
           (0.05, -0.6), (1.5, 1.0)]


@pytest.mark.parametrize("centre", CENTRES, ids=[f"{lon},{lat}" for lon, lat in CENTRES])
def test_points_near_the_antipode_lie_on_the_shortest_geodesic(centre):
    clon, clat = centre
    definition = f"+proj=aeqd +lat_0={clat} +lon_0={clon} +ellps=WGS84"
    alon, alat = clon + 180.0, -clat
    lons = [((alon + dx + 180.0) % 360.0) - 180.0 for dx, _ in OFFSETS]
    lats = [alat + dy for _, dy in OFFSETS]
    x, y = _gorvex.transform_points(lons, lats, LONLAT, definition)
    assert np.isfinite(x).all() and np.isfinite(y).all()
    px, py = pyproj.Transformer.from_crs(LONLAT, definition, always_xy=True).transform(lons, lats)
    for i, (lon, lat) in enumerate(zip(lons, lats)):
        distance = math.hypot(x[i], y[i])
        azimuth = math.degrees(math.atan2(x[i], y[i]))
        _, _, shortest = GEOD.inv(clon, clat, lon, lat)
        assert distance == pytest.approx(shortest, abs=1e-3), (lon, lat)
        end_lon, end_lat, _ = GEOD.fwd(clon, clat, azimuth, distance)
        assert GEOD.inv(end_lon, end_lat, lon, lat)[2] < 1e-3, (lon, lat)
        # The same side of the map as pyproj (a wrong choice between two
        # equal geodesics is thousands of kilometres away).
        assert math.hypot(x[i] - px[i], y[i] - py[i]) < 1.0, (lon, lat)
