"""GRASS ASCII grids from Python: write_raster with driver "GRASSASCIIGrid",
open_raster of .txt grids by their header keys, refused writes."""
import numpy as np
import pytest

import _gorvex

TRANSFORM = (100.0, 5.0, 0.0, 300.0, 0.0, -2.5)


@pytest.mark.parametrize("dtype", ["uint8", "int16", "int32", "float32", "float64"])
def test_write_then_open_round_trips(tmp_path, dtype):
    a = (np.arange(12).reshape(3, 4) * (0.5 if dtype.startswith("float") else 3) - 4).astype(dtype)
    if dtype == "uint8":
        a = np.abs(a).astype(dtype)
    path = str(tmp_path / "g.txt")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=4), path, driver="GRASSASCIIGrid")
    head = open(path).read().splitlines()[:8]
    assert head[:6] == ["north: 300", "south: 292.5", "east: 120", "west: 100", "rows: 3", "cols: 4"]
    assert head[7] == "type: " + {"float32": "float", "float64": "double"}.get(dtype, "int")
    back = _gorvex.open_raster(path)
    got = back.read()[0]
    np.testing.assert_array_equal(got.astype("float64"), a.astype("float64"))
    want_dtype = dtype if dtype.startswith("float") else "int32"
    assert got.dtype == np.dtype(want_dtype)
    assert back.transform == TRANSFORM


def test_rasterio_reads_our_grid(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    a = np.array([[1.5, -2.25], [3.0, 1e6]], dtype="float64")
    path = str(tmp_path / "o.txt")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), path, driver="GRASSASCIIGrid")
    with rasterio.open(path) as ds:
        np.testing.assert_array_equal(ds.read(1).astype("float64"), a)
        assert tuple(ds.transform)[:6] == (5.0, 0.0, 100.0, 0.0, -2.5, 300.0)


def test_open_reads_null_marker_as_nodata(tmp_path):
    path = tmp_path / "h.txt"
    path.write_text("north: 2\nsouth: 0\neast: 3\nwest: 0\nrows: 2\ncols: 3\nnull: *\ntype: int\n1 * 3\n4 5 *\n")
    r = _gorvex.open_raster(str(path))
    got = r.read()[0]
    assert got.dtype == np.int32
    assert got.tolist() == [[1, -9999, 3], [4, 5, -9999]]
    assert r.nodata == -9999


def test_two_band_write_raises_and_keeps_the_old_file(tmp_path):
    path = str(tmp_path / "keep.txt")
    _gorvex.write_raster(_gorvex.Raster.from_array(np.ones((2, 2), "int32"), TRANSFORM), path, driver="GRASSASCIIGrid")
    before = open(path, "rb").read()
    two = _gorvex.Raster.from_array(np.zeros((2, 2, 2), "int32"), TRANSFORM)
    with pytest.raises(Exception, match="GRASS ASCII writer currently supports single-band rasters only"):
        _gorvex.write_raster(two, path, driver="GRASSASCIIGrid")
    assert open(path, "rb").read() == before


@pytest.mark.parametrize("name", ["grid.asc", "grid", "GRID.ASC"])
def test_grid_named_asc_or_without_extension_opens_by_its_header(tmp_path, name):
    rasterio = pytest.importorskip("rasterio")
    a = np.array([[1, -2, 3], [40, 5, 6]], dtype="int32")
    path = str(tmp_path / name)
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=6), path, driver="GRASSASCIIGrid")
    back = _gorvex.open_raster(path)
    assert back.driver == "GRASSASCIIGrid"
    np.testing.assert_array_equal(back.read()[0], a)
    assert back.transform == TRANSFORM and back.nodata == 6
    with rasterio.open(path) as ds:
        np.testing.assert_array_equal(ds.read(1), a)
        assert ds.transform.to_gdal() == TRANSFORM


def test_esri_grid_named_asc_still_reads_as_esri(tmp_path):
    path = tmp_path / "esri.asc"
    path.write_text("ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n7 8\n")
    r = _gorvex.open_raster(str(path))
    assert r.driver == "AAIGrid" and r.read().tolist() == [[[7, 8]]]
