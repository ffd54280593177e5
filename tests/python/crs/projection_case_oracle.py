"""The checks the per-family differential tables of projection methods share:
pyproj computes every expected value.

A case is (CRS text, points (lon, lat) on its datum). For each text form
pyproj writes of the CRS, our forward must land within 1 mm of pyproj's,
points pyproj refuses (inf) must be refused by us (no number), and our
inverse must give the points back: pyproj's own inverse where it has one
(to 1e-9 degrees), else the points pyproj's forward came from."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

METRES = 1e-3
DEGREES = 1e-9


def quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def grid(lon0, lat0, dlon, dlat):
    """Points around (lon0, lat0): offsets in longitude times offsets in
    latitude, with the centre's own meridian 1e-6° off and on it."""
    lons, lats = np.meshgrid(lon0 + np.asarray(dlon, float), np.clip(lat0 + np.asarray(dlat, float), -90, 90))
    lon = np.concatenate([lons.ravel(), [lon0, lon0 + 1e-6, lon0 - 1e-6]])
    lat = np.concatenate([lats.ravel(), [lat0, lat0, lat0]])
    return (lon + 180) % 360 - 180, lat


def forms(text):
    """{form name: text} of the forms pyproj writes of `text`; pyproj's own
    stand-ins for a method without a WKT name (METHOD["PROJ tpers"],
    PROJECTION["PROJ_tpers"]) carry the method in a remark only, so they are
    left out. The WKT1 of GDAL is the custom_proj4 form GeoTIFF side files
    and citations carry."""
    crs = pyproj.CRS(text)
    out = {"given": text}
    for name in ("WKT1_GDAL", "WKT2_2019", "WKT1_ESRI"):
        try:
            wkt = quiet(crs.to_wkt, name)
        except pyproj.exceptions.CRSError:
            continue
        if wkt and '"PROJ_' not in wkt and 'METHOD["PROJ ' not in wkt:
            out[name] = wkt
    return out


def cases(sources):
    return [(source, form, text, points) for source, points in sources for form, text in forms(source).items()]


def case_id(case):
    return f"{case[0]}|{case[1]}"


def geodetic(source):
    geod = pyproj.CRS(source).geodetic_crs
    return f"EPSG:{geod.to_epsg()}" if geod.to_epsg() else geod.to_wkt("WKT2_2019")


def expected(source, points):
    crs = pyproj.CRS(source)
    t = quiet(pyproj.Transformer.from_crs, crs.geodetic_crs, crs, always_xy=True)
    x, y = quiet(t.transform, *points, errcheck=False)
    return np.asarray(x, float), np.asarray(y, float)


def pyproj_inverse(source, x, y):
    """pyproj's inverse, or None where PROJ has none for the method."""
    crs = pyproj.CRS(source)
    try:
        t = quiet(pyproj.Transformer.from_crs, crs, crs.geodetic_crs, always_xy=True)
    except pyproj.exceptions.ProjError:
        return None
    lon, lat = quiet(t.transform, x, y, errcheck=False)
    return np.asarray(lon, float), np.asarray(lat, float)


def assert_lonlat_close(lon, lat, want_lon, want_lat, atol=DEGREES, what=""):
    lon, lat = np.asarray(lon, float), np.asarray(lat, float)
    np.testing.assert_allclose(lat, want_lat, rtol=0, atol=atol, err_msg=what)
    dlon = (lon - want_lon + 180) % 360 - 180
    # Longitude is meaningless at a pole.
    dlon = np.where(np.abs(want_lat) > 90 - 1e-7, 0, dlon * np.cos(np.radians(want_lat)))
    np.testing.assert_allclose(dlon, 0, rtol=0, atol=atol, err_msg=what)


def check_forward_and_inverse(source, text, points, inverse_atol=DEGREES, inverse_of_forward=False):
    """Our forward of `text` against pyproj's of `source`, refusals alike;
    our inverse of pyproj's points against pyproj's inverse, or the points
    themselves where PROJ has no inverse or `inverse_of_forward` says ours
    is the exact inverse where PROJ's is a truncated series."""
    geod = geodetic(source)
    # pyproj's own reading of the form is the expected value of it: a WKT
    # method may not hold every PROJ parameter (the IMW polyconic's lon_1).
    want_x, want_y = expected(text, points)
    placed = np.isfinite(want_x) & np.isfinite(want_y)
    assert placed.any(), "the oracle placed no point"
    gx, gy = _gorvex.transform_points(points[0], points[1], geod, text)
    gx, gy = np.asarray(gx, float), np.asarray(gy, float)
    ours = np.isfinite(gx) & np.isfinite(gy)
    assert (ours == placed).all(), f"placed by pyproj {placed}, by us {ours}"
    np.testing.assert_allclose(gx[placed], want_x[placed], rtol=0, atol=METRES)
    np.testing.assert_allclose(gy[placed], want_y[placed], rtol=0, atol=METRES)

    x, y = want_x[placed], want_y[placed]
    lon, lat = _gorvex.transform_points(x, y, text, geod)
    theirs = None if inverse_of_forward else pyproj_inverse(text, x, y)
    if theirs is None:
        want_lon, want_lat = np.asarray(points[0], float)[placed], np.asarray(points[1], float)[placed]
    else:
        want_lon, want_lat = theirs
    assert_lonlat_close(lon, lat, want_lon, want_lat, inverse_atol)


def check_written_crs_wkt(source, points):
    """The crs_wkt we write for a raster in `source` is read by pyproj to the
    same place."""
    want_x, want_y = expected(source, points)
    placed = np.isfinite(want_x) & np.isfinite(want_y)
    wkt = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=source).crs_wkt
    theirs = pyproj.CRS(wkt)
    t = quiet(pyproj.Transformer.from_crs, pyproj.CRS(source).geodetic_crs, theirs, always_xy=True)
    x, y = quiet(t.transform, np.asarray(points[0])[placed], np.asarray(points[1])[placed])
    np.testing.assert_allclose(x, want_x[placed], rtol=0, atol=METRES, err_msg=wkt)
    np.testing.assert_allclose(y, want_y[placed], rtol=0, atol=METRES, err_msg=wkt)
