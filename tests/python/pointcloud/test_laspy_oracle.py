"""LAS files both ways against laspy as the independent reader and writer:
laspy's files of every point format read with every dimension equal, and our
files read by laspy with equal values, header fields, Extra Bytes and CRS."""
import numpy as np
import pytest

import _gorvex

laspy = pytest.importorskip("laspy", reason="laspy is the LAS oracle of these tests")
pyproj = pytest.importorskip("pyproj", reason="pyproj checks the CRS records")

VERSION = {0: "1.2", 1: "1.2", 2: "1.2", 3: "1.2", 4: "1.3", 5: "1.3",
           6: "1.4", 7: "1.4", 8: "1.4", 9: "1.4", 10: "1.4"}
N = 257


def random_values(name, dtype, n, rng):
    """Values that fill each field's range, bit fields included."""
    bits = {"return_number": 3, "number_of_returns": 3, "classification": 5, "scanner_channel": 2}
    if name in bits:
        return rng.integers(0, 2 ** bits[name], n).astype(dtype)
    if name in ("synthetic", "key_point", "withheld", "overlap", "scan_direction_flag", "edge_of_flight_line"):
        return rng.integers(0, 2, n).astype(dtype)
    kind = np.dtype(dtype).kind
    if kind == "f":
        return (rng.random(n) * 1000 - 500).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, n, dtype=dtype, endpoint=True)


def laspy_file(path, pf, rng):
    h = laspy.LasHeader(point_format=pf, version=VERSION[pf])
    h.scales = [0.001, 0.002, 0.01]
    h.offsets = [500000.0, 4100000.0, -50.0]
    h.add_extra_dims([
        laspy.ExtraBytesParams(name="scaled", type=np.int32, scales=np.array([0.5]), offsets=np.array([10.0]),
                           description="a scaled int32"),
        laspy.ExtraBytesParams(name="vec", type="3f4"),
        laspy.ExtraBytesParams(name="raw", type="3u1"),
    ])
    las = laspy.LasData(h)
    las.x = 500000 + rng.random(N) * 1000
    las.y = 4100000 + rng.random(N) * 1000
    las.z = rng.random(N) * 100 - 50
    for dim in las.point_format.standard_dimensions:
        if dim.name in ("X", "Y", "Z"):
            continue
        las[dim.name] = random_values(dim.name, las[dim.name].dtype, N, rng)
    if pf >= 6:
        las.return_number = rng.integers(0, 16, N).astype(np.uint8)
        las.number_of_returns = rng.integers(0, 16, N).astype(np.uint8)
        las.classification = rng.integers(0, 256, N).astype(np.uint8)
    las.scaled = rng.integers(-1000, 1000, N) * 0.5 + 10
    las.vec = rng.random((N, 3)).astype("f4")
    las.raw = rng.integers(0, 256, (N, 3)).astype("u1")
    las.write(path)
    # Make "raw" undocumented bytes: data type 0 with the byte count in the options.
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"raw\x00")
    data[at - 2], data[at - 1] = 0, 3
    with open(path, "wb") as f:
        f.write(bytes(data))
    return laspy.read(path)


@pytest.mark.parametrize("pf", range(11))
def test_laspy_files_read_with_every_dimension_equal(tmp_path, pf):
    rng = np.random.default_rng(pf)
    path = str(tmp_path / f"f{pf}.las")
    ref = laspy_file(path, pf, rng)
    f = _gorvex.open_points(path)
    assert f.format == "LAS" and f.point_count == N
    assert f.header["version"] == [1, int(VERSION[pf][-1])] and f.header["point_format"] == pf
    pc = f.read()
    names = list(ref.point_format.standard_dimension_names)
    for name in names:
        if name in ("X", "Y", "Z"):
            continue
        np.testing.assert_array_equal(pc[name], np.asarray(ref[name]), err_msg=name)
        assert pc[name].dtype == np.asarray(ref[name]).dtype, name
    for axis in "xyz":
        np.testing.assert_array_equal(pc[axis], np.asarray(ref[axis]))
    np.testing.assert_array_equal(pc["scaled"], np.asarray(ref["scaled"]))
    for i in range(3):
        np.testing.assert_array_equal(pc[f"vec_{i}"], np.asarray(ref["vec"])[:, i])
        np.testing.assert_array_equal(pc[f"raw_{i}"], np.asarray(ref["raw"])[:, i])
    assert f.dimensions["scaled"] == "int32" and f.dimensions["vec_0"] == "float32"
    assert f.dimensions["raw_2"] == "uint8"


def standard_arrays(pf, n, rng):
    """A dict of arrays for every standard dimension of a point format (laspy's names)."""
    fmt = laspy.PointFormat(pf)
    arrays = {"x": 300000 + rng.random(n) * 1000, "y": 5000000 + rng.random(n) * 1000, "z": rng.random(n) * 10}
    for dim in fmt.standard_dimensions:
        if dim.name in ("X", "Y", "Z"):
            continue
        dtype = np.dtype(dim.dtype) if dim.dtype is not None else np.uint8
        arrays[dim.name] = random_values(dim.name, dtype, n, rng)
    return arrays


CASES = [(pf, minor) for pf in range(11) for minor in range(5)]


@pytest.mark.parametrize("pf,minor", CASES)
def test_our_files_read_in_laspy(tmp_path, pf, minor):
    rng = np.random.default_rng(100 + pf * 5 + minor)
    arrays = standard_arrays(pf, N, rng)
    arrays["heat"] = rng.integers(-2 ** 31, 2 ** 31 - 1, N, dtype=np.int32)
    arrays["ratio"] = rng.random(N).astype("f4")
    pc = _gorvex.PointCloud.from_dict(arrays, crs="EPSG:32633")
    path = str(tmp_path / "ours.las")
    pc.write(path, point_format=pf, minor_version=minor, scale=(0.001, 0.001, 0.001), offset=(300000, 5e6, 0))
    expected_minor = max(minor, 3 if pf in (4, 5) else 4 if pf >= 6 else 0)
    las = laspy.read(path)
    h = las.header
    assert (h.version.major, h.version.minor) == (1, expected_minor)
    assert h.point_format.id == pf and h.point_count == N
    np.testing.assert_array_equal(h.scales, [0.001, 0.001, 0.001])
    np.testing.assert_array_equal(h.offsets, [300000, 5e6, 0])
    for axis in "xyz":
        assert np.max(np.abs(np.asarray(las[axis]) - arrays[axis])) <= 0.0005 + 1e-9
    np.testing.assert_allclose(h.mins, [np.asarray(las[a]).min() for a in "xyz"])
    np.testing.assert_allclose(h.maxs, [np.asarray(las[a]).max() for a in "xyz"])
    for name, values in arrays.items():
        if name in "xyz":
            continue
        np.testing.assert_array_equal(np.asarray(las[name]), values, err_msg=name)
    extra = {d.name: d for d in las.point_format.extra_dimensions}
    assert list(extra) == ["heat", "ratio"]
    assert np.dtype(extra["heat"].dtype) == np.int32 and np.dtype(extra["ratio"].dtype) == np.float32
    returns = np.asarray(las.return_number)
    counts = [int(np.sum(returns == r)) for r in range(1, 16 if expected_minor == 4 else 6)]
    assert list(h.number_of_points_by_return)[:len(counts)] == counts
    assert las.header.parse_crs() == pyproj.CRS.from_epsg(32633)
    # The WKT bit marks LAS 1.4 files, whose CRS goes out as WKT.
    assert bool(h.global_encoding.wkt) == (expected_minor == 4)


def test_round_trip_keeps_header_identity_and_user_records(tmp_path):
    h = laspy.LasHeader(point_format=3, version="1.2")
    h.system_identifier = "survey rig"
    h.uuid = __import__("uuid").UUID("6f9619ff-8b86-d011-b42d-00c04fc964ff")
    h.creation_date = __import__("datetime").date(2021, 3, 4)
    h.vlrs.append(laspy.VLR(user_id="acme", record_id=42, description="notes", record_data=b"hello"))
    las = laspy.LasData(h)
    las.x = las.y = las.z = np.arange(5.0)
    src = str(tmp_path / "src.las")
    las.write(src)
    pc = _gorvex.read_points(src)
    assert pc.header["guid"] == "6f9619ff-8b86-d011-b42d-00c04fc964ff"
    out = str(tmp_path / "out.las")
    pc.write(out)
    back = laspy.read(out)
    assert back.header.system_identifier == "survey rig"
    assert back.header.generating_software == "gorvex 0.1.1"
    assert str(back.header.uuid) == "6f9619ff-8b86-d011-b42d-00c04fc964ff"
    assert back.header.creation_date == __import__("datetime").date(2021, 3, 4)
    user = [v for v in back.header.vlrs if v.user_id == "acme"]
    assert len(user) == 1 and user[0].record_data == b"hello" and user[0].record_id == 42


@pytest.mark.parametrize("minor", [2, 4])
def test_a_harn_grid_keeps_its_datum(tmp_path, minor):
    """A grid on NAD83(HARN) without a code of its own: GeoKeys (LAS 1.2) name
    its geographic CRS 4152, never NAD83(2011) or NAD 83 (the same figure
    without a shift), and it reads back on HARN. laspy takes LAS 1.2 GeoKeys
    by their codes alone: the WKT record beside user-defined keys gives it
    the whole grid."""
    from pyproj.crs import ProjectedCRS
    from pyproj.crs.coordinate_operation import TransverseMercatorConversion

    crs = ProjectedCRS(conversion=TransverseMercatorConversion(latitude_natural_origin=0, longitude_natural_origin=-100,
                                                               false_easting=500000, scale_factor_natural_origin=0.9996),
                       geodetic_crs=pyproj.CRS(4152))
    pc = _gorvex.PointCloud.from_dict({"x": np.array([500000.0]), "y": np.array([4e6]), "z": np.array([1.0])},
                                      crs=crs.to_wkt())
    path = str(tmp_path / "harn.las")
    pc.write(path, point_format=3 if minor == 2 else 6, minor_version=minor)
    theirs = laspy.read(path).header.parse_crs()
    assert theirs.is_projected and theirs.geodetic_crs.to_epsg() == 4152
    assert theirs.equals(crs, ignore_axis_order=True)
    back = pyproj.CRS(_gorvex.read_points(path).crs)
    assert "HARN" in back.geodetic_crs.name or "High Accuracy" in back.datum.name
    lonlat = (-101.0, 36.0)
    want = pyproj.Transformer.from_crs(4152, crs, always_xy=True).transform(*lonlat)
    got = pyproj.Transformer.from_crs(back.geodetic_crs, back, always_xy=True).transform(*lonlat)
    assert np.hypot(want[0] - got[0], want[1] - got[1]) < 1e-3


@pytest.mark.parametrize("suffix", [".las", ".laz"])
def test_array_extra_bytes_are_written_back_as_arrays(tmp_path, suffix):
    # laspy's 3-element and 2-element arrays read as name_0, name_1, ...;
    # written again they must be arrays laspy reads as such, not scalars.
    rng = np.random.default_rng(7)
    h = laspy.LasHeader(point_format=3, version="1.4")
    h.add_extra_dims([laspy.ExtraBytesParams(name="Colors", type="3u1"),
                      laspy.ExtraBytesParams(name="pair", type="2f8", description="two floats"),
                      laspy.ExtraBytesParams(name="lone_0", type=np.int16)])
    las = laspy.LasData(h)
    las.x, las.y, las.z = rng.random(N), rng.random(N), rng.random(N)
    las.Colors = rng.integers(0, 256, (N, 3)).astype("u1")
    las.pair = rng.random((N, 2))
    las.lone_0 = rng.integers(-500, 500, N).astype("i2")
    src = str(tmp_path / "src.las")
    las.write(src)
    out = str(tmp_path / ("out" + suffix))
    _gorvex.open_points(src).read().write(out)
    back = laspy.read(out)
    extra = {d.name: d for d in back.point_format.extra_dimensions}
    assert set(extra) == {"Colors", "pair", "lone_0"}
    assert np.asarray(back["Colors"]).shape == (N, 3) and np.asarray(back["pair"]).shape == (N, 2)
    np.testing.assert_array_equal(np.asarray(back["Colors"]), np.asarray(las.Colors))
    np.testing.assert_array_equal(np.asarray(back["pair"]), np.asarray(las.pair))
    np.testing.assert_array_equal(np.asarray(back["lone_0"]), np.asarray(las.lone_0))
    assert extra["pair"].description == "two floats"


@pytest.mark.parametrize("text", [b"''\x00", b"\x00", b"   \x00"])
def test_wkt_record_without_a_crs_gives_none(tmp_path, text):
    h = laspy.LasHeader(point_format=6, version="1.4")
    h.vlrs.append(laspy.VLR(user_id="LASF_Projection", record_id=2112, description="", record_data=text))
    las = laspy.LasData(h)
    las.x = las.y = las.z = np.arange(3.0)
    path = str(tmp_path / "empty_wkt.las")
    las.write(path)
    assert _gorvex.open_points(path).crs is None
    assert _gorvex.read_points(path).crs is None


def laspy_names(las):
    """laspy's extra dimensions as flat columns: an (n, k) array is name_0 .. name_{k-1}."""
    out = {}
    for name in las.point_format.extra_dimension_names:
        v = np.asarray(las[name])
        if v.ndim == 2:
            out.update({f"{name}_{j}": v[:, j] for j in range(v.shape[1])})
        else:
            out[name] = v
    return out


@pytest.mark.parametrize("undocumented, tail", [
    # (descriptors turned into data type 0, type of the last descriptor, which is then dropped)
    ({"flag": 1}, None),
    ({"flag": 1, "pair": 2}, "u1"),
    ({"pair": 2}, "3u1"),
    ({}, "2u1"),
])
def test_undescribed_extra_bytes_are_named_as_laspy_names_them(tmp_path, undocumented, tail):
    rng = np.random.default_rng(11)
    h = laspy.LasHeader(point_format=6, version="1.4")
    params = [laspy.ExtraBytesParams(name="dev", type=np.uint16),
              laspy.ExtraBytesParams(name="flag", type="u1"),
              laspy.ExtraBytesParams(name="pair", type="2u1")]
    if tail:
        params.append(laspy.ExtraBytesParams(name="tail", type=tail))
    h.add_extra_dims(params)
    las = laspy.LasData(h)
    las.x, las.y, las.z = rng.random(N), rng.random(N), rng.random(N)
    for d in las.point_format.extra_dimensions:
        las[d.name] = rng.integers(0, 256, np.asarray(las[d.name]).shape).astype(np.asarray(las[d.name]).dtype)
    src = str(tmp_path / "src.las")
    las.write(src)
    data = bytearray(open(src, "rb").read())
    for name, size in undocumented.items():
        at = data.find(name.encode() + b"\x00")
        data[at - 2], data[at - 1] = 0, size
    if tail:
        # Drop the last descriptor: its bytes stay in the record with none.
        vlr = data.find(b"LASF_Spec\x00") - 2
        length = int.from_bytes(data[vlr + 20:vlr + 22], "little")
        data[vlr + 20:vlr + 22] = (length - 192).to_bytes(2, "little")
    open(src, "wb").write(bytes(data))
    want = laspy_names(laspy.read(src))
    assert tail is None or ("ExtraBytes" in want or "ExtraBytes_0" in want)
    pc = _gorvex.read_points(src)
    standard = set(las.point_format.standard_dimension_names) | {"x", "y", "z"}
    got = {k: np.asarray(pc[k]) for k in pc.dimensions if k not in standard}
    assert list(got) == list(want)
    for name in want:
        np.testing.assert_array_equal(got[name], want[name], err_msg=name)
    # Written again, laspy reads the same columns back.
    out = str(tmp_path / "out.las")
    pc.write(out)
    back = laspy_names(laspy.read(out))
    assert list(back) == list(want)
    for name in want:
        np.testing.assert_array_equal(back[name], want[name], err_msg=name)
