"""The classic grid formats both ways against GDAL through the rasterio wheel,
used as a black-box reader and writer."""
import math
import warnings

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
import rasterio.shutil  # noqa: E402
from rasterio.crs import CRS  # noqa: E402
from rasterio.transform import Affine  # noqa: E402

warnings.filterwarnings("ignore", category=rasterio.errors.NotGeoreferencedWarning)

TRANSFORM = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)
CUSTOM_WKT = ('PROJCS["custom TM",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
              'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
              'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",7.5],PARAMETER["scale_factor",0.9996],'
              'PARAMETER["false_easting",300000],PARAMETER["false_northing",0],UNIT["metre",1]]')

# driver, extension, the types it writes (others are converted), multi-band
FORMATS = {
    "AAIGrid": ("asc", ["uint8", "int8", "int16", "uint16", "int32", "uint32", "float32", "float64"], False),
    "XYZ": ("xyz", ["uint8", "int8", "int16", "uint16", "int32", "uint32", "float32", "float64"], False),
    "GSBG": ("grd", ["uint8", "int16", "float32", "float64"], False),
    "SAGA": ("sdat", ["uint8", "int8", "int16", "uint16", "int32", "uint32", "int64", "float32", "float64"], False),
    "RST": ("rst", ["uint8", "int8", "int16", "int32", "float32", "float64"], False),
    "ENVI": ("img", ["uint8", "int8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64"],
             True),
    "EHdr": ("bil", ["uint8", "int8", "int16", "uint16", "int32", "uint32", "float32", "float64"], True),
    "ERS": ("ers", ["uint8", "int8", "int16", "uint16", "int32", "uint32", "float32", "float64"], True),
}


def sample(shape, dtype):
    """Values every written type holds: small integers, or binary fractions."""
    a = (np.arange(np.prod(shape)) * 7919 % 113).reshape(shape)
    if np.dtype(dtype).kind == "f":
        return (a / 4 - 10).astype(dtype)
    if np.dtype(dtype).kind == "i":
        return (a - 50).astype(dtype)
    return a.astype(dtype)


def same_crs(found, want):
    return found is not None and CRS.from_user_input(found) == CRS.from_user_input(want)


CASES = [(driver, dtype) for driver, (_, dtypes, _) in FORMATS.items() for dtype in dtypes]


@pytest.mark.parametrize("driver, dtype", CASES)
def test_rasterio_reads_our_files(tmp_path, driver, dtype):
    ext, _, multi = FORMATS[driver]
    bands = 3 if multi or (driver == "RST" and dtype == "uint8") else 1
    a = sample((bands, 9, 11), dtype)
    nodata = None if driver in ("XYZ", "GSBG") else 7
    crs = CUSTOM_WKT if dtype in ("int16", "float64") else "EPSG:32633"
    r = _gorvex.Raster.from_array(a if bands > 1 else a[0], TRANSFORM, crs=crs, nodata=nodata)
    path = str(tmp_path / f"out.{ext}")
    _gorvex.write_raster(r, path, driver=driver)
    with rasterio.open(path) as src:
        got = src.read()
        assert src.count == bands
        want = a.astype(src.dtypes[0])
        np.testing.assert_array_equal(got, want)
        assert src.transform.to_gdal() == pytest.approx(TRANSFORM, rel=1e-15)
        if driver == "GSBG":
            assert src.nodata == pytest.approx(1.70141e38, rel=1e-6)
        else:
            assert src.nodata == nodata
        if crs.startswith("EPSG"):
            assert src.crs.to_epsg() == 32633
        else:
            assert same_crs(src.crs, crs), src.crs
    back = _gorvex.open_raster(path)
    np.testing.assert_array_equal(back.read().astype("float64"), want.astype("float64"))
    assert back.transform == pytest.approx(TRANSFORM, rel=1e-15)


# What rasterio writes: driver, extension, creation options, multi-band
RIO_FORMATS = [
    ("AAIGrid", "asc", {}, ["int32", "float32"], False),
    ("XYZ", "xyz", {}, ["uint8", "int16", "int32", "float32"], False),
    ("GSBG", "grd", {}, ["float32"], False),
    ("SAGA", "sdat", {}, ["uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"], False),
    ("RST", "rst", {}, ["uint8", "int16", "float32"], False),
    ("ENVI", "img", {"INTERLEAVE": "BSQ"}, ["uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                                            "float32", "float64"], True),
    ("ENVI", "bil", {"INTERLEAVE": "BIL"}, ["int16", "float64"], True),
    ("ENVI", "bip", {"INTERLEAVE": "BIP"}, ["uint16", "float32"], True),
    ("EHdr", "bil", {}, ["uint8", "int8", "int16", "uint16", "int32", "uint32", "float32"], True),
    ("ERS", "ers", {}, ["uint8", "int8", "int16", "uint16", "int32", "uint32", "float32", "float64"], True),
]
RIO_CASES = [(d, e, o, t, m) for d, e, o, ts, m in RIO_FORMATS for t in ts]


@pytest.mark.parametrize("driver, ext, options, dtype, multi", RIO_CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[3]}" for c in RIO_CASES])
def test_we_read_rasterio_files(tmp_path, driver, ext, options, dtype, multi):
    bands = 2 if multi else 1
    a = sample((bands, 9, 11), dtype)
    nodata = None if driver in ("XYZ", "GSBG") else 7
    path = str(tmp_path / f"rio.{ext}")
    profile = dict(width=11, height=9, count=bands, dtype=dtype, crs="EPSG:32633", nodata=nodata,
                   transform=Affine.from_gdal(*TRANSFORM))
    if driver in ("GSBG", "XYZ", "AAIGrid"):
        # These drivers only copy: write a GeoTIFF first.
        tif = str(tmp_path / "src.tif")
        with rasterio.open(tif, "w", driver="GTiff", **profile) as dst:
            dst.write(a)
        rasterio.shutil.copy(tif, path, driver=driver)
    else:
        with rasterio.open(path, "w", driver=driver, **profile, **options) as dst:
            dst.write(a)
    with rasterio.open(path) as src:
        want, want_transform, want_nodata = src.read(), src.transform.to_gdal(), src.nodata
    ours = _gorvex.open_raster(path)
    got = ours.read()
    np.testing.assert_array_equal(got.astype("float64"), want.astype("float64"))
    assert ours.transform == pytest.approx(want_transform, rel=1e-15)
    if want_nodata is None:
        assert ours.nodata is None
    else:
        assert ours.nodata == pytest.approx(want_nodata, rel=1e-7)
    if driver != "XYZ":
        assert ours.crs == "EPSG:32633"


# Line-interleaved files of several bands are read a few MB of lines at a
# time, each band's row scattered to its plane: wide lines give few rows to
# a read, narrow ones more rows than one system call takes.
@pytest.mark.parametrize("driver, ext, options, dtype, shape", [
    ("ERS", "ers", {}, "float64", (3, 400, 2000)),
    ("ERS", "ers", {}, "uint8", (3, 20000, 100)),
    ("ENVI", "bil", {"INTERLEAVE": "BIL"}, "int16", (2, 9000, 150)),
    ("EHdr", "bil", {}, "float32", (1, 3000, 700)),
])
def test_large_line_interleaved_files_equal_rasterio(tmp_path, driver, ext, options, dtype, shape):
    rng = np.random.default_rng(11)
    a = (rng.random(shape) * 120).astype(dtype)
    path = str(tmp_path / f"big.{ext}")
    with rasterio.open(path, "w", driver=driver, width=shape[2], height=shape[1], count=shape[0], dtype=dtype,
                       crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM), **options) as dst:
        dst.write(a)
    with rasterio.open(path) as src:
        want = src.read()
    np.testing.assert_array_equal(_gorvex.open_raster(path).read(), want)


def test_nan_nodata_and_no_nodata(tmp_path):
    a = sample((4, 5), "float32")
    a[1, 1] = np.nan
    for driver, ext in [("ENVI", "img"), ("EHdr", "flt"), ("SAGA", "sdat"), ("ERS", "ers"), ("AAIGrid", "asc")]:
        for nodata in (float("nan"), None):
            path = str(tmp_path / f"n{driver}{nodata}.{ext}")
            _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=nodata), path, driver=driver)
            with rasterio.open(path) as src:
                np.testing.assert_array_equal(src.read(1), a)
                if nodata is None and driver != "SAGA":
                    assert src.nodata is None, driver
                elif nodata is not None:
                    assert math.isnan(src.nodata), driver


@pytest.mark.parametrize("text", [
    # Written under a decimal-comma locale: header and cells.
    "ncols 3\nnrows 2\nxllcorner 10,5\nyllcorner 20,25\ncellsize 0,5\nNODATA_value -9999\n1,5 2 3,25\n4 -9999 6,75\n",
    # Only the header has commas; the cells are integers.
    "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 2,5\n1 2\n3 4\n",
])
def test_aaigrid_with_decimal_commas_reads_as_gdal_reads_it(tmp_path, text):
    path = tmp_path / "comma.asc"
    path.write_text(text)
    r = _gorvex.open_raster(str(path))
    with rasterio.open(path) as ref:
        np.testing.assert_array_equal(r.read(), ref.read())
        assert r.dtype == ref.dtypes[0]
        assert r.transform == pytest.approx(ref.transform.to_gdal())
        assert r.nodata == ref.nodata


THIRD = 1.0 / 3.0
# (driver, extension, samples, nodata, transform): values, nodata and corners
# that fixed decimals would move.
NUMBER_CASES = [
    ("AAIGrid", "asc", np.array([[0.1, THIRD], [1e-7, -9999.5]], "float32"), 1e-7,
     (THIRD, THIRD, 0.0, 10.7, 0.0, -THIRD)),
    ("AAIGrid", "asc", np.array([[-2147483648, 2147483647], [0, 5]], "int32"), -2147483648,
     (-180.00000000001, 1e-9, 0.0, 89.99999999999, 0.0, -1e-9)),
    ("AAIGrid", "asc", np.array([[1, 2], [3, 1 << 30]], "int64"), -1, (0.1, 0.1, 0.0, 0.7, 0.0, -0.1)),
    ("EHdr", "flt", np.array([[0.1, THIRD], [1e-7, 3.4028234663852886e38]], "float32"), 1e-7,
     (THIRD, THIRD, 0.0, 10.7, 0.0, -THIRD)),
    ("EHdr", "flt", np.array([[0.5, 2], [3, 4]], "float32"), -3.4028234663852886e38,
     (123456.789012345, 1e-5, 0.0, -0.1, 0.0, -1e-5)),
]


@pytest.mark.parametrize("driver, ext, a, nodata, transform", NUMBER_CASES)
def test_rasterio_reads_our_grid_numbers_exactly(tmp_path, driver, ext, a, nodata, transform):
    path = str(tmp_path / f"n.{ext}")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, transform, nodata=nodata), path, driver=driver)
    with rasterio.open(path) as src:
        np.testing.assert_array_equal(src.read(1), a)
        # The nodata as the band's type holds it (GDAL keeps a double here
        # for some formats, the type's value for others).
        assert a.dtype.type(src.nodata) == a.dtype.type(nodata)
        if driver == "EHdr":
            # The header holds the first cell's centre: half a cell away
            # and back costs the last bit.
            assert src.transform.to_gdal() == pytest.approx(transform, rel=1e-15)
        else:
            assert src.transform.to_gdal() == transform
    back = _gorvex.open_raster(path)
    np.testing.assert_array_equal(back.read()[0], a)
    assert a.dtype.type(back.nodata) == a.dtype.type(nodata)
    assert back.transform == (pytest.approx(transform, rel=1e-15) if driver == "EHdr" else transform)


@pytest.mark.parametrize("values", [
    [2 ** 53 + 1, -(2 ** 62) - 3, 2 ** 63 - 1, 7],
    [2 ** 31, -(2 ** 31) - 1, 0, 1],
])
def test_aaigrid_integers_beyond_32_bits_read_back_exactly(tmp_path, values):
    # GDAL's reader has 32-bit integers and floats only (it wraps such text);
    # ours reads the integers as int64, every digit kept.
    a = np.array(values, "int64").reshape(2, 2)
    path = str(tmp_path / "big.asc")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, 2.0, 0.0, -1.0)), path, driver="AAIGrid")
    back = _gorvex.open_raster(path).read()[0]
    assert back.dtype == np.int64
    assert back.tolist() == a.tolist()
