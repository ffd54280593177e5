"""The PointCloud and PointCloudFile classes and the point-cloud functions:
building clouds from arrays, indexing, filters, reprojection, writing, and
the errors of each."""
import functools
import http.server
import math
import os
import threading
import zipfile

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError, InvalidArgumentError, InvalidDataError, NotFoundError, UnsupportedError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the reprojection oracle")


def cloud(n=10, crs=None, **extra):
    arrays = {"x": np.arange(n, dtype="f8"), "y": np.arange(n, dtype="f8") * 2, "z": np.zeros(n),
              "classification": np.arange(n) % 5, "return_number": np.array([1, 1, 2, 3, 1, 2, 2, 1, 1, 3][:n]),
              "number_of_returns": np.array([1, 2, 2, 3, 3, 3, 2, 1, 2, 3][:n])}
    arrays.update(extra)
    return _gorvex.PointCloud.from_dict(arrays, crs=crs)


@pytest.fixture
def las_path(tmp_path):
    path = str(tmp_path / "tile.las")
    cloud().write(path, point_format=3, minor_version=2)
    return path


# --- from_dict ---------------------------------------------------------------

def test_from_dict_converts_standard_names_and_keeps_others():
    pc = _gorvex.PointCloud.from_dict({
        "x": np.array([1, 2], dtype="i4"), "y": [3, 4], "z": np.array([[5], [6]]),
        "intensity": np.array([1.7, 3.0]), "classification": np.array([200, 2], dtype="i8"),
        "flag": np.array([True, False]), "heat": np.array([1.5, 2.5], dtype="f4")})
    assert pc["x"].dtype == np.float64 and list(pc["x"]) == [1.0, 2.0]
    assert pc["intensity"].dtype == np.uint16 and list(pc["intensity"]) == [1, 3]
    assert list(pc["classification"]) == [200, 2]
    assert pc["flag"].dtype == np.uint8 and list(pc["flag"]) == [1, 0]
    assert pc["heat"].dtype == np.float32
    assert pc.header["point_format"] == 6 and pc.crs is None
    grid = _gorvex.PointCloud.from_dict({k: np.ones((2, 3)) for k in "xyz"})
    assert len(grid) == 6


@pytest.mark.parametrize("arrays,message", [
    ({}, "no 'x' array"),
    ({"x": [1.0], "y": [1.0]}, "no 'z' array"),
    ({"x": np.zeros(10), "y": np.zeros(9), "z": np.zeros(10)}, "array 'y' has 9 values, the others 10"),
    ({"x": np.zeros(2, dtype="f2"), "y": [0, 0], "z": [0, 0]}, "unsupported array dtype float16"),
    ({"x": np.zeros(2, dtype=">f8"), "y": [0, 0], "z": [0, 0]}, "unsupported array dtype >f8"),
])
def test_from_dict_errors(arrays, message):
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.PointCloud.from_dict(arrays)
    assert str(e.value) == message


def test_from_dict_refuses_non_dicts_non_str_keys_and_bad_crs():
    with pytest.raises(TypeError):
        _gorvex.PointCloud.from_dict([("x", [1])])
    with pytest.raises(TypeError):
        _gorvex.PointCloud.from_dict({1: [1], "y": [1], "z": [1]})
    with pytest.raises(CRSError):
        _gorvex.PointCloud.from_dict({"x": [1], "y": [1], "z": [1]}, crs="EPSG:999999999")


# --- access --------------------------------------------------------------------

def test_indexing_copies_and_repr():
    pc = _gorvex.PointCloud.from_dict({"x": [1.0, 2, 3], "y": [0.0, 0, 0], "z": [0.0, 0, 0]})
    assert repr(pc) == "<PointCloud: 3 points, dimensions x, y, z>"
    assert "x" in pc and "X" not in pc
    with pytest.raises(KeyError) as e:
        pc["X"]
    assert e.value.args == ("X",)
    with pytest.raises(TypeError):
        pc[0]
    a = pc["x"]
    a[0] = 99
    assert pc["x"][0] == 1 and pc.to_dict()["x"][0] == 1
    s = pc.to_numpy()
    assert s.dtype.names == ("x", "y", "z") and list(s["x"]) == [1, 2, 3]
    assert pc.bounds == (1, 0, 0, 3, 0, 0)
    assert pc.dimensions == ["x", "y", "z"]


def test_empty_file_reads_as_an_empty_cloud(tmp_path):
    path = str(tmp_path / "empty.las")
    _gorvex.PointCloud.from_dict({"x": [], "y": [], "z": []}).write(path)
    pc = _gorvex.read_points(path)
    assert len(pc) == 0 and pc.bounds is None
    assert pc.to_numpy().shape == (0,) and len(pc.to_numpy().dtype.names) == len(pc.dimensions)


def test_the_widest_record_gives_one_field_per_extra_byte(tmp_path):
    # A record length of 65535 leaves 65,505 undescribed bytes after the core
    # record of format 6, each its own field: the array builds in linear work.
    path = tmp_path / "wide.las"
    _gorvex.PointCloud.from_dict({"x": [], "y": [], "z": []}).write(str(path), point_format=6)
    data = bytearray(path.read_bytes())
    data[105:107] = (65535).to_bytes(2, "little")
    path.write_bytes(bytes(data))
    s = _gorvex.read_points(str(path)).to_numpy()
    assert s.shape == (0,) and len(s.dtype.names) == len(set(s.dtype.names))
    assert s.dtype.names[-1] == "ExtraBytes_65504" and s.dtype.itemsize >= 65505


# --- reading -----------------------------------------------------------------

def test_point_cloud_file_members(las_path):
    f = _gorvex.open_points(las_path)
    assert repr(f) == "<PointCloudFile LAS tile.las: LAS 1.2, format 3, 10 points>"
    assert f.format == "LAS" and f.point_count == 10 and f.crs is None
    assert f.bounds == (0, 0, 0, 9, 18, 0)
    assert list(f.dimensions)[:4] == ["x", "y", "z", "intensity"] and f.dimensions["intensity"] == "uint16"
    assert f.copc_nodes() == []
    assert f.header["version"] == [1, 2]
    with pytest.raises(TypeError):
        _gorvex.PointCloudFile()
    a, b = f.read(), f.read()
    np.testing.assert_array_equal(a.to_numpy(), b.to_numpy())
    with open(las_path, "rb") as fh:
        data = fh.read()
    np.testing.assert_array_equal(_gorvex.read_points_bytes(data).to_numpy(), a.to_numpy())


@pytest.mark.parametrize("kwargs,x", [
    ({}, list(range(10))),
    ({"max_points": 3}, [0, 4, 8]),
    ({"bounds": (2.0, 0.0, 5.0, 8.0)}, [2, 3, 4]),
    ({"z_range": (1.0, 2.0)}, []),
    ({"classes": [2, 4]}, [2, 4, 7, 9]),
    ({"classes": bytes([2, 4])}, [2, 4, 7, 9]),
    ({"returns": ["Only"]}, [0, 7]),
    ({"returns": ["single"]}, [0, 7]),
    ({"returns": [" First ", "last"]}, [1, 2, 3, 4, 6, 8, 9]),
    ({"returns": ["intermediate"]}, [5]),
])
def test_read_filters(las_path, kwargs, x):
    assert list(_gorvex.read_points(las_path, **kwargs)["x"]) == x
    assert list(cloud().filter(**{k: v for k, v in kwargs.items() if k != "max_points"})["x"]) == \
        (x if "max_points" not in kwargs else list(range(10)))


@pytest.mark.parametrize("kwargs,error", [
    ({"returns": "first"}, TypeError),
    ({"returns": ["firstt"]}, InvalidArgumentError),
    ({"bounds": [0, 0, 1, 1]}, TypeError),
    ({"bounds": (0, 0, 1)}, ValueError),
    ({"classes": [256]}, ValueError),
    ({"classes": "2"}, TypeError),
])
def test_read_option_errors_come_before_the_file(tmp_path, kwargs, error):
    with pytest.raises(error) as e:
        _gorvex.read_points(str(tmp_path / "missing.las"), **kwargs)
    if error is InvalidArgumentError:
        assert str(e.value) == "unknown return kind 'firstt' (first, last, intermediate, only)"


def test_reading_errors(tmp_path, las_path):
    with pytest.raises(NotFoundError):
        _gorvex.read_points(str(tmp_path / "none.las"))
    with open(las_path, "rb") as fh:
        data = fh.read()
    with pytest.raises(InvalidDataError) as e:
        _gorvex.read_points_bytes(data[:-3])
    assert str(e.value) == "points.las: point 0 of 10: the point records end early: failed to fill whole buffer"
    with pytest.raises(InvalidDataError, match="not a LAS file: no LASF signature"):
        _gorvex.read_points_bytes(b"LASX" + data[4:])
    bad = bytearray(data)
    bad[104] = 11
    with pytest.raises(UnsupportedError, match="LAS point data format 11"):
        _gorvex.read_points_bytes(bytes(bad))
    bad[104] = 0x80 | 3
    compressed = str(tmp_path / "c.laz")
    with open(compressed, "wb") as fh:
        fh.write(bytes(bad))
    f = _gorvex.open_points(compressed)
    assert f.format == "LAZ"
    with pytest.raises(InvalidDataError, match="compressed but there is no LASzip record"):
        f.read()


@pytest.mark.parametrize("change", ["replaced by a same-sized file", "rewritten in place"])
def test_an_open_file_reads_the_points_it_was_opened_on(tmp_path, las_path, change):
    # Records of a local file are decoded from a mapping made at the read:
    # it must be of the file that was opened, however its name is reused.
    f = _gorvex.open_points(las_path)
    before = _gorvex.read_points(las_path)["x"]
    other = cloud(x=np.arange(10, dtype="f8") + 100.0)
    if change == "replaced by a same-sized file":
        staged = str(tmp_path / "staged.las")
        other.write(staged, point_format=3, minor_version=2)
        assert len(open(staged, "rb").read()) == len(open(las_path, "rb").read())
        os.replace(staged, las_path)
        np.testing.assert_array_equal(f.read()["x"], before)
    else:
        other.write(str(tmp_path / "x.las"), point_format=3, minor_version=2)
        with open(str(tmp_path / "x.las"), "rb") as src, open(las_path, "r+b") as dst:
            dst.write(src.read())  # the same inode: the read sees the new records, as a read() of the file would
        np.testing.assert_array_equal(f.read()["x"], np.arange(10, dtype="f8") + 100.0)


def test_zip_member_and_remote_file(tmp_path, las_path, monkeypatch):
    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(las_path, "d/tile.las")
    assert len(_gorvex.read_points(f"/vsizip/{archive}/d/tile.las")) == 10

    monkeypatch.setenv("GORVEX_HTTP_MAX_RETRY", "0")
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Quiet, directory=str(tmp_path)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/tile.las?v=1"
        f = _gorvex.open_points(url)
        assert repr(f) == "<PointCloudFile LAS tile.las: LAS 1.2, format 3, 10 points>"
        assert list(f.read(max_points=5)["x"]) == [0, 2, 4, 6, 8]
    finally:
        server.shutdown()
        server.server_close()


# --- reprojection --------------------------------------------------------------

def test_reproject_matches_pyproj_and_sets_scale_and_offset():
    x = np.array([500000.0, 510000.5, 499000.25])
    y = np.array([4100000.0, 4101000.0, 4099000.0])
    pc = _gorvex.PointCloud.from_dict({"x": x, "y": y, "z": [1.0, 2, 3]}, crs="EPSG:32633")
    geo = pc.reproject("EPSG:4326")
    lon, lat = pyproj.Transformer.from_crs(32633, 4326, always_xy=True).transform(x, y)
    np.testing.assert_allclose(geo["x"], lon, atol=1e-9, rtol=0)
    np.testing.assert_allclose(geo["y"], lat, atol=1e-9, rtol=0)
    assert list(geo["z"]) == [1, 2, 3]
    assert geo.crs == "EPSG:4326" and pc.crs == "EPSG:32633"
    assert geo.header["scale"][:2] == [1e-7, 1e-7]
    assert geo.header["offset"][:2] == [math.floor(lon.min()), math.floor(lat.min())]
    back = geo.reproject("EPSG:32633")
    assert back.header["scale"][:2] == [0.0001, 0.0001]  # clamped up from 1e-7
    assert back.header["offset"][:2] == [math.floor(back["x"].min()), math.floor(back["y"].min())]
    np.testing.assert_allclose(back["x"], x, atol=1e-6)


def test_reproject_errors_leave_the_cloud_alone():
    pc = cloud()
    with pytest.raises(CRSError) as e:
        pc.reproject("EPSG:4326")
    assert str(e.value) == "coordinate reference system: the point cloud has no CRS to reproject from"
    with pytest.raises(CRSError):
        cloud(crs="EPSG:4326").reproject("not a crs")
    with pytest.raises(TypeError):
        cloud(crs="EPSG:4326").reproject(None)


# --- writing -----------------------------------------------------------------

def test_write_and_to_bytes_containers(tmp_path):
    pc = cloud()
    data = pc.to_bytes("las")
    assert data[:4] == b"LASF"
    np.testing.assert_array_equal(_gorvex.read_points_bytes(data)["x"], pc["x"])
    for args in [(), ("LAZ",), ("laz",)]:
        data = pc.to_bytes(*args)
        assert b"laszip encoded" in data[:2000]
        np.testing.assert_array_equal(_gorvex.read_points_bytes(data)["x"], pc["x"])
    data = pc.to_bytes("copc")
    assert data[375 + 2:375 + 6] == b"copc"
    np.testing.assert_array_equal(np.sort(_gorvex.read_points_bytes(data)["x"]), np.sort(pc["x"]))
    with pytest.raises(InvalidArgumentError) as e:
        pc.to_bytes("xyz")
    assert str(e.value) == "unknown point cloud format 'xyz' (LAS, LAZ, COPC)"
    with pytest.raises(TypeError):
        pc.to_bytes(None)
    path = str(tmp_path / "named.laz")
    pc.write(path, format="LAS")
    assert _gorvex.open_points(path).format == "LAS"
    with pytest.raises(InvalidArgumentError) as e:
        pc.write(str(tmp_path / "a.txt"))
    assert "cannot tell the point cloud format of" in str(e.value)
    with pytest.raises(UnsupportedError, match="only local outputs are supported"):
        pc.write("https://example.com/a.las")
    with pytest.raises(InvalidArgumentError, match="LAS 1.5 is not supported"):
        pc.write(str(tmp_path / "b.las"), minor_version=5)


def test_failed_write_leaves_the_existing_file_byte_identical(tmp_path):
    path = tmp_path / "keep.las"
    cloud().write(str(path))
    before = path.read_bytes()
    huge = _gorvex.PointCloud.from_dict({"x": [1.0, 1e12], "y": [0.0, 0], "z": [0.0, 0]})
    with pytest.raises(InvalidArgumentError) as e:
        huge.write(str(path), scale=(0.001, 0.001, 0.001))
    assert str(e.value) == "x = 1000000000000 does not fit in a LAS record with scale 0.001 and offset 0"
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.las"]


def test_classification_counts():
    pc = cloud()
    assert pc.classification_counts() == {0: 2, 1: 2, 2: 2, 3: 2, 4: 2}
    assert _gorvex.PointCloud.from_dict({"x": [1.0], "y": [1.0], "z": [1.0]}).classification_counts() == {}


@pytest.mark.parametrize("name,why", [(b"\0\0", "empty"), (b"x\0", "repeated")])
def test_to_numpy_refuses_field_names_a_structured_array_cannot_hold(tmp_path, name, why):
    # An Extra Bytes record may name a field "" or like another field.
    pc = cloud(ab=np.arange(10, dtype="u2"))
    path = tmp_path / "named.las"
    pc.write(str(path))
    data = path.read_bytes()
    at = data.index(b"ab\0", 375)
    path.write_bytes(data[:at] + name + data[at + 2:])
    back = _gorvex.read_points(str(path))
    with pytest.raises(InvalidArgumentError, match=why):
        back.to_numpy()
    assert len(back.to_dict()) == len(back.dimensions) - (why == "repeated")
