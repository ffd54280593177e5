"""Header words of the raster library's grid readers against rasterio (GDAL,
a black box) on the same files: the samples, their type and the nodata
value GDAL reads are the expected ones. Each case is a header and data
written here; the library's reader is reached with _library_open, and
open_raster where it routes the format to the library (GRASS ASCII)."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import UnsupportedError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the grid oracle")

REGION = "north: 2\nsouth: 0\neast: 3\nwest: 0\nrows: 2\ncols: 3\n"


def esri_ascii(tmp_path, head):
    path = tmp_path / "g.asc"
    path.write_text("ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n" + head + "1 2 3\n4 -9999 6\n")
    return path


def ehdr(tmp_path, order):
    np.array([[1.5, 2, 3], [4, 5, 6]], dtype=">f4" if order.upper().startswith("M") else "<f4").tofile(
        tmp_path / "e.flt")
    (tmp_path / "e.hdr").write_text(
        f"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\nbyteorder {order}\n")
    return tmp_path / "e.flt"


ESRI_HEADS = {"no nodata line": "", "NODATA_value -9999": "NODATA_value -9999\n", "NODATA_VALUE 4": "NODATA_VALUE 4\n"}


@pytest.mark.parametrize("head", list(ESRI_HEADS))
def test_esri_ascii_nodata_is_the_declared_one_only(tmp_path, head):
    path = esri_ascii(tmp_path, ESRI_HEADS[head])
    with rasterio.open(path) as ref:
        want, nodata = ref.read(1), ref.nodata
    got = _gorvex._library_open(str(path), "AAIGrid")
    np.testing.assert_array_equal(got.read()[0], want)
    assert got.nodata == nodata


@pytest.mark.parametrize("order", ["LSBFIRST", "I", "MSBFIRST", "M", "MOTOROLA", "motorola"])
def test_ehdr_byte_order_words(tmp_path, order):
    path = ehdr(tmp_path, order)
    with rasterio.open(path) as ref:
        want = ref.read(1)
    np.testing.assert_array_equal(_gorvex._library_open(str(path), "EHdr").read()[0], want)


GRASS = {
    # type line, data: GDAL's sample type and values are expected (a "*"
    # cell, GRASS's default null marker, is nodata here; GDAL reads it as 0).
    "FCELL": ("type: FCELL\n", "1.5 2 3\n4 5 6.25\n"),
    "DCELL": ("type: DCELL\n", "0.1 2 3\n4 5 6\n"),
    "float": ("type: float\n", "0.5 2 3\n4 5 6\n"),
    "int": ("type: int\n", "1 2 3\n4 5 6\n"),
    "star without null line": ("type: float\n", "1.5 * 3\n4 5 6\n"),
    "no type line": ("", "1.5 2 3\n4 5 6\n"),
}


@pytest.mark.parametrize("case", list(GRASS))
def test_grass_ascii_types_and_null_cells(tmp_path, case):
    head, data = GRASS[case]
    path = tmp_path / "g.txt"
    path.write_text(REGION + head + data)
    with rasterio.open(path) as ref:
        want = ref.read(1)
        want_nodata = ref.nodata
    ours = _gorvex.open_raster(str(path))
    assert ours.driver == "GRASSASCIIGrid"
    got = ours.read()[0]
    # Our sample type holds GDAL's (a float grid may read as float64 here).
    assert np.can_cast(want.dtype, got.dtype, "safe") and got.dtype.kind == want.dtype.kind
    stars = np.array([t == "*" for t in data.split()]).reshape(2, 3)
    np.testing.assert_array_equal(got[~stars].astype(want.dtype), want[~stars])
    if stars.any():
        assert ours.nodata is not None and (got[stars] == ours.nodata).all()
    else:
        assert ours.nodata == want_nodata


@pytest.mark.parametrize("code, numpy_type", [(6, "<c8"), (9, "<c16")])
def test_envi_complex_samples_are_refused_not_read_as_floats(tmp_path, code, numpy_type):
    np.array([[1 + 2j, 3, 4], [5, 6, 7]], dtype=numpy_type).tofile(tmp_path / "c.dat")
    (tmp_path / "c.hdr").write_text(f"ENVI\nsamples = 3\nlines = 2\nbands = 1\nheader offset = 0\n"
                                    f"file type = ENVI Standard\ndata type = {code}\ninterleave = bsq\nbyte order = 0\n")
    with rasterio.open(tmp_path / "c.dat") as ref:
        assert ref.dtypes[0].startswith("complex")  # GDAL reads complex pixels, which we do not hold
    with pytest.raises(UnsupportedError, match=f"ENVI data type {code}"):
        _gorvex._library_open(str(tmp_path / "c.dat"), "ENVI")


@pytest.mark.parametrize("driver, name", [("EHdr", "r.flt"), ("AAIGrid", "r.asc")])
def test_rectangular_cells_read_as_gdal_reads_them(tmp_path, driver, name):
    """GDAL writes XDIM/YDIM (EHdr) or DX/DY (Esri ASCII) for cells that are
    not square."""
    import rasterio.shutil
    a = (np.arange(20, dtype="float32").reshape(4, 5) * 1.5 - 7.25)
    mem = rasterio.MemoryFile()
    path = str(tmp_path / name)
    with mem.open(driver="GTiff", width=5, height=4, count=1, dtype="float32", nodata=-9999,
                  transform=rasterio.Affine.from_gdal(1000.25, 2.5, 0.0, 2050.0, 0.0, -1.25)) as src:
        src.write(a, 1)
        rasterio.shutil.copy(src, path, driver=driver)
    with rasterio.open(path) as ref:
        want, transform = ref.read(1), ref.transform.to_gdal()
    ours = _gorvex._library_open(path, driver)
    np.testing.assert_array_equal(ours.read()[0], want)
    assert ours.transform == pytest.approx(transform, rel=1e-12)


@pytest.mark.parametrize("first", [".5 1 2", "nan 1 2", "-.5 1 2", "+1 2 3", "1e-3 1 2"])
def test_esri_ascii_first_sample_line_is_data(tmp_path, first):
    """However the first sample is written, its line is data, not a header
    line to skip."""
    path = tmp_path / "d.asc"
    path.write_text("ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n" + first + "\n4 5 6\n")
    with rasterio.open(path) as ref:
        want = ref.read(1)
    np.testing.assert_array_equal(_gorvex._library_open(str(path), "AAIGrid").read()[0], want)
