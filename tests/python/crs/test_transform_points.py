"""transform_points: coordinate arrays between CRSs, against pyproj, with the
argument checks and error classes of the function."""
import sys

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError, InvalidArgumentError, UnsupportedError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

NOTES = sys.version_info >= (3, 11)


def _available():
    try:
        _gorvex.transform_points([0.0], [0.0], "EPSG:4326", "EPSG:4326")
    except UnsupportedError:
        return False
    return True


pytestmark = pytest.mark.skipif(not _available(), reason="transform_points is not wired into the module yet")

# (source, target, datum change[, sample box]). Pairs without a datum change must agree to
# 1e-6 m / 1e-9 degrees; with one, within 1 m (PROJ may use a grid or another
# operation than the Helmert shift of the embedded table).
PAIRS = [
    # UTM, both hemispheres, and back
    ("EPSG:4326", "EPSG:32633", False),
    ("EPSG:4326", "EPSG:32618", False),
    ("EPSG:4326", "EPSG:32756", False),
    ("EPSG:32633", "EPSG:4326", False),
    ("EPSG:32756", "EPSG:4326", False),
    ("EPSG:4258", "EPSG:25832", False),
    ("EPSG:4269", "EPSG:26910", False),
    # national grids
    ("EPSG:4326", "EPSG:27700", True),
    ("EPSG:27700", "EPSG:4326", True),
    ("EPSG:4258", "EPSG:3067", False),
    ("EPSG:4258", "EPSG:3006", False),
    ("EPSG:4171", "EPSG:2154", False),
    ("EPSG:2154", "EPSG:4171", False),
    ("EPSG:4167", "EPSG:2193", False),
    ("EPSG:4283", "EPSG:3112", False),
    ("EPSG:4326", "EPSG:28992", True),
    ("EPSG:4326", "EPSG:2056", True),
    # state plane in US survey feet
    ("EPSG:4269", "EPSG:2227", False),
    ("EPSG:2227", "EPSG:4269", False),
    ("EPSG:4269", "EPSG:2263", False),
    ("EPSG:2263", "EPSG:2227", False),
    # polar stereographic
    ("EPSG:4326", "EPSG:3413", False),
    ("EPSG:3413", "EPSG:4326", False),
    ("EPSG:4326", "EPSG:3031", False),
    ("EPSG:4326", "EPSG:3995", False),
    ("EPSG:4326", "EPSG:32661", False),
    # equal-area
    ("EPSG:4258", "EPSG:3035", False),
    ("EPSG:3035", "EPSG:4258", False),
    ("EPSG:4269", "EPSG:5070", False),
    ("EPSG:5070", "EPSG:4269", False),
    ("EPSG:4283", "EPSG:3577", False),
    ("EPSG:4326", "EPSG:6933", False),
    # Web Mercator
    ("EPSG:4326", "EPSG:3857", False),
    ("EPSG:3857", "EPSG:4326", False),
    ("EPSG:3857", "EPSG:32633", False),
    # projected to projected
    ("EPSG:32633", "EPSG:3035", True),
    ("EPSG:25832", "EPSG:3035", False),
    # geographic to geographic with a datum change
    ("EPSG:4326", "EPSG:4277", True),
    ("EPSG:4230", "EPSG:4326", True, (-9.0, 36.5, 3.0, 43.5)),  # Spain: one operation on both sides
    # Inside NAD27's operations: over the open Pacific of its area of use
    # pyproj leaves points unshifted, we keep the shift (see test_datum_choice).
    ("EPSG:4326", "EPSG:4267", True, (-124.0, 25.0, -67.0, 49.0)),
    ("EPSG:4326", "EPSG:4258", True),
]


def _sample(src, dst, box=None):
    """Points of the source CRS inside the smaller of the two areas of use
    (or the box given): its centre and points three tenths of the way in
    from two corners."""
    crs = pyproj.CRS(src)

    def extent(c):
        w, s, e, n = pyproj.CRS(c).area_of_use.bounds
        return (w, s, e + 360.0 if e < w else e, n)

    w, s, e, n = box or min(extent(src), extent(dst), key=lambda b: (b[2] - b[0]) * (b[3] - b[1]))
    lon = [(w + e) / 2, w + (e - w) * 0.3, w + (e - w) * 0.7]
    lat = [(s + n) / 2, s + (n - s) * 0.3, s + (n - s) * 0.7]
    lon = [((x + 180.0) % 360.0) - 180.0 for x in lon]
    to_src = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    xs, ys = to_src.transform(lon, lat)
    return np.asarray(xs, dtype=float), np.asarray(ys, dtype=float)


def _ids(pairs):
    return [f"{(p.values if hasattr(p, 'values') else p)[0]}->{(p.values if hasattr(p, 'values') else p)[1]}"
            for p in pairs]


@pytest.mark.parametrize("src,dst,datum_change,box",
                         [p if hasattr(p, "values") else (p + (None,))[:4] for p in PAIRS], ids=_ids(PAIRS))
def test_agrees_with_pyproj(src, dst, datum_change, box):
    xs, ys = _sample(src, dst, box)
    ex, ey = pyproj.Transformer.from_crs(src, dst, always_xy=True).transform(xs, ys)
    gx, gy = _gorvex.transform_points(xs, ys, src, dst)
    geographic = pyproj.CRS(dst).is_geographic
    if datum_change:
        tol = 1e-5 if geographic else 1.0
        np.testing.assert_allclose(gx, ex, rtol=0, atol=tol)
        np.testing.assert_allclose(gy, ey, rtol=0, atol=tol)
        return
    if not geographic:
        np.testing.assert_allclose(gx, ex, rtol=0, atol=1e-6)
        np.testing.assert_allclose(gy, ey, rtol=0, atol=1e-6)
        return
    # Some of PROJ's inverses (LAEA far from its centre) are series good to a
    # millimetre, while ours invert exactly: where the two differ beyond
    # 1e-9 degrees, PROJ's forward of our result must give the input back.
    if np.max(np.abs(gx - ex)) <= 1e-9 and np.max(np.abs(gy - ey)) <= 1e-9:
        return
    np.testing.assert_allclose(gx, ex, rtol=0, atol=1e-7)
    np.testing.assert_allclose(gy, ey, rtol=0, atol=1e-7)
    bx, by = pyproj.Transformer.from_crs(dst, src, always_xy=True).transform(gx, gy)
    unit = pyproj.CRS(src).axis_info[0].unit_conversion_factor
    np.testing.assert_allclose(bx, xs, rtol=0, atol=1e-6 / unit)
    np.testing.assert_allclose(by, ys, rtol=0, atol=1e-6 / unit)


def test_proj_string_with_axis_order_is_honoured():
    # Latitude first, as +axis=neu says; pyproj honours it without always_xy.
    src = "+proj=longlat +datum=WGS84 +axis=neu +no_defs"
    ex, ey = pyproj.Transformer.from_crs(src, "EPSG:32633").transform([45.0, 52.1], [15.0, 12.5])
    gx, gy = _gorvex.transform_points([45.0, 52.1], [15.0, 12.5], src, "EPSG:32633")
    np.testing.assert_allclose(gx, ex, rtol=0, atol=1e-6)
    np.testing.assert_allclose(gy, ey, rtol=0, atol=1e-6)


def test_results_are_new_flat_float64_arrays():
    xs = np.array([[10.0, 11.0], [12.0, 13.0]])
    ys = np.array([[50.0, 51.0], [52.0, 53.0]])
    gx, gy = _gorvex.transform_points(xs, ys, "EPSG:4326", "EPSG:32633")
    ex, ey = pyproj.Transformer.from_crs(4326, 32633, always_xy=True).transform(xs.ravel(), ys.ravel())
    for arr in (gx, gy):
        assert isinstance(arr, np.ndarray) and arr.dtype == np.float64 and arr.shape == (4,)
        assert arr.flags.c_contiguous and arr.flags.writeable
    np.testing.assert_allclose(gx, ex, atol=1e-6)
    np.testing.assert_allclose(gy, ey, atol=1e-6)

    # A Fortran-ordered array is still flattened in C order; a scalar is one point.
    fx, fy = _gorvex.transform_points(np.asfortranarray(xs), np.asfortranarray(ys), "EPSG:4326", "EPSG:32633")
    np.testing.assert_array_equal(fx, gx)
    np.testing.assert_array_equal(fy, gy)
    sx, sy = _gorvex.transform_points(10.0, 50, "EPSG:4326", "EPSG:32633")
    assert sx.shape == (1,) and sx[0] == gx[0] and sy[0] == gy[0]

    # Integer lists and empty input.
    ix, iy = _gorvex.transform_points([10, 11], (50, 51), "EPSG:4326", "EPSG:32633")
    np.testing.assert_array_equal(ix, gx[:2])
    ex_, ey_ = _gorvex.transform_points([], [], "EPSG:4326", "EPSG:32633")
    assert ex_.shape == (0,) and ey_.shape == (0,) and ex_.dtype == np.float64


def test_same_crs_returns_copies_of_the_input():
    xs = np.array([1.5, np.nan, 1e300])
    ys = np.array([-2.0, 3.0, np.inf])
    gx, gy = _gorvex.transform_points(xs, ys, "EPSG:32633", "urn:ogc:def:crs:EPSG::32633")
    np.testing.assert_array_equal(gx, xs)
    np.testing.assert_array_equal(gy, ys)
    assert not np.shares_memory(gx, xs) and not np.shares_memory(gy, ys)
    gx[0] = 7.0
    assert xs[0] == 1.5


def test_crs_texts_of_every_form(tmp_path):
    expected = _gorvex.transform_points([15.0], [45.0], "EPSG:4326", "EPSG:32633")
    prj = tmp_path / "zone.prj"
    prj.write_text(pyproj.CRS.from_epsg(32633).to_wkt("WKT1_GDAL"))
    for dst in ("32633", "epsg:32633", "http://www.opengis.net/def/crs/EPSG/0/32633",
                "+proj=utm +zone=33 +datum=WGS84 +units=m", pyproj.CRS.from_epsg(32633).to_wkt(),
                pyproj.CRS.from_epsg(32633).to_json(), str(prj)):
        for src in ("CRS84", " wgs84 ", "EPSG:4326"):
            got = _gorvex.transform_points([15.0], [45.0], src, dst)
            np.testing.assert_allclose(got[0], expected[0], atol=1e-6, err_msg=dst[:40])
            np.testing.assert_allclose(got[1], expected[1], atol=1e-6, err_msg=dst[:40])


ERRORS = [
    # lengths are checked before the CRS texts are even read
    (([1.0, 2.0], [1.0], "nope", "nope"), InvalidArgumentError, "xs and ys differ in length (2 and 1)"),
    ((np.zeros((2, 3)), np.zeros(5), "EPSG:4326", "EPSG:3857"), InvalidArgumentError,
     "xs and ys differ in length (6 and 5)"),
    (([1.0], [1.0], "", "EPSG:4326"), CRSError, "coordinate reference system: empty definition"),
    (([1.0], [1.0], "EPSG:4326", "nope"), CRSError, "coordinate reference system: cannot parse 'nope'"),
    (([1.0], [1.0], "EPSG:999999", "EPSG:4326"), CRSError, "coordinate reference system: unknown EPSG code 999999"),
    (([1.0], [1.0], "EPSG:4326", "urn:ogc:def:crs:OGC::CRS84"), CRSError,
     "coordinate reference system: cannot parse 'urn:ogc:def:crs:OGC::CRS84'"),
    (([1.0], [1.0], "EPSG:4326+5773", "EPSG:4326"), CRSError,
     "coordinate reference system: compound CRS 'EPSG:4326+5773' is not supported"),
]


@pytest.mark.parametrize("args,cls,message", ERRORS, ids=[m for _, _, m in ERRORS])
def test_errors(args, cls, message):
    with pytest.raises(cls) as info:
        _gorvex.transform_points(*args)
    assert str(info.value) == message


def test_argument_errors_keep_their_own_classes():
    # NumPy's own conversion errors pass through unchanged.
    with pytest.raises(ValueError):
        _gorvex.transform_points(["a"], [1.0], "EPSG:4326", "EPSG:3857")
    with pytest.raises(TypeError) as info:
        _gorvex.transform_points([1.0], [1.0], 4326, "EPSG:3857")
    assert str(info.value) == ("transform_points() argument 'src_crs' must be a CRS text (\"EPSG:4326\", a URN, a "
                               "PROJ string, WKT or PROJJSON) or an object with to_wkt() such as pyproj.CRS, not int "
                               "(an EPSG code is written \"EPSG:4326\")")
    if NOTES:
        assert "while processing 'src_crs'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        _gorvex.transform_points([1.0], [1.0], "EPSG:4326")


def test_keywords_and_signature():
    gx, gy = _gorvex.transform_points(ys=[45.0], xs=[15.0], dst_crs="EPSG:32633", src_crs="EPSG:4326")
    assert abs(gx[0] - 500000.0) < 1e-6
    assert _gorvex.transform_points.__text_signature__ == "(xs, ys, src_crs, dst_crs)"


def test_large_arrays_match_pyproj():
    rng = np.random.default_rng(7)
    n = 300_000
    lon = rng.uniform(12.0, 18.0, n)
    lat = rng.uniform(0.0, 80.0, n)
    gx, gy = _gorvex.transform_points(lon, lat, "EPSG:4326", "EPSG:32633")
    ex, ey = pyproj.Transformer.from_crs(4326, 32633, always_xy=True).transform(lon, lat)
    np.testing.assert_allclose(gx, ex, rtol=0, atol=1e-6)
    np.testing.assert_allclose(gy, ey, rtol=0, atol=1e-6)
    # Bad points late in the array get pyproj's answer and leave the rest alone.
    lat[250_000] = 100.0
    lat[290_000] = np.nan
    gx, gy = _gorvex.transform_points(lon, lat, "EPSG:4326", "EPSG:32633")
    ex, ey = pyproj.Transformer.from_crs(4326, 32633, always_xy=True).transform(lon, lat)
    np.testing.assert_array_equal(np.isinf(gx), np.isinf(ex))
    np.testing.assert_array_equal(np.isnan(gy), np.isnan(ey))
    assert np.isinf(gx[250_000]) and np.isnan(gx[290_000])
    np.testing.assert_allclose(gx, ex, rtol=0, atol=1e-6)
    np.testing.assert_allclose(gy, ey, rtol=0, atol=1e-6)


# Points the target cannot hold, or NaN, each answered on its own as pyproj
# answers it; the poles of Mercator are far out but finite.
POINT_BY_POINT = [
    ("EPSG:4326", "EPSG:3857", [180.0, -10.0, 0.0, 0.0, 0.0, 15.0], [-90.0, 90.0, 91.0, np.nan, -91.0, 45.0]),
    ("EPSG:4326", "EPSG:3395", [180.0, 0.0, 20.0], [-90.0, 90.0, 60.0]),
    ("EPSG:4326", "EPSG:32633", [15.0, 15.0, 16.0, np.nan], [45.0, 95.0, np.nan, 3.0]),
    ("EPSG:32633", "EPSG:4326", [np.nan, 500000.0, np.inf], [0.0, 5000000.0, 0.0]),
]


@pytest.mark.parametrize("src,dst,xs,ys", POINT_BY_POINT, ids=[f"{a}->{b}" for a, b, _, _ in POINT_BY_POINT])
def test_points_are_transformed_one_by_one_as_pyproj_does(src, dst, xs, ys):
    gx, gy = _gorvex.transform_points(xs, ys, src, dst)
    ex, ey = (np.asarray(v) for v in pyproj.Transformer.from_crs(src, dst, always_xy=True).transform(xs, ys))
    for got, want in ((gx, ex), (gy, ey)):
        np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
        np.testing.assert_array_equal(np.isposinf(got), np.isposinf(want))
        finite = np.isfinite(want)
        np.testing.assert_allclose(got[finite], want[finite], rtol=0, atol=1e-3)


# CRSs without a horizontal position of two coordinates: pyproj gives three
# geocentric coordinates (or a height); a 2D transform must refuse them, not
# hand back infinities or the degrees it was given.
NOT_PLANAR = [
    ("+proj=geocent +datum=WGS84", "geocentric"),
    ("+proj=cart +ellps=GRS80", "geocentric"),
    (pyproj.CRS("EPSG:4978").to_wkt("WKT1_GDAL"), "geocentric"),
    (pyproj.CRS("EPSG:4978").to_wkt(), "geocentric"),
    (pyproj.CRS("EPSG:5703").to_wkt("WKT1_GDAL"), "vertical"),
]


@pytest.mark.parametrize("crs,kind", NOT_PLANAR, ids=["geocent", "cart", "wkt1 geocentric", "wkt2 geocentric",
                                                      "wkt1 vertical"])
def test_geocentric_and_vertical_crs_are_refused_not_turned_into_infinities(crs, kind):
    oracle = pyproj.CRS(crs)
    assert oracle.is_geocentric if kind == "geocentric" else oracle.is_vertical
    for src, dst in [("EPSG:4326", crs), (crs, "EPSG:4326")]:
        with pytest.raises(CRSError, match=kind):
            _gorvex.transform_points([2.0, 100.5], [48.0, 52.1], src, dst)
