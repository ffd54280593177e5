"""DTED cells: ours read by GDAL (through rasterio), GDAL's read by ours,
damaged headers and rasters that DTED cannot hold."""
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError, UnsupportedError

rasterio = pytest.importorskip("rasterio")
from rasterio.shutil import copy as rio_copy  # noqa: E402

# (level, origin lon, origin lat, posts per line, lines): zones I and II.
CELLS = [(0, 7, 45, 121, 121), (1, -3, -51, 1201, 601), (2, 12, 0, 3601, 3601)]


def cell_grid(lon0, lat0, rows, cols):
    dx, dy = 1 / (cols - 1), 1 / (rows - 1)
    return (lon0 - dx / 2, dx, 0.0, lat0 + 1 + dy / 2, 0.0, -dy)


def elevations(rows, cols, seed):
    rng = np.random.default_rng(seed)
    data = rng.integers(-500, 9000, (rows, cols), dtype=np.int16)
    data[0, 0], data[-1, -1], data[1, 0], data[0, 1] = -32767, 32767, -1, 0
    return data


def gdal_transform(ds):
    t = ds.transform
    return (t.c, t.a, t.b, t.f, t.d, t.e)


@pytest.mark.parametrize("level,lon0,lat0,rows,cols", CELLS[:2])
def test_gdal_written_cell_reads_back_here(tmp_path, level, lon0, lat0, rows, cols):
    data = elevations(rows, cols, level)
    src, dst = tmp_path / "src.tif", tmp_path / f"cell.dt{level}"
    profile = dict(driver="GTiff", width=cols, height=rows, count=1, dtype="int16", crs="EPSG:4326",
                   transform=rasterio.Affine.from_gdal(*cell_grid(lon0, lat0, rows, cols)))
    with rasterio.open(src, "w", **profile) as ds:
        ds.write(data, 1)
    rio_copy(str(src), str(dst), driver="DTED")
    with rasterio.open(dst) as ds:
        gdal_grid = gdal_transform(ds)
    r = _gorvex.open_raster(str(dst))
    np.testing.assert_array_equal(r.read()[0], data)
    assert r.dtype == "int16" and r.nodata == -32767 and r.crs == "EPSG:4326"
    np.testing.assert_allclose(r.transform, gdal_grid, rtol=0, atol=1e-12)


@pytest.mark.parametrize("level,lon0,lat0,rows,cols", CELLS)
def test_cell_written_here_reads_back_in_gdal(tmp_path, level, lon0, lat0, rows, cols):
    data = elevations(rows, cols, 10 + level)
    path = tmp_path / f"cell.dt{level}"
    grid = cell_grid(lon0, lat0, rows, cols)
    _gorvex.write_raster(_gorvex.Raster.from_array(data[None], grid, crs="EPSG:4326", nodata=-32767), str(path))
    with rasterio.open(path) as ds:
        assert ds.driver == "DTED" and ds.dtypes[0] == "int16" and ds.nodata == -32767
        assert ds.crs.to_epsg() == 4326
        np.testing.assert_allclose(gdal_transform(ds), grid, rtol=0, atol=1e-12)
        np.testing.assert_array_equal(ds.read(1), data)
    back = _gorvex.open_raster(str(path))
    np.testing.assert_array_equal(back.read()[0], data)
    # Every data record's checksum is the sum of its other bytes.
    raw = path.read_bytes()
    record = 12 + 2 * rows
    for c in (0, cols - 1):
        rec = raw[3428 + c * record: 3428 + (c + 1) * record]
        assert rec[0] == 0xAA and int.from_bytes(rec[1:4], "big") == c
        assert int.from_bytes(rec[-4:], "big") == sum(rec[:-4])


def test_drivers_lists_dted_readable_and_writable():
    rows = [r for r in _gorvex.drivers() if r["name"] == "DTED"]
    assert rows == [{"name": "DTED", "long_name": "DTED Elevation", "kind": "raster",
                     "extensions": ["dt0", "dt1", "dt2"], "read": True, "write": True}]


def good_cell(tmp_path):
    path = tmp_path / "good.dt0"
    data = elevations(121, 121, 3)
    _gorvex.write_raster(_gorvex.Raster.from_array(data[None], cell_grid(7, 45, 121, 121), crs="EPSG:4326",
                                                   nodata=-32767), str(path))
    return path.read_bytes()


def patched(raw, at, text):
    return raw[:at] + text + raw[at + len(text):]


@pytest.mark.parametrize("damage,message", [
    (lambda b: b[:3000], "the headers need 3428 bytes, the file has 3000"),
    (lambda b: b[:-10], "121 records of 254 bytes need 30734 bytes, the file has 30724"),
    (lambda b: patched(b, 0, b"XXX"), "no user header record (UHL)"),
    (lambda b: patched(b, 80, b"XXX"), "no data set identification record (DSI)"),
    (lambda b: patched(b, 728, b"XXX"), "no accuracy record (ACC)"),
    (lambda b: patched(b, 4, b"0079900E"), "origin '0079900E0450000N' in the user header"),
    (lambda b: patched(b, 11, b"X"), "origin '0070000X0450000N' in the user header"),
    (lambda b: patched(b, 20, b"00 0"), "intervals '00 00300' in the user header"),
    (lambda b: patched(b, 47, b"0000"), "line and point counts '00000121' in the user header"),
    (lambda b: patched(b, 3428 + 254 * 5, b"\x00"), "record 5 has no sentinel"),
])
def test_damaged_files_are_refused(tmp_path, damage, message):
    path = tmp_path / "bad.dt0"
    path.write_bytes(damage(good_cell(tmp_path)))
    with pytest.raises(InvalidDataError) as info:
        _gorvex.open_raster(str(path))
    assert str(info.value) == f"{path}: damaged DTED file: {message}"


@pytest.mark.parametrize("dtype,shape,grid,nodata,cls,message", [
    ("int16", (2, 121, 121), cell_grid(7, 45, 121, 121), None, UnsupportedError, "DTED holds one band, not 2"),
    ("float32", (1, 121, 121), cell_grid(7, 45, 121, 121), None, UnsupportedError,
     "DTED holds 16-bit integer elevations, not float32"),
    ("int16", (1, 121, 121), cell_grid(7, 45, 121, 121), -9999, InvalidArgumentError,
     "band 1: DTED marks missing posts with -32767, not nodata -9999"),
    ("int16", (1, 120, 121), cell_grid(7, 45, 121, 121), None, InvalidArgumentError,
     "does not span one degree plus the closing post (121 × 121 cells)"),
    ("int16", (1, 121, 121), cell_grid(7.5, 45, 121, 121), None, InvalidArgumentError,
     "has its south-west post off a whole degree"),
    ("int16", (1, 121, 121), (7, 0.001, 0, 46, 0, -0.001), None, InvalidArgumentError,
     "has a latitude interval that is not 30\", 3\" or 1\""),
    ("int32", (1, 121, 121), cell_grid(7, 45, 121, 121), None, InvalidArgumentError,
     "band 1: value 40000 does not fit DTED's signed 16-bit posts (-32767 to 32767)"),
    ("int16", (1, 121, 121), cell_grid(7, 45, 121, 121), None, InvalidArgumentError,
     "band 1: value -32768 does not fit DTED's signed 16-bit posts (-32767 to 32767)"),
])
def test_rasters_dted_cannot_hold_are_refused_before_writing(tmp_path, dtype, shape, grid, nodata, cls, message):
    data = np.zeros(shape, dtype=dtype)
    if "40000" in message:
        data[0, 60, 60] = 40000
    if "-32768" in message:
        data[0, 3, 4] = -32768
    r = _gorvex.Raster.from_array(data, grid, crs="EPSG:4326", nodata=nodata)
    with pytest.raises(cls) as info:
        _gorvex.write_raster(r, str(tmp_path / "x.dt0"))
    assert message in str(info.value)
    assert os.listdir(tmp_path) == []
