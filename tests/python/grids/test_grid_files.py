"""Classic grid formats through open_raster, write_raster, Raster.write and
info: exact round trips, refused input and whole-dataset rewrites."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError

TRANSFORM = (10.0, 2.0, 0.0, 50.0, 0.0, -2.0)


@pytest.mark.parametrize("dtype, value", [("uint32", 4294967295), ("int64", -2**40), ("float64", 0.1 + 0.2),
                                          ("int8", -128), ("float32", np.float32(0.25))])
@pytest.mark.parametrize("ext", ["xyz", "asc"])
def test_text_grids_round_trip_values_exactly(tmp_path, dtype, value, ext):
    a = np.array([[value, 1], [2, 3]], dtype=dtype)
    path = str(tmp_path / f"g.{ext}")
    _gorvex.Raster.from_array(a, TRANSFORM).write(path)
    back = _gorvex.open_raster(path)
    got = back.read()[0]
    if ext == "asc" and dtype == "float64":
        # Fractional Esri ASCII grids are single precision by their header rule.
        np.testing.assert_array_equal(got, a.astype("float32"))
    else:
        np.testing.assert_array_equal(got.astype("float64"), a.astype("float64"))
        assert got.astype(dtype).tolist() == a.tolist()
    assert back.transform == TRANSFORM


def test_envi_south_up_rotation_reads_the_last_file_row_first(tmp_path):
    (tmp_path / "s.dat").write_bytes(bytes(range(1, 7)))
    (tmp_path / "s.hdr").write_text("ENVI\nsamples = 2\nlines = 3\nbands = 1\ndata type = 1\n"
                                    "map info = {Arbitrary, 1, 1, 100, 200, 10, 10, 0, North, rotation=180}\n")
    r = _gorvex.open_raster(str(tmp_path / "s.dat"))
    np.testing.assert_array_equal(r.read()[0], [[5, 6], [3, 4], [1, 2]])
    assert r.transform == (100.0, 10.0, 0.0, 230.0, 0.0, -10.0)


@pytest.mark.parametrize("name, text, error, message", [
    ("huge.asc", "ncols 1000000000\nnrows 1000000000\ncellsize 1\n1 2\n", InvalidDataError,
     "expected 1000000000000000000 values"),
    ("bad.ers", "DatasetHeader Begin\n DataFile = ../x\n RasterInfo Begin\n CellType = Unsigned8BitInteger\n"
     " NrOfLines = 1\n NrOfCellsPerLine = 1\n RasterInfo End\nDatasetHeader End\n", InvalidDataError,
     "DataFile '../x' is not a file name beside the header"),
    ("c.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 6\n", UnsupportedError, "ENVI data type 6 is not supported"),
    ("s.grd", "DSBB" + "\0" * 50, InvalidDataError, "not a Surfer 6 binary grid"),
])
def test_bad_files_raise_the_documented_error(tmp_path, name, text, error, message):
    path = tmp_path / name
    path.write_bytes(text.encode())
    (tmp_path / "c").write_bytes(b"\0")
    (tmp_path / "x").write_bytes(b"\0")
    with pytest.raises(error, match=message):
        _gorvex.open_raster(str(path))


def test_60_byte_grid_claiming_a_huge_size_is_refused(tmp_path):
    text = b"ncols 1000000000\nnrows 1000000000\ncellsize 1\n1 2 3 4 5 6 7\n"
    assert len(text) <= 60
    (tmp_path / "h.asc").write_bytes(text)
    with pytest.raises(InvalidDataError):
        _gorvex.open_raster(str(tmp_path / "h.asc"))


def test_rewrite_without_crs_leaves_no_old_crs(tmp_path):
    a = np.ones((2, 2), dtype="int16")
    path = str(tmp_path / "a.asc")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:4326"), path)
    assert (tmp_path / "a.prj").exists()
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), path)
    assert not (tmp_path / "a.prj").exists()
    assert _gorvex.open_raster(path).crs is None


def test_refused_writes_touch_no_file(tmp_path):
    three = _gorvex.Raster.from_array(np.ones((3, 4, 4), dtype="float32"), TRANSFORM)
    for name in ["t.asc", "t.xyz", "t.grd", "t.sdat", "t.rst"]:
        with pytest.raises(UnsupportedError):
            _gorvex.write_raster(three, str(tmp_path / name))
    wide = _gorvex.Raster.from_array(np.ones((2, 2), dtype="int64"), TRANSFORM)
    for name in ["t.bil", "t.ers"]:
        with pytest.raises(UnsupportedError, match="64-bit integers"):
            _gorvex.write_raster(wide, str(tmp_path / name))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name, driver", [("i.asc", "AAIGrid"), ("i.xyz", "XYZ"), ("i.grd", "GSBG"),
                                          ("i.sdat", "SAGA"), ("i.rst", "RST"), ("i.envi", "ENVI"),
                                          ("i.bil", "EHdr"), ("i.ers", "ERS")])
def test_info_names_the_driver(tmp_path, name, driver):
    path = str(tmp_path / name)
    _gorvex.write_raster(_gorvex.Raster.from_array(np.arange(6, dtype="uint8").reshape(2, 3), TRANSFORM,
                                                   crs="EPSG:32633"), path)
    info = _gorvex.info(path)
    assert info["driver"] == driver
    assert info["size"] == [3, 2]
    assert info["geo_transform"] == list(TRANSFORM)
    assert info["crs"]["epsg"] == 32633
