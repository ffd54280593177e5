"""PointCloudFile.info and info() of point-cloud paths: the keys in their
order, header and CRS facts, WGS 84 bounds against pyproj, dimensions and
records, COPC octree facts, and statistics against numpy."""
import json
import struct

import numpy as np
import pytest

import _gorvex
import copc_fixture as F

pyproj = pytest.importorskip("pyproj", reason="pyproj checks the WGS 84 bounds")

KEYS = ["driver", "version", "point_format", "point_record_length", "point_count", "points_by_return", "bounds",
        "wgs84_bounds", "scale", "offset", "crs", "vertical_epsg", "vertical_crs", "system_identifier",
        "generating_software", "creation", "file_source_id", "global_encoding", "guid", "dimensions", "vlrs",
        "evlrs"]


def sample(n=2000, crs=None, seed=3):
    rng = np.random.default_rng(seed)
    arrays = {"x": 500000 + rng.random(n) * 1000, "y": 5000000 + rng.random(n) * 800, "z": rng.random(n) * 50,
              "intensity": rng.integers(0, 4000, n), "classification": rng.choice([1, 2, 6, 9], n),
              "return_number": rng.integers(1, 4, n), "number_of_returns": np.full(n, 3),
              "gps_time": rng.random(n) * 1000, "height": rng.random(n).astype("f4")}
    return _gorvex.PointCloud.from_dict(arrays, crs=crs), arrays


def test_las_without_crs_keys_and_nulls(tmp_path):
    pc, _ = sample()
    path = str(tmp_path / "a.las")
    pc.write(path)
    s = _gorvex.open_points(path).info()
    assert list(s) == KEYS
    assert s["driver"] == "LAS" and s["version"] == "1.4" and s["point_count"] == 2000
    assert s["crs"] == {"epsg": None, "name": None, "wkt": None}
    assert s["wgs84_bounds"] is None and s["vertical_epsg"] is None and s["vertical_crs"] is None
    # The same document, tagged, from the dataset summary of the path.
    tagged = _gorvex.info(path)
    assert list(tagged) == ["type"] + KEYS and tagged["type"] == "pointcloud"
    assert {k: v for k, v in tagged.items() if k != "type"} == s


def test_laz_header_crs_dimensions_and_wgs84_bounds(tmp_path):
    pc, _ = sample(crs="EPSG:32633")
    path = str(tmp_path / "a.laz")
    pc.write(path)
    f = _gorvex.open_points(path)
    s = f.info()
    h = f.header
    assert s["driver"] == "LAZ"
    assert s["point_format"] == h["point_format"] and s["point_record_length"] == h["point_record_length"]
    assert s["crs"]["epsg"] == 32633 and "UTM zone 33N" in s["crs"]["name"] and s["crs"]["wkt"].startswith("PROJCS")
    assert s["points_by_return"][:3] == [int(v) for v in np.bincount(pc["return_number"], minlength=4)[1:4]]
    b = s["bounds"]
    t = pyproj.Transformer.from_crs(32633, 4326, always_xy=True)
    # 21 samples on every edge, corners included.
    expected = t.transform_bounds(b[0], b[1], b[3], b[4], densify_pts=19)
    assert s["wgs84_bounds"] == pytest.approx(list(expected), abs=1e-9)
    dims = {d["name"]: d for d in s["dimensions"]}
    assert dims["height"] == {"name": "height", "type": "float32", "extra": True}
    assert dims["gps_time"] == {"name": "gps_time", "type": "float64", "extra": False}
    users = [(v["user_id"], v["record_id"]) for v in s["vlrs"]]
    assert ("LASF_Spec", 4) in users and users[-1] == ("laszip encoded", 22204)
    extra = next(v for v in s["vlrs"] if v["record_id"] == 4)
    assert extra["length"] == 192 and list(extra) == ["user_id", "record_id", "description", "length"]
    assert "copc" not in s and "statistics" not in s


def test_statistics_equal_numpy(tmp_path):
    pc, arrays = sample()
    path = str(tmp_path / "s.laz")
    pc.write(path)
    s = _gorvex.open_points(path).info(stats=True)
    assert list(s)[-1] == "statistics"
    st = s["statistics"]
    back = _gorvex.read_points(path)
    by_name = {d["name"]: d for d in st["dimensions"]}
    assert list(by_name) == [d["name"] for d in s["dimensions"]]
    for name, d in by_name.items():
        v = back[name].astype("f8")
        assert (d["min"], d["max"]) == (v.min(), v.max()), name
        assert d["mean"] == pytest.approx(v.mean(), rel=1e-12), name
    cls, counts = np.unique(arrays["classification"], return_counts=True)
    assert st["classification_counts"] == [[int(c), int(k)] for c, k in zip(cls, counts)]
    ret, counts = np.unique(arrays["return_number"], return_counts=True)
    assert st["return_counts"] == [[int(c), int(k)] for c, k in zip(ret, counts)]


def test_all_nan_dimension_is_left_out_and_infinite_bounds_are_null(tmp_path):
    n = 10
    pc = _gorvex.PointCloud.from_dict({"x": np.arange(n, dtype="f8"), "y": np.zeros(n), "z": np.zeros(n),
                                       "gone": np.full(n, np.nan)})
    path = str(tmp_path / "nan.las")
    pc.write(path)
    s = _gorvex.open_points(path).info(stats=True)
    assert "gone" in [d["name"] for d in s["dimensions"]]
    assert "gone" not in [d["name"] for d in s["statistics"]["dimensions"]]
    # Header bounds patched to infinity are written as null.
    data = bytearray(open(path, "rb").read())
    struct.pack_into("<d", data, 179, float("inf"))
    bad = tmp_path / "inf.las"
    bad.write_bytes(bytes(data))
    assert _gorvex.open_points(str(bad)).info()["bounds"][3] is None


lazrs = pytest.importorskip("lazrs", reason="lazrs compresses the COPC fixture's nodes")


def test_copc_summary_with_an_empty_level(tmp_path):
    vlr = lazrs.LazVlr.new_for_compression(6, 0)

    def compress(data, n):
        if n == 0:
            return b""
        out = lazrs.compress_points(vlr, np.frombuffer(data, np.uint8), False)
        end = struct.unpack_from("<q", out, 0)[0]
        return bytes(out[8:end])

    path = str(tmp_path / "t.copc.laz")
    F.build(path, compress, bytes(vlr.record_data()), counts={0: 500, 1: 0, 2: 250})
    s = _gorvex.open_points(path).info()
    assert s["driver"] == "COPC"
    c = s["copc"]
    assert list(c) == ["center", "halfsize", "spacing", "gpstime", "node_count", "depth", "points_per_level"]
    assert c["center"] == list(F.CENTER) and c["halfsize"] == F.HALFSIZE and c["spacing"] == F.SPACING
    assert c["depth"] == 3 and c["points_per_level"] == [500, 0, 4000] and c["node_count"] == 17
    hier = next(v for v in s["evlrs"] if v["user_id"] == "copc")
    assert hier["record_id"] == 1000 and hier["length"] == 0
    assert list(s)[-1] == "copc"
