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
    # A file gets each node's chunk in place as it is made; the bytes made in
    # memory are laid out in one go: both the same.
    assert pc.to_bytes("COPC") == open(path, "rb").read()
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


def fmix64(k):
    k = k.astype(np.uint64)
    with np.errstate(over="ignore"):
        k ^= k >> np.uint64(33)
        k *= np.uint64(0xff51afd7ed558ccd)
        k ^= k >> np.uint64(33)
        k *= np.uint64(0xc4ceb9fe1a85ec53)
        k ^= k >> np.uint64(33)
    return k


def reference_levels(norm, capacity=100_000, depth=16):
    """The level of every point, octree built the plain way: a voxel over the
    capacity keeps the point of least fmix64(index) in each of its 128^3
    sub-cells and passes the rest to its children."""
    n = len(norm)
    rank = fmix64(np.arange(n))
    level = np.full(n, -1)
    reaching = np.arange(n)
    for L in range(depth + 1):
        if len(reaching) == 0:
            break
        vox = np.floor(norm * 2.0 ** L).astype(np.int64)
        key = (vox[:, 0] << 42) | (vox[:, 1] << 21) | vox[:, 2]
        keys, counts = np.unique(key, return_counts=True)
        over = counts[np.searchsorted(keys, key[reaching])] > capacity if L < depth else np.zeros(len(reaching), bool)
        level[reaching[~over]] = L
        busy = reaching[over]
        cell = np.floor(norm[busy] * 2.0 ** (L + 7)).astype(np.int64)
        order = np.lexsort((rank[busy], cell[:, 2], cell[:, 1], cell[:, 0]))
        c = cell[order]
        first = np.ones(len(order), bool)
        first[1:] = (c[1:] != c[:-1]).any(axis=1)
        level[busy[order[first]]] = L
        reaching = busy[order[~first]]
    return level


@pytest.mark.parametrize("times", ["shuffled", "in point order"])
def test_octree_matches_a_plain_reference_on_clustered_points(tmp_path, times):
    # A sparse field and two dense clusters: the tree is shallow in most of
    # the cube and many levels deep inside the clusters; repeated GPS times
    # must go out in point order inside their node, whether the points come
    # in time order (as acquired) or not.
    rng = np.random.default_rng(11)
    n_field, n_a, n_b = 180_000, 150_000, 90_000
    x = np.concatenate([rng.random(n_field) * 1000, 500 + rng.random(n_a) * 0.5, 20 + rng.random(n_b) * 3])
    y = np.concatenate([rng.random(n_field) * 800, 300 + rng.random(n_a) * 0.5, 700 + rng.random(n_b) * 3])
    z = np.concatenate([rng.random(n_field) * 50, 10 + rng.random(n_a) * 0.5, rng.random(n_b) * 3])
    n = len(x)
    ident = np.arange(n, dtype="f8")
    gps = np.floor(rng.random(n) * 5000)  # many ties
    if times == "in point order":
        gps = np.sort(gps)
    pc = _gorvex.PointCloud.from_dict({"x": x, "y": y, "z": z, "gps_time": gps, "ident": ident})
    path = str(tmp_path / "clusters.copc.laz")
    pc.write(path)
    info, entries = hierarchy(path)
    center, half = np.array(info[:3]), info[3]
    reader = laspy.CopcReader.open(path)
    got = np.full(n, -1)
    coords = np.zeros((n, 3))
    for level in range(max(k[0] for k in entries) + 1):
        pts = reader.query(level=level)
        ids = np.asarray(pts["ident"]).astype(np.int64)
        got[ids] = level
        coords[ids] = np.stack([np.asarray(pts[a]) for a in "xyz"], axis=1)
        # Inside each node: GPS time order, equal times in point order.
        side = 2 * half / 2 ** level
        cube = np.clip(np.floor((coords[ids] - (center - half)) / side), 0, 2 ** level - 1).astype(np.int64)
        node = (cube[:, 0] << 42) | (cube[:, 1] << 21) | cube[:, 2]
        starts = np.flatnonzero(np.r_[True, node[1:] != node[:-1]])
        assert len(starts) == len(np.unique(node)), level
        t = np.asarray(pts["gps_time"])
        same = node[1:] == node[:-1]
        step = (t[1:] > t[:-1]) | ((t[1:] == t[:-1]) & (ids[1:] > ids[:-1]))
        assert step[same].all(), level
    assert (got >= 0).all() and max(k[0] for k in entries) >= 8
    norm = np.clip((coords - (center - half)) / (2 * half), 0.0, 0.999999999999)
    np.testing.assert_array_equal(got, reference_levels(norm))
