"""The checks shared by the projection-method tables (test_projection_methods_*):
pyproj projects a grid of points over the whole globe, edges and axes
included; ours must land within 1 mm wherever pyproj's own arithmetic holds,
refuse what pyproj refuses, and its inverse must give the points back."""
import warnings

import numpy as np

import _gorvex

METRES = 1e-3
DEGREES = 1e-9

# Offsets from the central meridian and latitudes: the central meridian and
# 1e-6 degrees off it, the equator and 1e-6 degrees off it, the poles and
# just short of them, the map's edges (±180) and just inside them.
LON_OFFSETS = np.array([-180.0, -179.9, -135.0, -90.0, -60.5, -10.0, -1e-6, 0.0, 1e-6, 0.01, 30.0, 89.9, 90.0,
                        120.0, 179.9, 180.0])
LATS = np.array([-90.0, -89.9999, -60.0, -40.5, -10.0, -1e-6, 0.0, 1e-6, 0.01, 25.0, 41.0, 75.0, 89.9999, 90.0])


def quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def grid(lon0=0.0):
    # 180° from a central meridian other than 0 is the antimeridian's other
    # side for one reader and this side for another: both are the map's edge.
    offsets = LON_OFFSETS if lon0 == 0 else LON_OFFSETS[np.abs(LON_OFFSETS) < 180]
    lon, lat = np.meshgrid(offsets, LATS)
    return lon.ravel() + lon0, lat.ravel()


def geodetic_of(pyproj, text):
    """The PROJ string of the text's own geographic CRS (its ellipsoid)."""
    keys = [t for t in text.split() if t.split("=")[0] in ("+ellps", "+R", "+a", "+b", "+datum", "+rf", "+f")]
    return " ".join(["+proj=longlat"] + keys + ["+no_defs"])


def pyproj_forward(pyproj, text, lon, lat):
    geod = geodetic_of(pyproj, text)
    t = quiet(pyproj.Transformer.from_crs, pyproj.CRS(geod), pyproj.CRS(text + " +type=crs"), always_xy=True)
    x, y = quiet(t.transform, lon, lat, errcheck=False)
    x, y = np.asarray(x, float), np.asarray(y, float)
    bad = ~(np.isfinite(x) & np.isfinite(y)) | (np.abs(x) > 1e15) | (np.abs(y) > 1e15)
    x[bad] = np.nan
    y[bad] = np.nan
    return geod, x, y


def pyproj_inverse(pyproj, text, x, y):
    """pyproj's inverse, or None when the method has none."""
    geod = geodetic_of(pyproj, text)
    try:
        t = quiet(pyproj.Transformer.from_crs, pyproj.CRS(text + " +type=crs"), pyproj.CRS(geod), always_xy=True)
        lon, lat = quiet(t.transform, x[:1], y[:1], errcheck=True)
    except pyproj.exceptions.ProjError as e:
        if "No inverse" in str(e) or "not available" in str(e) or "not a transformation" in str(e):
            return None
    lon, lat = quiet(t.transform, x, y, errcheck=False)
    return np.asarray(lon, float), np.asarray(lat, float)


def ours(src, dst, a, b):
    x, y = _gorvex.transform_points(np.asarray(a, float), np.asarray(b, float), src, dst)
    x, y = np.array(x, float), np.array(y, float)
    bad = ~(np.isfinite(x) & np.isfinite(y))
    x[bad] = np.nan
    y[bad] = np.nan
    return x, y


def lon_diff(a, b):
    return (np.asarray(a) - np.asarray(b) + 180.0) % 360.0 - 180.0


def check_forward(pyproj, text, lon, lat, skip=None, model=None):
    """Ours against pyproj: within 1 mm where pyproj gives a point, none
    where pyproj gives none. `skip` masks the points where pyproj's own
    arithmetic is known to fail (each caller says why); those are checked
    otherwise by the caller. `model` maps our points to pyproj's known
    rounding of them, where pyproj departs by a rule. Returns the geodetic
    text and our points."""
    geod, ex, ey = pyproj_forward(pyproj, text, lon, lat)
    gx, gy = ours(geod, text, lon, lat)
    mx, my = (gx, gy) if model is None else model(gx, gy, lat)
    keep = np.ones(lon.shape, bool) if skip is None else ~skip
    theirs_ok = np.isfinite(ex)
    mine_ok = np.isfinite(gx)
    refused = keep & theirs_ok & ~mine_ok
    assert not refused.any(), f"{text}: we refuse points pyproj places: {list(zip(lon[refused], lat[refused]))[:5]}"
    placed = keep & ~theirs_ok & mine_ok
    assert not placed.any(), f"{text}: we place points pyproj refuses: {list(zip(lon[placed], lat[placed]))[:5]}"
    both = keep & theirs_ok
    d = np.hypot(mx[both] - ex[both], my[both] - ey[both])
    if d.size:
        worst = int(np.argmax(d))
        where = (lon[both][worst], lat[both][worst])
        assert d[worst] <= METRES, f"{text}: {d[worst]:.4g} m off pyproj at {where}"
    return geod, gx, gy


# Within 0.01° of a pole the inverse is held to 6e-4°: a position that
# close is taken for the pole itself when the pole projects as near to it
# (1e-5 rad, 64 m, as the core settles them), and the flat-polar maps' y
# fixes the latitude there only to about √ε anyway.
POLAR_DEGREES = 6e-4
# Positions a thousand Earth radii out are no projected positions to the
# core (the central cylindrical's near-polar y): not inverted.
FAR = 1000 * 6356752.0


def check_round_trip(text, geod, lon, lat, gx, gy, keep=None):
    """Our inverse gives our forward's points back (those in `keep`):
    latitude within 1e-9°, longitude within 1e-9° of arc (undefined at the
    poles)."""
    ok = np.isfinite(gx) & (np.abs(gx) < FAR) & (np.abs(gy) < FAR)
    if keep is not None:
        ok &= keep
    blon, blat = ours(text, geod, gx[ok], gy[ok])
    missing = ~np.isfinite(blon)
    assert not missing.any(), f"{text}: no inverse at {list(zip(lon[ok][missing], lat[ok][missing]))[:5]}"
    tol = np.where(np.abs(lat[ok]) > 89.99, POLAR_DEGREES, DEGREES)
    err = np.abs(blat - lat[ok])
    assert (err <= tol).all(), f"{text}: latitude {err.max():.3g}° off at {lat[ok][np.argmax(err - tol)]}"
    polar = np.abs(lat[ok]) >= 90.0
    arc = np.abs(np.where(polar, 0.0, lon_diff(blon, lon[ok]) * np.cos(np.radians(lat[ok]))))
    assert (arc <= tol).all(), f"{text}: longitude {arc.max():.3g}° of arc off at {lon[ok][np.argmax(arc - tol)]}"


def check_inverse_against_pyproj(pyproj, text, geod, gx, gy, skip=None, degrees=DEGREES):
    """Where pyproj has an inverse, ours gives its points (the same
    tolerances; longitudes where the latitude is not a pole), but for the
    points of `skip`, where pyproj's arithmetic is known to fail."""
    ok = np.isfinite(gx) & (np.abs(gx) < FAR) & (np.abs(gy) < FAR)
    if skip is not None:
        ok &= ~skip
    theirs = pyproj_inverse(pyproj, text, gx[ok], gy[ok])
    if theirs is None:
        return False
    tlon, tlat = theirs
    mlon, mlat = ours(text, geod, gx[ok], gy[ok])
    fin = np.isfinite(tlon) & np.isfinite(tlat)
    tol = np.where(np.abs(tlat[fin]) > 89.99, POLAR_DEGREES, degrees)
    err = np.abs(mlat[fin] - tlat[fin])
    assert (err <= tol).all(), f"{text}: latitude {err.max():.3g}° off pyproj's"
    polar = np.abs(tlat[fin]) >= 90.0 - 1e-9
    arc = np.abs(np.where(polar, 0.0, lon_diff(mlon[fin], tlon[fin]) * np.cos(np.radians(tlat[fin]))))
    assert (arc <= tol).all(), f"{text}: longitude {arc.max():.3g}° of arc off pyproj's"
    return True


def wkt_forms(pyproj, text):
    """The texts pyproj writes for the CRS that name its method (WKT1 of GDAL
    and ESRI, WKT2), or carry the PROJ string in WKT1's PROJ4 extension."""
    crs = pyproj.CRS(text + " +type=crs")
    out = {}
    for form in ("WKT1_GDAL", "WKT1_ESRI", "WKT2_2019"):
        try:
            w = quiet(crs.to_wkt, form)
        except pyproj.exceptions.CRSError:
            continue
        if w and '"PROJ_' not in w and 'METHOD["PROJ ' not in w:
            out[form] = w
    return out


def check_text_forms(pyproj, text, lon, lat):
    """Every text pyproj writes of the CRS (WKT1 of GDAL, which carries the
    PROJ string where WKT1 names no method; ESRI; WKT2) places the points as
    pyproj's own CRS does, and so does the `crs_wkt` we write, read by pyproj."""
    crs = pyproj.CRS(text + " +type=crs")
    geod = crs.geodetic_crs
    want = np.array(quiet(pyproj.Transformer.from_crs(geod, crs, always_xy=True).transform, lon, lat))
    texts = wkt_forms(pyproj, text)
    try:
        texts["WKT1_GDAL"] = quiet(crs.to_wkt, "WKT1_GDAL")
    except pyproj.exceptions.CRSError:
        pass
    for form, wkt in texts.items():
        theirs = np.array(quiet(pyproj.Transformer.from_crs(geod, pyproj.CRS(wkt), always_xy=True).transform, lon, lat))
        got = np.array(ours(geod.to_wkt(), wkt, lon, lat))
        np.testing.assert_allclose(got, theirs, rtol=0, atol=METRES, err_msg=form)
    written = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text).crs_wkt
    back = np.array(quiet(pyproj.Transformer.from_crs(geod, pyproj.CRS(written), always_xy=True).transform, lon, lat))
    np.testing.assert_allclose(back, want, rtol=0, atol=METRES, err_msg=written)
