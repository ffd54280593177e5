"""The raster paths that used to refuse, drop or invent something: files read
by their content rather than their name, the netCDF variable opened by
default, creation options, affine objects, ENVI headers and the JPEG 2000
decoder's silence. rasterio (GDAL) and netCDF4 make the fixtures and are
the reference."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
from affine import Affine  # noqa: E402  (installed with rasterio)
from rasterio.transform import from_origin  # noqa: E402


def gdal_write(path, array, driver, **kw):
    array = np.asarray(array)
    if array.ndim == 2:
        array = array[None]
    with rasterio.open(path, "w", driver=driver, width=array.shape[2], height=array.shape[1], count=array.shape[0],
                       dtype=array.dtype, **kw) as d:
        d.write(array)
    return path


# --- content first, name second ------------------------------------------------

GRID = (np.arange(30, dtype="uint8").reshape(5, 6) * 7)


@pytest.mark.parametrize("written_as,named,driver", [
    ("png", "x.jpg", "PNG"),
    ("png", "x.tif", "PNG"),
    ("jpg", "x.png", "JPEG"),
    ("asc", "x.grd", "AAIGrid"),
    ("asc", "x.png", "AAIGrid"),
    ("tif", "x.png", "GTiff"),
    ("grd", "x.grd", "GSBG"),
])
def test_files_are_read_by_their_content(tmp_path, written_as, named, driver):
    gdal_driver = {"png": "PNG", "jpg": "JPEG", "asc": "AAIGrid", "tif": "GTiff", "grd": "GSBG"}[written_as]
    data = GRID.astype("float32") if written_as in ("asc", "grd") else GRID
    made = gdal_write(str(tmp_path / f"made.{written_as}"), data, gdal_driver)
    with rasterio.open(made) as d:
        want = d.read()
    renamed = str(tmp_path / named)
    shutil.copyfile(made, renamed)
    r = _gorvex.open_raster(renamed)
    assert r.driver == driver
    np.testing.assert_array_equal(r.read(), want)


def test_raw_data_files_still_go_by_their_header(tmp_path):
    # ENVI data whose first bytes happen to look like a JPEG stay ENVI data.
    a = np.array([[0xFF, 0xD8, 0xFF, 7]], dtype="uint8")
    gdal_write(str(tmp_path / "raw.dat"), a, "ENVI")
    r = _gorvex.open_raster(str(tmp_path / "raw.dat"))
    assert r.driver == "ENVI" and r.read().tolist() == [[[0xFF, 0xD8, 0xFF, 7]]]


# --- the netCDF variable opened by default -----------------------------------

netCDF4 = pytest.importorskip("netCDF4", reason="netCDF4 makes the multi-variable fixtures")


@pytest.mark.parametrize("layout", ["lat_first", "data_first", "two_data", "bounds"])
def test_netcdf_opens_its_data_variable_not_a_coordinate(tmp_path, layout):
    path = str(tmp_path / f"{layout}.nc")
    rng = np.random.default_rng(3)
    temp = rng.random((4, 5)).astype("float32")
    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("y", 4)
        ds.createDimension("x", 5)
        if layout == "bounds":
            ds.createDimension("nv", 2)
            yv = ds.createVariable("y", "f8", ("y",))
            yv[:] = np.arange(4)
            yv.bounds = "y_bnds"
            ds.createVariable("y_bnds", "f8", ("y", "nv"))[:] = np.stack([np.arange(4) - 0.5, np.arange(4) + 0.5], 1)
        names = ["temp", "lat", "lon"] if layout == "data_first" else ["lat", "lon", "temp"]
        if layout == "two_data":
            names = ["lat", "lon", "temp", "rain"]
        for name in names:
            v = ds.createVariable(name, "f4", ("y", "x"))
            if name == "lat":
                v[:] = np.linspace(40, 41, 20).reshape(4, 5)
            elif name == "lon":
                v[:] = np.linspace(2, 3, 20).reshape(4, 5)
            elif name == "temp":
                v[:] = temp
                v.coordinates = "lat lon"
            else:
                v[:] = temp * 2
                v.coordinates = "lon lat"
    got = _gorvex.open_raster(path).read()[0]
    # GDAL opens the same variable by default (rows may come in the other
    # order: the grid has no y axis to say which way is up).
    wants = [temp]
    if layout != "two_data":  # GDAL lists several data variables as subdatasets
        with rasterio.open(path) as d:
            wants.append(d.read(1))
    for want in wants:
        assert np.array_equal(got, want) or np.array_equal(got, want[::-1])
    # A coordinate named explicitly still opens.
    assert _gorvex.open_raster(f"netcdf:{path}:lat").read()[0, 0, 0] == pytest.approx(40)


# --- creation options ------------------------------------------------------------

@pytest.mark.parametrize("name,driver,options,valid", [
    ("out.tif", None, {"COMPRES": "DEFLATE"}, "COMPRESS"),
    ("out.tif", "COG", {"BLOKSIZE": "256"}, "BLOCKSIZE"),
    ("out.nc", None, {"FORMATT": "NC4"}, "FORMAT"),
    ("out.zarr", None, {"compress": "x"}, "GEOREFERENCING_CONVENTION"),
    ("out.asc", None, {"COMPRESS": "DEFLATE"}, None),
    ("out.envi", None, {"INTERLEAVE": "BIL"}, None),
    ("out.png", None, {"ZLEVEL": "9"}, None),
])
def test_unknown_creation_options_are_refused_naming_the_valid_ones(tmp_path, name, driver, options, valid):
    r = _gorvex.Raster.from_array(GRID, from_origin(0, 5, 1, 1), crs="EPSG:32631")
    out = tmp_path / name
    with pytest.raises(InvalidArgumentError) as e:
        r.write(str(out), driver=driver, options=options)
    text = str(e.value)
    assert f"'{next(iter(options))}'" in text
    assert (valid in text) if valid else "takes none" in text
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name,options", [
    ("out.tif", {"compress": "deflate", "PREDICTOR": "2", "num_threads": "ALL_CPUS"}),
    ("out.nc", {"format": "NC2"}),
])
def test_known_creation_options_in_any_case_are_taken(tmp_path, name, options):
    r = _gorvex.Raster.from_array(GRID, from_origin(0, 5, 1, 1), crs="EPSG:32631")
    r.write(str(tmp_path / name), options=options)
    with rasterio.open(str(tmp_path / name)) as d:
        np.testing.assert_array_equal(d.read(1), GRID)


def test_translate_and_warp_outputs_refuse_unknown_options_too(tmp_path):
    src = gdal_write(str(tmp_path / "s.tif"), GRID, "GTiff", crs="EPSG:32631", transform=from_origin(0, 5, 1, 1))
    for run in (_gorvex.translate, _gorvex.warp):
        with pytest.raises(InvalidArgumentError, match="COMPRES"):
            r = run(src)
            r.write(str(tmp_path / "o.tif"), options={"COMPRES": "LZW"})
    assert sorted(os.listdir(tmp_path)) == ["s.tif"]


# --- affine objects ----------------------------------------------------------------

@pytest.mark.parametrize("affine", [
    Affine(30, 0, 500000, 0, -30, 4000000),
    Affine(2.5, 0.5, 10, -0.25, -2.5, 20),
    from_origin(-180, 90, 0.25, 0.25),
])
def test_affine_objects_are_taken_as_transforms(affine):
    a = np.ones((3, 4), "uint8")
    r = _gorvex.Raster.from_array(a, affine, crs="EPSG:4326")
    assert r.transform == affine.to_gdal()
    assert r.transform == _gorvex.Raster.from_array(a, affine.to_gdal(), crs="EPSG:4326").transform


def test_a_transform_of_the_wrong_length_is_still_refused():
    with pytest.raises(ValueError, match="6 floats, got 9"):
        _gorvex.Raster.from_array(np.ones((2, 2)), tuple(Affine.identity()))


# --- ENVI: no invented nodata, exact 64-bit integers, codes and nodata written --------

@pytest.mark.parametrize("reader", ["open", "library"])
def test_envi_without_nodata_and_with_64_bit_integers_reads_as_gdal(tmp_path, reader):
    big = np.array([[2**53 + 1, -(2**53) - 3, 2**62 + 1]], dtype="int64")
    plain = np.array([[-9999, 0, 5]], dtype="int16")
    for name, a in (("big.envi", big), ("plain.envi", plain)):
        path = gdal_write(str(tmp_path / name), a, "ENVI")
        r = _gorvex.open_raster(path) if reader == "open" else _gorvex._library_open(path, "ENVI")
        with rasterio.open(path) as d:
            assert d.nodata is None
            assert r.nodata is None
            np.testing.assert_array_equal(r.read(), d.read())
            assert r.read().dtype == a.dtype


@pytest.mark.parametrize("nodata,crs", [
    (1e-7, "EPSG:32631"), (-9999.0, "EPSG:4326"), (0.1, "EPSG:32733"), (3.4028234663852886e38, "EPSG:26915"),
])
def test_envi_writes_nodata_exactly_and_a_crs_known_by_its_code(tmp_path, nodata, crs):
    a = np.array([[nodata, 1.5], [2.5, 3.5]], dtype="float64")
    r = _gorvex.Raster.from_array(a, from_origin(500000, 4000000, 10, 10), crs=crs, nodata=nodata)
    out = str(tmp_path / "out.envi")
    r.write(out)
    with rasterio.open(out) as d:
        assert d.nodata == nodata
        assert d.crs.to_epsg() == int(crs.split(":")[1])
        np.testing.assert_array_equal(d.read(1), a)
    back = _gorvex.open_raster(out)
    assert back.nodata == nodata and "EPSG" in (back.crs or "")


# --- the JPEG 2000 decoder is silent --------------------------------------------------

def test_jpeg2000_reads_print_nothing(tmp_path):
    # 16-bit samples make code blocks of 64 x 64 with more than ten bit
    # planes, the ones the block decoder used to trace.
    a = (np.random.default_rng(1).random((1, 256, 256)) * 65535).astype("uint16")
    ours = str(tmp_path / "ours.jp2")
    _gorvex.Raster.from_array(a, from_origin(0, 256, 1, 1), crs="EPSG:32631").write(ours)
    theirs = gdal_write(str(tmp_path / "theirs.jp2"), a, "JP2OpenJPEG", crs="EPSG:32631",
                        transform=from_origin(0, 256, 1, 1), REVERSIBLE="YES", QUALITY="100")
    script = ("import sys, numpy, _gorvex\n"
              "for p in sys.argv[1:]:\n"
              "    a = _gorvex.open_raster(p).read(); b = _gorvex._library_open(p, 'JP2').read()\n"
              "    assert (a == b).all(), p\n"
              "    _gorvex.info(p, stats=True)\n")
    done = subprocess.run([sys.executable, "-c", script, ours, theirs], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == "" and done.stdout == ""
    with rasterio.open(theirs) as d:
        np.testing.assert_array_equal(_gorvex._library_open(theirs, "JP2").read(), d.read())
