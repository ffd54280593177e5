"""COPC reading on a file assembled from lazrs's chunk compressor (laspy's COPC
reader confirms the file): the node list, level, resolution, point-count and
box selections, and remote reading in place through Range requests."""
import json
import struct

import numpy as np
import pytest

import _gorvex
import copc_fixture as F
from gorvex.errors import InvalidArgumentError, InvalidDataError
from range_file_server import isolate_http_settings, serve_folder

laspy = pytest.importorskip("laspy", reason="laspy reads the COPC fixture independently")
lazrs = pytest.importorskip("lazrs", reason="lazrs compresses the COPC fixture's nodes")


def lazrs_chunk(vlr):
    def compress(data, n):
        out = lazrs.compress_points(vlr, np.frombuffer(data, np.uint8), False)
        end = struct.unpack_from("<q", out, 0)[0]
        return bytes(out[8:end])
    return compress


@pytest.fixture(scope="module")
def copc(tmp_path_factory):
    root = tmp_path_factory.mktemp("copc")
    vlr = lazrs.LazVlr.new_for_compression(6, 0)
    path = root / "tree.copc.laz"
    records = F.build(str(path), lazrs_chunk(vlr), bytes(vlr.record_data()))
    return root, path, records


def keyset(xs, ys, zs):
    return sorted(zip(np.round(xs, 2).tolist(), np.round(ys, 2).tolist(), np.round(zs, 2).tolist()))


def points_of(records, keys):
    rec = np.concatenate([records[k] for k in keys])
    return keyset(*F.as_xyz(rec))


def test_laspy_reads_the_fixture_as_we_do(copc):
    _, path, records = copc
    with laspy.CopcReader.open(str(path)) as r:
        theirs = r.query()
    pc = _gorvex.read_points(str(path))
    assert keyset(pc["x"], pc["y"], pc["z"]) == keyset(theirs.x, theirs.y, theirs.z) == points_of(records, records)
    by_xyz = {k: i for i, k in enumerate(zip(pc["x"].tolist(), pc["y"].tolist(), pc["z"].tolist()))}
    order = [by_xyz[k] for k in zip(np.asarray(theirs.x).tolist(), np.asarray(theirs.y).tolist(),
                                    np.asarray(theirs.z).tolist())]
    for name in ("intensity", "classification", "gps_time"):
        np.testing.assert_array_equal(pc[name][order], np.asarray(theirs[name]), err_msg=name)


def test_node_list_is_sorted_and_holds_the_child_page_nodes(copc):
    _, path, records = copc
    f = _gorvex.open_points(str(path))
    assert f.format == "COPC"
    nodes = f.copc_nodes()
    keys = [tuple(n["key"][c] for c in ("level", "x", "y", "z")) for n in nodes]
    assert keys == sorted(records) and len(keys) == 1 + 8 + 16
    assert all(n["point_count"] == len(records[k]) and n["byte_size"] > 0 for n, k in zip(nodes, keys))
    assert list(nodes[0]) == ["key", "offset", "byte_size", "point_count"]
    assert list(nodes[0]["key"]) == ["level", "x", "y", "z"]
    # A file whose COPC record is not the first VLR is plain LAZ.
    assert _gorvex.open_points(str(path)).copc_nodes() == nodes


LEVELS = [F.LEVEL1, F.LEVEL2]
ROOT = [(0, 0, 0, 0)]


@pytest.mark.parametrize("options,keys", [
    ({"max_level": 0}, ROOT),
    ({"max_level": 1}, ROOT + F.LEVEL1),
    ({"resolution": 10}, ROOT),
    ({"resolution": 5}, ROOT + F.LEVEL1),
    ({"resolution": 4}, ROOT + F.LEVEL1 + F.LEVEL2),
    ({"resolution": 20}, ROOT),
    ({"resolution": 4, "max_level": 1}, ROOT + F.LEVEL1),
    ({"max_points": 900}, ROOT + F.LEVEL1),
    ({"max_points": 899}, ROOT),
    ({"max_points": 7300}, ROOT + F.LEVEL1 + F.LEVEL2),
    ({"max_points": 50}, ROOT),
    ({"max_points": 0}, ROOT),
])
def test_depth_selections(copc, options, keys):
    _, path, records = copc
    pc = _gorvex.read_points(str(path), **options)
    assert keyset(pc["x"], pc["y"], pc["z"]) == points_of(records, keys)


@pytest.mark.parametrize("bad,text", [(0, "invalid resolution 0"), (-1, "invalid resolution -1"),
                                      (float("nan"), "invalid resolution NaN"),
                                      (float("inf"), "invalid resolution inf")])
def test_invalid_resolution(copc, bad, text):
    _, path, _ = copc
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.read_points(str(path), resolution=bad)
    assert str(e.value) == text


def test_bounds_select_touching_nodes_and_filter_points(copc):
    _, path, records = copc
    box = (10.0, 10.0, 30.0, 60.0)  # x 10..30, y 10..60
    pc = _gorvex.read_points(str(path), bounds=box)
    xs, ys, zs = F.as_xyz(np.concatenate(list(records.values())))
    inside = (xs >= 10) & (xs <= 30) & (ys >= 10) & (ys <= 60)
    assert keyset(pc["x"], pc["y"], pc["z"]) == keyset(xs[inside], ys[inside], zs[inside])
    # The same reader reads everything afterwards.
    f = _gorvex.open_points(str(path))
    assert len(f.read(bounds=box)["x"]) == int(inside.sum())
    assert len(f.read()["x"]) == len(xs)


@pytest.fixture
def http_settings(monkeypatch):
    isolate_http_settings(monkeypatch, block_size="4096")


def test_remote_box_read_uses_only_small_range_requests(copc, http_settings):
    root, path, records = copc
    size = path.stat().st_size
    with serve_folder(root) as (loop, url):
        loop.LOG.clear()
        f = _gorvex.open_points(url + path.name)
        assert f.format == "COPC"
        box = (0.5, 0.5, 20.0, 20.0)  # inside the cube of the level-2 node (2, 0, 0, 0)
        pc = f.read(bounds=box)
        xs, ys, zs = F.as_xyz(np.concatenate(list(records.values())))
        inside = (xs >= 0.5) & (xs <= 20) & (ys >= 0.5) & (ys <= 20)
        assert keyset(pc["x"], pc["y"], pc["z"]) == keyset(xs[inside], ys[inside], zs[inside])
        fetched = 0
        for entry in loop.LOG:
            value = entry["headers"].get("range", "")
            assert value.startswith("bytes="), entry
            a, b = value[6:].split("-")
            fetched += int(b) - int(a) + 1
        assert fetched < size / 2
        nodes = f.copc_nodes()
        assert len(nodes) == 25


def with_root_count(data, count, chunk_count=None):
    """The file with the root node's hierarchy count (and optionally the count
    its chunk records) replaced."""
    data = bytearray(data)
    key = struct.pack("<iiii", 0, 0, 0, 0)
    at = data.rindex(key)  # the hierarchy is the file's last record
    offset, size = struct.unpack_from("<Qi", data, at + 16)
    struct.pack_into("<i", data, at + 28, count)
    if chunk_count is not None:
        struct.pack_into("<I", data, offset + F.RECORD, chunk_count)
    return bytes(data)


@pytest.mark.parametrize("chunk_count, message", [
    (None, "COPC node: a chunk of 100 records is given 1622278156"),
    # A chunk that agrees with the hierarchy is decoded until its data runs out.
    (1622278156, "COPC node: the compressed data ends early"),
])
def test_a_node_count_beyond_its_bytes_fails_before_allocating(copc, tmp_path, chunk_count, message):
    _, path, _ = copc
    bad = tmp_path / "claims.copc.laz"
    bad.write_bytes(with_root_count(path.read_bytes(), 1_622_278_156, chunk_count))
    with pytest.raises(InvalidDataError) as e:
        _gorvex.read_points(str(bad))
    assert str(e.value).startswith(message), str(e.value)
