"""SRTM height files (.hgt) made with numpy, bare and zipped, read by
open_raster with rasterio (GDAL's SRTMHGT driver) reading the same files as
the oracle: values, grid, nodata and CRS."""
import zipfile

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the SRTM files")


def hgt(path, side, seed):
    rng = np.random.default_rng(seed)
    data = rng.integers(-500, 9000, (side, side), dtype=np.int16)
    data[0, 0], data[0, 1], data[-1, -1] = -32768, -1, 32767
    data.astype(">i2").tofile(path)
    return data


# (file name, posts per side): both spacings, every hemisphere, lower case.
CELLS = [("N10W110.hgt", 1201), ("s45e007.hgt", 1201), ("S01W001.hgt", 3601), ("N59E179.hgt", 1201)]


@pytest.mark.parametrize("name, side", CELLS)
@pytest.mark.parametrize("zipped", [False, True], ids=["bare", "zip"])
def test_cells_read_as_gdal_reads_them(tmp_path, name, side, zipped):
    path = tmp_path / name
    data = hgt(path, side, seed=side)
    if zipped:
        archive = tmp_path / f"{name}.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(path, name)
        path.unlink()
        path = archive
    ours = _gorvex.open_raster(str(path))
    with rasterio.open(str(path)) as ref:
        assert ref.driver == "SRTMHGT"
        np.testing.assert_array_equal(ours.read(), ref.read())
        np.testing.assert_allclose(ours.transform, ref.transform.to_gdal(), rtol=0, atol=1e-12)
        assert ours.nodata == ref.nodata == -32768
        assert ref.crs == rasterio.crs.CRS.from_string(ours.crs)
    np.testing.assert_array_equal(ours.read(1), data)
    assert ours.driver == "SRTMHGT"


@pytest.mark.parametrize("name, size, message", [
    ("dem.hgt", 1201 * 1201 * 2, "named after its south-west corner"),
    ("N10W110.hgt", 1201 * 1201 * 2 - 2, "are no SRTM grid"),
    ("N10W110.hgt", 1200 * 1200 * 2, "are no SRTM grid"),
])
def test_files_that_are_no_srtm_cell_are_refused(tmp_path, name, size, message):
    path = tmp_path / name
    path.write_bytes(bytes(size))
    with pytest.raises(InvalidDataError, match=message):
        _gorvex.open_raster(str(path))
