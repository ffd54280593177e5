"""GeoTIFF keys written again: a file read as a registry code is written as
that code, and the grid of a file with a CRS is written whatever its terms."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the GeoTIFF oracle")
tifffile = pytest.importorskip("tifffile", reason="tifffile reads the key directory")
from rasterio.transform import Affine, from_origin  # noqa: E402


def _keys(path):
    with tifffile.TiffFile(path) as t:
        directory = t.pages[0].tags[34735].value
    return {directory[i]: directory[i + 3] for i in range(4, len(directory), 4) if directory[i + 1] == 0}


def _write(path, crs, transform, rows=3, cols=5):
    with rasterio.open(path, "w", driver="GTiff", width=cols, height=rows, count=1, dtype="uint8", crs=crs,
                       transform=transform) as d:
        d.write(np.arange(rows * cols, dtype="uint8").reshape(1, rows, cols))


# (code, key it is stored under): codes whose figures another code shares
# (WGS 72BE and WGS 72, NTF (Paris) in grads).
CODES = [(32517, 3072), (32317, 3072), (32417, 3072), (4807, 2048), (27572, 3072), (4322, 2048), (4324, 2048)]


@pytest.mark.parametrize("code, key", CODES, ids=[str(c[0]) for c in CODES])
def test_registry_code_is_written_as_read(tmp_path, code, key):
    src, out = str(tmp_path / "src.tif"), str(tmp_path / "out.tif")
    _write(src, f"EPSG:{code}", from_origin(500000, 4000000, 10, 10))
    r = _gorvex.open_raster(src)
    assert r.crs == f"EPSG:{code}"
    _gorvex.write_raster(r, out)
    assert _keys(out)[key] == code
    with rasterio.open(out) as d:
        assert d.crs.to_epsg() == code


@pytest.mark.parametrize("crs", ["EPSG:32633", "EPSG:4326", None])
def test_unit_grid_of_a_file_is_written_again(tmp_path, crs):
    # (0, 1, 0, rows, 0, -1) stated by the file is a grid like any other.
    rows = 3
    src, out = str(tmp_path / "src.tif"), str(tmp_path / "out.tif")
    _write(src, crs, Affine(1, 0, 0, 0, -1, rows), rows=rows)
    r = _gorvex.open_raster(src)
    assert tuple(r.transform) == (0, 1, 0, rows, 0, -1)
    _gorvex.write_raster(r, out)
    with rasterio.open(out) as d:
        assert tuple(d.transform)[:6] == (1, 0, 0, 0, -1, rows)
        assert np.array_equal(d.read(1), np.arange(rows * 5, dtype="uint8").reshape(rows, 5))


@pytest.mark.parametrize("lazy", [False, True], ids=["in_memory", "lazy"])
def test_unit_grid_given_by_the_caller_is_written(tmp_path, lazy):
    # A raster made with the grid (0, 1, 0, rows, 0, -1) and no CRS states
    # that grid: rasterio reads it back, as it does the file rasterio writes.
    rows, cols = 4, 6
    values = np.arange(rows * cols, dtype="uint8").reshape(rows, cols)
    first, out = str(tmp_path / "first.tif"), str(tmp_path / "out.tif")
    _gorvex.Raster.from_array(values, (0, 1, 0, rows, 0, -1)).write(first)
    r = _gorvex.open_raster(first, lazy=True) if lazy else _gorvex.open_raster(first)
    _gorvex.write_raster(r, out)
    for path in (first, out):
        with rasterio.open(path) as d:
            assert tuple(d.transform)[:6] == (1, 0, 0, 0, -1, rows)
            assert np.array_equal(d.read(1), values)
        with tifffile.TiffFile(path) as t:
            assert 33922 in t.pages[0].tags and 33550 in t.pages[0].tags


def test_unit_grid_of_a_side_file_is_written(tmp_path):
    # A PNG whose .aux.xml states the unit grid, copied to GeoTIFF.
    rows = 4
    src, out = str(tmp_path / "src.png"), str(tmp_path / "out.tif")
    with rasterio.open(src, "w", driver="PNG", width=6, height=rows, count=1, dtype="uint8",
                       transform=Affine(1, 0, 0, 0, -1, rows)) as d:
        d.write(np.zeros((1, rows, 6), "uint8"))
    _gorvex.write_raster(_gorvex.open_raster(src), out)
    with rasterio.open(out) as d:
        assert tuple(d.transform)[:6] == (1, 0, 0, 0, -1, rows)


def test_image_without_georeferencing_stays_without(tmp_path):
    src, out = str(tmp_path / "src.tif"), str(tmp_path / "out.tif")
    with rasterio.open(src, "w", driver="GTiff", width=5, height=3, count=1, dtype="uint8") as d:
        d.write(np.zeros((1, 3, 5), "uint8"))
    _gorvex.write_raster(_gorvex.open_raster(src), out)
    with tifffile.TiffFile(out) as t:
        tags = t.pages[0].tags
        assert 33922 not in tags and 33550 not in tags and 34264 not in tags
