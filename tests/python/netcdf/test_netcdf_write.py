"""Rasters written as netCDF classic files (CDF-1, CDF-2, CDF-5): values,
types and attributes as netCDF4-python reads them, CF grid mappings that
pyproj's CF reader projects like the source CRS, the header bytes, refused
formats, and our own reader's round trip."""
import struct
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

netCDF4 = pytest.importorskip("netCDF4")

TRANSFORM = (440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0)
TYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64", "float32", "float64"]
# The stored type below CDF-5: unsigned kinds as the signed type of their
# width with _Unsigned, the 32-bit unsigned and 64-bit kinds as doubles.
CLASSIC_STORED = {"uint8": "int8", "uint16": "int16", "uint32": "float64", "uint64": "float64", "int64": "float64"}
FORMAT_MAGIC = {None: 1, "nc": 1, "Nc": 1, "NC2": 2, "nc2": 2, "NC5": 5, "cdf5": 5}


def values(dtype, shape):
    if np.dtype(dtype).kind == "f":
        return np.linspace(-3.5, 7.25, int(np.prod(shape))).reshape(shape).astype(dtype)
    info = np.iinfo(dtype)
    a = np.arange(int(np.prod(shape)), dtype="int64").reshape(shape) % 100
    a = a.astype(dtype)
    a.flat[0], a.flat[-1] = info.min, min(info.max, 2**53)  # keeps the classic doubles exact
    return a


def raw(path):
    ds = netCDF4.Dataset(path)
    ds.set_auto_maskandscale(False)
    return ds


@pytest.mark.parametrize("fmt", ["NC", "NC2", "NC5"])
@pytest.mark.parametrize("dtype", TYPES)
def test_every_type_and_format_reads_back(tmp_path, fmt, dtype):
    for bands in (1, 3):
        a = values(dtype, (bands, 4, 5))
        path = str(tmp_path / f"{bands}.nc")
        nodata = 7
        _gorvex.Raster.from_array(a if bands > 1 else a[0], TRANSFORM, crs="EPSG:32633", nodata=nodata).write(
            path, options={"format": fmt})
        stored = dtype if fmt == "NC5" else CLASSIC_STORED.get(dtype, dtype)
        with raw(path) as ds:
            assert ds.data_model == {"NC": "NETCDF3_CLASSIC", "NC2": "NETCDF3_64BIT_OFFSET",
                                     "NC5": "NETCDF3_64BIT_DATA"}[fmt]
            v = ds["Band1" if bands == 1 else "band_data"]
            assert v.dtype == np.dtype(stored)
            got = v[:]
            want = a[:, ::-1] if bands > 1 else a[0, ::-1]  # rows stored south first
            if np.dtype(stored).kind == "f" and np.dtype(dtype).kind != "f":
                np.testing.assert_array_equal(got, want.astype("float64"))
            else:
                np.testing.assert_array_equal(got.view(dtype) if got.dtype != want.dtype else got, want)
            assert v.getncattr("_FillValue") == 7
            assert v.dtype == np.asarray(v.getncattr("_FillValue")).dtype
            attrs = v.ncattrs()
            unsigned = fmt != "NC5" and dtype in ("uint8", "uint16")
            assert (attrs.count("_Unsigned") == 1) == (unsigned or dtype == "int8")
            if unsigned:
                assert v._Unsigned == "true"
            if dtype == "int8":
                assert v._Unsigned == "false" and list(v.valid_range) == [-128, 127]
            if dtype == "uint8" and fmt != "NC5":
                assert list(v.valid_range) == [0, 255]
            if bands > 1:
                assert v.dimensions == ("band", "y", "x") and list(ds["band"][:]) == [1, 2, 3]
                assert v.long_name == "GDAL Band Number"
            else:
                assert v.dimensions == ("y", "x") and v.long_name == "GDAL Band Number 1"
        back = _gorvex.open_raster(path)
        np.testing.assert_array_equal(back.read().astype("float64"), a.astype("float64"))
        assert back.transform == TRANSFORM and back.crs == "EPSG:32633" and back.nodata == 7


@pytest.mark.parametrize("fmt, magic", list(FORMAT_MAGIC.items()))
def test_format_option_sets_the_version_byte(tmp_path, fmt, magic):
    path = tmp_path / "m.nc"
    r = _gorvex.Raster.from_array(np.zeros((2, 3), dtype="uint8"), TRANSFORM)
    r.write(str(path), options=None if fmt is None else {"FORMAT": fmt})
    assert path.read_bytes()[:4] == b"CDF" + bytes([magic])


def test_header_bytes_of_a_small_raster_without_crs(tmp_path):
    a = np.arange(6, dtype="uint8").reshape(2, 3)
    r = _gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, 2.0, 0.0, -1.0))
    r.write(str(tmp_path / "1.nc"))
    b = (tmp_path / "1.nc").read_bytes()
    assert b[:32] == bytes.fromhex("43444601 00000000 0000000a 00000002 00000001 78000000 00000003 00000001")
    r.write(str(tmp_path / "5.nc"), options={"format": "NC5"})
    b5 = (tmp_path / "5.nc").read_bytes()
    assert b5[:4] == b"CDF\x05" and b5[4:12] == bytes(8) and b5[12:16] == bytes.fromhex("0000000a")
    assert b5[16:24] == (2).to_bytes(8, "big")  # 8-byte counts
    with raw(str(tmp_path / "1.nc")) as ds:
        assert list(ds.dimensions) == ["x", "y"] and list(ds.variables) == ["y", "x", "Band1"]
        assert ds["Band1"].ncattrs() == ["long_name", "_Unsigned", "valid_range"]
        assert ds["x"].ncattrs() == ["standard_name", "long_name"]
        assert list(ds["y"][:]) == [0.5, 1.5]
        np.testing.assert_array_equal(ds["Band1"][:].view("uint8"), a[::-1])
        assert ds.ncattrs() == ["Conventions", "history"]
    with raw(str(tmp_path / "5.nc")) as ds:
        assert ds["Band1"].dtype == np.uint8 and ds["Band1"].ncattrs() == ["long_name"]
    # The 6-sample data variable ends the file, south row first, padded to 4 bytes.
    assert len(b) % 4 == 0 and b[-8:] == bytes([3, 4, 5, 0, 1, 2, 0, 0])


@pytest.mark.parametrize("dtype, nodata, fill", [
    ("uint8", 255, b"\xff"),
    ("float32", float("nan"), struct.pack(">f", float("nan"))), ("float32", 0.1, None),
    ("float64", 0.1, struct.pack(">d", 0.1)), ("int16", -32768, struct.pack(">h", -32768))])
def test_fill_value_only_when_the_type_holds_it(tmp_path, dtype, nodata, fill):
    path = str(tmp_path / "f.nc")
    _gorvex.Raster.from_array(np.zeros((2, 2), dtype=dtype), TRANSFORM, nodata=nodata).write(path)
    with raw(path) as ds:
        v = ds["Band1"]
        if fill is None:
            assert "_FillValue" not in v.ncattrs()
        else:
            assert np.asarray(v._FillValue).astype(v.dtype.newbyteorder(">")).tobytes() == fill


@pytest.mark.parametrize("dtype, nodata", [("uint8", 256), ("uint8", 2.5), ("uint16", -9999)])
def test_nodata_the_type_cannot_hold_is_refused(tmp_path, dtype, nodata):
    from gorvex.errors import InvalidArgumentError
    with pytest.raises(InvalidArgumentError, match=f"^band 1: nodata {nodata} is outside {dtype} "):
        _gorvex.Raster.from_array(np.zeros((2, 2), dtype=dtype), TRANSFORM, nodata=nodata).write(
            str(tmp_path / "f.nc"))
    assert list(tmp_path.iterdir()) == []


def pyproj_or_skip():
    return pytest.importorskip("pyproj")


def project(pyproj, crs, lon, lat):
    """Projects Greenwich longitudes and latitudes with the CRS's own
    projection and prime meridian, no datum step."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # the PROJ-string form is all this comparison needs
        proj4 = crs.to_proj4()
    text = " ".join(t for t in proj4.split()
                    if not t.startswith(("+type", "+towgs84", "+no_defs", "+nadgrids")))
    return pyproj.Transformer.from_pipeline(
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step " + text).transform(lon, lat)


CRS_CASES = [
    ("EPSG:4326", "crs", "latitude_longitude", (-170.0, 170.0), (-80.0, 80.0)),
    ("EPSG:32633", "transverse_mercator", "transverse_mercator", (12.0, 18.0), (0.5, 70.0)),
    ("EPSG:32733", "transverse_mercator", "transverse_mercator", (12.0, 18.0), (-70.0, -0.5)),
    ("EPSG:2154", "lambert_conformal_conic", "lambert_conformal_conic", (-4.0, 8.0), (42.0, 51.0)),
    ("EPSG:3413", "polar_stereographic", "polar_stereographic", (-80.0, 10.0), (60.0, 85.0)),
    ("EPSG:3031", "polar_stereographic", "polar_stereographic", (-180.0, 180.0), (-85.0, -62.0)),
    ("EPSG:3035", "lambert_azimuthal_equal_area", "lambert_azimuthal_equal_area", (-10.0, 30.0), (35.0, 70.0)),
    ("EPSG:5070", "albers_conical_equal_area", "albers_conical_equal_area", (-120.0, -70.0), (25.0, 49.0)),
    # A Paris-meridian grid: CF longitudes count from the prime meridian.
    ("EPSG:27572", "lambert_conformal_conic", "lambert_conformal_conic", (-4.0, 8.0), (42.0, 51.0)),
]


@pytest.mark.parametrize("crs, var, name, lons, lats", CRS_CASES, ids=[c[0] for c in CRS_CASES])
def test_grid_mapping_projects_like_the_source_crs(tmp_path, crs, var, name, lons, lats):
    pyproj = pyproj_or_skip()
    path = str(tmp_path / "g.nc")
    _gorvex.Raster.from_array(np.ones((2, 3), dtype="float32"), TRANSFORM, crs=crs, nodata=-1).write(path)
    with raw(path) as ds:
        gm = ds[var]
        attrs = {k: gm.getncattr(k) for k in gm.ncattrs()}
        assert attrs["grid_mapping_name"] == name
        assert ds["Band1"].grid_mapping == var
        assert attrs["crs_wkt"] == attrs["spatial_ref"]
        assert attrs["GeoTransform"] == "440720 60 0 3751320 0 -60 "
        axes = ("lon", "lat") if name == "latitude_longitude" else ("x", "y")
        assert ds["Band1"].dimensions == axes[::-1]
        assert ds[axes[0]].units == ("degrees_east" if axes[0] == "lon" else "m")
    for k in ("crs_wkt", "spatial_ref", "GeoTransform"):
        attrs.pop(k)
    cf = pyproj.CRS.from_cf(attrs)
    src = pyproj.CRS(crs)
    lon = np.linspace(*lons, 7)
    lat = np.linspace(*lats, 7)
    if src.is_geographic:
        assert cf.is_geographic and attrs["inverse_flattening"] == pytest.approx(298.257223563)
    else:
        want = project(pyproj, src, lon, lat)
        got = project(pyproj, cf, lon, lat)
        np.testing.assert_allclose(got[0], want[0], atol=1e-3, rtol=0)
        np.testing.assert_allclose(got[1], want[1], atol=1e-3, rtol=0)
    assert attrs["longitude_of_prime_meridian"] == pytest.approx(2.33722917 if crs == "EPSG:27572" else 0)
    back = _gorvex.open_raster(path)
    assert back.crs == crs and back.transform == TRANSFORM and back.nodata == -1


# CF readers take the unit of projected x and y from the units attribute:
# it names the CRS's own unit, as GDAL writes it, and is left out (as GDAL
# leaves it out) for a unit it has no CF name for, never given as metres.
@pytest.mark.parametrize("crs", ["EPSG:2263", "EPSG:2881", "EPSG:2222", "EPSG:32633"])
def test_projected_axis_units_are_the_crs_unit(tmp_path, crs):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the reference netCDF file")
    import rasterio.shutil
    a = np.ones((2, 3), dtype="float32")
    theirs = str(tmp_path / "theirs.nc")
    with rasterio.MemoryFile() as mem, mem.open(driver="GTiff", width=3, height=2, count=1, dtype="float32", crs=crs,
                                                transform=rasterio.Affine.from_gdal(*TRANSFORM)) as src:
        src.write(a, 1)
        rasterio.shutil.copy(src, theirs, driver="netCDF")
    ours = str(tmp_path / "ours.nc")
    _gorvex.Raster.from_array(a, TRANSFORM, crs=crs).write(ours)
    with raw(theirs) as ref, raw(ours) as ds:
        for axis in ("x", "y"):
            want = ref[axis].units if "units" in ref[axis].ncattrs() else None
            assert (ds[axis].units if "units" in ds[axis].ncattrs() else None) == want
    assert _gorvex.open_raster(ours).crs == crs


def test_no_crs_writes_no_grid_mapping(tmp_path):
    path = str(tmp_path / "n.nc")
    _gorvex.Raster.from_array(np.ones((2, 3), dtype="int16"), TRANSFORM).write(path)
    with raw(path) as ds:
        assert list(ds.variables) == ["y", "x", "Band1"]
        assert "grid_mapping" not in ds["Band1"].ncattrs()
        assert ds["y"].ncattrs() == ["standard_name", "long_name"]
        np.testing.assert_allclose(ds["y"][:], [3751320 - 60 * 1.5, 3751320 - 60 * 0.5])
    back = _gorvex.open_raster(path)
    assert back.crs is None and back.transform == TRANSFORM


def test_metadata_globals_between_conventions_and_history(tmp_path):
    src = str(tmp_path / "src.nc")
    ds = netCDF4.Dataset(src, "w", format="NETCDF3_CLASSIC")
    ds.createDimension("y", 2)
    ds.createDimension("x", 2)
    ds.title = "demo"
    ds.Conventions = "CF-1.8"
    ds.institution = "here"
    ds.createVariable("v", "f4", ("y", "x"))[:] = np.zeros((2, 2))
    ds.close()
    out = str(tmp_path / "out.nc")
    _gorvex.open_raster(src).write(out)
    with raw(out) as ds:
        assert ds.ncattrs() == ["Conventions", "title", "institution", "history"]
        assert ds.Conventions == "CF-1.5" and ds.title == "demo" and ds.history == "Created by gorvex"
    # Reading our own file and writing it again keeps one history attribute.
    again = str(tmp_path / "again.nc")
    _gorvex.open_raster(out).write(again)
    with raw(again) as ds:
        assert ds.ncattrs() == ["Conventions", "title", "institution", "history"]


@pytest.mark.parametrize("fmt, shown", [("NC4", "NC4"), ("", ""), ("netcdf4", "NETCDF4")])
def test_unknown_format_is_refused_and_nothing_is_written(tmp_path, fmt, shown):
    path = tmp_path / "x.nc"
    r = _gorvex.Raster.from_array(np.zeros((2, 2), dtype="uint8"), TRANSFORM)
    with pytest.raises(InvalidArgumentError, match=f"^netCDF format '{shown}' is not supported \\(NC, NC2, NC5\\)$"):
        r.write(str(path), options={"FORMAT": fmt})
    assert not path.exists()
    path.write_bytes(b"old")
    with pytest.raises(InvalidArgumentError):
        r.write(str(path), options={"FORMAT": fmt})
    assert path.read_bytes() == b"old"


def test_failed_write_leaves_the_old_file(tmp_path):
    path = tmp_path / "ro" / "x.nc"
    path.parent.mkdir()
    path.write_bytes(b"old")
    path.parent.chmod(0o500)
    try:
        if (path.parent / "probe").exists() or __import__("os").access(path.parent, __import__("os").W_OK):
            pytest.skip("running as root: the folder stays writable")
        with pytest.raises(Exception):
            _gorvex.write_raster(_gorvex.Raster.from_array(np.zeros((2, 2), dtype="uint8"), TRANSFORM), str(path))
        assert path.read_bytes() == b"old"
    finally:
        path.parent.chmod(0o700)


@pytest.mark.parametrize("scales, offsets, packing", [
    ([0.5], [10.0], {"scale_factor": 0.5, "add_offset": 10.0}),
    ([0.01, 0.01], [0.0, 0.0], {"scale_factor": 0.01}),
    ([1.0], [-40.0], {"add_offset": -40.0}),
    ([1.0], [0.0], {}),
    ([0.5, 0.25], [0.0, 0.0], {}),  # one variable holds one packing: none is invented
])
def test_band_scale_and_offset_become_the_variable_packing(tmp_path, scales, offsets, packing):
    """A GeoTIFF whose bands carry a scale and offset (rasterio writes it) keeps
    its physical values as netCDF4 unpacks the copy, as GDAL writes them."""
    rasterio = pytest.importorskip("rasterio", reason="rasterio writes the scaled GeoTIFF")
    tif, nc = str(tmp_path / "scaled.tif"), str(tmp_path / "scaled.nc")
    data = values("int16", (len(scales), 3, 4))
    with rasterio.open(tif, "w", driver="GTiff", width=4, height=3, count=len(scales), dtype="int16",
                       crs="EPSG:32633", transform=rasterio.Affine.from_gdal(*TRANSFORM), nodata=-32768) as t:
        t.write(data)
        t.scales, t.offsets = scales, offsets
    _gorvex.translate(tif, nc)
    with raw(nc) as ds:
        v = ds.variables["Band1" if len(scales) == 1 else "band_data"]
        assert {k: float(v.getncattr(k)) for k in ("scale_factor", "add_offset") if k in v.ncattrs()} == packing
        ds.set_auto_maskandscale(True)
        unpacked = np.ma.filled(v[:].astype("f8"), np.nan).reshape(data.shape)[:, ::-1]  # stored south first
    if packing:
        expected = np.where(data == -32768, np.nan, data * np.array(scales)[:, None, None] +
                            np.array(offsets)[:, None, None])
        np.testing.assert_allclose(unpacked, expected)
