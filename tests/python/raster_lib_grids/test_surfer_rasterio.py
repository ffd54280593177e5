"""Surfer grids in all three forms against rasterio (GDAL): their ranges are
nodes, the centres of the edge cells, so a grid written by one side sits on
the same cells and holds the same values when the other side reads it."""
import struct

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


def surfer_file(driver, rows, cols, nodes, blank):
    """A 2-row grid in the given form, nodes listed south row first, made by
    packing the bytes (or the text) by hand."""
    a = np.asarray(nodes, dtype="float64")
    if driver == "GSAG":
        lines = ["DSAA", f"{cols} {rows}", "0 4", "0 1", f"{float(a.min())!r} {float(a.max())!r}"]
        lines += [" ".join(repr(float(v)) for v in a[r * cols:(r + 1) * cols]) for r in range(rows)]
        return ("\n".join(lines) + "\n").encode()
    if driver == "GSBG":
        head = b"DSBB" + struct.pack("<hh6d", cols, rows, 0, 4, 0, 1, a.min(), a.max())
        return head + a.astype("<f4").tobytes()
    head = b"DSRB" + struct.pack("<ii", 4, 2) + b"GRID" + struct.pack("<iii", 72, rows, cols)
    head += struct.pack("<8d", 0.0, 0.0, 1.0, 1.0, a.min(), a.max(), 0.0, blank)
    return head + b"DATA" + struct.pack("<i", a.size * 8) + a.astype("<f8").tobytes()


# Form, blank, whether a node above the blank is missing. Surfer 6 grids
# take everything at or above the blank as blank; the text and Surfer 7 forms
# only the blank itself, so a Surfer 7 blank below the data (-5) leaves the
# data alone.
ABOVE = [("GSAG", BLANK, False), ("GSBG", BLANK, True), ("GS7BG", BLANK, False), ("GS7BG", 1000.0, False),
         ("GS7BG", -5.0, False)]


@pytest.mark.parametrize("driver, blank, above_is_missing", ABOVE)
def test_nodes_at_and_above_the_blank_read_as_gdal_reads_them(tmp_path, driver, blank, above_is_missing):
    above = 1.8e38 if blank == BLANK else blank + 1000.0
    below = -1e30 if blank == BLANK else blank - 0.5
    nodes = [1.0, blank, above, 3.0, below, 2.5, above, blank, -7.0, 0.0]
    path = tmp_path / "g.grd"
    path.write_bytes(surfer_file(driver, 2, 5, nodes, blank))
    with rasterio.open(str(path)) as ref:
        assert ref.driver == driver
        theirs = ref.read(1, masked=True)
    ours = _gorvex.open_raster(str(path))
    assert ours.driver == driver
    got = ours.read()[0].astype("float64")
    missing = got == ours.nodata
    np.testing.assert_array_equal(missing, np.ma.getmaskarray(theirs))
    np.testing.assert_array_equal(got[~missing], theirs.data.astype("float64")[~missing])
    # South row first in the file: the north row is the second five nodes.
    dtype = "float32" if driver == "GSBG" else "float64"
    stored, blank = np.asarray(nodes, dtype).reshape(2, 5)[::-1], np.asarray(blank, dtype)
    want = (stored == blank) | ((stored > blank) & above_is_missing)
    np.testing.assert_array_equal(missing, want)
