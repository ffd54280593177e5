"""Writing COPC: laspy's COPC reader reads every point back, node counts and
cubes agree with the hierarchy, the bytes do not change between writes, and
the edge cases of the octree (one node, no points, identical points, a point
on the maximum)."""
import struct

import numpy as np
import pytest

import _gorvex

laspy = pytest.importorskip("laspy", reason="laspy's COPC reader checks our COPC files")
pytest.importorskip("lazrs", reason="laspy decompresses COPC nodes with lazrs")

FIELDS = ["X", "Y", "Z", "intensity", "return_number", "classification", "gps_time", "red", "green", "blue",
          "height"]


def cloud(n, seed=5, identical=False):
    rng = np.random.default_rng(seed)
    if identical:
        x = np.full(n, 10.0)
        y = np.full(n, 20.0)
        z = np.full(n, 3.0)
    else:
        x = rng.random(n) * 1000
        y = rng.random(n) * 700
        z = np.sin(x / 50) * 20 + rng.random(n)
    return _gorvex.PointCloud.from_dict({
        "x": x, "y": y, "z": z, "intensity": rng.integers(0, 65535, n),
        "return_number": rng.integers(1, 4, n), "number_of_returns": np.full(n, 3),
        "classification": rng.choice([1, 2, 6], n), "gps_time": rng.random(n) * 1e4,
        "red": rng.integers(0, 65535, n), "green": rng.integers(0, 65535, n), "blue": rng.integers(0, 65535, n),
        "height": rng.random(n).astype("f4")})


def records(points):
    arr = np.zeros(len(points), dtype=[(f, "f8") for f in FIELDS])
    for f in FIELDS:
        arr[f] = np.asarray(points[f], dtype="f8")
    return np.sort(arr, order=FIELDS)


def hierarchy(path):
    """The (key -> (offset, bytes, count)) entries of the file's pages."""
    data = open(path, "rb").read()
    info = struct.unpack_from("<5d2Q2d", data, 375 + 54)
    offset, size = info[5], info[6]
    out = {}
    for i in range(size // 32):
        level, x, y, z, off, nbytes, count = struct.unpack_from("<iiiiQii", data, offset + 32 * i)
        out[(level, x, y, z)] = (off, nbytes, count)
    return info, out


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    root = tmp_path_factory.mktemp("copcw")
    pc = cloud(300_000)
    path = str(root / "o.copc.laz")
    pc.write(path)
    ref = str(root / "o.laz")
    pc.write(ref)
    return pc, path, ref


def test_laspy_reads_every_point_and_nodes_match_their_cubes(written):
    pc, path, ref = written
    reader = laspy.CopcReader.open(path)
    info, entries = hierarchy(path)
    cx, cy, cz, half = info[:4]
    assert info[4] == pytest.approx(2 * half / 128)
    assert sum(c for (_, _, c) in entries.values()) == 300_000
    assert reader.header.point_format.id == 7
    everything = []
    for level in range(max(k[0] for k in entries) + 1):
        pts = reader.query(level=level)
        everything.append(records(pts))
        # Every point lies in the cube of a node of its level, and the
        # points per cube are that node's count.
        side = 2 * half / 2 ** level
        keys = [np.clip(np.floor((np.asarray(pts[a]) - (c - half)) / side), 0, 2 ** level - 1).astype(int)
                for a, c in (("x", cx), ("y", cy), ("z", cz))]
        got = {}
        for k in zip(*keys):
            got[(level,) + tuple(int(v) for v in k)] = got.get((level,) + tuple(int(v) for v in k), 0) + 1
        want = {k: v[2] for k, v in entries.items() if k[0] == level and v[2] > 0}
        assert got == want, level
    with laspy.open(ref) as f:
        source = records(f.read().points)
    np.testing.assert_array_equal(np.sort(np.concatenate(everything), order=FIELDS), source)
    # Our reader reads it back too.
    back = _gorvex.read_points(path)
    np.testing.assert_array_equal(np.sort(back["gps_time"]), np.sort(pc["gps_time"]))
    np.testing.assert_array_equal(np.sort(back["height"]), np.sort(pc["height"]))
    assert len(_gorvex.open_points(path).copc_nodes()) == sum(1 for v in entries.values() if v[2] > 0)


def test_written_twice_identical_and_copc_records_replaced(written, tmp_path):
    pc, path, _ = written
    again = str(tmp_path / "again.copc.laz")
    pc.write(again)
    assert open(again, "rb").read() == open(path, "rb").read()
    # Rewriting a COPC file's points makes new COPC records instead of copying.
    third = str(tmp_path / "third.copc.laz")
    _gorvex.read_points(path).write(third)
    s = _gorvex.open_points(third).info()
    assert [(v["user_id"], v["record_id"]) for v in s["vlrs"]].count(("copc", 1)) == 1
    assert [(v["user_id"], v["record_id"]) for v in s["evlrs"]] == [("copc", 1000)]
    assert s["vlrs"][0]["user_id"] == "copc" and s["vlrs"][1]["user_id"] == "laszip encoded"


def test_small_cloud_is_one_root_node_in_gps_order(tmp_path):
    pc = cloud(5000)
    path = str(tmp_path / "s.copc.laz")
    pc.write(path)
    _, entries = hierarchy(path)
    header = _gorvex.open_points(path).header
    assert list(entries) == [(0, 0, 0, 0)]
    assert entries[(0, 0, 0, 0)][0] == header["offset_to_point_data"] + 8
    gps = laspy.CopcReader.open(path).query().gps_time
    assert (np.diff(gps) >= 0).all() and len(gps) == 5000


def test_no_points(tmp_path):
    pc = _gorvex.PointCloud.from_dict({"x": np.zeros(0), "y": np.zeros(0), "z": np.zeros(0)})
    path = str(tmp_path / "e.copc.laz")
    pc.write(path)
    info, entries = hierarchy(path)
    assert entries == {(0, 0, 0, 0): (0, 0, 0)}
    header = _gorvex.open_points(path).header
    assert info[:3] == (0.0, 0.0, 0.0) and info[3] == header["scale"][0] * 1.000000001
    assert len(_gorvex.read_points(path)["x"]) == 0


def test_identical_points_sample_one_per_level(tmp_path):
    n = 100_010
    path = str(tmp_path / "same.copc.laz")
    cloud(n, identical=True).write(path)
    _, entries = hierarchy(path)
    levels = sorted(k[0] for k in entries)
    assert levels == list(range(17))
    counts = [entries[k][2] for k in sorted(entries)]
    assert counts == [1] * 16 + [n - 16]
    assert len(laspy.CopcReader.open(path).query()) == n


def test_point_on_the_maximum_stays_inside(tmp_path):
    n = 150_000
    rng = np.random.default_rng(2)
    x = rng.random(n) * 100
    x[:1000] = 100.0  # many points exactly on the maximum x
    pc = _gorvex.PointCloud.from_dict({"x": x, "y": rng.random(n) * 100, "z": rng.random(n) * 100,
                                       "gps_time": rng.random(n)})
    path = str(tmp_path / "edge.copc.laz")
    pc.write(path)
    _, entries = hierarchy(path)
    assert all(0 <= k[1] < 2 ** k[0] for k in entries)
    assert sum(v[2] for v in entries.values()) == n
