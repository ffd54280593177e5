"""PointCloud.grid against numpy references: bin-mode statistics per cell,
radius-mode mean and inverse-distance values against a brute-force pass,
window filling, output types, band order and the errors."""
import math
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError


def cloud(x, y, z, **extra):
    return _gorvex.PointCloud.from_dict({"x": np.asarray(x, "f8"), "y": np.asarray(y, "f8"),
                                         "z": np.asarray(z, "f8"), **extra})


def bands(raster):
    """The bands with row 0 in the south, like cell indices."""
    return raster.read()[:, ::-1, :]


@pytest.fixture(scope="module")
def scattered():
    rng = np.random.default_rng(11)
    n = 3000
    x = rng.random(n) * 20
    y = rng.random(n) * 12
    z = rng.normal(10, 3, n)
    hole = (x > 5) & (x < 8) & (y > 3) & (y < 6)
    return x[~hole], y[~hole], z[~hole]


def test_bin_mode_statistics_equal_numpy(scattered):
    x, y, z = scattered
    res = 1.5
    r = cloud(x, y, z).grid(res, stat="all", bin_mode=True, nodata=-1)
    got = bands(r)
    cols = int((x.max() - x.min()) // res) + 1
    rows = int((y.max() - y.min()) // res) + 1
    assert got.shape == (6, rows, cols)
    cell = np.floor((x - x.min()) / res).astype(int) + np.floor((y - y.min()) / res).astype(int) * cols
    count = np.bincount(cell, minlength=rows * cols)
    full = count > 0
    mins = np.full(rows * cols, np.inf)
    maxs = np.full(rows * cols, -np.inf)
    np.minimum.at(mins, cell, z)
    np.maximum.at(maxs, cell, z)
    mean = np.bincount(cell, z, minlength=rows * cols)[full] / count[full]
    sq = np.bincount(cell, (z - (np.bincount(cell, z, minlength=rows * cols) / np.maximum(count, 1))[cell]) ** 2,
                     minlength=rows * cols)
    std = np.sqrt(sq[full] / count[full])
    first = np.full(rows * cols, np.nan)
    for i in range(len(z) - 1, -1, -1):  # the first point of each cell
        first[cell[i]] = z[i]
    flat = got.reshape(6, -1)
    np.testing.assert_array_equal(flat[0][full], mins[full])
    np.testing.assert_array_equal(flat[1][full], maxs[full])
    np.testing.assert_allclose(flat[2][full], mean, rtol=1e-12)
    np.testing.assert_array_equal(flat[3][full], first[full])  # exact hits: the first point's value
    np.testing.assert_array_equal(flat[4], count)
    np.testing.assert_allclose(flat[5][full], std, rtol=1e-9, atol=1e-12)
    assert (flat[[0, 1, 2, 3, 5]][:, ~full] == -1).all() and (~full).any()
    assert r.nodata == -1 and r.dtype == "float64"
    assert r.transform[0] == x.min() and r.transform[3] == y.min() + rows * res


def brute_radius(x, y, z, res, radius, power, cols, rows, x0, y0):
    mean = np.full((rows, cols), np.nan)
    idw = np.full((rows, cols), np.nan)
    for k in range(rows):
        for c in range(cols):
            cx, cy = x0 + (c + 0.5) * res, y0 + (k + 0.5) * res
            d = np.sqrt((x - cx) ** 2 + (y - cy) ** 2)
            hit = d < radius
            if not hit.any():
                continue
            mean[k, c] = z[hit].mean()
            exact = np.nonzero(hit & (d == 0))[0]
            if len(exact):
                idw[k, c] = z[exact[0]]
            else:
                w = 1 / d[hit] ** power
                idw[k, c] = (z[hit] * w).sum() / w.sum()
    return mean, idw


@pytest.mark.parametrize("radius,power", [(None, 1.0), (2.5, 2.0), (0.6, 1.0)])
def test_radius_mode_mean_and_idw_equal_brute_force(scattered, radius, power):
    x, y, z = (a[:600] for a in scattered)
    res = 1.0
    # A point exactly on a cell centre is an exact hit for that cell.
    x = np.append(x, x.min() + 3.5)
    y = np.append(y, y.min() + 2.5)
    z = np.append(z, 99.0)
    r = cloud(x, y, z).grid(res, stat=["idw", "mean"], radius=radius, power=power)
    got = bands(r)
    rows, cols = got.shape[1:]
    mean, idw = brute_radius(x, y, z, res, radius if radius is not None else math.sqrt(2) * res, power, cols, rows,
                             x.min(), y.min())
    np.testing.assert_allclose(np.where(np.isnan(mean), -9999, mean), got[0], rtol=1e-10)
    np.testing.assert_allclose(np.where(np.isnan(idw), -9999, idw), got[1], rtol=1e-10)
    assert got[1][2, 3] == 99.0


def test_window_filling():
    # A 3 x 3 grid whose centre cell is empty: filled from its eight
    # neighbours with equal weights; its count stays 0.
    xs, ys, zs = [], [], []
    for k in range(3):
        for c in range(3):
            if (k, c) != (1, 1):
                xs.append(c + 0.5)
                ys.append(k + 0.5)
                zs.append(10.0 * k + c)
    pc = cloud(xs, ys, zs)
    r = pc.grid(1.0, stat="mean,count", bin_mode=True, window_size=1, bounds=(0, 0, 2.5, 2.5))
    got = bands(r)
    assert got[0][1, 1] == pytest.approx(np.mean(zs)) and got[1][1, 1] == 0
    # A wider window weights by the chessboard distance, from non-empty cells only.
    pc = cloud([0.5, 4.5], [0.5, 0.5], [1.0, 5.0])
    got = bands(pc.grid(1.0, stat="mean", bin_mode=True, window_size=3, bounds=(0, 0, 4.5, 0.5)))[0][0]
    expected = [1.0, (1 / 1 + 5 / 3) / (1 + 1 / 3), (1 / 2 + 5 / 2) / (1 / 2 + 1 / 2), (1 / 3 + 5 / 1) / (1 / 3 + 1),
                5.0]
    np.testing.assert_allclose(got, expected, rtol=1e-15)
    # Without filling, empty cells hold nodata.
    got = bands(pc.grid(1.0, stat="mean", bin_mode=True, nodata=-5, bounds=(0, 0, 4.5, 0.5)))[0][0]
    np.testing.assert_array_equal(got, [1, -5, -5, -5, 5])


@pytest.mark.parametrize("ot,values,expected", [
    ("uint8", [300.6, -0.5, 2.5], [255, 0, 3]),
    ("int16", [-40000.0, -2.5, 1.49], [-32768, -3, 1]),
    ("float32", [0.1, 1e40, -3.0], [np.float32(0.1), np.inf, -3.0]),
    ("int32", [2.5e9, -1.5, 7.0], [2147483647, -2, 7]),
])
def test_output_types_round_and_clamp(ot, values, expected):
    pc = cloud([0.5, 1.5, 2.5], [0.5] * 3, values)
    r = pc.grid(1.0, bin_mode=True, ot=ot, bounds=(0, 0, 3.5, 0.5), nodata=0)
    got = r.read()[0][0]
    assert str(r.dtype) == ot and r.nodata == 0
    np.testing.assert_array_equal(got[:3], np.array(expected, dtype=ot))
    assert got[3] == 0  # the empty cell: nodata as given


@pytest.mark.parametrize("ot,nodata", [
    ("uint8", -9999.0), ("uint8", 256.0), ("uint8", 255.0), ("int8", -128.0), ("int16", 0.5),
    ("uint16", float("nan")), ("int32", -2147483648.0), ("uint32", 4294967296.0), ("float32", 1e39),
    ("float32", -9999.0), ("float32", float("nan")), ("float64", -1e300),
])
def test_nodata_the_output_type_cannot_hold_is_refused(ot, nodata):
    # numpy's type limits decide: a nodata outside them would leave empty
    # cells with a saturated value that reads as data (-9999 as 0 in uint8).
    kind = np.dtype(ot).kind
    info = np.iinfo(ot) if kind in "iu" else np.finfo(ot)
    holds = (kind == "f" and math.isnan(nodata)) or (
        not math.isnan(nodata) and info.min <= nodata <= info.max and (kind == "f" or nodata == int(nodata)))
    pc = cloud([0.5, 2.5], [0.5, 0.5], [1.0, 2.0])
    if not holds:
        with pytest.raises(InvalidArgumentError, match=f"^nodata .* cannot be stored as {ot}: "):
            pc.grid(1.0, bin_mode=True, ot=ot, nodata=nodata)
        return
    r = pc.grid(1.0, bin_mode=True, ot=ot, nodata=nodata)
    empty = r.read()[0][0][1]
    assert empty == np.array(nodata, ot) or (math.isnan(nodata) and math.isnan(empty))


def test_band_order():
    pc = cloud([0.5, 0.7, 1.5], [0.5, 0.5, 0.5], [4.0, 2.0, 7.0])
    r = pc.grid(1.0, stat="count, min, count", bin_mode=True)
    assert r.count == 2
    np.testing.assert_array_equal(r.read()[:, 0, :], [[2.0, 7.0], [2.0, 1.0]])
    assert pc.grid(1.0, stat=" ALL ").count == 6
    assert pc.grid(1.0, stat="Min , , MAX").count == 2
    assert pc.grid(1.0).count == 1


def test_single_point_and_crs():
    pc = _gorvex.PointCloud.from_dict({"x": [5.0], "y": [6.0], "z": [7.0]}, crs="EPSG:32633")
    r = pc.grid(1.0)
    assert r.shape == (1, 1, 1) and r.read()[0, 0, 0] == 7.0 and r.crs == "EPSG:32633"


@pytest.mark.parametrize("kwargs,message", [
    ({"stat": "min,foo"}, "unknown statistic 'foo' (min, max, mean, idw, count, stdev)"),
    ({"stat": ["all"]}, "unknown statistic 'all' (min, max, mean, idw, count, stdev)"),
    ({"resolution": 0}, "invalid resolution 0"),
    ({"resolution": -2.5}, "invalid resolution -2.5"),
    ({"resolution": float("nan")}, "invalid resolution NaN"),
    ({"dimension": "height"}, "no dimension 'height' (dimensions: x, y, z, intensity)"),
    ({"bounds": (10, 0, 0, 5)}, "invalid grid of -9 x 6 cells"),
    ({"bounds": (0, 0, 1e6, 1e6), "resolution": 0.001}, "invalid grid of 1000000001 x 1000000001 cells"),
])
def test_errors(kwargs, message):
    pc = cloud([0.5, 1.5], [0.5, 0.5], [1.0, 2.0], intensity=np.array([1, 2]))
    kwargs = dict(kwargs)
    res = kwargs.pop("resolution", 1.0)
    with pytest.raises(InvalidArgumentError) as e:
        pc.grid(res, **kwargs)
    assert str(e.value) == message


def test_errors_of_coordinates():
    no_z = _gorvex.PointCloud.from_dict({"x": [1.0], "y": [2.0], "z": [0.0]})
    with pytest.raises(InvalidArgumentError, match="no points to grid"):
        _gorvex.PointCloud.from_dict({"x": np.zeros(0), "y": np.zeros(0), "z": np.zeros(0)}).grid(1.0)
    assert no_z.grid(1.0, dimension="x").read()[0, 0, 0] == 1.0
    with pytest.raises(TypeError):
        no_z.grid(1.0, nodata=None)
    with pytest.raises(TypeError):
        no_z.grid(1.0, power=None)


def test_grid_the_machine_cannot_hold_is_refused():
    # 1e10 cells pass the size guard, but one array of them is 80 GB: the
    # allocation failure is the same clear error, not an abort. Only where
    # the kernel refuses such a request outright (no unconditional overcommit).
    try:
        mode = int(open("/proc/sys/vm/overcommit_memory").read())
        total = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (OSError, ValueError):
        pytest.skip("cannot read the kernel's overcommit policy")
    if mode == 1 or total >= 60e9:
        pytest.skip("this machine might grant an 80 GB allocation")
    pc = cloud([0.5], [0.5], [1.0])
    with pytest.raises(InvalidArgumentError) as e:
        pc.grid(1.0, bounds=(0, 0, 99999, 99999))
    assert str(e.value) == "invalid grid of 100000 x 100000 cells"
