"""Azimuthal and conic methods against pyproj: the gnomonic on the
ellipsoid and on the sphere, Lagrange and Lambert's equal-area conic with
their default parallels. Every CRS text form pyproj
writes for them (PROJ string, WKT1 of GDAL and ESRI, WKT2), forward and
inverse (where pyproj has no inverse, neither do we); points beyond the map
give no point exactly where pyproj gives none; and the raster crs_wkt we
write for each, read back by pyproj."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

METRES = 1e-3
DEGREES = 1e-8  # about 1 mm of arc


def _near(lon0, lat0, spread=1.0):
    d = np.array([-30, -5, 0, 12, 40, 3]) * spread
    e = np.array([-20, 3, 0, 25, -8, -0.5]) * spread
    return (lon0 + d, np.clip(lat0 + e, -89.9, 89.9))


# (CRS, points (lon, lat) on its datum). The gnomonic centres cover the
# oblique, equatorial and both polar aspects, points up to ~60° away and
# across the antimeridian.
SOURCES = [
    ("+proj=gnom +lat_0=40 +lon_0=10 +datum=WGS84", _near(10, 40)),
    ("+proj=gnom +lat_0=-35 +lon_0=175 +x_0=1000 +y_0=-2000 +ellps=GRS80",
     (np.array([170.0, 179.5, -179.5, -170.0, 160.0]), np.array([-35.0, -50.0, -20.0, -40.0, 10.0]))),
    ("+proj=gnom +lat_0=0 +lon_0=-60 +ellps=intl", _near(-60, 0, 1.3)),
    ("+proj=gnom +lat_0=90 +lon_0=0 +datum=WGS84",
     (np.array([0.0, 90.0, -135.0, 179.0, 45.0]), np.array([89.99, 60.0, 45.0, 35.0, 75.0]))),
    ("+proj=gnom +lat_0=-90 +lon_0=30 +ellps=bessel",
     (np.array([0.0, 90.0, -135.0, 179.0]), np.array([-89.0, -60.0, -45.0, -35.0]))),
    ("+proj=gnom +lat_0=52 +lon_0=5 +units=us-ft +datum=WGS84", _near(5, 52, 0.5)),
    ("+proj=gnom +lat_0=40 +lon_0=10 +R=6371000", _near(10, 40)),
    ("+proj=lagrng +lon_0=10 +datum=WGS84", _near(10, 0, 2.0)),
    ("+proj=lagrng +lon_0=-20 +W=1.5 +x_0=500 +R=6371000", _near(-20, 10, 2.0)),
    ("+proj=leac +lat_1=20 +lon_0=10 +datum=WGS84", _near(10, 20)),
    ("+proj=leac +lat_1=-10 +south +lon_0=100 +ellps=GRS80", _near(100, -30)),
    ("+proj=leac +lon_0=10 +R=6371000", _near(10, 30)),
]


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _forms(text):
    crs = pyproj.CRS(text)
    forms = {"given": text, "wkt1_gdal": _quiet(crs.to_wkt, "WKT1_GDAL"), "wkt2": _quiet(crs.to_wkt, "WKT2_2019"),
             "wkt1_esri": _quiet(crs.to_wkt, "WKT1_ESRI")}
    # pyproj's own stand-ins for a method that has no WKT name (PROJECTION
    # ["PROJ_lagrng"], METHOD["PROJ lagrng"]) are not read.
    return {k: v for k, v in forms.items() if v and '"PROJ_' not in v and 'METHOD["PROJ ' not in v}


CASES = [(source, form, text, points) for source, points in SOURCES for form, text in _forms(source).items()]


def _geodetic_and_expected(source, points):
    crs = pyproj.CRS(source)
    geod = crs.geodetic_crs
    t = _quiet(pyproj.Transformer.from_crs, geod, crs, always_xy=True)
    x, y = t.transform(*points)
    ref = f"EPSG:{geod.to_epsg()}" if geod.to_epsg() else geod.to_wkt("WKT2_2019")
    return ref, np.array([x, y]), crs.axis_info[0].unit_conversion_factor


@pytest.mark.parametrize("source, form, text, points", CASES, ids=[f"{s}|{f}" for s, f, _, _ in CASES])
def test_points_are_placed_as_pyproj_places_them(source, form, text, points):
    geod, want, unit = _geodetic_and_expected(source, points)
    assert np.isfinite(want).all()
    got = np.array(_gorvex.transform_points(points[0], points[1], geod, text))
    np.testing.assert_allclose(got * unit, want * unit, rtol=0, atol=METRES)
    back = _quiet(pyproj.Transformer.from_crs, pyproj.CRS(source), pyproj.CRS(source).geodetic_crs, always_xy=True)
    if not np.isfinite(back.transform(*want)).any():
        # A method without an inverse: no point comes back, as from pyproj.
        lon, lat = _gorvex.transform_points(want[0], want[1], text, geod)
        assert not np.isfinite(lon).any() and not np.isfinite(lat).any()
        return
    lon, lat = _gorvex.transform_points(want[0], want[1], text, geod)
    np.testing.assert_allclose(lat, points[1], rtol=0, atol=DEGREES)
    dlon = (np.asarray(lon) - points[0] + 180) % 360 - 180
    np.testing.assert_allclose(dlon * np.cos(np.radians(points[1])), 0, rtol=0, atol=DEGREES)


@pytest.mark.parametrize("source, points", SOURCES, ids=[s for s, _ in SOURCES])
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(source, points):
    geod, want, unit = _geodetic_and_expected(source, points)
    wkt = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=source).crs_wkt
    t = _quiet(pyproj.Transformer.from_crs, pyproj.CRS(geod), pyproj.CRS(wkt), always_xy=True)
    got = np.array(t.transform(*points))
    theirs = pyproj.CRS(wkt).axis_info[0].unit_conversion_factor
    np.testing.assert_allclose(got * theirs, want * unit, rtol=0, atol=METRES, err_msg=wkt)


# (CRS, geographic points on or beyond the horizon). The ellipsoidal
# gnomonic's horizon is where the geodesic scale M12 reaches zero, slightly
# off the sphere's 90°.
HORIZONS = [
    ("+proj=gnom +lat_0=40 +lon_0=10 +datum=WGS84", [(-170.0, -40.0), (100.0, -1.0), (-80.0, -1.0), (10.0, -50.5)]),
    ("+proj=gnom +lat_0=90 +lon_0=0 +datum=WGS84", [(0.0, -0.5), (50.0, -10.0), (0.0, -90.0)]),
    ("+proj=gnom +lat_0=0 +lon_0=0 +R=6371000", [(90.0, 0.0), (180.0, 0.0)]),
]


@pytest.mark.parametrize("crs, geo", HORIZONS, ids=[c for c, _ in HORIZONS])
def test_points_beyond_the_horizon_give_no_point_as_in_pyproj(crs, geo):
    geod = pyproj.CRS(crs).geodetic_crs
    fwd = pyproj.Transformer.from_crs(geod, crs, always_xy=True)
    lon, lat = np.array(geo, float).T
    ex, ey = fwd.transform(lon, lat)
    assert not (np.isfinite(ex) & np.isfinite(ey)).any(), "the oracle placed a point"
    gx, gy = _gorvex.transform_points(lon, lat, geod.to_wkt(), crs)
    assert not (np.isfinite(gx) & np.isfinite(gy)).any(), (gx, gy)


@pytest.mark.parametrize("crs", ["+proj=gnom +lat_0=40 +lon_0=10 +datum=WGS84",
                                 "+proj=gnom +lat_0=-90 +lon_0=30 +ellps=bessel"])
def test_gnomonic_inverse_reaches_to_the_horizon(crs):
    """The plane maps inside the horizon: points far from the centre, out
    to 1e9 m, come back where pyproj puts them (the iteration on the
    geodesic converges there), near the horizon's circle."""
    t = pyproj.Transformer.from_crs(pyproj.CRS(crs).geodetic_crs, crs, always_xy=True)
    x = np.array([3e6, -9e6, 4e7, 1e9, -1e9, 0.0])
    y = np.array([-5e6, 2e7, 1e8, 1e9, 3e8, -8e8])
    want = np.array(t.transform(x, y, direction="INVERSE"))
    assert np.isfinite(want).all()
    got = np.array(_gorvex.transform_points(x, y, crs, pyproj.CRS(crs).geodetic_crs.to_wkt()))
    np.testing.assert_allclose(got[1], want[1], rtol=0, atol=1e-8)
    np.testing.assert_allclose((got[0] - want[0] + 180) % 360 - 180, 0, rtol=0, atol=1e-8)


@pytest.mark.parametrize("form", ["WKT2_2019", "WKT2_2015"])
def test_a_rotated_pole_is_read_by_its_conversion_not_as_its_base(form):
    """A derived geographic CRS (the rotated pole of ob_tran) names its base
    CRS inside it; read as that base it would place every point tens of
    degrees off: its deriving conversion is read."""
    source = "+proj=ob_tran +o_proj=longlat +o_lat_p=40 +o_lon_p=10 +lon_0=20 +datum=WGS84"
    wkt = pyproj.CRS(source).to_wkt(form)
    assert "DERIVINGCONVERSION" in wkt
    want = pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS(source), always_xy=True).transform(12.0, 48.0)
    got = _gorvex.transform_points(np.array([12.0]), np.array([48.0]), "EPSG:4326", wkt)
    np.testing.assert_allclose(np.ravel(got), want, rtol=0, atol=1e-9)
    assert abs(want[1] - 48.0) > 10
