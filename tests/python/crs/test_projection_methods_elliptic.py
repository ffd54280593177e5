"""Guyou, the Peirce quincuncial (every +shape) and Adams' hemisphere and
world in a square: conformal maps of the sphere onto squares through the
elliptic integral of the first kind.

Two references. The integral itself, evaluated here by quadrature along the
straight path from 0 (scipy), gives the exact positions: ours must be within
1 mm of them and our inverse must give the points back to 1e-9 degrees.
pyproj evaluates the integral by a series good to about 1e-7 of the radius,
so against it the forward is held to the size of that series' error over a
globe-wide grid (largest difference found: 0.596 m on a sphere of 6371 km;
where pyproj's constant or its cosine of 90° moves a pole, that pole is
checked against the integral alone), and every point pyproj refuses must be
refused by us too."""

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError
from projection_case_oracle import forms as oracle_forms, quiet

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")
integrate = pytest.importorskip("scipy.integrate", reason="scipy integrates the reference positions")
special = pytest.importorskip("scipy.special", reason="scipy gives K(1/sqrt 2)")

R = 6371000.0
SPHERE = f"+proj=longlat +R={R:.0f} +no_defs"
METRES = 1e-3
DEGREES = 1e-9
# The largest difference from pyproj's series found over a 0.5° grid of the
# globe for any of the five maps was 0.596 m (adams_ws2 at 170.5° W on the
# equator); 0.65 m leaves room for the grids below.
PROJ_SERIES_M = 0.65
PROJ_INVERSE_M = 0.7
K = float(special.ellipk(0.5))


def ours(src, dst, a, b):
    x, y = _gorvex.transform_points(np.asarray(a, float), np.asarray(b, float), src, dst)
    x, y = np.array(x, float), np.array(y, float)
    bad = ~(np.isfinite(x) & np.isfinite(y))
    x[bad], y[bad] = np.nan, np.nan
    return x, y


def theirs(src, dst, a, b):
    t = quiet(pyproj.Transformer.from_crs, pyproj.CRS(src), pyproj.CRS(dst + " +type=crs"), always_xy=True)
    x, y = quiet(t.transform, np.asarray(a, float), np.asarray(b, float), errcheck=False)
    x, y = np.array(x, float), np.array(y, float)
    bad = ~(np.isfinite(x) & np.isfinite(y)) | (np.abs(x) > 1e15) | (np.abs(y) > 1e15)
    x[bad], y[bad] = np.nan, np.nan
    return x, y


def globe(lons=np.arange(-180.0, 180.1, 7.5), lats=np.arange(-90.0, 90.1, 7.5), extra=()):
    lon, lat = np.meshgrid(lons, lats)
    lon, lat = lon.ravel(), lat.ravel()
    if extra:
        e = np.array(extra, float)
        lon, lat = np.concatenate([lon, e[:, 0]]), np.concatenate([lat, e[:, 1]])
    return lon, lat


# ---------------------------------------------------------------------------
# The exact positions, from the integral.

def integral(w, sign):
    """∫₀ʷ dt / √(1 + sign·t⁴) along the straight path from 0: along it
    1 + sign·w⁴s⁴ runs on a straight line from 1 that meets the negative
    real axis only if the path runs into a branch point, so the principal
    root is the continuation (for |w| > 1 too: the reflections of Peirce's
    southern hemisphere come out of the path itself)."""
    w = complex(w)
    if w == 0:
        return 0j
    w4 = sign * w ** 4

    def g(s):
        return 1 / np.sqrt(1 + w4 * s ** 4 + 0j)

    def part(f, a, b, points=None):
        kw = dict(epsabs=1e-15, epsrel=1e-14, limit=400, points=points)
        re = quiet(integrate.quad, lambda t: f(t).real, a, b, **kw)[0]
        im = quiet(integrate.quad, lambda t: f(t).imag, a, b, **kw)[0]
        return complex(re, im)

    if abs(w) > 1:
        return w * part(g, 0, 1, [1 / abs(w)])
    # Near a corner the root all but vanishes at the path's end: with
    # s = 1 − u² the integrand is smooth in u there.
    eps = abs(1 + w4)
    tail = part(lambda u: g(1 - u * u) * 2 * u, 0, np.sqrt(0.5), [np.sqrt(eps)] if eps < 0.25 else None)
    return w * (part(g, 0, 0.5) + tail)


def equatorial_w(lon, lat):
    lam, phi = np.radians(lon), np.radians(lat)
    c = 0.0 if abs(lat) == 90 else np.cos(phi)
    return complex(c * np.sin(lam), np.sin(phi)) / (1 + c * np.cos(lam))


def halved(lon, lat):
    """The point of half the longitude and half the isometric latitude."""
    if abs(lat) == 90:
        return lon / 2, lat
    psi = np.arctanh(np.sin(np.radians(lat)))
    return lon / 2, np.degrees(np.arcsin(np.tanh(psi / 2)))


def exact(method, lon, lat):
    """The position on the sphere of radius R (None off the map)."""
    if method in ("guyou", "adams_hemi"):
        if abs(lon) > 90:
            return None
        w = equatorial_w(lon, lat)
    elif method in ("adams_ws1", "adams_ws2"):
        w = equatorial_w(*halved(lon, lat))
    else:  # peirce_q, diamond: about the north pole, longitude 0 downwards
        if lat == -90:
            # The south pole is the corner of the quarter its meridian ends on.
            turn = 0 if -45 <= lon < 45 else 1 if 45 <= lon < 135 else 3 if -135 <= lon < -45 else 2
            return R * 2 * K * complex(0, -1) * 1j ** turn
        w = np.tan(np.radians(45 - lat / 2)) * np.exp(1j * np.radians(lon - 90))
    z = 2 * (integral(w, -1) if method in ("adams_hemi", "adams_ws2") else integral(w, +1))
    return R * z


# Points of every kind: the axes and 1e-6° off them, the edges of the map,
# the poles, and a spread over the globe (the corners of the squares, where
# the integral's quadrature is singular, are checked by their closed form
# below).
EXACT_LONS = [-180, -179.5, -150, -120, -100, -89.9, -60, -30, -10, -1e-6, 0, 1e-6, 20, 44, 50, 80, 89.9, 100,
              140, 170, 179.5, 180]
EXACT_LATS = [-90, -89.9, -60, -35, -10, -1e-6, 0, 1e-6, 15, 40, 70, 89.9, 90]
CORNERS = {  # (method, lon, lat): the corner's position in units of K
    ("adams_hemi", 90, 0): (np.sqrt(2), 0), ("adams_hemi", 0, 90): (0, np.sqrt(2)),
    ("adams_hemi", -90, 0): (-np.sqrt(2), 0), ("adams_hemi", 0, -90): (0, -np.sqrt(2)),
    ("adams_ws2", 180, 0): (np.sqrt(2), 0), ("adams_ws2", -180, 0): (-np.sqrt(2), 0),
    ("adams_ws2", 0, 90): (0, np.sqrt(2)), ("adams_ws2", 120, -90): (0, -np.sqrt(2)),
    ("guyou", 90, 45): (1, 1), ("guyou", -90, -45): (-1, -1),
    ("adams_ws1", 180, 70.52877936550931): (1, 1), ("adams_ws1", -180, -70.52877936550931): (-1, -1),
    ("peirce_q", 45, 0): (1, -1), ("peirce_q", 135, 0): (1, 1), ("peirce_q", -45, 0): (-1, -1),
    ("peirce_q", 0, -90): (0, -2), ("peirce_q", 90, -90): (2, 0), ("peirce_q", 180, -90): (0, 2),
    ("peirce_q", -90, -90): (-2, 0),
}
METHODS = ["guyou", "adams_hemi", "adams_ws1", "adams_ws2", "peirce_q"]


def exact_cases(method):
    lon, lat = globe(EXACT_LONS, EXACT_LATS)
    if method == "peirce_q":
        # A southern point on a meridian of the equator's corners has two
        # places (either side of the cut): the corners' table has them.
        keep = ~((lat < 0) & np.isin(np.abs(lon), [45, 135]))
        lon, lat = lon[keep], lat[keep]
    return lon, lat


@pytest.mark.parametrize("method", METHODS)
def test_forward_is_the_elliptic_integral_to_a_millimetre(method):
    lon, lat = exact_cases(method)
    want = [exact(method, a, b) for a, b in zip(lon, lat)]
    on_map = np.array([z is not None for z in want])
    gx, gy = ours(SPHERE, f"+proj={method} +R={R:.0f}", lon, lat)
    assert (np.isfinite(gx) == on_map).all(), f"placed {np.isfinite(gx)} vs on the map {on_map}"
    wx = np.array([z.real for z in want if z is not None])
    wy = np.array([z.imag for z in want if z is not None])
    d = np.hypot(gx[on_map] - wx, gy[on_map] - wy)
    worst = int(np.argmax(d))
    assert d[worst] <= METRES, f"{d[worst]:.3g} m off at {lon[on_map][worst], lat[on_map][worst]}"


@pytest.mark.parametrize("corner", sorted(CORNERS), ids=lambda c: f"{c[0]}:{c[1]},{c[2]}")
def test_corners_of_the_squares(corner):
    method, lon, lat = corner
    gx, gy = ours(SPHERE, f"+proj={method} +R={R:.0f}", [lon], [lat])
    # Where a corner is no pole and no point of a whole quarter turn, the
    # map's derivative is infinite there: the rounding of the input's sine
    # and cosine (1e-16) moves the position by its square root of the
    # radius, about 6 cm at Guyou's (90°, 45°), 13 cm at Adams' (180°,
    # 70.53°) and Peirce's (45°, 0). The other corners are exact.
    rounded = abs(lat) != 90 and not (lat == 0 and lon % 90 == 0)
    np.testing.assert_allclose([gx[0], gy[0]], np.array(CORNERS[corner]) * K * R, rtol=0,
                               atol=0.2 if rounded else METRES)


# ---------------------------------------------------------------------------
# Against pyproj, over the globe, in every text form pyproj writes.

SOURCES = [
    "+proj=guyou +R=6371000",
    "+proj=guyou +lon_0=-30 +x_0=1000 +y_0=-500 +datum=WGS84",
    "+proj=adams_hemi +R=6371000",
    "+proj=adams_hemi +lon_0=100 +ellps=intl",
    "+proj=adams_ws1 +R=6371000",
    "+proj=adams_ws1 +lon_0=10 +x_0=5000 +datum=WGS84",
    "+proj=adams_ws2 +R=6371000",
    "+proj=adams_ws2 +lon_0=-73.5 +y_0=200 +ellps=clrk66",
    "+proj=peirce_q +R=6371000",
    "+proj=peirce_q +lon_0=25 +x_0=10 +datum=WGS84",
    "+proj=peirce_q +shape=diamond +R=6371000",
    "+proj=peirce_q +shape=square +lon_0=-40 +datum=WGS84",
    "+proj=peirce_q +shape=nhemisphere +R=6371000",
    "+proj=peirce_q +shape=shemisphere +lon_0=60 +R=6371000",
    "+proj=peirce_q +shape=horizontal +R=6371000",
    "+proj=peirce_q +shape=horizontal +scrollx=0.3 +R=6371000",
    "+proj=peirce_q +shape=horizontal +scrollx=-0.75 +scrolly=0.5 +datum=WGS84",
    "+proj=peirce_q +shape=vertical +R=6371000",
    "+proj=peirce_q +shape=vertical +scrolly=0.45 +lon_0=10 +R=6371000",
    "+proj=peirce_q +shape=vertical +scrolly=-0.2 +scrollx=3 +datum=WGS84",
]

# Beside the grid: just inside and outside a hemisphere's edge, on PROJ's
# side of its 1e-9 radian tolerance, and just north and south of the equator.
EDGES = [(89.999999, 10), (90.000001, 10), (-89.999999, -20), (-90.000001, -20), (90, 90), (91, 90), (10, 1e-9),
         (10, -1e-9), (30, -1e-6), (30, 1e-6), (-100, -1e-4), (0, -1e-6), (120, -1e-6)]


def forms(text):
    """The PROJ string and every WKT pyproj writes that names the method (or
    carries the PROJ string as GDAL's custom_proj4 WKT1)."""
    return oracle_forms(text + " +type=crs")


def geodetic(text):
    return pyproj.CRS(text + " +type=crs").geodetic_crs.to_wkt()


def proj_pole_departure(text, lat):
    """The poles where pyproj's own arithmetic moves the point (its constant
    1.85407 for K at Guyou's poles, 29.8 m; its cosine of 90°, 6e-17 rather
    than 0, where the pole is a corner of adams_ws2, up to 1.56 km): checked
    against the integral above instead."""
    return np.isin(np.abs(lat), [90]) & ("guyou" in text or "adams_ws2" in text)


FORM_CASES = [(text, form) for text in SOURCES for form in forms(text)]


@pytest.mark.parametrize("text, form", FORM_CASES, ids=[f"{t}|{f}" for t, f in FORM_CASES])
def test_forward_agrees_with_pyproj_within_its_series(text, form):
    given = forms(text)[form]
    lon, lat = globe(extra=EDGES)
    lon0 = float(next((t.split("=")[1] for t in text.split() if t.startswith("+lon_0=")), 0))
    if lon0:
        # 180° from another central meridian is the map's east edge to one
        # reader and its west edge to another, by rounding.
        keep = np.abs(lon) < 180
        lon, lat = lon[keep], lat[keep]
    lon = (lon + lon0 + 180) % 360 - 180
    geod = geodetic(text)
    ex, ey = theirs(geod, given, lon, lat)
    gx, gy = ours(geod, given, lon, lat)
    placed, mine = np.isfinite(ex), np.isfinite(gx)
    assert not (placed & ~mine).any(), f"we refuse {list(zip(lon[placed & ~mine], lat[placed & ~mine]))[:5]}"
    assert not (~placed & mine).any(), f"we place {list(zip(lon[~placed & mine], lat[~placed & mine]))[:5]}"
    both = placed & ~proj_pole_departure(text, lat)
    if "peirce_q" in text and ("shape" not in text or "shape=square" in text or "shape=diamond" in text):
        # A southern point on the meridian of a corner of the equator's
        # square lies on the cut: either side is the point, and the
        # rounding of the longitude (the WKT's degree is 0.0174532925199433)
        # picks one.
        rel = (lon - lon0 + 180) % 360 - 180
        both &= ~((lat < 0) & np.isin(np.abs(rel), [45, 135]))
    d = np.hypot(gx[both] - ex[both], gy[both] - ey[both])
    worst = int(np.argmax(d))
    assert d[worst] <= PROJ_SERIES_M, f"{d[worst]:.4g} m off pyproj at {lon[both][worst], lat[both][worst]}"


INVERSE_CASES = [t for t in SOURCES if "nhemisphere" not in t and "shemisphere" not in t] + [
    "+proj=peirce_q +shape=nhemisphere +R=6371000", "+proj=peirce_q +shape=shemisphere +lon_0=60 +R=6371000"]


@pytest.mark.parametrize("text", INVERSE_CASES)
def test_inverse_gives_the_points_back(text):
    """Our inverse of our forward, over the whole map (PROJ has an inverse
    for adams_ws2 and the whole-sphere Peirce layouts only)."""
    lon, lat = globe(np.arange(-180.0, 180.1, 5.0), np.arange(-90.0, 90.1, 5.0), extra=EDGES)
    geod = geodetic(text)
    gx, gy = ours(geod, text, lon, lat)
    ok = np.isfinite(gx)
    blon, blat = ours(text, geod, gx[ok], gy[ok])
    missing = ~np.isfinite(blon)
    assert not missing.any(), f"no inverse at {list(zip(lon[ok][missing], lat[ok][missing]))[:5]}"
    np.testing.assert_allclose(blat, lat[ok], rtol=0, atol=DEGREES)
    dlon = (blon - lon[ok] + 180) % 360 - 180
    # The longitude of a pole is any.
    arc = np.where(np.abs(lat[ok]) == 90, 0, dlon * np.cos(np.radians(lat[ok])))
    np.testing.assert_allclose(arc, 0, rtol=0, atol=DEGREES)


@pytest.mark.parametrize("text", ["+proj=adams_ws2 +R=6371000", "+proj=peirce_q +R=6371000",
                                  "+proj=peirce_q +shape=square +lon_0=-40 +datum=WGS84"])
def test_inverse_agrees_with_pyproj_where_it_converges(text):
    """PROJ's inverse (its series inverted) against ours at positions over
    the map, as an arc on the sphere (largest found: 0.651 m). PROJ's
    Newton inverse of adams_ws2 gives up near the corners; ours does not."""
    geod = geodetic(text)
    lon, lat = globe(np.arange(-177.5, 180, 10.0), np.arange(-87.5, 90, 10.0))
    x, y = ours(geod, text, lon, lat)
    tlon, tlat = theirs(text, geod, x, y)
    mlon, mlat = ours(text, geod, x, y)
    fin = np.isfinite(tlon)
    assert fin.sum() > 0.8 * fin.size
    assert np.isfinite(mlon).all()
    a = pyproj.CRS(text + " +type=crs").ellipsoid.semi_major_metre
    cos_arc = (np.sin(np.radians(mlat[fin])) * np.sin(np.radians(tlat[fin])) + np.cos(np.radians(mlat[fin]))
               * np.cos(np.radians(tlat[fin])) * np.cos(np.radians(mlon[fin] - tlon[fin])))
    arc = a * np.arccos(np.clip(cos_arc, -1, 1))
    assert arc.max() <= PROJ_INVERSE_M, f"{arc.max():.3g} m from pyproj's inverse"


@pytest.mark.parametrize("text, x, y", [
    ("+proj=guyou +R=1", 1.0000001 * K, 0.0), ("+proj=guyou +R=1", 0.5, -1.01 * K),
    ("+proj=adams_hemi +R=1", 1.5, 1.2), ("+proj=adams_ws1 +R=1", -1.01 * K, 0.3),
    ("+proj=adams_ws2 +R=1", 1.32, 1.32), ("+proj=peirce_q +R=1", 1.9, 1.9),
    ("+proj=peirce_q +shape=square +R=1", 2.7, 0.0), ("+proj=peirce_q +shape=nhemisphere +R=1", 0.0, -1.01 * K),
    ("+proj=peirce_q +shape=horizontal +R=1", 0.0, 1.01 * K), ("+proj=peirce_q +shape=vertical +R=1", 2.1 * K, 0),
])
def test_positions_beyond_the_outline_have_no_point(text, x, y):
    lon, lat = ours(text, "+proj=longlat +R=1", [x], [y])
    assert np.isnan(lon[0]) and np.isnan(lat[0])


# ---------------------------------------------------------------------------
# Texts.

@pytest.mark.parametrize("text", [
    "+proj=peirce_q +shape=triangle +R=1",
    "+proj=peirce_q +shape=DIAMOND +R=1",
    "+proj=peirce_q +shape=horizontal +scrollx=1.5 +R=1",
    "+proj=peirce_q +shape=vertical +scrolly=-1.01 +R=1",
    "+proj=peirce_q +shape=square +lat_0=45 +R=1",
    "+proj=peirce_q +shape=diamond +k_0=2 +R=1",
])
def test_texts_pyproj_refuses_are_refused(text):
    with pytest.raises(pyproj.exceptions.ProjError):
        pyproj.Transformer.from_crs("+proj=longlat +R=1 +type=crs", text + " +type=crs")
    with pytest.raises(CRSError):
        _gorvex.transform_points([10.0], [20.0], "+proj=longlat +R=1", text)


@pytest.mark.parametrize("text", [
    "+proj=peirce_q +lat_0=-30 +k_0=3 +R=6371000",  # no layout named: PROJ ignores both
    "+proj=peirce_q +shape=diamond +scrollx=5 +R=6371000",  # no scroll in this layout
    "+proj=guyou +lat_0=40 +k=2 +R=6371000",
])
def test_parameters_the_methods_ignore(text):
    lon, lat = globe(np.arange(-170.0, 180, 40.0), np.arange(-80.0, 90, 40.0))
    ex, ey = theirs(SPHERE, text, lon, lat)
    gx, gy = ours(SPHERE, text, lon, lat)
    np.testing.assert_array_equal(np.isfinite(gx), np.isfinite(ex))
    ok = np.isfinite(ex)
    assert np.hypot(gx[ok] - ex[ok], gy[ok] - ey[ok]).max() <= PROJ_SERIES_M


@pytest.mark.parametrize("text", SOURCES)
def test_crs_wkt_we_write_is_read_by_pyproj_in_place(text):
    lon, lat = globe(np.arange(-170.0, 180, 20.0), np.arange(-80.0, 90, 20.0))
    crs = pyproj.CRS(text + " +type=crs")
    want = theirs(crs.geodetic_crs.to_wkt(), text, lon, lat)
    written = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text).crs_wkt
    back = theirs(crs.geodetic_crs.to_wkt(), written, lon, lat)
    np.testing.assert_array_equal(np.isfinite(back[0]), np.isfinite(want[0]))
    ok = np.isfinite(want[0])
    np.testing.assert_allclose(back[0][ok], want[0][ok], rtol=0, atol=METRES, err_msg=written)
    np.testing.assert_allclose(back[1][ok], want[1][ok], rtol=0, atol=METRES, err_msg=written)
