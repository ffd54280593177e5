"""netCDF files made by netCDF4-python (and h5py) read through open_raster:
values equal to numpy with row 0 north, types, nodata, coordinates,
CF grid mappings against pyproj, metadata and subdatasets, and the errors."""
import threading

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError

netCDF4 = pytest.importorskip("netCDF4")

FORMATS = ["NETCDF3_CLASSIC", "NETCDF3_64BIT_OFFSET", "NETCDF3_64BIT_DATA", "NETCDF4"]
CLASSIC_TYPES = ["i1", "i2", "i4", "f4", "f8"]
ALL_TYPES = CLASSIC_TYPES + ["u1", "u2", "u4", "i8", "u8"]


def types_of(fmt):
    return CLASSIC_TYPES if fmt in ("NETCDF3_CLASSIC", "NETCDF3_64BIT_OFFSET") else ALL_TYPES


def sample(dtype, shape, seed=0):
    info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else None
    rng = np.random.default_rng(seed)
    if info is None:
        return rng.normal(size=shape).astype(dtype)
    a = rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    a.flat[0], a.flat[-1] = info.min, info.max
    return a


def metadata(path):
    """info()'s metadata as (key, value) pairs in order."""
    return [tuple(p) for p in _gorvex.info(path)["metadata"]]


def grid_file(path, fmt, lat_ascending=False, rows=4, cols=5):
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.set_auto_maskandscale(False)
    ds.createDimension("lat", rows)
    ds.createDimension("lon", cols)
    lat = ds.createVariable("lat", "f8", ("lat",))
    lon = ds.createVariable("lon", "f8", ("lon",))
    lat.units, lon.units = "degrees_north", "degrees_east"
    lats = 50 - 0.5 * np.arange(rows) - 0.25
    lat[:] = lats[::-1] if lat_ascending else lats
    lon[:] = 10 + 0.5 * np.arange(cols) + 0.25
    return ds


# netCDF's default fill per type as the nodata of a variable without
# _FillValue; bytes and uint64 get none.
DEFAULT_FILL = {"i2": -32767.0, "i4": -2147483647.0, "f4": float(np.float32(9.969209968386869e36)),
                "f8": 9.969209968386869e36, "u2": 65535.0, "u4": 4294967295.0, "i8": -9223372036854775806.0}


@pytest.mark.parametrize("fmt", FORMATS)
def test_every_type_reads_equal_to_numpy(tmp_path, fmt):
    path = str(tmp_path / "t.nc")
    ds = grid_file(path, fmt)
    arrays = {}
    for i, t in enumerate(types_of(fmt)):
        arrays[f"v_{t}"] = sample(t, (4, 5), seed=i)
        ds.createVariable(f"v_{t}", t, ("lat", "lon"))[:] = arrays[f"v_{t}"]
    ds.close()
    for name, want in arrays.items():
        r = _gorvex.open_raster(f'NETCDF:"{path}":{name}')
        got = r.read()[0]
        assert got.dtype == want.dtype, name
        np.testing.assert_array_equal(got, want)
        assert r.transform == (10.0, 0.5, 0.0, 50.0, 0.0, -0.5)
        assert r.crs == "EPSG:4326"
        # Without _FillValue, unwritten cells hold netCDF's default fill.
        assert r.nodata == DEFAULT_FILL.get(np.dtype(want.dtype).str[1:]), name
        assert r.driver == "netCDF"
    # The first variable is the default one.
    np.testing.assert_array_equal(_gorvex.open_raster(path).read()[0], arrays["v_i1"])


@pytest.mark.parametrize("fmt", FORMATS)
def test_ascending_latitudes_are_flipped_descending_are_not(tmp_path, fmt):
    a = np.arange(20, dtype="f4").reshape(4, 5)
    for ascending in (False, True):
        path = str(tmp_path / f"{ascending}.nc")
        ds = grid_file(path, fmt, lat_ascending=ascending)
        ds.createVariable("z", "f4", ("lat", "lon"))[:] = a
        ds.close()
        r = _gorvex.open_raster(path)
        np.testing.assert_array_equal(r.read()[0], a[::-1] if ascending else a)
        assert r.transform == (10.0, 0.5, 0.0, 50.0, 0.0, -0.5)


UNSIGNED_CASES = [("i1", -1, "uint8", 255), ("i2", -1, "uint16", 65535), ("i4", -1, "uint32", 4294967295),
                  ("i8", -1, "uint64", -1)]


@pytest.mark.parametrize("fmt, nctype, fill, dtype, nodata",
                         [(f, *c) for f in FORMATS for c in UNSIGNED_CASES if c[0] in types_of(f)])
def test_unsigned_attribute_reinterprets_signed_types(tmp_path, fmt, nctype, fill, dtype, nodata):
    path = str(tmp_path / "u.nc")
    ds = grid_file(path, fmt)
    v = ds.createVariable("u", nctype, ("lat", "lon"), fill_value=fill)
    v._Unsigned = "TRUE"
    a = sample(nctype, (4, 5))
    v[:] = a
    ds.close()
    r = _gorvex.open_raster(path)
    got = r.read()[0]
    assert got.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(got, a.view(dtype))
    assert r.nodata == nodata


def test_missing_value_is_the_nodata_without_fill_value(tmp_path):
    path = str(tmp_path / "m.nc")
    ds = grid_file(path, "NETCDF4")
    v = ds.createVariable("m", "f4", ("lat", "lon"), fill_value=False)
    v.missing_value = np.float32(-99)
    v[:] = np.zeros((4, 5))
    ds.close()
    assert _gorvex.open_raster(path).nodata == -99


# (type, variable options, attributes, nodata): NaN cells of a float variable
# whose nodata is a number read as that number, so one value marks every
# missing cell (rasterio reads these files so); a NaN nodata keeps them NaN.
NAN_CASES = [
    ("f4", {"fill_value": -5.0}, {}, -5.0),
    ("f8", {"fill_value": -28672.0}, {}, -28672.0),
    ("f4", {"fill_value": False}, {"missing_value": np.float32(-7)}, -7.0),
    ("f8", {}, {}, DEFAULT_FILL["f8"]),
    ("f4", {"fill_value": np.nan}, {}, "nan"),
]


@pytest.mark.parametrize("fmt", ["NETCDF3_CLASSIC", "NETCDF4"])
@pytest.mark.parametrize("nctype, options, attrs, nodata", NAN_CASES)
def test_nan_cells_take_a_numeric_nodata(tmp_path, fmt, nctype, options, attrs, nodata):
    path = str(tmp_path / "n.nc")
    ds = grid_file(path, fmt)
    v = ds.createVariable("v", nctype, ("lat", "lon"), **options)
    for k, a in attrs.items():
        v.setncattr(k, a)
    a = np.arange(20, dtype=nctype).reshape(4, 5)
    a[0, 0], a[2, 3], a[3, 4] = np.nan, -np.nan, np.inf
    v[:] = a
    ds.close()
    r = _gorvex.open_raster(path)
    got = r.read(1)
    want = a.copy()
    if nodata == "nan":
        assert np.isnan(r.nodata)
    else:
        assert r.nodata == pytest.approx(nodata, rel=1e-7)
        want[np.isnan(want)] = r.nodata
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("fmt", ["NETCDF3_CLASSIC", "NETCDF4"])
def test_leading_dimensions_flatten_into_bands(tmp_path, fmt):
    path = str(tmp_path / "tl.nc")
    ds = grid_file(path, fmt)
    ds.createDimension("time", 2)
    ds.createDimension("level", 3)
    a = np.arange(2 * 3 * 4 * 5, dtype="i2").reshape(2, 3, 4, 5)
    ds.createVariable("v", "i2", ("time", "level", "lat", "lon"))[:] = a
    ds.close()
    got = _gorvex.open_raster(path).read()
    assert got.shape == (6, 4, 5)
    np.testing.assert_array_equal(got[4], a[1, 1])  # band 4: time 4 div 3, level 4 mod 3
    np.testing.assert_array_equal(got, a.reshape(6, 4, 5))


# Record (unlimited-dimension) layouts of classic files: each record holds
# every record variable's slab padded to four bytes, except that a lone
# record variable is stored unpadded; slabs small and large, few and many
# records, and values whose count leaves a tail after whole 16-byte blocks.
RECORD_LAYOUTS = {
    "lone byte variable, odd slab": (4, [("a", "i1", (3, 5))]),
    "lone short variable, odd slab": (5, [("a", "i2", (3, 5))]),
    "three variables, padded slabs": (4, [("a", "i1", (3, 5)), ("b", "i2", (3, 3)), ("c", "f8", (2, 3))]),
    "many small records": (3000, [("a", "i2", (2, 3)), ("b", "f4", (3, 1))]),
    "large slabs": (3, [("a", "f4", (300, 301)), ("b", "i1", (7, 3))]),
}


@pytest.mark.parametrize("fmt", FORMATS[:3])
@pytest.mark.parametrize("layout", list(RECORD_LAYOUTS))
def test_record_variables_of_every_layout_read_equal(tmp_path, fmt, layout):
    records, variables = RECORD_LAYOUTS[layout]
    path = str(tmp_path / "r.nc")
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.createDimension("t", None)
    wants = {}
    for i, (name, t, (rows, cols)) in enumerate(variables):
        ds.createDimension(f"{name}_y", rows)
        ds.createDimension(f"{name}_x", cols)
        wants[name] = sample(t, (records, rows, cols), seed=i)
        ds.createVariable(name, t, ("t", f"{name}_y", f"{name}_x"))[:] = wants[name]
    ds.close()
    for name, want in wants.items():
        got = _gorvex.open_raster(f'NETCDF:"{path}":{name}').read()
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got, want, err_msg=name)


@pytest.mark.parametrize("fmt", FORMATS[:3])
def test_large_fixed_variables_read_equal_in_every_type(tmp_path, fmt):
    # Sizes that span several read pieces and end off a 16-byte boundary.
    path = str(tmp_path / "big.nc")
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.createDimension("y", 701)
    ds.createDimension("x", 379)
    wants = {}
    for i, t in enumerate(types_of(fmt)):
        wants[t] = sample(t, (701, 379), seed=i)
        ds.createVariable(f"v_{t}", t, ("y", "x"))[:] = wants[t]
    ds.close()
    for t, want in wants.items():
        np.testing.assert_array_equal(_gorvex.open_raster(f'NETCDF:"{path}":v_{t}').read()[0], want, err_msg=t)


@pytest.mark.parametrize("fmt", FORMATS[:3])
def test_classic_file_cut_short_is_refused_not_filled(tmp_path, fmt):
    path = tmp_path / "cut.nc"
    ds = netCDF4.Dataset(str(path), "w", format=fmt)
    ds.createDimension("y", 30)
    ds.createDimension("x", 50)
    ds.createVariable("a", "i2", ("y", "x"))[:] = np.arange(1500).reshape(30, 50)
    ds.close()
    data = path.read_bytes()
    path.write_bytes(data[:-6])  # the last three values
    with pytest.raises(InvalidDataError, match=r"cut\.nc: variable 'a' needs the bytes up to offset \d+, "
                                               r"but the file ends at \d+"):
        _gorvex.open_raster(str(path))


def test_bounds_variables_are_no_candidates(tmp_path):
    path = str(tmp_path / "b.nc")
    ds = grid_file(path, "NETCDF4")
    ds.createDimension("nv", 2)
    ds["lat"].bounds = "lat_bnds"
    ds.createVariable("lat_bnds", "f8", ("lat", "nv"))[:] = np.zeros((4, 2))
    ds.close()
    with pytest.raises(InvalidDataError, match="no variable with two or more dimensions"):
        _gorvex.open_raster(path)
    ds = netCDF4.Dataset(path, "a")
    ds.createVariable("temp", "f4", ("lat", "lon"))[:] = np.ones((4, 5))
    ds.close()
    r = _gorvex.open_raster(path)
    assert r.shape == (1, 4, 5)
    np.testing.assert_array_equal(r.read()[0], np.ones((4, 5)))


def test_info_lists_globals_and_subdatasets_in_order(tmp_path):
    path = str(tmp_path / "g.nc")
    ds = grid_file(path, "NETCDF3_CLASSIC")
    ds.title = "demo"
    ds.pair = np.array([1, 2], dtype="i4")
    ds.five = np.int16(5)
    ds.nan = np.float64("nan")
    ds.half = 0.5
    v = ds.createVariable("a", "i2", ("lat", "lon"))
    v.scale_factor, v.add_offset = 0.5, 10.0
    v[:] = np.zeros((4, 5))
    ds.createVariable("b", "f4", ("lat", "lon"))[:] = np.zeros((4, 5))
    ds.close()
    assert metadata(path) == [
        ("scale_factor", "0.5"), ("add_offset", "10"),
        ("NC_GLOBAL#title", "demo"), ("NC_GLOBAL#pair", "{1,2}"), ("NC_GLOBAL#five", "5"),
        ("NC_GLOBAL#nan", "nan"), ("NC_GLOBAL#half", "0.5"),
        ("SUBDATASET_1_NAME", f'NETCDF:"{path}":a'), ("SUBDATASET_2_NAME", f'NETCDF:"{path}":b'),
    ]
    # Scaling is described, not applied.
    assert _gorvex.open_raster(path).read().dtype == np.int16
    np.testing.assert_array_equal(_gorvex.open_raster(f"netcdf:{path}:b").read()[0], np.zeros((4, 5)))


@pytest.mark.parametrize("fmt", ["NETCDF3_64BIT_DATA", "NETCDF4"])
def test_64_bit_integer_attributes_read_exactly(tmp_path, fmt):
    # Beyond 2^53 a double holds a neighbouring number: the attribute text
    # must carry the stored integer, as netCDF4 reads it and GDAL shows it.
    path = str(tmp_path / "i64.nc")
    ds = grid_file(path, fmt)
    ds.big = np.int64(-2 ** 62 - 1)
    ds.huge = np.uint64(2 ** 63 + 1)
    ds.pair = np.array([2 ** 53 + 1, -(2 ** 60) - 3], dtype="i8")
    ds.top = np.uint64(2 ** 64 - 1)
    ds.small = np.int64(7)
    ds.createVariable("v", "i2", ("lat", "lon"))[:] = np.zeros((4, 5))
    ds.close()
    with netCDF4.Dataset(path) as ref:
        want = {}
        for name in ref.ncattrs():
            v = np.atleast_1d(ref.getncattr(name))
            text = ",".join(str(int(x)) for x in v)
            want["NC_GLOBAL#" + name] = text if len(v) == 1 else "{" + text + "}"
    got = {k: v for k, v in metadata(path) if k.startswith("NC_GLOBAL#")}
    assert want["NC_GLOBAL#pair"] == "{9007199254740993,-1152921504606846979}"
    assert got == want
    if fmt == "NETCDF4":
        rasterio = pytest.importorskip("rasterio", reason="GDAL's netCDF driver shows the same texts")
        with rasterio.open(path) as src:
            assert {k: v for k, v in src.tags().items() if k.startswith("NC_GLOBAL#")} == want


def test_netcdf4_default_variable_follows_object_header_order(tmp_path):
    h5py = pytest.importorskip("h5py")
    path = str(tmp_path / "order.nc")
    with h5py.File(path, "w") as f:
        # Created z first: its object header precedes a's, while the group
        # lists its members by name (a, then z).
        f.create_dataset("z", data=np.full((3, 4), 7, dtype="i4"))
        f.create_dataset("a", data=np.full((3, 4), 1, dtype="i4"))
    r = _gorvex.open_raster(path)
    assert r.read()[0, 0, 0] == 7
    names = [v for k, v in metadata(path) if k.startswith("SUBDATASET_")]
    assert names == [f'NETCDF:"{path}":z', f'NETCDF:"{path}":a']


def test_classic_file_keeps_the_listed_order(tmp_path):
    path = str(tmp_path / "c.nc")
    ds = grid_file(path, "NETCDF3_CLASSIC")
    ds.createVariable("z", "i2", ("lat", "lon"))[:] = np.full((4, 5), 7)
    ds.createVariable("a", "i2", ("lat", "lon"))[:] = np.full((4, 5), 1)
    ds.close()
    assert _gorvex.open_raster(path).read()[0, 0, 0] == 7


def test_geotransform_attribute_south_up_rows_come_out_north_first(tmp_path):
    path = str(tmp_path / "s.nc")
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
    ds.createDimension("y", 3)
    ds.createDimension("x", 2)
    gm = ds.createVariable("crs", "i4")
    gm.spatial_ref = "EPSG:32633"
    gm.GeoTransform = "1000 10 0 2000 0 10 "  # positive pixel height: first row is the south edge
    v = ds.createVariable("v", "i2", ("y", "x"))
    v.grid_mapping = "crs"
    a = np.array([[1, 2], [3, 4], [5, 6]], dtype="i2")
    v[:] = a
    ds.close()
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read()[0], a[::-1])
    assert r.transform == (1000.0, 10.0, 0.0, 2030.0, 0.0, -10.0)
    assert r.crs == "EPSG:32633"


def test_rotated_geotransform_attribute_is_refused(tmp_path):
    path = str(tmp_path / "rot.nc")
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
    ds.createDimension("y", 2)
    ds.createDimension("x", 2)
    gm = ds.createVariable("crs", "i4")
    gm.GeoTransform = "0 1 0.5 0 0 -1"
    v = ds.createVariable("v", "i2", ("y", "x"))
    v.grid_mapping = "crs"
    ds.close()
    with pytest.raises(UnsupportedError, match="rotated geotransforms are not supported"):
        _gorvex.open_raster(path)


@pytest.mark.parametrize("name, text, error, message", [
    ("bad.nc", b"CDF\x01" + b"\xff" * 60, InvalidDataError, "bad.nc: "),
    ("text.nc", b"not a netcdf file at all", InvalidDataError, "text.nc: "),
])
def test_undecodable_files_give_the_library_message(tmp_path, name, text, error, message):
    (tmp_path / name).write_bytes(text)
    with pytest.raises(error, match=message):
        _gorvex.open_raster(str(tmp_path / name))


def test_variable_errors(tmp_path):
    path = str(tmp_path / "e.nc")
    ds = grid_file(path, "NETCDF4")
    ds.createVariable("s", str, ("lat", "lon"))
    ds.close()
    with pytest.raises(UnsupportedError, match=r"e\.nc: NetCDF type String is not supported"):
        _gorvex.open_raster(path)
    with pytest.raises(InvalidDataError, match=r"e\.nc: no raster variable 'lat'"):
        _gorvex.open_raster(f'NETCDF:"{path}":lat')
    with pytest.raises(InvalidDataError, match=r"e\.nc: no raster variable ''"):
        _gorvex.open_raster(f'NETCDF:"{path}":')


def test_huge_claimed_variable_is_refused_before_allocation(tmp_path):
    path = str(tmp_path / "huge.nc")
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_DATA")
    ds.createDimension("y", 2)
    ds.createDimension("x", 2)
    ds.createVariable("v", "f8", ("y", "x"))[:] = np.zeros((2, 2))
    ds.close()
    data = bytearray(open(path, "rb").read())
    # The header of a CDF-5 file stores dimension lengths as 8-byte counts;
    # make both 2**31 (2**62 doubles) without growing the file.
    for name in (b"y", b"x"):
        at = data.index(b"\x00" * 7 + b"\x01" + name + b"\x00\x00\x00") + 12
        data[at:at + 8] = (2**31).to_bytes(8, "big")
    open(path, "wb").write(bytes(data))
    with pytest.raises(InvalidDataError, match="huge.nc: "):
        _gorvex.open_raster(path)


CF_CASES = [
    ("latitude_longitude", {}),
    ("latitude_longitude", {"earth_radius": 6371000.0}),
    ("transverse_mercator", {"longitude_of_central_meridian": -123.0, "scale_factor_at_central_meridian": 0.9996,
                             "false_easting": 500000.0, "latitude_of_projection_origin": 0.0}),
    ("mercator", {"longitude_of_projection_origin": 10.0, "standard_parallel": 30.0, "false_easting": 100.0}),
    ("mercator", {"longitude_of_projection_origin": 10.0, "scale_factor_at_projection_origin": 0.98,
                  "semi_major_axis": 6378137.0, "inverse_flattening": 298.257223563}),
    # pyproj reads the sinusoidal origin from longitude_of_projection_origin
    # only; the sphere is the MODIS grid's.
    ("sinusoidal", {"longitude_of_projection_origin": 20.0, "false_northing": 1000.0,
                    "earth_radius": 6371007.181}),
    ("polar_stereographic", {"straight_vertical_longitude_from_pole": -45.0, "latitude_of_projection_origin": 90.0,
                             "standard_parallel": 70.0, "semi_major_axis": 6378273.0,
                             "inverse_flattening": 298.279411123064}),
    ("polar_stereographic", {"straight_vertical_longitude_from_pole": 0.0, "latitude_of_projection_origin": -90.0,
                             "scale_factor_at_projection_origin": 0.994}),
    ("lambert_conformal_conic", {"standard_parallel": [33.0, 45.0], "longitude_of_central_meridian": -96.0,
                                 "latitude_of_projection_origin": 39.0, "false_easting": 20.0,
                                 "semi_major_axis": 6378137.0, "semi_minor_axis": 6356752.314140356}),
    ("lambert_conformal_conic", {"standard_parallel": 25.0, "longitude_of_central_meridian": 265.0,
                                 "latitude_of_projection_origin": 25.0, "earth_radius": 6371229.0}),
    ("albers_conical_equal_area", {"standard_parallel": [29.5, 45.5], "longitude_of_central_meridian": -96.0,
                                   "latitude_of_projection_origin": 23.0}),
    ("lambert_azimuthal_equal_area", {"longitude_of_projection_origin": 10.0,
                                      "latitude_of_projection_origin": 52.0, "false_easting": 4321000.0,
                                      "false_northing": 3210000.0}),
]


@pytest.mark.parametrize("name, params", CF_CASES, ids=[f"{n}-{i}" for i, (n, _) in enumerate(CF_CASES)])
def test_cf_grid_mappings_project_like_pyproj_from_cf(tmp_path, name, params):
    pyproj = pytest.importorskip("pyproj")
    path = str(tmp_path / "cf.nc")
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("y", 2)
    ds.createDimension("x", 2)
    gm = ds.createVariable("gm", "i4")
    gm.grid_mapping_name = name
    for k, v in params.items():
        setattr(gm, k, v)
    v = ds.createVariable("v", "f4", ("y", "x"))
    v.grid_mapping = "gm"
    ds.close()
    r = _gorvex.open_raster(path)
    assert r.crs is not None
    cf = pyproj.CRS.from_cf({"grid_mapping_name": name, **params})
    geographic = cf.is_geographic
    lons = np.array([-100.0, -40.0, 0.5, 12.0, 30.0])
    lats = np.array([40.0, 75.0, 45.0, 50.0, -60.0])
    if name == "polar_stereographic":
        lats = np.abs(lats) * (1 if params["latitude_of_projection_origin"] > 0 else -1)
    want = pyproj.Transformer.from_crs(cf.geodetic_crs, cf, always_xy=True).transform(lons, lats)
    got = _gorvex.transform_points(list(lons), list(lats), cf.geodetic_crs.to_wkt(), r.crs_wkt)
    tol = 1e-9 if geographic else 1e-3
    np.testing.assert_allclose(got[0], want[0], atol=tol)
    np.testing.assert_allclose(got[1], want[1], atol=tol)
    if name == "latitude_longitude" and not params:
        assert r.crs == "EPSG:4326"


def test_grid_mapping_wkt_wins_and_extended_reference_falls_back(tmp_path):
    path = str(tmp_path / "w.nc")
    ds = grid_file(path, "NETCDF4")
    gm = ds.createVariable("crs", "i4")
    gm.grid_mapping_name = "transverse_mercator"
    gm.crs_wkt = 'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]]'
    ds.createVariable("a", "f4", ("lat", "lon")).grid_mapping = "crs"
    ds.createVariable("b", "f4", ("lat", "lon")).grid_mapping = "crs: lat lon"
    ds.createVariable("c", "f4", ("lat", "lon")).grid_mapping = "/etc/passwd"
    ds.close()
    assert _gorvex.open_raster(f"NETCDF:{path}:a").crs == "EPSG:4326"
    # "crs:" names no variable: the degree units of lat and lon decide.
    assert _gorvex.open_raster(f"NETCDF:{path}:b").crs == "EPSG:4326"
    assert _gorvex.open_raster(f"NETCDF:{path}:c").crs == "EPSG:4326"


def test_crs_text_naming_a_file_is_not_read(tmp_path):
    (tmp_path / "secret.prj").write_text('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
                                         'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
    path = str(tmp_path / "f.nc")
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
    ds.createDimension("y", 2)
    ds.createDimension("x", 2)
    ds.createVariable("crs", "i4").spatial_ref = str(tmp_path / "secret.prj")
    ds.createVariable("v", "f4", ("y", "x")).grid_mapping = "crs"
    ds.close()
    assert _gorvex.open_raster(path).crs is None


def test_signature_decides_without_extension(tmp_path):
    path = str(tmp_path / "noext")
    ds = grid_file(path, "NETCDF3_64BIT_DATA")
    ds.createVariable("v", "u2", ("lat", "lon"))[:] = np.arange(20).reshape(4, 5)
    ds.close()
    assert _gorvex.open_raster(path).driver == "netCDF"


def test_eight_threads_read_at_once(tmp_path):
    paths, wants = [], []
    for i, fmt in enumerate(FORMATS * 2):
        path = str(tmp_path / f"t{i}.nc")
        ds = grid_file(path, fmt, lat_ascending=bool(i % 2), rows=60, cols=70)
        want = sample("f4", (3, 60, 70), seed=i)
        ds.createDimension("t", 3)
        ds.createVariable("v", "f4", ("t", "lat", "lon"))[:] = want
        ds.close()
        paths.append(path)
        wants.append(want[:, ::-1] if i % 2 else want)
    errors = []

    def work(k):
        try:
            for _ in range(10):
                got = _gorvex.open_raster(paths[k]).read()
                np.testing.assert_array_equal(got, wants[k])
        except Exception as e:  # noqa: BLE001 - reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


# Reads a netCDF-4 file on the main thread, then on a new one, in a fresh
# interpreter: the HDF5 library keeps its error printing per thread, so
# quieting it on the first thread that reads leaves every later one printing.
SECOND_THREAD_READ = r"""
import sys, threading
import numpy as np
import _gorvex
_gorvex.open_raster(sys.argv[1]).read()
got = []
t = threading.Thread(target=lambda: got.append(_gorvex.open_raster(sys.argv[1]).read()))
t.start()
t.join()
np.save(sys.stdout.buffer, got[0])
"""


def test_a_netcdf4_read_on_a_second_thread_prints_nothing(tmp_path):
    import io
    import os
    import subprocess
    import sys

    path = str(tmp_path / "g.nc")
    ds = grid_file(path, "NETCDF4", rows=6, cols=7)
    want = sample("f4", (6, 7), seed=3)
    ds.createVariable("v", "f4", ("lat", "lon"), zlib=True)[:] = want
    ds.close()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", SECOND_THREAD_READ, path], capture_output=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stderr == b""
    np.testing.assert_array_equal(np.load(io.BytesIO(done.stdout))[0], want)


@pytest.mark.parametrize("fmt, width", [("NC", 4), ("NC5", 8)])
def test_damaged_classic_header_is_refused_before_the_library_reads_it(tmp_path, fmt, width):
    path = tmp_path / "d.nc"
    _gorvex.Raster.from_array(np.zeros((2, 3), dtype="int16"), (0, 1, 0, 2, 0, -1)).write(
        str(path), options={"FORMAT": fmt})
    data = bytearray(path.read_bytes())
    # The data variable's rank, right after its name: a count no file holds.
    at = data.index(b"Band1\x00\x00\x00") + 8
    assert int.from_bytes(data[at:at + width], "big") == 2
    data[at:at + width] = (2**31 - 1).to_bytes(width, "big")
    path.write_bytes(bytes(data))
    with pytest.raises(InvalidDataError, match="d.nc: damaged classic netCDF header"):
        _gorvex.open_raster(str(path))


@pytest.mark.parametrize("fmt, width", [("NC", 4), ("NC5", 8)])
def test_dimensions_whose_product_overflows_are_refused(tmp_path, fmt, width):
    # libnetcdf multiplies dimension lengths unchecked (and divides by the
    # product): such a header is refused before the library sees it.
    path = tmp_path / "o.nc"
    _gorvex.Raster.from_array(np.zeros((2, 3), dtype="int16"), (0, 1, 0, 2, 0, -1)).write(
        str(path), options={"FORMAT": fmt})
    data = bytearray(path.read_bytes())
    for name in (b"x", b"y"):
        at = data.index((1).to_bytes(width, "big") + name + b"\x00\x00\x00") + width + 4
        data[at:at + width] = (2**32 - 1 if width == 4 else 2**39).to_bytes(width, "big")
    path.write_bytes(bytes(data))
    with pytest.raises(InvalidDataError, match="o.nc: damaged classic netCDF header: a variable claims more bytes "
                                               "than a file can hold"):
        _gorvex.open_raster(str(path))


@pytest.mark.parametrize("scale,offset,stored_ascending", [
    (-0.5, 100.0, True),    # GOES-style: int16 counts up, the scaled y counts down (north first)
    (0.5, 50.0, True),      # scaled y counts up: south row first, flipped
    (-0.5, 100.0, False),   # counts down, scaled y counts up: flipped
])
def test_packed_y_coordinate_is_unpacked_before_the_orientation_is_chosen(tmp_path, scale, offset, stored_ascending):
    path = str(tmp_path / "packed.nc")
    rows, cols = 6, 4
    counts = np.arange(rows, dtype="i2") if stored_ascending else np.arange(rows, dtype="i2")[::-1]
    data = np.arange(rows * cols, dtype="f4").reshape(rows, cols)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", rows)
        ds.createDimension("x", cols)
        y = ds.createVariable("y", "i2", ("y",))
        y.set_auto_maskandscale(False)
        y.scale_factor, y.add_offset = np.float32(scale), np.float32(offset)
        y[:] = counts
        ds.createVariable("x", "f8", ("x",))[:] = 10 + np.arange(cols)
        ds.createVariable("v", "f4", ("y", "x"))[:] = data
    scaled = counts * scale + offset
    north_first = scaled[0] > scaled[-1]
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read()[0], data if north_first else data[::-1])
    top = max(scaled) + abs(scale) / 2
    assert r.transform == pytest.approx((9.5, 1.0, 0.0, top, 0.0, -abs(scale)))


@pytest.mark.parametrize("rows,cols", [(0, 8), (5, 0)])
def test_zero_length_dimension_reads_as_an_empty_array(tmp_path, rows, cols):
    path = str(tmp_path / "empty.nc")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", rows)
        ds.createDimension("x", cols)
        ds.createVariable("v", "f4", ("y", "x"))
    r = _gorvex.open_raster(path)
    assert r.shape == (1, rows, cols)
    assert r.read().shape == (1, rows, cols) and r.read(1).shape == (rows, cols)
    assert r.read().dtype == np.float32
    # A window inside nothing is still refused.
    from gorvex import errors
    with pytest.raises(errors.InvalidArgumentError):
        r.read(window=(0, 0, 1, 1))


def goes_file(path, rows=5, cols=4):
    """A GOES-R style grid: int16 scan angles packed with a negative y scale,
    in radians, on a geostationary grid mapping."""
    h = 35786023.0
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", rows)
        ds.createDimension("x", cols)
        gm = ds.createVariable("goes_imager_projection", "i4")
        gm.setncatts({"grid_mapping_name": "geostationary", "perspective_point_height": h,
                      "semi_major_axis": 6378137.0, "semi_minor_axis": 6356752.31414,
                      "inverse_flattening": 298.2572221, "latitude_of_projection_origin": 0.0,
                      "longitude_of_projection_origin": -75.0, "sweep_angle_axis": "x"})
        for name, n, scale, offset in (("x", cols, 5.6e-05, -0.101332), ("y", rows, -5.6e-05, 0.128212)):
            v = ds.createVariable(name, "i2", (name,))
            v.set_auto_maskandscale(False)
            v.scale_factor, v.add_offset, v.units = np.float32(scale), np.float32(offset), "rad"
            v[:] = np.arange(n, dtype="i2")
        v = ds.createVariable("Rad", "f4", ("y", "x"))
        v.grid_mapping = "goes_imager_projection"
        v[:] = np.arange(rows * cols, dtype="f4").reshape(rows, cols)
        return dict(gm.__dict__), h


def test_geostationary_grid_gives_its_crs_and_a_grid_in_metres(tmp_path):
    pyproj = pytest.importorskip("pyproj", reason="pyproj reads the CF grid mapping independently")
    path = str(tmp_path / "goes.nc")
    attrs, h = goes_file(path)
    r = _gorvex.open_raster(f'NETCDF:"{path}":Rad')
    ours = pyproj.CRS(r.crs_wkt)
    assert "Geostationary" in ours.coordinate_operation.method_name
    params = {p.name: p.value for p in ours.coordinate_operation.params}
    assert params["Satellite Height"] == h and params["Longitude of natural origin"] == -75.0
    assert ours.ellipsoid.semi_major_metre == 6378137.0
    assert ours.ellipsoid.inverse_flattening == pytest.approx(298.2572221, rel=1e-9)
    sx, ox = float(np.float32(5.6e-05)), float(np.float32(-0.101332))
    sy, oy = float(np.float32(-5.6e-05)), float(np.float32(0.128212))
    want = (ox * h - sx * h / 2, sx * h, 0.0, oy * h - sy * h / 2, 0.0, sy * h)
    assert r.transform == pytest.approx(want, rel=1e-9, abs=1e-6)
    # North row first: no flip.
    np.testing.assert_array_equal(r.read()[0], np.arange(20, dtype="f4").reshape(5, 4))


def test_geostationary_sweep_axis_survives_in_the_crs(tmp_path):
    """GOES sweeps about x. WKT1 has no parameter for it, so the WKT carries
    it in its PROJ4 extension, as GDAL writes it; PROJ then projects as the
    CF grid mapping says (the file's inverse flattening is taken over its
    semi-minor axis, as GDAL takes it: 0.3 um apart)."""
    pyproj = pytest.importorskip("pyproj", reason="pyproj reads the CF grid mapping independently")
    path = str(tmp_path / "goes.nc")
    attrs, _ = goes_file(path)
    wkt = _gorvex.open_raster(f'NETCDF:"{path}":Rad').crs_wkt
    ours = pyproj.CRS(wkt)
    assert ours.coordinate_operation.method_name == "Geostationary Satellite (Sweep X)"
    lon, lat = [-75.0, -60.0, -100.0, -80.0], [0.0, 20.0, -30.0, 45.0]
    want = np.array(pyproj.Transformer.from_crs(4326, pyproj.CRS.from_cf(attrs), always_xy=True).transform(lon, lat))
    got = np.array(pyproj.Transformer.from_crs(4326, ours, always_xy=True).transform(lon, lat))
    np.testing.assert_allclose(got, want, atol=1e-3)
    # Our own engine reads the extension back.
    np.testing.assert_allclose(np.array(_gorvex.transform_points(lon, lat, "EPSG:4326", wkt)), want, atol=1e-3)


@pytest.mark.parametrize("sweep", ["x", "y"])
@pytest.mark.parametrize("form", ["proj", "wkt2", "wkt1"])
def test_geostationary_crs_texts_project_as_proj_does(sweep, form):
    pyproj = pytest.importorskip("pyproj", reason="pyproj is the reference")
    crs = pyproj.CRS(f"+proj=geos +h=35786023 +lon_0=-75 +sweep={sweep} +ellps=GRS80")
    text = {"proj": crs.to_proj4(), "wkt2": crs.to_wkt(), "wkt1": crs.to_wkt("WKT1_GDAL")}[form]
    lon, lat = [-75.0, -60.0, -100.0, -80.0], [0.0, 20.0, -30.0, 45.0]
    want = np.array(pyproj.Transformer.from_crs(4326, crs, always_xy=True).transform(lon, lat))
    np.testing.assert_allclose(np.array(_gorvex.transform_points(lon, lat, "EPSG:4326", text)), want, atol=1e-3)


@pytest.mark.parametrize("crs_text,code", [
    ("+a=6371007.181 +b=6371007.181 +lon_0=0 +no_defs +proj=sinu +units=m +x_0=0 +y_0=0", None),
    ("EPSG:3035", "EPSG:3035"),
])
def test_crs_text_on_the_data_variable_gives_its_crs(tmp_path, crs_text, code):
    """Older xarray writers put the CRS as a "crs" text on the data variable."""
    pyproj = pytest.importorskip("pyproj", reason="pyproj reads the CRS text independently")
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the reference reader")
    path = str(tmp_path / "crs_attr.nc")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", 3)
        ds.createDimension("x", 4)
        ds.createVariable("y", "f8", ("y",))[:] = [5000.0, 4000.0, 3000.0]
        ds.createVariable("x", "f8", ("x",))[:] = [100.0, 1100.0, 2100.0, 3100.0]
        v = ds.createVariable("v", "i2", ("y", "x"))
        v.crs = crs_text
        v[:] = np.arange(12, dtype="i2").reshape(3, 4)
    r = _gorvex.open_raster(path)
    if code:
        assert r.crs == code
        return
    want = pyproj.CRS(crs_text)
    assert pyproj.CRS(r.crs_wkt).equals(want, ignore_axis_order=True)
    with rasterio.open(path) as ref:
        assert pyproj.CRS(ref.crs.to_wkt()).equals(want, ignore_axis_order=True)


PACKING_CASES = [
    ("NETCDF4", "i2", {"scale_factor": 0.5, "add_offset": 10.0}, 1),
    ("NETCDF3_CLASSIC", "i2", {"scale_factor": np.float32(0.1)}, 1),
    ("NETCDF4", "u1", {"add_offset": -40.0}, 1),
    ("NETCDF3_64BIT_OFFSET", "i4", {"scale_factor": 0.01, "add_offset": 273.15}, 3),
    ("NETCDF4", "f4", {}, 2),
]


@pytest.mark.parametrize("fmt, dtype, packing, bands", PACKING_CASES)
def test_packed_variables_give_every_band_their_scale_and_offset(tmp_path, fmt, dtype, packing, bands):
    """A variable's scale_factor/add_offset are its bands' scale and offset, as
    GDAL's netCDF reader gives them, and they survive a copy to GeoTIFF: the
    unpacked values equal netCDF4's own unpacking."""
    rasterio = pytest.importorskip("rasterio", reason="rasterio is the netCDF packing oracle")
    path = str(tmp_path / "packed.nc")
    ds = grid_file(path, fmt)
    dims = ("lat", "lon")
    if bands > 1:
        ds.createDimension("time", bands)
        ds.createVariable("time", "f8", ("time",))[:] = np.arange(bands)
        dims = ("time",) + dims
    v = ds.createVariable("v", dtype, dims)
    v.set_auto_maskandscale(False)
    for key, value in packing.items():
        v.setncattr(key, value)
    stored = sample(dtype, (bands, 4, 5), seed=3)
    v[:] = stored if bands > 1 else stored[0]
    ds.close()
    with rasterio.open(path) as ref:
        scales, offsets = ref.scales, ref.offsets
    r = _gorvex.open_raster(path)
    assert r.scales == scales and r.offsets == offsets
    with netCDF4.Dataset(path) as ds:
        ds.set_auto_mask(False)
        unpacked = np.asarray(ds["v"][:]).reshape(bands, 4, 5)
    tif = str(tmp_path / "copy.tif")
    _gorvex.translate(path, tif)
    with rasterio.open(tif) as t:
        assert t.scales == scales and t.offsets == offsets
        physical = t.read().astype("f8") * np.array(t.scales)[:, None, None] + np.array(t.offsets)[:, None, None]
    np.testing.assert_allclose(physical, unpacked, rtol=1e-6)


@pytest.mark.parametrize("fmt", ["NETCDF3_CLASSIC", "NETCDF4"])
@pytest.mark.parametrize("leading", [
    [("time", [0.0, 24.0, 48.5])],
    [("time", [10.0, 20.0]), ("level", None)],  # a dimension without coordinate variable counts by index
    [("member", None), ("depth", [-5.0, -12.25])],
])
def test_leading_dimension_bands_are_tagged_like_gdal(tmp_path, fmt, leading):
    """Each band of a variable with time or level dimensions names its place
    along them (NETCDF_VARNAME, NETCDF_DIM_{name}) as rasterio's tags give
    them, and a GeoTIFF copy keeps the tags."""
    rasterio = pytest.importorskip("rasterio", reason="rasterio gives GDAL's band tags")
    path = str(tmp_path / "bands.nc")
    ds = grid_file(path, fmt)
    for name, coords in leading:
        ds.createDimension(name, len(coords) if coords else 2)
        if coords:
            c = ds.createVariable(name, "f8", (name,))
            c[:] = coords
            c.units = "hours since 2000-01-01 00:00:00"
    dims = tuple(name for name, _ in leading) + ("lat", "lon")
    v = ds.createVariable("temp", "f4", dims)
    v[:] = sample("f4", v.shape)
    ds.close()
    with rasterio.open(path) as ref:
        expected = [ref.tags(b) for b in range(1, ref.count + 1)]
    r = _gorvex.open_raster(path)
    assert [dict(m) for m in r.band_metadata] == expected
    tif = str(tmp_path / "copy.tif")
    _gorvex.translate(path, tif)
    with rasterio.open(tif) as t:
        assert [t.tags(b) for b in range(1, t.count + 1)] == expected


def _station_names(ds):
    ds.createDimension("station", 3)
    ds.createDimension("nchar", 8)
    ds.createVariable("names", "S1", ("station", "nchar"))[:] = netCDF4.stringtochar(
        np.array([b"alpha", b"beta", b"gamma"], dtype="S8"))


def _grid(name, value, dims=("lat", "lon")):
    def make(ds):
        for d, n in zip(dims, (3, 2)):
            if d not in ds.dimensions:
                ds.createDimension(d, n)
        shape = tuple(len(ds.dimensions[d]) for d in dims)
        ds.createVariable(name, "f4", dims)[:] = np.full(shape, value)
    return make


def _series(ds):
    ds.createDimension("t", 3)
    ds.createVariable("series", "f4", ("t",))[:] = np.arange(3)


def _scalar(ds):
    ds.createVariable("crs", "i4", ())


def _lat_bounds(ds):
    ds.createDimension("nv", 2)
    ds["lat"].bounds = "lat_bnds"
    ds.createVariable("lat_bnds", "f8", ("lat", "nv"))[:] = np.zeros((4, 2))


def _labels(ds):
    ds.createVariable("labels", str, ("lat", "lon"))


def _coordinates(ds):
    ds.createVariable("lat2", "f8", ("lat", "lon"))[:] = np.full((4, 5), 5)
    ds.createVariable("lon2", "f8", ("lat", "lon"))[:] = np.full((4, 5), 6)
    ds["z"].coordinates = "lat2 lon2"


# (parts made in order, the variable opened where GDAL opens none: the first
# numeric grid, as open_raster has always chosen; None where GDAL opens one).
DEFAULT_VARIABLE_CASES = {
    "one grid": ([_grid("z", 1)], None),
    "two grids": ([_grid("z", 1), _grid("a", 2)], "z"),
    "char first": ([_station_names, _grid("z", 1)], "z"),
    # A latitude without units: GDAL refuses a lone character variable in a
    # file without one, or beside one with units.
    "char only": ([_station_names], None, False),
    "char before two grids": ([_station_names, _grid("z", 1), _grid("a", 2)], "z"),
    "1-D series": ([_series, _grid("z", 1)], None),
    "scalar": ([_scalar, _grid("z", 1)], None),
    "shapes differ": ([_grid("z", 1), _grid("w", 3, ("y2", "x2"))], "z"),
    "3-D and 2-D": ([_grid("a", 2, ("time", "lat", "lon")), _grid("z", 1)], "a"),
    "bounds first": ([_lat_bounds, _grid("z", 1)], None),
    "2-D coordinates": ([_grid("z", 1), _coordinates], None),
    "string grid first": ([_labels, _grid("z", 1)], "z"),
}


@pytest.mark.parametrize("fmt", ["NETCDF3_CLASSIC", "NETCDF4"])
@pytest.mark.parametrize("case", DEFAULT_VARIABLE_CASES)
def test_default_variable_and_subdatasets_match_gdal(tmp_path, fmt, case):
    rasterio = pytest.importorskip("rasterio", reason="GDAL's netCDF driver picks and lists the variables")
    parts, fallback, *axes = DEFAULT_VARIABLE_CASES[case]
    if fmt != "NETCDF4" and _labels in parts:
        pytest.skip("string variables need netCDF-4")
    path = str(tmp_path / "d.nc")
    if axes == [False]:
        ds = netCDF4.Dataset(path, "w", format=fmt)
        ds.createDimension("lat", 4)
        ds.createVariable("lat", "f8", ("lat",))[:] = np.arange(4)
    else:
        ds = grid_file(path, fmt)
    for make in parts:
        make(ds)
    ds.close()
    with rasterio.open(path) as src:
        # rasterio rewrites the names into its own form: the variables compare.
        want_list = [name.rsplit(":", 1)[1] for name in src.subdatasets]
        opened = src.tags(1)["NETCDF_VARNAME"] if src.count else None
    assert (opened is None) == (fallback is not None), "GDAL's choice changed"
    want = opened or fallback
    listed = [v for k, v in metadata(path) if k.startswith("SUBDATASET_")]
    assert listed == [f'NETCDF:"{path}":{name}' for name in want_list]
    got = _gorvex.open_raster(path).read()
    named = _gorvex.open_raster(f'NETCDF:"{path}":{want}').read()
    assert got.shape == named.shape
    np.testing.assert_array_equal(got, named)
    # Every listed numeric or character subdataset opens by its name.
    for name in listed:
        if not name.endswith(":labels"):
            _gorvex.open_raster(name)
