"""Goode's homolosine, the interrupted Goode homolosine (land and ocean
views) and the interrupted Mollweide (land and ocean views) against pyproj
over the whole globe: forward within 1 mm (lobe boundaries included, each
longitude on a boundary in the lobe pyproj puts it in), inverse against
pyproj's, points in the gaps between the lobes refused; the texts pyproj
writes (ESRI's Goode_Homolosine with its Option, WKT1's interrupted name)
and the crs_wkt we write."""
import numpy as np
import pytest

from projection_method_oracle import (check_forward, check_inverse_against_pyproj, check_round_trip,
                                      check_text_forms, grid, ours, quiet)

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

# Lobe boundaries of both views, in both hemispheres, and just beside them.
BOUNDARIES = np.array([-100.0, -90.0, -60.0, -40.0, -20.0, 60.0, 80.0, 90.0])


def _with_boundaries(lon0):
    lon, lat = grid(lon0)
    # Exactly on a boundary only from the central meridian 0: from another
    # one the boundary's longitude is a rounding away from either side.
    near = [BOUNDARIES + 1e-7, BOUNDARIES - 1e-7] + ([BOUNDARIES] if lon0 == 0 else [])
    b, bl = np.meshgrid(np.concatenate(near),
                        [-70.0, -40.0, -5.0, 5.0, 40.7366, 40.7367, 70.0])
    return np.concatenate([lon, b.ravel() + lon0]), np.concatenate([lat, bl.ravel()])


CASES = [
    ("+proj=goode +R=6371000", 0.0),
    ("+proj=goode +lon_0=10 +x_0=500 +ellps=WGS84", 10.0),
    ("+proj=igh +R=6371000", 0.0),
    ("+proj=igh +lon_0=-160 +y_0=-100 +datum=WGS84", -160.0),
    ("+proj=igh_o +R=6371000", 0.0),
    ("+proj=igh_o +lon_0=30 +ellps=intl", 30.0),
    ("+proj=imoll +R=6371000", 0.0),
    ("+proj=imoll +lon_0=-45 +x_0=1000 +ellps=WGS84", -45.0),
    ("+proj=imoll_o +R=6371000", 0.0),
    ("+proj=imoll_o +lon_0=100 +ellps=clrk66", 100.0),
]


@pytest.mark.parametrize("text,lon0", CASES, ids=[c[0] for c in CASES])
def test_forward_and_inverse_against_pyproj(text, lon0):
    lon, lat = _with_boundaries(lon0)
    # Near the poles pyproj's Mollweide iteration stops short (4 cm off at
    # 89.9999°, up to 113 m off the lobe's pole at 90°); see the pole test.
    geod, gx, gy = check_forward(pyproj, text, lon, lat, np.abs(lat) > 89.99)
    check_round_trip(text, geod, lon, lat, gx, gy)
    assert check_inverse_against_pyproj(pyproj, text, geod, gx, gy)


@pytest.mark.parametrize("method", ["goode", "igh", "igh_o", "imoll", "imoll_o"])
def test_each_lobe_has_its_pole_at_one_point(method):
    # Mollweide's pole is a point: every longitude of a lobe lands on it.
    text = f"+proj={method} +R=6371000"
    lon = np.linspace(-179.5, 179.5, 360)
    for lat in (90.0, -90.0):
        gx, gy = ours("+proj=longlat +R=6371000", text, lon, np.full_like(lon, lat))
        assert len(np.unique(np.round(gx, 6))) <= 4, np.unique(np.round(gx, 6))
        # ... the point the lobe's meridians converge to: 1e-7° short of the
        # pole a meridian is within 30 m of it.
        nx, _ = ours("+proj=longlat +R=6371000", text, lon, np.full_like(lon, lat - 1e-7 * np.sign(lat)))
        np.testing.assert_allclose(gx, nx, rtol=0, atol=50)
        np.testing.assert_allclose(np.abs(gy), np.abs(gy[0]), rtol=0, atol=1e-9)


@pytest.mark.parametrize("method", ["igh", "igh_o", "imoll", "imoll_o"])
def test_points_between_the_lobes_are_refused_as_pyproj_refuses_them(method):
    text = f"+proj={method} +R=6371000"
    # Points on the map's x range at high latitudes, between the lobes'
    # outlines, and beyond the map.
    x = np.linspace(-2.0e7, 2.0e7, 81)
    y = np.full_like(x, 8.5e6)
    x = np.concatenate([x, x, [3e7, 0.0]])
    y = np.concatenate([y, -y, [0.0, 1.2e7]])
    geod = "+proj=longlat +R=6371000 +no_defs"
    t = pyproj.Transformer.from_crs(pyproj.CRS(text + " +type=crs"), pyproj.CRS(geod), always_xy=True)
    tlon, tlat = (np.asarray(v) for v in quiet(t.transform, x, y, errcheck=False))
    theirs = np.isfinite(tlon) & np.isfinite(tlat) & (np.abs(tlon) < 1e10)
    mlon, mlat = ours(text, geod, x, y)
    mine = np.isfinite(mlon)
    assert (~theirs).any() and theirs.any()
    # Nothing pyproj refuses is placed; where both answer, alike.
    assert not (mine & ~theirs).any()
    np.testing.assert_allclose(mlat[mine], tlat[mine], rtol=0, atol=1e-9)
    # pyproj answers some points of the gaps with a longitude outside the
    # lobe it took them to: positions that do not project back to the point.
    # Those we refuse.
    extra = theirs & ~mine
    if extra.any():
        fwd = pyproj.Transformer.from_crs(pyproj.CRS(geod), pyproj.CRS(text + " +type=crs"), always_xy=True)
        bx, by = (np.asarray(v) for v in quiet(fwd.transform, tlon[extra], tlat[extra]))
        assert (np.hypot(bx - x[extra], by - y[extra]) > 1.0).all()


@pytest.mark.parametrize("text", [c[0] for c in CASES if "+ellps" in c[0] or "+datum" in c[0]])
def test_texts_pyproj_writes_and_the_crs_wkt_we_write(text):
    lon0 = float(text.split("+lon_0=")[1].split()[0])
    lon = np.array([20.0, -50.0, 100.0, 10.5, 0.0, -170.0]) + lon0
    lat = np.array([40.0, -30.0, 10.0, -60.0, 0.0, 75.0])
    check_text_forms(pyproj, text, lon, lat)
