"""dem against a NumPy/Python implementation of the terrain formulas with
the edge and nodata rules; sieve against rasterio.features.sieve (GDAL, a
black box); proximity against its worked examples and scipy's exact
distance transform."""
import math

import numpy as np
import pytest

import _gorvex as g
from gorvex.errors import InvalidArgumentError

DEG = 0.017453292519943295


def dem_array(shape=(23, 29), dtype=np.float32, seed=1):
    rnd = np.random.default_rng(seed)
    y, x = np.mgrid[0: shape[0], 0: shape[1]]
    z = 100 + 3 * np.sin(x / 4.0) * np.cos(y / 5.0) * 10 + x * 0.7 - y * 0.4 + rnd.normal(0, 0.3, shape)
    z[5:9, 20:26] = 150.0  # a flat area
    return z.astype(dtype)


# ---- reference implementation -------------------------------------------------

def gradients(w, alg):
    # Samples are np.float32 for float DEMs: the sums are then 32-bit, added
    # left to right as the formulas state; integer DEMs sum exactly.
    nw, n, ne, ww, c, e, sw, s, se = w
    if alg == "horn":
        gx = (((nw + ww) + ww) + sw) - (((ne + e) + e) + se)
        gy = (((sw + s) + s) + se) - (((nw + n) + n) + ne)
        return float(gx), float(gy)
    return float(ww - e), float(s - n)


def kernel(w, product, o, ew, ns):
    alg = o.get("alg", "horn").lower()
    zf = o.get("z", 1.0) / (8 if alg == "horn" else 2)
    alt = o.get("altitude", 45.0) * DEG
    az = o.get("azimuth", 315.0) * DEG
    gx, gy = gradients(w, alg)
    x, y = gx / ew, gy * (-1 / ns)
    if product == "hillshade":
        if o.get("combined"):
            s = (y * y + x * x) * zf * zf
            d1, d2 = math.cos(az) * math.cos(alt) * zf, math.sin(az) * math.cos(alt) * zf
            c = (math.sin(alt) - (y * d1 - x * d2)) / math.sqrt(s + 1)
            v = math.atan(math.sqrt(s)) * math.acos(max(-1.0, min(1.0, c))) * -0.4052847345693511 + 1
            return 1 if v <= 0 else v * 254 + 1
        if o.get("multidirectional"):
            q = x * x + y * y
            if q == 0:
                return 254 * math.sin(alt) + 1
            m = 127 * math.cos(alt) * zf
            c225 = -89.80256121069155 * math.cos(alt) * zf
            s = 127 * math.sin(alt)
            w1 = q * 0.5 - x * y
            t = (w1 * max(0, s + (x - y) * c225) + x * x * max(0, s - x * m)
                 + (q - w1) * max(0, s + (x + y) * c225) + y * y * max(0, s - y * m))
            return t / q / math.sqrt(q * zf * zf + 1) + 1
        if o.get("igor"):
            slope = math.atan(zf * math.sqrt(x * x + y * y))
            a1 = math.fmod(math.atan2(gy, gx), 2 * math.pi)
            a1 += 2 * math.pi if a1 < 0 else 0
            a2 = math.fmod(4.71238898038469 - az, 2 * math.pi)
            a2 += 2 * math.pi if a2 < 0 else 0
            d = abs(a1 - a2)
            d = 2 * math.pi - d if d > math.pi else d
            return 255 * (1 - (1 - d / math.pi) * (slope * 57.29577951308232 / 90))
        c1 = 254 * math.cos(az) * math.cos(alt) * zf
        c2 = 254 * math.sin(az) * math.cos(alt) * zf
        v = (254 * math.sin(alt) - (y * c1 - x * c2)) / math.sqrt((y * y + x * x) * zf * zf + 1)
        return 1 if v <= 0 else v + 1
    if product == "slope":
        s = math.sqrt((gy / -ns) ** 2 + (gx / ew) ** 2) / (8 if alg == "horn" else 2)
        return s * 100 if o.get("percent") else math.atan(s) * 57.29577951308232
    if product == "aspect":
        if gx == 0 and gy == 0:
            return 0.0 if o.get("zero_for_flat") else -9999.0
        # The sums in ground units per axis: rectangular and geographic cells
        # point the way the ground falls.
        a = np.float32(math.atan2(gy / ns, gx / ew) / DEG)
        if o.get("trigonometric"):
            r = a + np.float32(360) if a < 0 else a
        else:
            r = np.float32(450) - a if a > 90 else np.float32(90) - a
        return 0.0 if r == 360 else float(r)
    diffs = [w[k] - w[4] for k in (0, 1, 2, 3, 5, 6, 7, 8)]
    if product == "tri":
        if o.get("alg", "riley").lower() == "wilson":
            return 0.125 * sum(abs(d) for d in diffs)
        return math.sqrt(sum(d * d for d in diffs))
    if product == "tpi":
        return w[4] - sum(w[k] for k in (0, 1, 2, 3, 5, 6, 7, 8)) / 8
    return max(w) - min(w)


def reference(z, nodata, product, o, ew, ns):
    rows, cols = z.shape
    zf = z.astype(np.float32) if z.dtype == np.float32 else z.astype(np.float64)
    hill = product == "hillshade"
    fill = 0.0 if hill else (0.0 if product == "aspect" and o.get("zero_for_flat") else -9999.0)
    edges = o.get("compute_edges", False)
    out = np.full(z.shape, fill)

    def is_nd(v):
        if nodata is None:
            return False
        return (math.isnan(nodata) and math.isnan(v)) or v == nodata

    def window(r, c):
        w, nd = [], []
        edge_row = r == 0 or r == rows - 1
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                rr, cc = r + dr, c + dc
                if edge_row:
                    cc = min(max(cc, 0), cols - 1)
                    if rr < 0 or rr >= rows:
                        e, nx = (0, 1) if rr < 0 else (rows - 1, rows - 2)
                        v = 2 * zf[e, cc] - zf[nx, cc]
                        w.append(v)
                        nd.append(is_nd(zf[e, cc]) or is_nd(zf[nx, cc]))
                        continue
                elif cc < 0 or cc >= cols:
                    e, nx = (0, 1) if cc < 0 else (cols - 1, cols - 2)
                    w.append(2 * zf[rr, e] - zf[rr, nx])
                    nd.append(is_nd(zf[rr, e]) or is_nd(zf[rr, nx]))
                    continue
                w.append(zf[rr, cc])
                nd.append(is_nd(zf[rr, cc]))
        return w, nd

    for r in range(rows):
        for c in range(cols):
            border = r == 0 or c == 0 or r == rows - 1 or c == cols - 1
            if border and not edges:
                continue
            w, nd = window(r, c)
            if nd[4]:
                continue
            if any(nd[k] for k in range(9) if k != 4):
                if not edges:
                    continue
                w = [w[4] if nd[k] else w[k] for k in range(9)]
            out[r, c] = np.float32(kernel(w, product, o, ew, ns))
    if hill:
        out = np.clip(np.floor(np.nan_to_num(out) + 0.5), 0, 255)
    return out


CASES = [
    ("hillshade", {}), ("hillshade", {"z": 2.0, "azimuth": 100.0, "altitude": 30.0}),
    ("hillshade", {"alg": "ZevenbergenThorne"}), ("hillshade", {"combined": True}),
    ("hillshade", {"multidirectional": True}), ("hillshade", {"igor": True}),
    ("slope", {}), ("slope", {"percent": True, "alg": "ZevenbergenThorne"}),
    ("aspect", {}), ("aspect", {"trigonometric": True}), ("aspect", {"zero_for_flat": True}),
    ("TRI", {}), ("TRI", {"alg": "Wilson"}), ("TPI", {}), ("roughness", {}),
]


def compare(got, want, product):
    if product == "hillshade":
        diff = np.abs(got.astype(np.int64) - want.astype(np.int64))
        assert diff.max() <= 1
        assert (diff > 0).mean() <= 0.03
    else:
        np.testing.assert_allclose(got, want, atol=2e-3, rtol=0)


@pytest.mark.parametrize("product, options", CASES)
@pytest.mark.parametrize("edges", [False, True])
@pytest.mark.parametrize("kind", ["float32_nan", "int16_nodata", "nonsquare"])
def test_products_equal_the_reference(product, options, edges, kind):
    z = dem_array()
    cell = (2.0, 2.0)
    if kind == "float32_nan":
        z[10:12, 3:5] = np.nan
        nodata = float("nan")
    elif kind == "int16_nodata":
        z = np.round(z * 10).astype(np.int16)
        z[14:16, 10:13] = -9999
        nodata = -9999.0
    else:
        cell = (2.0, 3.0)
        nodata = None
    r = g.Raster.from_array(z, transform=(0, cell[0], 0, 100, 0, -cell[1]), crs="EPSG:32633", nodata=nodata)
    o = dict(options, compute_edges=edges)
    got = g.dem(r, product, **o).read()[0]
    want = reference(z, nodata, product.lower(), o, cell[0], cell[1])
    compare(got, want, product.lower())


def cone(dtype):
    # Every aspect, cells due north/south/east/west of the apex (zero gradient
    # components), and steepness from flat to far past tan(67.5 deg) in rings:
    # the interior cells four at a time and the row tails one at a time.
    y, x = np.mgrid[0:31, 0:41] - np.array([15, 20])[:, None, None]
    d = np.hypot(x, y)
    z = np.where(d < 4, 0.0, np.where(d < 9, (d - 4) * 0.7, 3.5 + (d - 9) * 9.0))
    z[0:3, 0:6] = 7.0  # a flat corner
    return (z * 10).astype(dtype) if dtype == np.int16 else z.astype(dtype)


@pytest.mark.parametrize("product, options", [
    ("hillshade", {}), ("slope", {}), ("slope", {"percent": True}), ("aspect", {}),
    ("aspect", {"trigonometric": True}), ("TRI", {}), ("TRI", {"alg": "Wilson"}), ("TPI", {}), ("roughness", {}),
])
@pytest.mark.parametrize("dtype", [np.float32, np.int16])
def test_interior_fast_path_on_all_directions_and_slopes(product, options, dtype):
    z = cone(dtype)
    r = g.Raster.from_array(z, transform=(0, 1.0, 0, 31, 0, -1.0))
    got = g.dem(r, product, **options).read()[0]
    want = reference(z, None, product.lower(), options, 1.0, 1.0)
    compare(got, want, product.lower())
    if product != "hillshade":
        # Away from the 0/360 seam of aspect the fast path keeps float precision.
        seam = np.abs(want - 360) < 1e-3 if product == "aspect" else np.zeros(want.shape, bool)
        np.testing.assert_allclose(got[~seam], want[~seam], rtol=1e-6, atol=1e-5)


def test_geographic_dem_scales_by_latitude():
    z = dem_array((21, 21)).astype(np.float32)
    r = g.Raster.from_array(z, transform=(10.0, 0.001, 0, 60.0105, 0, -0.001), crs="EPSG:4326")
    got = g.dem(r, "slope").read()[0]
    a = 6378137 * 0.0174532925199433
    want = reference(z, None, "slope", {}, 0.001 * math.cos(60 * DEG) * a, 0.001 * a)
    compare(got, want, "slope")


def plane(bearing, rows, cols, ew, ns):
    """A plane falling 0.3 m per ground metre toward the compass bearing
    (degrees from north, clockwise), on cells ew x ns metres."""
    y, x = np.mgrid[0:rows, 0:cols].astype("float64")
    east, north = x * ew, -y * ns
    b = bearing * DEG
    return (100 - 0.3 * (math.sin(b) * east + math.cos(b) * north)).astype(np.float32)


A_WGS84 = 6378137 * DEG  # metres per degree of latitude, as the engine scales geographic cells


# (cells, transform, crs, east-west metres, north-south metres)
PLANE_GRIDS = {
    "square": ((0, 10.0, 0, 500, 0, -10.0), "EPSG:32633", 10.0, 10.0),
    "rectangular": ((0, 20.0, 0, 700, 0, -35.0), "EPSG:32633", 20.0, 35.0),
    # 0.001 degree cells centred on 60 N: half as wide as they are high.
    "geographic_60n": ((10.0, 0.001, 0, 60.0105, 0, -0.001), "EPSG:4326",
                       0.001 * math.cos(60 * DEG) * A_WGS84, 0.001 * A_WGS84),
}


@pytest.mark.parametrize("grid", list(PLANE_GRIDS))
@pytest.mark.parametrize("alg", ["Horn", "ZevenbergenThorne"])
def test_aspect_of_planes_is_the_direction_they_fall(grid, alg):
    transform, crs, ew, ns = PLANE_GRIDS[grid]
    for bearing in (0, 30, 45, 90, 135, 200, 225, 270, 315):
        z = plane(bearing, 21, 21, ew, ns)
        r = g.Raster.from_array(z, transform=transform, crs=crs)
        got = g.dem(r, "aspect", alg=alg).read()[0][1:-1, 1:-1]
        # Compass bearings; 0 and 360 are one direction.
        d = (got - bearing + 180) % 360 - 180
        np.testing.assert_allclose(d, 0, atol=2e-3, err_msg=f"{grid} {alg} {bearing}")
        trig = g.dem(r, "aspect", alg=alg, trigonometric=True).read()[0][1:-1, 1:-1]
        d = (trig - (90 - bearing) + 180) % 360 - 180
        np.testing.assert_allclose(d, 0, atol=2e-3, err_msg=f"{grid} {alg} {bearing} trigonometric")
        # Slope agrees on the same cells: atan(0.3) everywhere.
        slope = g.dem(r, "slope", alg=alg).read()[0][1:-1, 1:-1]
        np.testing.assert_allclose(slope, math.degrees(math.atan(0.3)), atol=2e-3)


def test_output_types_and_nodata():
    r = g.Raster.from_array(dem_array(), transform=(0, 1, 0, 23, 0, -1))
    hs = g.dem(r, "Shade")
    assert hs.dtype == "uint8" and hs.nodata == 0
    sl = g.dem(r, "slope")
    assert sl.dtype == "float32" and sl.nodata == -9999
    assert g.dem(r, "aspect", zero_for_flat=True).nodata is None
    one_row = g.Raster.from_array(dem_array((1, 9)), transform=(0, 1, 0, 1, 0, -1))
    assert (g.dem(one_row, "slope", compute_edges=True).read() == -9999).all()


@pytest.mark.parametrize("kw, message", [
    ({"processing": "Hill"}, "unknown DEM processing 'hill'"),
    ({"z": 0}, "invalid value for z"),
    ({"altitude": 0}, "invalid value for altitude"),
    ({"scale": 1, "yscale": 2}, "scale and xscale/yscale exclude each other"),
    ({"xscale": 1}, "xscale and yscale go together"),
    ({"band": 0}, "unable to fetch band #0"),
    ({"band": 2}, "unable to fetch band #2"),
    ({"combined": True, "igor": True}, "combined, multidirectional and igor exclude each other"),
    ({"multidirectional": True, "azimuth": 10}, "multidirectional and azimuth exclude each other"),
    ({"igor": True, "altitude": 10}, "igor and altitude exclude each other"),
    ({"processing": "slope", "combined": True}, "combined, multidirectional and Igor shading apply to hillshade only"),
    ({"processing": "TPI", "alg": "Horn"}, "alg applies to hillshade, slope, aspect and TRI"),
    ({"alg": "Sobel"}, "invalid gradient algorithm 'Sobel' (Horn, ZevenbergenThorne)"),
    ({"processing": "TRI", "alg": "x"}, "invalid TRI algorithm 'x' (Riley, Wilson)"),
    ({"processing": "slope", "color_file": "c.txt"}, "color_file is needed by color-relief, and only by it"),
])
def test_dem_errors(kw, message):
    r = g.Raster.from_array(dem_array(), transform=(0, 1, 0, 23, 0, -1))
    kw = dict(kw)
    processing = kw.pop("processing", "hillshade")
    with pytest.raises(InvalidArgumentError) as e:
        g.dem(r, processing, **kw)
    assert str(e.value) == message


# ---- sieve ---------------------------------------------------------------------

rasterio = pytest.importorskip("rasterio")


def classes(seed, shape=(60, 70), dtype=np.int16):
    rnd = np.random.default_rng(seed)
    a = np.kron(rnd.integers(0, 5, (shape[0] // 6 + 1, shape[1] // 6 + 1)), np.ones((6, 6), np.int64))
    a = a[: shape[0], : shape[1]]
    speckle = rnd.random(shape) < 0.15
    a[speckle] = rnd.integers(0, 5, speckle.sum())
    return a.astype(dtype)


@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.int32, np.uint16])
@pytest.mark.parametrize("connectedness", [4, 8])
@pytest.mark.parametrize("threshold", [2, 5, 12])
def test_sieve_equals_gdal(dtype, connectedness, threshold):
    from rasterio.features import sieve as rio_sieve
    a = classes(int(threshold) + connectedness, dtype=dtype)
    r = g.Raster.from_array(a, transform=(0, 1, 0, a.shape[0], 0, -1))
    got = g.sieve(r, threshold=threshold, connectedness=connectedness, mask="none").read()[0]
    want = rio_sieve(a, threshold, connectivity=connectedness)
    assert np.array_equal(got, want)


def test_sieve_with_mask_and_float_keys():
    from rasterio.features import sieve as rio_sieve
    a = classes(3, dtype=np.int32)
    mask = np.ones(a.shape, np.uint8)
    mask[10:30, 10:30] = 0
    r = g.Raster.from_array(a, transform=(0, 1, 0, a.shape[0], 0, -1))
    m = g.Raster.from_array(mask, transform=(0, 1, 0, a.shape[0], 0, -1))
    got = g.sieve(r, threshold=6, mask=m).read()[0]
    want = rio_sieve(a, 6, mask=mask.astype(bool))
    assert np.array_equal(got, want)
    f = np.array([[1.4, 1.6, 0.6], [np.nan, -1.5, 2.5]], np.float64)
    rf = g.Raster.from_array(f, transform=(0, 1, 0, 2, 0, -1), nodata=float("nan"))
    out = g.sieve(rf, threshold=0).read()[0]
    assert out[0].tolist() == [1.0, 2.0, 1.0]
    assert math.isnan(out[1, 0])  # a left-out pixel keeps its sample
    assert out[1, 1:].tolist() == [-2.0, 3.0]


@pytest.mark.parametrize("connectedness", [4, 8])
def test_sieve_default_mask_from_integer_nodata(connectedness):
    # Tall enough for regions that cross the row strips the labelling runs in.
    from rasterio.features import sieve as rio_sieve
    a = classes(11, shape=(200, 150), dtype=np.int16)
    holes = np.random.default_rng(5).random(a.shape) < 0.03
    a[holes] = -1
    r = g.Raster.from_array(a, transform=(0, 1, 0, a.shape[0], 0, -1), nodata=-1)
    got = g.sieve(r, threshold=7, connectedness=connectedness).read()[0]
    want = rio_sieve(a, 7, mask=a != -1, connectivity=connectedness)
    assert np.array_equal(got, want)
    assert (got[holes] == -1).all()


def test_sieve_errors():
    r = g.Raster.from_array(np.ones((3, 3), np.uint8), transform=(0, 1, 0, 3, 0, -1))
    for kw, message in [({"connectedness": 6}, "connectedness is 4 or 8"), ({"band": 0}, "the raster has no band 0"),
                        ({"mask": g.Raster.from_array(np.ones((2, 2), np.uint8), transform=(0, 1, 0, 2, 0, -1))},
                         "the mask's size differs from the raster's")]:
        with pytest.raises(InvalidArgumentError) as e:
            g.sieve(r, **kw)
        assert str(e.value) == message


# ---- proximity -----------------------------------------------------------------

def one_target(value=1, shape=(5, 5)):
    a = np.zeros(shape, np.uint8)
    a[2, 2] = value
    return g.Raster.from_array(a, transform=(0, 30, 0, 50, 0, -10))


def test_proximity_examples():
    p = g.proximity(one_target()).read()[0]
    assert p[2, 2] == 0 and p[1, 2] == 1 and p[1, 1] == np.float32(math.sqrt(2)) and p[0, 0] == np.float32(math.sqrt(8))
    assert (g.proximity(one_target(), values=[2]).read() == 65535).all()
    m = g.proximity(one_target(), maxdist=1).read()[0]
    assert m[1, 1] == 65535 and m[1, 2] == 1
    geo = g.proximity(one_target(), distunits="geo").read()[0]
    assert geo[2, 3] == 30 and geo[3, 2] == 30
    assert g.proximity(one_target(), distunits="GEO", maxdist=30).read()[0][1, 1] == 65535
    buf = g.proximity(one_target(), fixed_buf_val=1, maxdist=2).read()[0]
    assert buf[2, 2] == 0 and buf[1, 1] == 1 and buf[0, 0] == 65535
    b = g.proximity(one_target(), ot="Byte")
    assert b.read()[0][0, 0] == 3 and g.proximity(one_target(), ot="Byte", values=[9]).read()[0][0, 0] == 255
    assert b.nodata == 255
    assert g.proximity(one_target(value=0), values="1, ,2").read()[0][2, 2] == 0  # " " reads as 0
    a = np.zeros((8, 5), np.uint8)
    for rr, cc in [(3, 4), (5, 3), (6, 2), (6, 4)]:
        a[rr, cc] = 1
    assert g.proximity(g.Raster.from_array(a, transform=(0, 1, 0, 8, 0, -1))).read()[0][3, 1] == 3


def test_proximity_against_exact_distances():
    ndimage = pytest.importorskip("scipy.ndimage")
    rnd = np.random.default_rng(5)
    a = (rnd.random((120, 150)) < 0.01).astype(np.uint8)
    got = g.proximity(g.Raster.from_array(a, transform=(0, 1, 0, 120, 0, -1))).read()[0]
    exact = ndimage.distance_transform_edt(a == 0).astype(np.float32)
    assert (got >= exact - 1e-5).all()
    assert np.isclose(got, exact, atol=1e-5).mean() >= 0.99


def test_proximity_errors():
    for kw, message in [({"band": 2}, "the raster has no band 2"),
                        ({"distunits": "metre"}, "unrecognized distunits 'metre' (PIXEL, GEO)"),
                        ({"values": 1.5}, "values is a list of integers or a '1,2,3' string"),
                        ({"ot": "complex"}, "unknown data type 'complex'")]:
        with pytest.raises(InvalidArgumentError) as e:
            g.proximity(one_target(), **kw)
        assert str(e.value) == message


# ---- colour relief -------------------------------------------------------------

def relief(tmp_path, values, lines, dtype=np.float64, nodata=None, path=False, **kw):
    cf = tmp_path / "colors.txt"
    cf.write_text("\n".join(lines) + "\n")
    a = np.asarray(values, dtype=dtype).reshape(1, -1)
    r = g.Raster.from_array(a, transform=(0, 1, 0, 1, 0, -1), nodata=nodata)
    src = r
    if path:
        src = str(tmp_path / "dem.tif")
        g.write_raster(r, src)
    return g.dem(src, "color-relief", color_file=str(cf), **kw).read()[:, 0, :]


def test_color_relief_selection_modes(tmp_path):
    lines = ["0 0 0 0", "10 255 255 255"]
    out = relief(tmp_path, [5, 2.5, -3, 20], lines)
    assert out[:, 0].tolist() == [128, 128, 128] and out[:, 1].tolist() == [64, 64, 64]
    assert out[:, 2].tolist() == [0, 0, 0] and out[:, 3].tolist() == [255, 255, 255]
    near = relief(tmp_path, [5, 4.9], lines, nearest_color_entry=True)
    assert near[:, 0].tolist() == [255, 255, 255] and near[:, 1].tolist() == [0, 0, 0]
    exact = relief(tmp_path, [5, 10, 0.1], ["0 0 0 0", "10 255 255 255", "0.1 9 9 9"], exact_color_entry=True,
                   alpha=True)
    assert exact[:, 0].tolist() == [0, 0, 0, 0] and exact[:, 1].tolist() == [255, 255, 255, 255]
    assert exact[:, 2].tolist() == [0, 0, 0, 0]  # 0.1 is looked up as the single-precision 0.1


def test_color_file_forms(tmp_path):
    out = relief(tmp_path, [1000, 5, -9999, 7], ["1000 White", "5 300 -1 0", "nv 1 2 3 4", "7:0,191,191"],
                 nodata=-9999, alpha=True)
    assert out[:, 0].tolist() == [255, 255, 255, 255]
    assert out[:, 1].tolist() == [44, 255, 0, 255]
    assert out[:, 2].tolist() == [1, 2, 3, 4]
    paired = relief(tmp_path, [0, 100, 50], ["# COLOR_MODEL = RGB", "0 0 0 255 100 255 0 0", "100 1 1 1"])
    assert paired[:, 0].tolist() == [0, 0, 255] and paired[:, 1].tolist() == [255, 0, 0]
    # Percentages from the band's values, and from a PAM file when the DEM is a path.
    pct = relief(tmp_path, [0, 10, 5], ["0% black", "50% white", "100% red"])
    assert pct[:, 2].tolist() == [255, 255, 255]
    (tmp_path / "dem.tif.aux.xml").write_text(
        '<PAMDataset><PAMRasterBand band="1"><Metadata><MDI key="STATISTICS_MINIMUM">100</MDI>'
        '<MDI key="STATISTICS_MAXIMUM">300</MDI></Metadata></PAMRasterBand></PAMDataset>')
    pam = relief(tmp_path, [200, 150], ["50% red", "0% black"], path=True)
    assert pam[:, 0].tolist() == [255, 0, 0]


def test_integer_table_path_equals_per_pixel_path(tmp_path):
    lines = ["-100 10 20 30", "0 0 0 255", "55.5 200 100 0", "1000 255 255 255", "nv 9 9 9"]
    values = np.arange(-300, 1200, 7)
    a = relief(tmp_path, values, lines, dtype=np.int16, nodata=0)
    b = relief(tmp_path, values, lines, dtype=np.float64, nodata=0)
    assert np.array_equal(a, b)
    u = relief(tmp_path, values[values >= 0], lines, dtype=np.uint16, nodata=0)
    assert np.array_equal(u, b[:, values >= 0])


@pytest.mark.parametrize("lines, message", [
    (["# only a comment", "5"], "no color association found in the color file"),
    (["1000 pink"], "unknown color: pink"),
    (["150% red"], "wrong value for a percentage: 150%"),
    (["# COLOR_MODEL = HSV", "1 red"], "only COLOR_MODEL = RGB is supported"),
])
def test_color_file_errors(tmp_path, lines, message):
    with pytest.raises(InvalidArgumentError) as e:
        relief(tmp_path, [1, 2], lines)
    assert str(e.value) == message
    with pytest.raises(InvalidArgumentError, match="^cannot read the color file"):
        g.dem(g.Raster.from_array(np.ones((2, 2)), transform=(0, 1, 0, 2, 0, -1)), "color-relief",
              color_file=str(tmp_path / "missing.txt"))
