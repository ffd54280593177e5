"""The Raster class: construction from arrays, properties, reads by band,
window and overview, zero-copy results, and the borrow rules between threads."""
import gc
import threading
import time

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError, InvalidArgumentError

Raster = _gorvex.Raster
NORTH_UP = (10.0, 1.0, 0.0, 20.0, 0.0, -1.0)

DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64", "float32", "float64"]


def three_bands():
    """A 3-band int32 raster of 5 rows and 4 columns whose values encode
    band, row and column as b*100 + r*10 + c."""
    b, r, c = np.meshgrid(np.arange(3), np.arange(5), np.arange(4), indexing="ij")
    data = (b * 100 + r * 10 + c).astype("int32")
    return Raster.from_array(data, NORTH_UP), data


def test_from_array_reports_the_grid_it_was_given():
    r = Raster.from_array(np.zeros((2, 3)), NORTH_UP)
    assert (r.width, r.height, r.count, r.shape) == (3, 2, 1, (1, 2, 3))
    assert r.dtype == "float64"
    assert r.bounds == (10.0, 18.0, 13.0, 20.0)
    assert r.transform == NORTH_UP
    assert r.res == (1.0, 1.0)
    assert r.nodata is None and r.crs is None and r.crs_wkt is None
    assert r.driver == "GTiff" and r.is_lazy is False and r.overviews == []
    assert repr(r) == "<gorvex.Raster 1x2x3 float64 crs=unknown driver=GTiff>"


# Each row: dtype, nodata given, fill value set on the array, the nodata the
# masked cells get.
MASKED_CASES = [
    ("int16", -9999, None, -9999),
    ("int16", None, -1, -1),
    ("uint8", None, 255, 255),
    ("float32", None, None, float(np.float32(1e20))),  # numpy's default fill, as float32 holds it
    ("float64", np.nan, None, np.nan),
    ("uint64", None, 2 ** 63, 2 ** 63),
]


@pytest.mark.parametrize("dtype, nodata, fill, want", MASKED_CASES)
def test_masked_cells_become_nodata(dtype, nodata, fill, want):
    data = np.arange(1, 13, dtype=dtype).reshape(2, 2, 3)
    mask = np.zeros(data.shape, bool)
    mask[0, 0, 1] = mask[1, 1, :] = True
    m = np.ma.array(data, mask=mask)
    if fill is not None:
        m.fill_value = fill
    r = Raster.from_array(m, NORTH_UP, nodata=nodata)
    got = r.read()
    assert np.array_equal(got[~mask], data[~mask])
    assert (np.isnan(r.nodata) and np.isnan(got[mask]).all()) if np.isnan(want) else (
        r.nodata == want and (got[mask] == want).all())


def test_masked_array_without_masked_cells_keeps_its_nodata_choice():
    m = np.ma.array(np.ones((2, 2), "int16"), mask=False)
    assert Raster.from_array(m, NORTH_UP).nodata is None
    assert Raster.from_array(m, NORTH_UP, nodata=5).nodata == 5


@pytest.mark.parametrize("dtype, nodata, fill, message", [
    ("int16", None, None, "the masked cells need a nodata value that Int16 holds, and the array's fill value 999999 "
                          "is not one: pass nodata="),
    ("uint8", 300, None, "the masked cells need a nodata value that Byte holds, and nodata 300 is not one"),
    ("int32", 2.5, None, "the masked cells need a nodata value that Int32 holds, and nodata 2.5 is not one"),
    ("int32", None, 4, "unmasked cells hold the array's fill value 4, which would make them nodata: pass another "
                       "nodata="),
])
def test_masked_array_refusals(dtype, nodata, fill, message):
    m = np.ma.array(np.arange(1, 7, dtype=dtype).reshape(2, 3), mask=[[1, 0, 0], [0, 0, 0]])
    if fill is not None:
        m.fill_value = fill
    with pytest.raises(InvalidArgumentError) as e:
        Raster.from_array(m, NORTH_UP, nodata=nodata)
    assert str(e.value).startswith(message)


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_accepted_dtype_round_trips(dtype):
    info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else np.finfo(dtype)
    data = np.array([[[info.min, 0, info.max], [1, 2, 3]], [[4, 5, 6], [7, 8, 9]]], dtype=dtype)
    r = Raster.from_array(data, NORTH_UP, nodata=0)
    assert r.dtype == dtype
    out = r.read()
    assert out.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(out, data)
    assert r.nodata == 0.0 and isinstance(r.nodata, float)


def test_bool_is_stored_as_uint8_and_unsupported_dtypes_are_named():
    r = Raster.from_array(np.array([[True, False]]), NORTH_UP)
    assert r.dtype == "uint8"
    np.testing.assert_array_equal(r.read(1), [[1, 0]])
    for dtype in ["float16", "complex64", "object", ">u2"]:
        with pytest.raises(InvalidArgumentError) as e:
            Raster.from_array(np.zeros((2, 2), dtype=dtype), NORTH_UP)
        assert str(e.value) == (f"unsupported array dtype {np.dtype(dtype)}: "
                                "use an integer or float32/float64 array")


def test_strided_and_fortran_arrays_are_laid_out_in_c_order():
    base = np.arange(48, dtype="int16").reshape(4, 12)
    for view in [base[:, ::3], np.asfortranarray(base), base.T]:
        np.testing.assert_array_equal(Raster.from_array(view, (0, 1, 0, 0, 0, -1)).read(1), view)


@pytest.mark.parametrize("array,message", [
    (np.zeros(5), "expected a 2-D or 3-D array, got 1 dimensions"),
    (np.zeros((1, 1, 1, 1)), "expected a 2-D or 3-D array, got 4 dimensions"),
    (np.zeros((0, 5)), "the array is empty"),
    (np.zeros((2, 0, 5)), "the array is empty"),
])
def test_from_array_shape_errors(array, message):
    with pytest.raises(InvalidArgumentError, match=f"^{message}$"):
        Raster.from_array(array, NORTH_UP)


@pytest.mark.parametrize("transform, message", [
    ((0, 1, 0, 0, 0, 1), "only north-up transforms"), ((0, -1, 0, 0, 0, -1), "only north-up transforms"),
    ((0, 1, float("nan"), 0, 0, -1), "finite terms"), ((0, 0, 0, 0, 0, -1), "only north-up transforms"),
])
def test_from_array_refuses_transforms_that_are_not_north_up(transform, message):
    with pytest.raises(InvalidArgumentError, match=message):
        Raster.from_array(np.zeros((2, 2)), transform)


@pytest.mark.parametrize("transform", [(0, 1, 0.5, 0, 0, -1), (0, 1, 0, 0, 0.5, -1)])
def test_from_array_keeps_a_rotated_transform(transform):
    assert Raster.from_array(np.zeros((2, 2)), transform).transform == transform


def test_from_array_argument_conversion_errors():
    with pytest.raises(TypeError) as e:
        Raster.from_array([[1, 2]], NORTH_UP)
    assert "while processing 'array'" in getattr(e.value, "__notes__", ["while processing 'array'"])
    with pytest.raises(ValueError, match="6"):
        Raster.from_array(np.zeros((2, 2)), (0, 1, 0, 0, 0))
    with pytest.raises(CRSError, match="cannot parse 'not a crs'"):
        Raster.from_array(np.zeros((2, 2)), NORTH_UP, crs="not a crs")
    with pytest.raises(CRSError, match="unknown EPSG code 999999"):
        Raster.from_array(np.zeros((2, 2)), NORTH_UP, crs="EPSG:999999")


def test_crs_text_and_label():
    r = Raster.from_array(np.zeros((2, 2), "uint8"), NORTH_UP, crs="EPSG:32633")
    assert r.crs == "EPSG:32633"
    assert r.crs_wkt.startswith('PROJCS["WGS 84 / UTM zone 33N"')
    assert repr(r) == "<gorvex.Raster 1x2x2 uint8 crs=EPSG:32633 driver=GTiff>"
    wkt = 'LOCAL_CS["site grid",UNIT["metre",1]]'
    w = Raster.from_array(np.zeros((2, 2), "uint8"), NORTH_UP, crs=wkt)
    assert w.crs == wkt and w.crs_wkt == wkt
    assert "crs=site grid " in repr(w)


@pytest.mark.parametrize("band,shape,bands", [
    (None, (3, 5, 4), [0, 1, 2]),
    ([], (3, 5, 4), [0, 1, 2]),
    (2, (5, 4), [1]),
    ([2], (1, 5, 4), [1]),
    ((3, 1, 3), (3, 5, 4), [2, 0, 2]),
    (np.int64(1), (5, 4), [0]),
])
def test_read_band_selection_and_dimensions(band, shape, bands):
    r, data = three_bands()
    out = r.read(band=band)
    assert out.shape == shape
    np.testing.assert_array_equal(out.reshape(len(bands), 5, 4), data[bands])


def test_read_window_and_edges():
    r, data = three_bands()
    np.testing.assert_array_equal(r.read(window=(1, 2, 3, 3)), data[:, 2:5, 1:4])
    np.testing.assert_array_equal(r.read(2, window=(3, 4, 1, 1)), data[1, 4:5, 3:4])


# Whole rows of one band, and whole bands in a row, are single runs of the
# samples; the other cuts go row by row.
@pytest.mark.parametrize("band,window,bands,rows,cols", [
    (2, (0, 1, 4, 3), [1], slice(1, 4), slice(0, 4)),
    ([1, 2], (0, 1, 4, 3), [0, 1], slice(1, 4), slice(0, 4)),
    ([2, 3], (0, 0, 4, 5), [1, 2], slice(0, 5), slice(0, 4)),
    ([3, 2], (0, 0, 4, 5), [2, 1], slice(0, 5), slice(0, 4)),
    ([1, 1], (0, 0, 4, 5), [0, 0], slice(0, 5), slice(0, 4)),
    ([1, 3], (0, 2, 4, 2), [0, 2], slice(2, 4), slice(0, 4)),
    ([1, 2, 3], (1, 0, 3, 5), [0, 1, 2], slice(0, 5), slice(1, 4)),
])
def test_read_windows_of_whole_rows_and_bands(band, window, bands, rows, cols):
    r, data = three_bands()
    out = r.read(band=band, window=window)
    np.testing.assert_array_equal(out.reshape(len(bands), out.shape[-2], out.shape[-1]), data[bands][:, rows, cols])


@pytest.mark.parametrize("kwargs,message", [
    ({"band": 0}, "no band 0: the raster has 3 band(s)"),
    ({"band": [1, 4]}, "no band 4: the raster has 3 band(s)"),
    ({"band": -1}, "band must be an int or a sequence of ints"),
    ({"band": "1"}, "band must be an int or a sequence of ints"),
    ({"band": 1.0}, "band must be an int or a sequence of ints"),
    ({"band": [1, -2]}, "band must be an int or a sequence of ints"),
    ({"window": (0, 0, 1, 11)}, "window 1x11 at (0, 0) is outside the 4x5 image"),
    ({"window": (1, 0, 4, 1)}, "window 4x1 at (1, 0) is outside the 4x5 image"),
    ({"overview": 0}, "no overview 0: the raster has 0 overview(s)"),
    ({"overview": 0, "window": (0, 0, 1, 1)}, "no overview 0: the raster has 0 overview(s)"),
    ({"window": (-1, 0, 1, 1)}, "window col_off must not be negative, got -1"),
    ({"window": (0, -3, 1, 1)}, "window row_off must not be negative, got -3"),
    ({"window": (0, 0, -1, 1)}, "window width must not be negative, got -1"),
    ({"window": (0, 0, 1, -2**63)}, f"window height must not be negative, got {-2**63}"),
    ({"overview": -1}, "overview must not be negative, got -1"),
])
def test_read_argument_errors(kwargs, message):
    r, _ = three_bands()
    with pytest.raises(InvalidArgumentError) as e:
        r.read(**kwargs)
    assert str(e.value) == message


def test_window_must_be_a_tuple():
    r, _ = three_bands()
    with pytest.raises(TypeError) as e:
        r.read(window=[0, 0, 1, 1])
    if hasattr(e.value, "__notes__"):
        assert "while processing 'window'" in e.value.__notes__


def test_reads_are_writable_copies_and_views_are_read_only():
    r, data = three_bands()
    a = r.read()
    assert a.flags.writeable and not np.shares_memory(a, r.read())
    a[a < 5] = 0  # as one edits any read array; the raster keeps its values
    b = r.read(2)
    b[:] = 0
    np.testing.assert_array_equal(r.read(), data)
    # __array__ without a copy is a view of the raster's own samples, which
    # it cannot change, and outlives the raster.
    v = np.asarray(r)
    assert np.shares_memory(v, np.asarray(r)) and not v.flags.writeable
    del r
    gc.collect()
    np.testing.assert_array_equal(v, data)
    # A copied window belongs to its array alone.
    r2, _ = three_bands()
    w = r2.read(window=(0, 0, 2, 2))
    assert w.flags.writeable and not np.shares_memory(w, r2.read())


def test_numpy_conversion():
    r, data = three_bands()
    np.testing.assert_array_equal(np.asarray(r), r.read())
    assert np.asarray(r, dtype="float32").dtype == np.float32
    assert r.__array__(copy=False).shape == (3, 5, 4)


def test_write_checks_the_driver_before_anything_else():
    r, _ = three_bands()
    with pytest.raises(InvalidArgumentError, match="^unknown raster format 'nope'$"):
        r.write("/nonexistent/x.tif", driver="nope")
    with pytest.raises(InvalidArgumentError, match="^unknown raster format 'nope'$"):
        r.to_bytes(driver="nope")
    assert r.to_bytes()[:4] == b"II*\x00"


def test_class_cannot_be_instantiated_and_members_have_signatures():
    with pytest.raises(TypeError):
        Raster()
    assert Raster.read.__text_signature__ == "($self, band=None, window=None, overview=None)"
    assert Raster.from_array.__text_signature__ == "(array, transform, crs=None, nodata=None)"
    assert Raster.to_bytes.__text_signature__ == '($self, filename="raster.tif", driver=None, compress=None, tile_size=None)'


def big_raster():
    return Raster.from_array(np.ones((4, 1500, 1500), dtype="float64"), NORTH_UP)


def hammer(r, stop, errors):
    """Reads copied windows (the lock is released while copying) until stopped."""
    while not stop.is_set():
        try:
            r.read(window=(1, 1, 1400, 1400))
        except RuntimeError as e:
            errors.append(str(e))


def test_threads_reading_one_raster_take_turns_instead_of_failing():
    r = big_raster()
    stop = threading.Event()
    errors_a, errors_b = [], []
    threads = [threading.Thread(target=hammer, args=(r, stop, e)) for e in (errors_a, errors_b)]
    for t in threads:
        t.start()
    widths = []
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        widths.append(r.width)  # queries wait for a read rather than fail
        time.sleep(0.001)
    stop.set()
    for t in threads:
        t.join()
    assert errors_a + errors_b == []
    assert set(widths) == {1500}


def test_different_rasters_are_read_in_parallel_without_conflicts():
    rasters = [big_raster(), big_raster()]
    stop = threading.Event()
    errors = []
    threads = [threading.Thread(target=hammer, args=(r, stop, errors)) for r in rasters]
    for t in threads:
        t.start()
    time.sleep(0.5)
    stop.set()
    for t in threads:
        t.join()
    assert errors == []
