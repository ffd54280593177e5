"""translate against rasterio's windowed, resampled reads, and its keyword rules."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, NotFoundError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
from rasterio.enums import Resampling  # noqa: E402
from rasterio.windows import Window  # noqa: E402
pyproj = pytest.importorskip("pyproj", reason="pyproj is the bounds oracle of these tests")


@pytest.fixture
def f64(make_tif):
    a = np.random.default_rng(7).random((120, 90)) * 1000
    return make_tif("f64.tif", a, 500000, 5000000, 10)


@pytest.fixture
def i16(make_tif):
    a = (np.random.default_rng(8).random((120, 90)) * 60000 - 30000).astype("int16")
    return make_tif("i16.tif", a, 500000, 5000000, 10)


@pytest.mark.parametrize("method", ["bilinear", "cubic", "lanczos", "average"])
def test_integer_sources_resample_as_rasterio_reads(i16, method):
    # Interpolated values are rounded into the source type.
    r = _gorvex.translate(i16, srcwin=(3, 4, 80, 100), outsize=(33, 41), resampling=method)
    with rasterio.open(i16) as d:
        ref = d.read(1, window=Window(3, 4, 80, 100), out_shape=(41, 33), resampling=Resampling[method])
    assert r.read().dtype == np.int16
    assert np.abs(r.read()[0].astype(int) - ref.astype(int)).max() <= 1


@pytest.mark.parametrize("method", ["nearest", "bilinear", "cubic", "cubicspline", "lanczos", "average"])
@pytest.mark.parametrize("window,shape", [((10, 20, 50, 40), (20, 25)), ((0, 0, 90, 120), (37, 29)),
                                          ((5, 7, 30, 30), (75, 60))])
def test_resampled_windows_equal_rasterio_reads(f64, method, window, shape):
    r = _gorvex.translate(f64, srcwin=window, outsize=(shape[1], shape[0]), resampling=method)
    with rasterio.open(f64) as d:
        ref = d.read(1, window=Window(*window), out_shape=shape, resampling=Resampling[method.replace("cubicspline", "cubic_spline")])
    got = r.read()[0]
    assert got.shape == shape
    np.testing.assert_allclose(got, ref, rtol=1e-9, atol=0)


@pytest.mark.parametrize("shape", [(240, 180), (60, 45), (83, 67), (37, 29)])
def test_sum_shares_each_pixel_by_area_and_keeps_the_total(f64, shape):
    # GDAL sums only in warp (its reads refuse sum): the total of the source
    # is the reference, and a cell inside one source pixel gets its share.
    r = _gorvex.translate(f64, outsize=(shape[1], shape[0]), resampling="sum")
    with rasterio.open(f64) as d:
        a = d.read(1)
    got = r.read()[0]
    assert got.sum() == pytest.approx(a.sum(), rel=1e-9)
    if shape == (240, 180):
        np.testing.assert_allclose(got, np.repeat(np.repeat(a, 2, 0), 2, 1) / 4, rtol=1e-12)


def test_outsize_tr_and_window_georeference(f64):
    half = _gorvex.translate(f64, outsize=("50%", 0))
    assert (half.width, half.height) == (45, 60)
    assert half.transform == (500000.0, 20.0, 0.0, 5000000.0, 0.0, -20.0)
    coarse = _gorvex.translate(f64, tr=(30, 30))
    assert (coarse.width, coarse.height) == (30, 40)
    quarter = _gorvex.translate(f64, srcwin=(-10, -10, 20, 20))
    a = quarter.read()[0]
    with rasterio.open(f64) as d:
        ref = d.read(1, window=Window(0, 0, 10, 10))
    np.testing.assert_array_equal(a[10:, 10:], ref)
    assert (a[:10] == 0).all() and (a[:, :10] == 0).all()
    assert quarter.transform[0] == 500000 - 100 and quarter.transform[3] == 5000000 + 100


def test_projwin_in_another_crs_matches_pyproj_bounds(f64):
    t = pyproj.Transformer.from_crs("EPSG:32632", "EPSG:4326", always_xy=True)
    west, south, east, north = t.transform_bounds(500100, 4999300, 500700, 4999900, densify_pts=21)
    r = _gorvex.translate(f64, projwin=(west, north, east, south), projwin_srs="EPSG:4326")
    back = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:32632", always_xy=True)
    bx0, by0, bx1, by1 = back.transform_bounds(west, south, east, north, densify_pts=21)
    col, row = np.floor((bx0 - 500000) / 10 + 0.001), np.floor((5000000 - by1) / 10 + 0.001)
    assert r.transform[0] == 500000 + col * 10 and r.transform[3] == 5000000 - row * 10
    assert r.width == int(np.floor((bx1 - bx0) / 10 + 0.5))


# Bounds off the grid by fractions of a pixel: the size is rasterio's rounded
# window length (the one gdal_translate gives), never a row more for the
# part of a pixel the snapped offset adds.
@pytest.mark.parametrize("bounds", [
    (500000.5, 4998999.6, 500670.5, 5000000 - 0.4),
    (500003.3, 4999003.3, 500673.3, 4999903.3),
    (500004.9, 4999204.9, 500015.1, 4999895.1),
    (500000.0, 4999000.0, 500900.0, 5000000.0),
    (500009.995, 4999500.0, 500109.995, 4999600.005),
    (500005.0, 4999005.0, 500055.0, 4999055.0),
])
def test_projwin_size_is_the_rounded_window_length(f64, bounds):
    west, south, east, north = bounds
    r = _gorvex.translate(f64, projwin=(west, north, east, south))
    with rasterio.open(f64) as d:
        w = rasterio.windows.from_bounds(west, south, east, north, d.transform)
        ref = w.round_lengths()
        col, row = np.floor(w.col_off + 0.001), np.floor(w.row_off + 0.001)
        data = d.read(1, window=Window(col, row, ref.width, ref.height), boundless=True, fill_value=0)
    assert (r.width, r.height) == (ref.width, ref.height)
    assert r.transform[0] == 500000 + col * 10 and r.transform[3] == 5000000 - row * 10
    np.testing.assert_array_equal(r.read()[0], data)


def test_scale_exponent_nodata_and_band_order(make_tif, tmp_path):
    a = np.array([[10, 12.5, 15, 20]], dtype="float32")
    src = make_tif("s.tif", a, 0, 10, 1)
    assert _gorvex.translate(src, scale=True, ot="Byte").read().tolist() == [[[0, 64, 128, 255]]]
    b = np.array([[25, 100, 0, 50]], dtype="float64")
    src = make_tif("e.tif", b, 0, 10, 1)
    assert _gorvex.translate(src, scale=(0, 100), exponent=0.5, ot="Byte").read()[0, 0, 0] == 128
    assert _gorvex.translate(src, scale=False).read().tolist() == b[None].tolist()
    nd = make_tif("nd.tif", np.array([[-9999, 5]], dtype="int16"), 0, 10, 1, nodata=-9999)
    out = _gorvex.translate(nd, a_nodata="NONE")
    assert out.nodata is None and out.read().tolist() == [[[-9999, 5]]]
    assert _gorvex.translate(nd, a_nodata=0).nodata == 0
    three = make_tif("three.tif", np.arange(3 * 4, dtype="uint8").reshape(3, 2, 2), 0, 10, 1)
    np.testing.assert_array_equal(_gorvex.translate(three, bands=[3, 1]).read(),
                                  np.arange(12, dtype="uint8").reshape(3, 2, 2)[[2, 0]])
    dst = str(tmp_path / "out.tif")
    _gorvex.translate(three, dst, bands=[2], format="GTiff", compress="DEFLATE")
    with rasterio.open(dst) as d:
        assert d.count == 1 and d.read(1).tolist() == [[4, 5], [6, 7]]


@pytest.mark.parametrize("kwargs,message", [
    ({"srcwin": (100, 0, 10, 10)}, "the source window (100.0, 0.0, 10.0, 10.0) falls completely outside the raster"),
    ({"srcwin": (0, 0, 0, 5)}, "the source window (0.0, 0.0, 0.0, 5.0) is empty"),
    ({"outsize": (0, 0)}, "the output size 0x0 is empty"),
    ({"outsize": (1.5, 10)}, "outsize values are ints or percentages"),
    ({"outsize": ("abc", 10)}, "invalid size 'abc'"),
    ({"scale": (1, 2, 3)}, "scale is True or a tuple of 2 or 4 numbers"),
    ({"scale": "1 2"}, "scale is True or a tuple of 2 or 4 numbers"),
    ({"a_nodata": "0"}, "a_nodata is a number or 'none'"),
    ({"bands": [4]}, "band 4 does not exist (the raster has 1)"),
    ({"resampling": "Gauss"}, "unknown resampling method 'gauss'"),
    ({"ot": "Complex64"}, "unknown data type 'Complex64'"),
    ({"tr": (1e-9, 1e-9)}, "the output size 900000000000x1200000000000 is too large to hold in memory"),
])
def test_messages(f64, kwargs, message):
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.translate(f64, **kwargs)
    assert str(e.value) == message


def test_keyword_conversions_and_inputs(f64, tmp_path):
    with pytest.raises(TypeError):
        _gorvex.translate(f64, outsize=[10, 10])
    with pytest.raises(InvalidArgumentError, match="^expected a path or a gorvex.Raster$"):
        _gorvex.translate(3.5)
    with pytest.raises(NotFoundError, match="x.tif' does not exist"):
        _gorvex.translate(tmp_path / "x.tif")
    # A keyword error is raised before the input is opened.
    with pytest.raises(InvalidArgumentError, match="scale"):
        _gorvex.translate(str(tmp_path / "missing.tif"), scale="x")
    r = _gorvex.open_raster(f64)
    out = _gorvex.translate(r, srcwin=(0, 0, 5, 5), format="nonsense")
    assert out.read().shape == (1, 5, 5)
    with pytest.raises(InvalidArgumentError, match="^unknown raster format 'nonsense'$"):
        _gorvex.translate(r, str(tmp_path / "o.tif"), format="nonsense")
    assert not (tmp_path / "o.tif").exists()


@pytest.fixture
def tiled_f32(tmp_path):
    """A 300 x 260 float32 file in 64-pixel tiles."""
    r = np.arange(300, dtype=np.float32)[:, None]
    c = np.arange(260, dtype=np.float32)[None, :]
    a = (np.sin(r / 9) * np.cos(c / 7) * 100 + (r * 7 + c * 3) % 50).astype(np.float32)
    path = str(tmp_path / "tiled.tif")
    with rasterio.open(path, "w", driver="GTiff", width=260, height=300, count=1, dtype="float32", crs="EPSG:32632",
                       transform=rasterio.transform.from_origin(500000, 5000000, 10, 10), tiled=True,
                       blockxsize=64, blockysize=64) as d:
        d.write(a, 1)
    return path


@pytest.mark.parametrize("method", ["srcwin", "nearest", "average"])
def test_tiled_float32_windows_and_halves_equal_rasterio_reads(tiled_f32, method):
    with rasterio.open(tiled_f32) as d:
        if method == "srcwin":
            got = _gorvex.translate(tiled_f32, srcwin=(37, 61, 150, 170)).read()
            ref = d.read(window=Window(37, 61, 150, 170))
        else:
            got = _gorvex.translate(tiled_f32, outsize=("50%", "50%"), resampling=method).read()
            ref = d.read(out_shape=(1, 150, 130), resampling=Resampling[method])
    assert got.dtype == np.float32 and got.shape == ref.shape
    if method == "average":
        np.testing.assert_allclose(got, ref, rtol=1e-6, atol=1e-4)  # float32 rounding of GDAL's sums
    else:
        np.testing.assert_array_equal(got, ref)


# A path is read in place, only the block the output needs; a Raster is read
# where it is held. Both must give the same samples, type and grid.
@pytest.mark.parametrize("kwargs", [
    {"srcwin": (10, 20, 100, 90)},
    {"srcwin": (-5, -7, 100, 90)},
    {"srcwin": (200, 250, 100, 90), "a_nodata": 7.5},
    {"srcwin": (10.5, 20.25, 100.5, 90.75)},
    {"srcwin": (10.5, 20.25, 100.5, 90.75), "outsize": (40, 33), "resampling": "average"},
    {"outsize": ("50%", "50%"), "resampling": "average"},
    {"outsize": ("50%", "50%"), "resampling": "nearest"},
    {"outsize": (97, 111), "resampling": "average"},
    {"outsize": (97, 111), "resampling": "bilinear"},
    {"outsize": (97, 111), "resampling": "cubic"},
    {"outsize": (97, 111), "resampling": "mode"},
    {"outsize": (400, 380), "resampling": "lanczos"},
    {"srcwin": (30, 40, 60, 50), "scale": True, "ot": "Byte"},
    {"srcwin": (30, 40, 60, 50), "scale": (0, 100, 0, 255), "exponent": 2, "ot": "Byte"},
    {"bands": [2, 1], "ot": "Int16", "outsize": ("25%", "25%"), "resampling": "average"},
    {"bands": [2], "ot": "UInt16", "srcwin": (1, 2, 30, 40)},
    {"tr": (15, 15), "resampling": "rms"},
])
@pytest.mark.parametrize("nodata", [None, -1.0])
def test_paths_and_rasters_in_memory_translate_alike(tmp_path, kwargs, nodata):
    rng = np.random.default_rng(3)
    a = (rng.random((2, 300, 260)) * 200 - 50).astype(np.float32)
    a[0, ::7, ::5] = -1
    a[1, 100:120, 50:80] = np.nan
    path = str(tmp_path / "two.tif")
    with rasterio.open(path, "w", driver="GTiff", width=260, height=300, count=2, dtype="float32", crs="EPSG:32632",
                       transform=rasterio.transform.from_origin(500000, 5000000, 10, 10), nodata=nodata, tiled=True,
                       blockxsize=32, blockysize=32) as d:
        d.write(a)
    kwargs = dict(kwargs)
    if "bands" not in kwargs:
        kwargs["bands"] = [1] if kwargs.get("scale") else [1, 2]
    by_path = _gorvex.translate(path, **kwargs)
    held = _gorvex.translate(_gorvex.open_raster(path), **kwargs)
    assert by_path.transform == held.transform and by_path.nodata == held.nodata
    x, y = by_path.read(), held.read()
    assert x.dtype == y.dtype and x.shape == y.shape
    assert x.tobytes() == y.tobytes()


@pytest.mark.parametrize("ot, nodata", [("Byte", 0.0), ("UInt16", 0.0), ("Int16", -9999.0), ("Int8", -128.0),
                                        ("Float32", -9999.0)])
def test_a_kept_nodata_saturates_into_the_output_type_as_its_cells_do(ot, nodata):
    a = np.full((4, 5), -9999.0, dtype="float64")
    a[1:3, 1:4] = 7.0
    src = _gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, 4.0, 0.0, -1.0), nodata=-9999.0)
    out = _gorvex.translate(src, ot=ot)
    assert out.nodata == nodata
    assert out.read()[0, 0, 0] == nodata  # the nodata cells hold it
