"""Surfer grids in all three forms against rasterio (GDAL): their ranges are
nodes, the centres of the edge cells, so a grid written by one side sits on
the same cells and holds the same values when the other side reads it."""
import numpy as np
import pytest

import _gorvex
import gorvex.errors

rasterio = pytest.importorskip("rasterio")
import rasterio.shutil  # noqa: E402

# An origin and spacings that are not multiples of each other, so half-cell
# shifts and node-count errors both show.
TRANSFORM = (1000.25, 2.5, 0.0, 2050.0, 0.0, -1.25)
BLANK = 1.70141e38

# Driver, stored type, the cell rasterio marks blank.
FORMS = [("GSAG", "float64"), ("GS7BG", "float64"), ("GSBG", "float32")]


def sample(rows=4, cols=5):
    a = (np.arange(rows * cols, dtype="float64").reshape(rows, cols) * 1.5 - 7.25)
    a[1, 2] = np.nan
    return a


def blanks(values, nodata):
    return np.isnan(values) | np.isclose(values, nodata, rtol=1e-6)


@pytest.mark.parametrize("driver, dtype", FORMS)
def test_rasterio_grids_read_with_its_transform(tmp_path, driver, dtype):
    a = sample()
    path = str(tmp_path / "theirs.grd")
    mem = rasterio.MemoryFile()
    with mem.open(driver="GTiff", width=5, height=4, count=1, dtype=dtype,
                  transform=rasterio.Affine.from_gdal(*TRANSFORM), nodata=BLANK) as src:
        src.write(np.where(np.isnan(a), BLANK, a).astype(dtype), 1)
        rasterio.shutil.copy(src, path, driver=driver)
    with rasterio.open(path) as ref:
        want = ref.read(1).astype("float64")
        want_transform = ref.transform.to_gdal()
        want_nodata = ref.nodata if ref.nodata is not None else BLANK
        assert want_transform == pytest.approx(TRANSFORM, rel=1e-12)
    with open(path, "rb") as f:
        assert f.read(4) == {"GSAG": b"DSAA", "GS7BG": b"DSRB", "GSBG": b"DSBB"}[driver]

    ours = _gorvex.open_raster(path)
    assert ours.transform == want_transform
    assert ours.driver == driver
    got = ours.read()[0].astype("float64")
    np.testing.assert_array_equal(blanks(got, ours.nodata), blanks(want, want_nodata))
    keep = ~blanks(want, want_nodata)
    np.testing.assert_array_equal(got[keep], want[keep])
    assert _gorvex.info(path)["driver"] == driver


@pytest.mark.parametrize("driver, dtype", FORMS)
def test_our_grids_read_by_rasterio_with_our_transform(tmp_path, driver, dtype):
    a = sample()
    path = str(tmp_path / "ours.grd")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), path, driver=driver)
    with open(path, "rb") as f:
        assert f.read(4) == {"GSAG": b"DSAA", "GS7BG": b"DSRB", "GSBG": b"DSBB"}[driver]
    with rasterio.open(path) as ref:
        assert ref.driver == driver
        assert ref.transform.to_gdal() == pytest.approx(TRANSFORM, rel=1e-12, abs=1e-12)
        got = ref.read(1).astype("float64")
        nodata = ref.nodata if ref.nodata is not None else BLANK
    want = a.astype(dtype).astype("float64")
    np.testing.assert_array_equal(blanks(got, nodata), np.isnan(a))
    np.testing.assert_array_equal(got[~np.isnan(a)], want[~np.isnan(a)])

    back = _gorvex.open_raster(path)
    assert back.driver == driver
    assert back.transform == pytest.approx(TRANSFORM, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("driver", ["GSAG", "GS7BG"])
@pytest.mark.parametrize("shape", [(1, 3), (3, 1), (1, 1)])
def test_surfer_grids_need_two_nodes_per_axis(tmp_path, driver, shape):
    # Readers derive the spacing from the first and last nodes: GDAL places a
    # one-row or one-column grid nowhere (an identity transform).
    path = tmp_path / "row.grd"
    with pytest.raises(gorvex.errors.UnsupportedError, match="invalid dimensions"):
        _gorvex.write_raster(_gorvex.Raster.from_array(np.ones(shape), TRANSFORM), str(path), driver=driver)
    assert list(tmp_path.iterdir()) == []
