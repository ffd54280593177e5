"""The calc operation: checks and their messages, nodata handling, bands,
input order, extent modes and chunking, with NumPy as the reference."""
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

GT = (100.0, 1.0, 0.0, 200.0, 0.0, -1.0)


def raster(a, gt=GT, **kw):
    return _gorvex.Raster.from_array(np.asarray(a), gt, **kw)


U8 = raster(np.arange(12, dtype=np.uint8).reshape(3, 4))
I8 = raster(-np.arange(12, dtype=np.int8).reshape(3, 4))
F32 = raster(np.linspace(-1, 1, 12, dtype=np.float32).reshape(3, 4))
SMALL = raster(np.zeros((2, 4), np.uint8))
SHIFTED = raster(np.zeros((3, 4), np.uint8), (101.0, 1.0, 0.0, 200.0, 0.0, -1.0))
FINER = raster(np.zeros((3, 4), np.uint8), (101.0, 0.5, 0.0, 200.0, 0.0, -0.5))
WGS84 = raster(np.zeros((3, 4), np.uint8), crs="EPSG:4326")
UTM = raster(np.zeros((3, 4), np.uint8), crs="EPSG:32633")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(calc=[], A=U8), "no calculation provided"),
        (dict(calc=5, A=U8), "calc is an expression or a list of expressions"),
        (dict(calc=["A", 3], A=U8), "calc is an expression or a list of expressions"),
        (dict(calc="A * 2"), 'no input: pass rasters as keyword arguments, such as A="a.tif"'),
        (dict(calc="A + B", A=U8, B=U8, C_band=2), "a band is given for C, which is not an input"),
        (dict(calc="A", A=U8, nodata="0"), "nodata is a number or 'none'"),
        (dict(calc="A", A=U8, type="foo"), "unknown data type 'foo'"),
        (dict(calc="A", A=U8, extent="Bogus"), "unknown extent 'bogus' (ignore, fail, union, intersect)"),
        # The expressions are parsed before the bands are checked.
        (dict(calc="A +", A=U8, A_band=3), "invalid expression 'A +': unexpected end"),
        (dict(calc="A", A=U8, A_band=3), "input 'A' has no band 3"),
        (dict(calc="A", A=U8, A_band=0), "input 'A' has no band 0"),
        (dict(calc=["A", "Q + sqrt(B)"], B=U8, A=U8), "name 'Q' is not defined (inputs: A, B)"),
        (dict(calc="Q", b=U8, a=U8, A=U8, long=U8, B=U8), "name 'Q' is not defined (inputs: a, b, A, B, long)"),
        (dict(calc="A + B", A=U8, B=SMALL),
         "the size of input 'B' (4x2) differs from the other inputs' (4x3): use an extent mode"),
        (dict(calc="A + B", A=U8, B=SMALL, extent="fail", projwin=(100, 200, 102, 198)),
         "the size of input 'B' (4x2) differs from the other inputs' (4x3): use an extent mode"),
        (dict(calc="A + B", A=WGS84, B=UTM, projection_check=True), "the CRS of input 'B' differs from the other inputs'"),
        (dict(calc="A + B", A=U8, B=WGS84, projection_check=True), "the CRS of input 'B' differs from the other inputs'"),
        (dict(calc="A + B", A=U8, B=SHIFTED, extent="fail"),
         "the geotransform of input 'B' is incompatible (different offset)"),
        (dict(calc="A + B", A=U8, B=FINER, extent="union"),
         "the geotransform of input 'B' is incompatible (different pixel size)"),
        (dict(calc=["A", "A"], A=U8, all_bands="A"), "all_bands implies a single expression"),
        (dict(calc="A", A=U8, all_bands="Z"), "all_bands: no input named 'Z'"),
        (dict(calc="A / 0 + 1 // 0", A=U8), "division by zero"),
        (dict(calc="A + 300", A=U8), "Python integer 300 out of bounds for uint8"),
    ],
)
def test_checks_fail_with_their_messages_in_order(kwargs, message, tmp_path):
    dst = str(tmp_path / "out.tif")
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.calc(dst=dst, **kwargs)
    assert str(info.value) == message
    assert os.listdir(tmp_path) == []


def test_inputs_without_a_crs_pass_the_projection_check():
    out = _gorvex.calc("A + B", A=U8, B=U8, projection_check=True)
    np.testing.assert_array_equal(out.read()[0], 2 * U8.read()[0])
    assert _gorvex.calc("A", A=WGS84, B=WGS84, projection_check=True).crs == "EPSG:4326"


@pytest.mark.parametrize(
    "dtype, nodata",
    [
        ("uint8", 255), ("uint16", 65535), ("int16", -32768), ("uint32", 4294967293), ("int32", -2147483647),
        ("float32", 3.4028234663852886e38), ("float64", 1.7976931348623157e308),
        ("int8", None), ("uint64", None), ("int64", None),
    ],
)
def test_default_output_nodata_per_type_fills_masked_pixels(dtype, nodata):
    src = raster(np.array([[1, 2], [3, 4]], np.int16), nodata=3)
    out = _gorvex.calc("A * 2", A=src, type=dtype)
    assert out.dtype == dtype
    assert out.nodata == nodata
    values = out.read()[0]
    assert values[1, 0] == (nodata if nodata is not None else 6)  # no nodata: the computed value stays
    np.testing.assert_array_equal(values[0], [2, 4])


def test_output_type_is_the_promotion_of_the_input_types():
    out = _gorvex.calc("A + B", A=U8, B=I8)
    assert (out.dtype, out.nodata) == ("int16", -32768)
    assert _gorvex.calc("A", A=U8, B=F32).dtype == "float32"
    assert _gorvex.calc("A", A=I8, B=raster(np.zeros((3, 4), np.uint64))).dtype == "float64"


def test_masking_by_every_input_and_the_nodata_options():
    a = raster(np.array([[1.0, 2.0, 3.0]], np.float32), (0, 1, 0, 1, 0, -1), nodata=2.0)
    b = raster(np.array([[10, 20, 99]], np.uint8), (0, 1, 0, 1, 0, -1), nodata=99)
    # B is not named, yet masks where it is nodata.
    assert _gorvex.calc("A * 2", A=a, B=b).read()[0].tolist() == [[2.0, 3.4028234663852886e38, 3.4028234663852886e38]]
    assert _gorvex.calc("A * 2", A=a, B=b, nodata=-1).read()[0].tolist() == [[2.0, -1.0, -1.0]]
    out = _gorvex.calc("A * 2", A=a, B=b, nodata="None")
    assert out.nodata is None and out.read()[0].tolist() == [[2.0, 4.0, 6.0]]
    out = _gorvex.calc("A * 2", A=a, B=b, hide_nodata=True)
    assert out.nodata is None and out.read()[0].tolist() == [[2.0, 4.0, 6.0]]
    out = _gorvex.calc("A * 2", A=a, B=b, hide_nodata=True, nodata=0)
    assert out.nodata == 0 and out.read()[0].tolist() == [[2.0, 4.0, 6.0]]
    out = _gorvex.calc("A * 2", A=a, nodata=float("nan"))
    assert np.isnan(out.read()[0][0, 1]) and out.read()[0][0, 0] == 2.0
    nan_nodata = raster(np.array([[np.nan, 1.0]]), (0, 1, 0, 1, 0, -1), nodata=float("nan"))
    got = _gorvex.calc("A + 1", A=nan_nodata, nodata=-5).read()[0]
    assert got.tolist() == [[-5.0, 2.0]]  # a NaN nodata marks the NaN samples


def test_bands_all_bands_and_several_expressions():
    cube = np.arange(2 * 3 * 4, dtype=np.int16).reshape(2, 3, 4)
    c = raster(cube)
    np.testing.assert_array_equal(_gorvex.calc("C", C=c, C_band=2).read()[0], cube[1])
    np.testing.assert_array_equal(_gorvex.calc("C", C=c, C_band=np.int64(2)).read()[0], cube[1])
    out = _gorvex.calc("C * 10 + A", C=c, A=U8, all_bands="C")
    np.testing.assert_array_equal(out.read(), cube * 10 + U8.read()[0])
    assert _gorvex.calc("A + 1", A=U8, all_bands="A").count == 1
    out = _gorvex.calc(["A + 1", "A * 2", "A > 5"], A=U8, type="float32")
    np.testing.assert_array_equal(out.read(), [U8.read()[0] + 1, U8.read()[0] * 2, U8.read()[0] > 5])


def test_a_band_keyword_that_is_not_an_integer_is_an_input():
    with pytest.raises(InvalidArgumentError, match="expected a path or a gorvex.Raster"):
        _gorvex.calc("A", A=U8, A_band=2.5)
    with pytest.raises(_gorvex_errors().NotFoundError):
        _gorvex.calc("A", A=U8, A_band="x")


def _gorvex_errors():
    import gorvex.errors

    return gorvex.errors


def test_ignore_mode_takes_the_last_inputs_origin_and_the_first_inputs_crs():
    out = _gorvex.calc("A + B", A=raster(np.ones((3, 4), np.uint8), crs="EPSG:4326"), B=SHIFTED)
    assert out.transform == SHIFTED.transform and out.crs == "EPSG:4326"


@pytest.mark.parametrize("cols, rows", [(262145, 2), (1000, 600), (7, 1)])
def test_one_row_and_multi_row_chunks_cover_every_pixel(cols, rows):
    a = (np.arange(cols * rows, dtype=np.int64) % 1013).astype(np.float32).reshape(rows, cols)
    b = (np.arange(cols * rows, dtype=np.int64) % 997).astype(np.float32).reshape(rows, cols)
    out = _gorvex.calc("(B - A) / (B + A)", A=raster(a, (0, 1, 0, rows, 0, -1)), B=raster(b, (0, 1, 0, rows, 0, -1)))
    with np.errstate(all="ignore"):
        want = (b - a) / (b + a)
    np.testing.assert_array_equal(out.read()[0], want)


def test_scalar_expressions_fill_the_grid_and_dst_is_written(tmp_path):
    dst = str(tmp_path / "one.tif")
    out = _gorvex.calc("1", A=U8, dst=dst)
    assert out.read()[0].tolist() == [[1] * 4] * 3
    assert _gorvex.open_raster(dst).read()[0].tolist() == [[1] * 4] * 3
    assert _gorvex.calc("2 ** 62 > 1", A=U8).read()[0].tolist() == [[1] * 4] * 3


# Extent modes: a 6x5 grid A and a 4x4 grid B shifted by (4, 1) pixels.
BIG = np.arange(30, dtype=np.int32).reshape(5, 6)
OFF = 100 + np.arange(16, dtype=np.int32).reshape(4, 4)
A_GRID = raster(BIG, (0.0, 10.0, 0.0, 50.0, 0.0, -10.0))
B_GRID = raster(OFF, (40.0, 10.0, 0.0, 40.0, 0.0, -10.0))


def test_intersect_equals_the_numpy_slices_of_the_overlap():
    out = _gorvex.calc("A + B", A=A_GRID, B=B_GRID, extent="intersect")
    assert out.transform == (40.0, 10.0, 0.0, 40.0, 0.0, -10.0)
    np.testing.assert_array_equal(out.read()[0], BIG[1:5, 4:6] + OFF[0:4, 0:2])


def test_union_covers_both_grids_and_equals_numpy_on_the_padded_arrays():
    out = _gorvex.calc("A + B", A=A_GRID, B=B_GRID, extent="union")
    assert out.transform == (0.0, 10.0, 0.0, 50.0, 0.0, -10.0)
    # Pixels outside an input hold what the mosaic gives them: 0, no nodata.
    a = np.zeros((5, 8), np.int32)
    b = np.zeros((5, 8), np.int32)
    a[:, 0:6] = BIG
    b[1:5, 4:8] = OFF
    np.testing.assert_array_equal(out.read()[0], a + b)


def test_identical_grids_are_not_resampled_in_union_mode():
    out = _gorvex.calc("A * 2", A=A_GRID, B=A_GRID, extent="union")
    np.testing.assert_array_equal(out.read()[0], BIG * 2)


def test_projwin_on_grid_lines_gains_a_column_and_a_row():
    # 20..40 east and 40..20 north span 2x2 pixels; edges on grid lines add one each.
    out = _gorvex.calc("A", A=A_GRID, projwin=(20.0, 40.0, 40.0, 20.0))
    assert out.transform == (20.0, 10.0, 0.0, 40.0, 0.0, -10.0)
    np.testing.assert_array_equal(out.read()[0], BIG[1:4, 2:5])
    out = _gorvex.calc("A", A=A_GRID, projwin=(25.0, 35.0, 25.0, 35.0))  # empty windows still cover a pixel
    np.testing.assert_array_equal(out.read()[0], BIG[1:2, 2:3])
    out = _gorvex.calc("A * 1", A=A_GRID, projwin=(-20.0, 70.0, 10.0, 40.0))  # partly outside the input
    assert out.transform == (-20.0, 10.0, 0.0, 70.0, 0.0, -10.0)
    np.testing.assert_array_equal(out.read()[0], [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 1], [0, 0, 6, 7]])


def test_an_empty_intersection_is_refused():
    far = raster(OFF, (1000.0, 10.0, 0.0, 40.0, 0.0, -10.0))
    with pytest.raises(InvalidArgumentError, match="^the requested extent is empty$"):
        _gorvex.calc("A + B", A=A_GRID, B=far, extent="intersect")
