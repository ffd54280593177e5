"""Writers keep the value they are given or refuse before writing: float64
digits in text grids, 32-bit integers in formats whose widest type is
float32, and nodata values the sample type cannot hold."""
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio")

TRANSFORM = (500000.0, 30.0, 0.0, 5500020.0, 0.0, -30.0)


@pytest.mark.parametrize("dtype,values", [
    ("float64", [1.23456789012, 1e-7, -2.5e-300, 1.7976931348623157e308, 0.1, 123456789.123456789]),
    ("float32", [np.float32(1.2345679), np.float32(1e-7), np.float32(3.4028235e38), np.float32(-1e-45), 0.5, 7.0]),
    ("int32", [2147483647, -2147483648, 16777217, 0, -1, 5]),
])
def test_grass_ascii_keeps_every_digit(tmp_path, dtype, values):
    a = np.array(values, dtype=dtype).reshape(2, 3)
    path = str(tmp_path / "g.txt")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633"), path, driver="GRASSASCIIGrid")
    with rasterio.open(path) as ds:
        assert ds.nodata is None
        np.testing.assert_array_equal(ds.read(1).astype(dtype), a)
    np.testing.assert_array_equal(_gorvex.open_raster(path).read()[0].astype(dtype), a)


@pytest.mark.parametrize("nodata", [None, -32767])
def test_dted_void_post_is_missing_only_when_declared(tmp_path, nodata):
    step = 30 / 3600  # a level 0 cell at 7°E 45°N
    a = np.full((121, 121), 250, dtype="int16")
    a[5, 7] = -32767
    r = _gorvex.Raster.from_array(a, (7 - step / 2, step, 0.0, 46 + step / 2, 0.0, -step), crs="EPSG:4326",
                                  nodata=nodata)
    path = str(tmp_path / "c.dt0")
    if nodata is None:
        with pytest.raises(InvalidArgumentError, match="value -32767 is DTED's void"):
            _gorvex.write_raster(r, path, driver="DTED")
        assert os.listdir(tmp_path) == []
        return
    _gorvex.write_raster(r, path, driver="DTED")
    with rasterio.open(path) as ds:
        back = ds.read(1, masked=True)
    assert np.argwhere(np.ma.getmaskarray(back)).tolist() == [[5, 7]]
    np.testing.assert_array_equal(back.data, a)


@pytest.mark.parametrize("driver, path, dtype, taken", [
    # The missing-cell value a SAGA header always names, and the netCDF
    # default fill GDAL applies to a variable without _FillValue.
    ("SAGA", "s.sdat", "int32", [-99999]),
    ("SAGA", "s.sdat", "float64", [-99999, -999999]),
    ("netCDF", "n.nc", "int16", [-32767]),
    ("netCDF", "n.nc", "uint16", [32769]),
    ("netCDF", "n.nc", "int32", [-2147483647, -2147483648]),
    ("netCDF", "n.nc", "float32", [9.969209968386869e36]),
    ("netCDF", "n.nc", "float64", [9.969209968386869e36, -1.7976931348623157e308]),
])
def test_without_nodata_no_valid_cell_reads_as_missing(tmp_path, driver, path, dtype, taken):
    a = np.array([[1, 2, 3], [4, 5, 6]], dtype=dtype)
    a.reshape(-1)[:len(taken)] = taken
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633"), str(tmp_path / path),
                         driver=driver)
    with rasterio.open(str(tmp_path / path)) as ds:
        back = ds.read(1, masked=True)
        assert ds.nodata not in taken
    assert not np.ma.getmaskarray(back).any()
    np.testing.assert_array_equal(back.data, a)


def test_xyz_float64_extremes_stay_readable(tmp_path):
    # Positional text of 1e-300 runs to 300 digits, which GDAL refuses to
    # read as a grid: such values are written in exponent form.
    a = np.array([[1.7976931348623157e308, -2.5e-300, 5e-324], [0.1, 1e-7, 123456789.12345679]])
    path = str(tmp_path / "x.xyz")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633"), path, driver="XYZ")
    assert max(len(line) for line in open(path)) < 80
    with rasterio.open(path) as ds:
        assert tuple(ds.transform)[:6] == (30.0, 0.0, 500000.0, 0.0, -30.0, 5500020.0)
        # GDAL holds XYZ values as float32.
        with np.errstate(over="ignore"):
            np.testing.assert_array_equal(ds.read(1), a.astype("float32"))
    np.testing.assert_array_equal(_gorvex.open_raster(path).read()[0], a)


@pytest.mark.parametrize("driver,path,dtype,value,message", [
    ("RST", "r.rst", "int32", 16777216, None),
    ("RST", "r.rst", "int32", 16777217, "band 1: value 16777217 cannot be stored as float32 in Idrisi rasters"),
    ("RST", "r.rst", "float64", 0.1, "band 1: value 0.1 cannot be stored as float32 in Idrisi rasters"),
    ("RST", "r.rst", "uint16", 65535, None),
    ("EHdr", "e.bil", "float64", 0.5, None),
    ("EHdr", "e.bil", "float64", 1e-300, "band 1: value 1e-300 cannot be stored as float32 in EHdr files"),
    ("SAGA", "s.sdat", "int64", 2 ** 53 + 1, "band 1: value 9007199254740993 cannot be stored as float64 in SAGA grids"),
    ("SAGA", "s.sdat", "int64", 2 ** 53, None),
    ("GSBG", "g.grd", "int32", 16777217, "band 1: value 16777217 cannot be stored as float32 in Surfer 6 grids"),
    ("GSBG", "g.grd", "int32", 16777216, None),
])
def test_narrowing_writers_keep_the_value_or_refuse(tmp_path, driver, path, dtype, value, message):
    a = np.array([[1, 2], [3, value]], dtype=dtype)
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633")
    target = str(tmp_path / path)
    if message:
        with pytest.raises(InvalidArgumentError) as info:
            _gorvex.write_raster(r, target, driver=driver)
        assert str(info.value) == message
        assert os.listdir(tmp_path) == []
        return
    _gorvex.write_raster(r, target, driver=driver)
    with rasterio.open(target) as ds:
        assert ds.read(1).astype(object).tolist() == a.astype(object).tolist()


@pytest.mark.parametrize("driver,path", [("GTiff", "x.tif"), ("COG", "x.tif"), ("PNG", "x.png"), ("GPKG", "x.gpkg"),
                                         ("AAIGrid", "x.asc"), ("ENVI", "x.envi"), ("netCDF", "x.nc"),
                                         ("Zarr", "x.zarr"), ("MBTiles", "x.mbtiles")])
@pytest.mark.parametrize("dtype,nodata,text", [
    ("uint8", 300, "band 1: nodata 300 is outside uint8 (0 to 255): no cell could hold it"),
    ("uint8", 1.5, "band 1: nodata 1.5 is outside uint8 (0 to 255): no cell could hold it"),
    ("int16", float("nan"), "band 1: nodata NaN is outside int16 (-32768 to 32767): no cell could hold it"),
    ("float32", 1e39, "band 1: nodata 1e39 is beyond the float32 range: no cell could hold it"),
])
def test_nodata_the_type_cannot_hold_is_refused_before_writing(tmp_path, driver, path, dtype, nodata, text):
    r = _gorvex.Raster.from_array(np.ones((1, 3, 4), dtype=dtype), TRANSFORM, crs="EPSG:32633", nodata=nodata)
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.write_raster(r, str(tmp_path / path), driver=driver)
    assert str(info.value) == text
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("driver", ["COG", "GTiff"])
@pytest.mark.parametrize("compress", ["JPEG", "WEBP"])
def test_lossy_edge_tiles_do_not_bleed_into_the_last_row_and_column(tmp_path, driver, compress):
    # A 1001 x 601 ramp: the 256-pixel tiles of the last column and row are
    # mostly padding, which must repeat the edge rather than be black.
    y, x = np.mgrid[0:601, 0:1001]
    ramp = (60 + x * 150 // 1000 + y * 40 // 600).astype("uint8")
    ramp = np.stack([ramp, ramp // 2 + 40, 255 - ramp])  # WebP takes RGB
    path = str(tmp_path / "ramp.tif")
    r = _gorvex.Raster.from_array(ramp, (0.0, 1.0, 0.0, 601.0, 0.0, -1.0), crs="EPSG:3857")
    _gorvex.write_raster(r, path, driver=driver, compress=compress, tile_size=256)
    with rasterio.open(path) as ds:
        back = ds.read().astype(int)
    error = np.abs(back - ramp.astype(int))
    assert error[:, -1, :].max() <= 5 and error[:, :, -1].max() <= 5, (error[:, -1, :].max(), error[:, :, -1].max())
    assert error.max() <= 8  # the codec's own loss inside the image


@pytest.mark.parametrize("nodata,valid_low,message", [
    (32767, False, None), (-9999, False, None), (-32768, False, None), (None, True, None),
    (-9999, True, "band 1: Int16 GeoPackage coverage tiles cannot keep valid -32768 cells and nodata -9999 apart"),
])
def test_int16_geopackage_coverage_never_masks_a_valid_cell(tmp_path, nodata, valid_low, message):
    # The type's edges are valid cells beside the nodata cell (-32768 only
    # where valid_low says so).
    a = np.array([[-32767, 32767, 0], [5, -5, 100]], dtype="int16")
    if valid_low:
        a[1, 1] = -32768
    if nodata is not None:
        a[1, 2] = nodata
        if nodata == 32767:
            a[0, 1] = 32766
    path = str(tmp_path / "c.gpkg")
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633", nodata=nodata)
    if message:
        with pytest.raises(InvalidArgumentError, match=message):
            _gorvex.write_raster(r, path)
        assert os.listdir(tmp_path) == []
        return
    _gorvex.write_raster(r, path)
    with rasterio.open(path) as ds:
        # Other readers name the null -32768, which no valid cell holds here.
        assert ds.nodata == (None if nodata is None else -32768)
        back = ds.read(1, masked=True)
    valid = np.ones(a.shape, bool) if nodata is None else a != nodata
    np.testing.assert_array_equal(~np.ma.getmaskarray(back), valid)
    np.testing.assert_array_equal(back.data[valid], a[valid])
    ours = _gorvex.open_raster(path)
    assert ours.nodata == nodata
    np.testing.assert_array_equal(ours.read()[0], a)


@pytest.mark.parametrize("driver,path,array,cls,message", [
    ("GRASSASCIIGrid", "g.txt", np.zeros((2, 3, 3), "int16"), "UnsupportedError",
     "GRASS ASCII writer currently supports single-band rasters only"),
    ("PCRaster", "p.map", np.full((3, 3), 255, "uint8"), "InvalidArgumentError",
     "PCRaster UINT1 valid range is [0,254] (255 reserved nodata); got 255"),
    ("GSAG", "s.grd", np.zeros((1, 1), "float32"), "UnsupportedError", "invalid dimensions: 1×1"),
    # A one-row or one-node Surfer 7 grid has no spacing a reader can derive.
    ("GS7BG", "s.grd", np.zeros((1, 4), "float32"), "UnsupportedError", "invalid dimensions: 4×1"),
    ("GSAG", "s.grd", np.array([[1, 2], [3, 1.70141e38]]), "InvalidArgumentError",
     "Surfer grid nodes cannot hold the blank 1.70141e38, which marks missing nodes"),
    # Surfer 6 readers take every node at or above the blank as missing.
    ("GSBG", "s.grd", np.array([[1, 2], [3, 1.8e38]], "float32"), "InvalidArgumentError",
     "Surfer 6 grid nodes cannot hold 1.8e38: nodes at or above the blank 1.70141e38 are missing nodes "
     "(row 1, column 1)"),
    ("GSBG", "s.grd", np.array([[1, np.inf], [3, 4]], "float32"), "InvalidArgumentError",
     "Surfer 6 grid nodes cannot hold inf: nodes at or above the blank 1.70141e38 are missing nodes "
     "(row 0, column 1)"),
    ("GS7BG", "s.grd", np.array([[1, 2], [3, 2 ** 53 + 1]], "int64"), "InvalidArgumentError",
     "Surfer grid nodes hold 64-bit floats: 9007199254740993 is beyond the integers they hold exactly (2^53)"),
    ("AIG", "grid/hdr.adf", np.array([[1, 2], [3, 1e-300]]), "UnsupportedError",
     "Esri Binary Grid float cells hold float32 values above -3.4028235e38, not 1e-300 (row 1, column 1)"),
    ("AIG", "grid/hdr.adf", np.array([[1, 2], [3, -3.4028235e38]], "float32"), "UnsupportedError",
     "Esri Binary Grid float cells hold float32 values above -3.4028235e38, not -3.4028234663852886e38 "
     "(row 1, column 1)"),
    ("PCRaster", "p.map", np.array([[1, 2], [3, -3.4028235e38]], "float32"), "InvalidArgumentError",
     "PCRaster REAL4: -3.4028234663852886e38 is the value GDAL reads as a missing cell of a REAL4 map"),
])
def test_library_writer_refusals_are_not_reported_as_damaged_data(tmp_path, driver, path, array, cls, message):
    import gorvex.errors
    r = _gorvex.Raster.from_array(array, TRANSFORM, crs="EPSG:32633")
    with pytest.raises(getattr(gorvex.errors, cls)) as info:
        _gorvex.write_raster(r, str(tmp_path / path), driver=driver)
    assert str(info.value) == message
    assert [p for p in os.listdir(tmp_path) if p != "grid"] == []
    assert not (tmp_path / "grid").exists() or list((tmp_path / "grid").iterdir()) == []


@pytest.mark.parametrize("driver,path,dtype,crs", [
    # float64 values that float32 holds go into REAL4 cells, which GDAL reads;
    # the map holds no CRS, which travels in the PAM side file.
    ("PCRaster", "p.map", "float64", "EPSG:32633"),
    ("AIG", "grid/hdr.adf", "float64", "EPSG:32633"),
    # Surfer grids carry their CRS in the PAM side file GDAL reads.
    ("GSAG", "s.grd", "float64", "EPSG:32633"),
    ("GS7BG", "s.grd", "float64", "EPSG:32633"),
    ("GSBG", "s.grd", "float32", "EPSG:32633"),
])
def test_library_writers_round_trip_through_gdal(tmp_path, driver, path, dtype, crs):
    # Values float32 holds exactly (the widest cell of some of these formats).
    a = np.array([[0.5, -2.25, 0.125], [2.0 ** 34, -0.0, np.nan]], dtype=dtype)
    (tmp_path / path).parent.mkdir(exist_ok=True)
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633", nodata=float("nan"))
    _gorvex.write_raster(r, str(tmp_path / path), driver=driver)
    with rasterio.open(str(tmp_path / path)) as ds:
        back = ds.read(1, masked=True)
        assert back.mask.tolist() == [[False] * 3, [False, False, True]]
        assert back.filled(0).astype(dtype).tolist()[0] == a.tolist()[0]
        assert back.filled(0).astype(dtype).tolist()[1][:2] == a.tolist()[1][:2]
        assert (ds.crs.to_epsg() if ds.crs else None) == (int(crs[5:]) if crs else None)
        assert tuple(ds.transform)[:6] == (30.0, 0.0, 500000.0, 0.0, -30.0, 5500020.0)
