"""GeoTIFFs other programs write: grids stored south row first read north-up
with their rows reversed, the unit grid written beside RPCs means no
georeferencing, and a nodata tag the band type cannot hold is ignored. rasterio
(GDAL) makes the files and is the reference for every expectation."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) makes and checks these files")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes the raw nodata tags")
from rasterio.transform import Affine  # noqa: E402


@pytest.mark.parametrize("dtype,count,tiled", [("uint16", 3, False), ("float32", 1, True), ("int8", 2, False)])
def test_south_up_grid_reads_north_up_with_rows_reversed(tmp_path, dtype, count, tiled):
    rng = np.random.default_rng(7)
    data = rng.integers(-100, 100, (count, 37, 21)).astype(dtype) if dtype != "uint16" else \
        rng.integers(0, 60000, (count, 37, 21)).astype(dtype)
    path = str(tmp_path / "south_up.tif")
    transform = Affine(2.0, 0, 500000.0, 0, 3.0, 4100000.0)  # positive pixel height: row 0 is south
    kw = {"tiled": True, "blockxsize": 16, "blockysize": 16} if tiled else {}
    with rasterio.open(path, "w", driver="GTiff", width=21, height=37, count=count, dtype=dtype,
                       crs="EPSG:32633", transform=transform, **kw) as ds:
        ds.write(data)
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read(), data[:, ::-1, :])
    assert r.transform == (500000.0, 2.0, 0.0, 4100000.0 + 37 * 3.0, 0.0, -3.0)
    assert r.bounds == (500000.0, 4100000.0, 500042.0, 4100111.0)
    # Each cell keeps its place on the ground: our copy reads back in rasterio
    # with the value of every point equal to the original's.
    out = str(tmp_path / "copy.tif")
    r.write(out)
    with rasterio.open(path) as a, rasterio.open(out) as b:
        for x, y in [(500001.0, 4100001.5), (500041.0, 4100110.0), (500020.5, 4100055.0)]:
            ra, ca = a.index(x, y)
            rb, cb = b.index(x, y)
            np.testing.assert_array_equal(a.read()[:, ra, ca], b.read()[:, rb, cb])


def test_unit_grid_beside_rpcs_is_no_georeferencing_and_keeps_row_order(tmp_path):
    path = str(tmp_path / "rpc_like.tif")
    data = np.arange(6 * 4, dtype="uint8").reshape(1, 6, 4)
    unit = (1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0)
    tifffile.imwrite(path, data[0], extratags=[(34264, "d", 16, unit)])  # ModelTransformation
    with rasterio.open(path) as ds:
        assert ds.transform.is_identity
        np.testing.assert_array_equal(ds.read(), data)
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read(), data)
    assert r.transform == (0.0, 1.0, 0.0, 6.0, 0.0, -1.0) and r.crs is None


@pytest.mark.parametrize("dtype,tag,expected", [
    ("uint8", "-10000", None),      # below the type
    ("uint8", "256", None),         # above it
    ("uint8", "255.5", None),       # just above it
    ("uint8", "nan", None),         # no integer at all
    ("int8", "-129", None),
    ("int8", "-128", -128.0),       # the type's edges are held
    ("int16", "40000", None),
    ("int16", "-32768", -32768.0),
    ("uint16", "65536", None),
    ("uint16", "65535", 65535.0),
    ("uint16", "1.5", 1.5),         # a fraction inside the range is kept
    ("uint32", "-1", None),
    ("uint32", "4294967295", 4294967295.0),
    ("int32", "2147483648", None),
    ("int32", "-2147483648", -2147483648.0),
    ("uint8", "7", 7.0),            # a value the band holds
    ("float32", "-10000", -10000.0),
])
def test_nodata_tag_outside_the_band_type_is_ignored(tmp_path, dtype, tag, expected):
    path = str(tmp_path / "nodata.tif")
    tifffile.imwrite(path, np.zeros((3, 4), dtype=dtype), extratags=[(42113, "s", 0, tag, True)])
    with rasterio.open(path) as ds:
        assert ds.nodata == expected
    r = _gorvex.open_raster(path)
    assert r.nodata == expected
    # The header-only opener and the summary say the same.
    lazy = _gorvex.open_raster(path, lazy=True)
    assert lazy.nodata == expected
    assert [b["nodata"] for b in _gorvex.info(path)["bands"]] == [expected]
    out = str(tmp_path / "copy.tif")
    if expected is not None and np.dtype(dtype).kind in "iu" and expected != int(expected):
        # Such a nodata marks no cell: our writers refuse to store one.
        with pytest.raises(InvalidArgumentError, match="nodata 1.5 is outside uint16"):
            r.write(out)
        return
    r.write(out)
    with rasterio.open(out) as ds:
        assert ds.nodata == expected


@pytest.mark.parametrize("dtype,nodata", [
    ("int64", 2**60),               # shortest decimal of the double: 1152921504606847000
    ("uint64", 2**63),
    ("uint64", 2**56 + 2**8),
    ("int64", -2**63),
    ("int64", -(2**53) - 2),
    ("uint64", 7),
])
@pytest.mark.parametrize("driver", ["GTiff", "COG"])
def test_64_bit_integer_nodata_is_written_as_its_exact_integer(tmp_path, dtype, nodata, driver):
    # rasterio reads a 64-bit integer band's GDAL_NODATA as an integer: the
    # text must be the value itself, or the cells holding it are data there.
    data = np.array([[nodata, 5], [3, nodata]], dtype=dtype)
    out = str(tmp_path / "nd64.tif")
    _gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, 2.0, 0.0, -1.0), nodata=float(nodata)).write(out, driver=driver)
    with tifffile.TiffFile(out) as tf:
        assert tf.pages[0].tags[42113].value.strip("\x00 ") == str(nodata)
    with rasterio.open(out) as ds:
        np.testing.assert_array_equal(ds.read_masks(1), [[0, 255], [255, 0]])
        np.testing.assert_array_equal(ds.read(1), data)
    np.testing.assert_array_equal(_gorvex.open_raster(out).read_masks(1), [[0, 255], [255, 0]])


SPARSE_LAYOUTS = {
    "tiles_pixel": dict(count=3, interleave="pixel", tiled=True, blockxsize=16, blockysize=16),
    "strips_band": dict(count=2, interleave="band", blockysize=4),
    "tiles_one_band": dict(count=1, tiled=True, blockxsize=16, blockysize=16, compress="deflate"),
}


@pytest.mark.parametrize("dtype,nodata", [("int16", -5), ("float32", float("nan")), ("float64", -9999.0),
                                          ("uint16", 0), ("uint8", None)])
@pytest.mark.parametrize("layout", SPARSE_LAYOUTS)
@pytest.mark.parametrize("lazy", [False, True])
def test_sparse_chunks_read_as_the_nodata_value(tmp_path, dtype, nodata, layout, lazy):
    # GDAL leaves chunks of nodata alone (byte count 0) and reads them back as
    # the nodata value, or 0 without one.
    options = dict(SPARSE_LAYOUTS[layout])
    count = options.pop("count")
    path = str(tmp_path / "sparse.tif")
    data = np.full((count, 40, 50), 0 if nodata is None else nodata, dtype)
    data[:, 20:25, 30:40] = 7
    with rasterio.open(path, "w", driver="GTiff", width=50, height=40, count=count, dtype=dtype, nodata=nodata,
                       sparse_ok=True, **options) as ds:
        ds.write(data)
    with tifffile.TiffFile(path) as tf:
        assert 0 in tf.pages[0].databytecounts
    with rasterio.open(path) as ds:
        values, masks = ds.read(), ds.read_masks()
    r = _gorvex.open_raster(path, lazy=lazy)
    np.testing.assert_array_equal(r.read(), values)
    np.testing.assert_array_equal(r.read_masks(), masks)
