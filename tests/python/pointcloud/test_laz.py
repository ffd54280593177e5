"""LAZ both ways against laspy with the lazrs backend as the independent codec:
lazrs files of every point format (with and without Extra Bytes, one and
several chunks) read point for point equal to laspy's reading, and our LAZ of
every format read by laspy equal to the source."""
import struct

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError

laspy = pytest.importorskip("laspy", reason="laspy is the LAZ oracle of these tests")
pytest.importorskip("lazrs", reason="lazrs is laspy's LAZ backend for these tests")

VERSION = {0: "1.2", 1: "1.2", 2: "1.2", 3: "1.2", 4: "1.3", 5: "1.3",
           6: "1.4", 7: "1.4", 8: "1.4", 9: "1.4", 10: "1.4"}
ONE_CHUNK = 3000
SEVERAL_CHUNKS = 120_001  # 50,000-point chunks: two full ones and a short one


def field_values(name, dtype, n, rng):
    """Values that vary the way survey data does (runs, repeats, jumps) so
    that every branch of the item coders is taken."""
    bits = {"return_number": 3, "number_of_returns": 3, "classification": 5, "scanner_channel": 2}
    if name in bits:
        return rng.integers(0, 2 ** bits[name], n).astype(dtype)
    if name in ("synthetic", "key_point", "withheld", "overlap", "scan_direction_flag", "edge_of_flight_line"):
        return (rng.random(n) < 0.1).astype(dtype)
    kind = np.dtype(dtype).kind
    if name == "gps_time":
        # Several interleaved time sequences with regular steps, repeats and jumps.
        base = np.cumsum(rng.choice([0.0, 1e-5, 2e-5, 3e-3], n, p=[0.3, 0.5, 0.15, 0.05]))
        seq = rng.integers(0, 3, n) * 1e6
        return (base + seq + 400000.0).astype(dtype)
    if kind == "f":
        return (rng.random(n) * 1000 - 500).astype(dtype)
    info = np.iinfo(dtype)
    # Long runs of equal values with occasional changes anywhere in the range.
    changes = rng.random(n) < 0.3
    values = rng.integers(info.min, info.max, n, dtype=dtype, endpoint=True)
    idx = np.maximum.accumulate(np.where(changes, np.arange(n), 0))
    return values[idx]


def lazrs_file(path, pf, n, extra, rng):
    h = laspy.LasHeader(point_format=pf, version=VERSION[pf])
    h.scales = [0.001, 0.002, 0.01]
    h.offsets = [500000.0, 4100000.0, -50.0]
    if extra:
        h.add_extra_dims([laspy.ExtraBytesParams(name="heat", type=np.int32),
                          laspy.ExtraBytesParams(name="vec", type="3f4")])
    las = laspy.LasData(h)
    las.x = 500000 + np.cumsum(rng.random(n) * 0.5)
    las.y = 4100000 + rng.random(n) * 1000
    las.z = rng.random(n) * 100 - 50
    for dim in las.point_format.standard_dimensions:
        if dim.name in ("X", "Y", "Z"):
            continue
        las[dim.name] = field_values(dim.name, las[dim.name].dtype, n, rng)
    if pf >= 6:
        las.return_number = rng.integers(0, 16, n).astype(np.uint8)
        las.number_of_returns = rng.integers(0, 16, n).astype(np.uint8)
        las.classification = field_values("c", np.uint8, n, rng)
    if extra:
        las.heat = rng.integers(-1000, 1000, n)
        las.vec = rng.random((n, 3)).astype("f4")
    las.write(path, laz_backend=laspy.LazBackend.Lazrs)
    return laspy.read(path, laz_backend=laspy.LazBackend.Lazrs)


def assert_points_equal(pc, ref):
    for name in ref.point_format.dimension_names:
        if name in ("X", "Y", "Z"):
            continue
        a = np.asarray(ref[name])
        if a.ndim == 2:
            for i in range(a.shape[1]):
                np.testing.assert_array_equal(pc[f"{name}_{i}"], a[:, i], err_msg=f"{name}_{i}")
        else:
            np.testing.assert_array_equal(pc[name], a, err_msg=name)
    for axis in "xyz":
        np.testing.assert_array_equal(pc[axis], np.asarray(ref[axis]), err_msg=axis)


CASES = [(pf, n, extra) for pf in range(11) for n in (ONE_CHUNK, SEVERAL_CHUNKS) for extra in (False, True)]


@pytest.mark.parametrize("pf,n,extra", CASES)
def test_lazrs_files_read_equal(tmp_path, pf, n, extra):
    rng = np.random.default_rng(pf * 10 + extra)
    path = str(tmp_path / "lazrs.laz")
    ref = lazrs_file(path, pf, n, extra, rng)
    f = _gorvex.open_points(path)
    assert f.format == "LAZ" and f.point_count == n
    assert_points_equal(f.read(), ref)


def laszip_record(data):
    """(user id, record id, description, payload) of every VLR, in order."""
    header_size = struct.unpack_from("<H", data, 94)[0]
    count = struct.unpack_from("<I", data, 100)[0]
    out, at = [], header_size
    for _ in range(count):
        user = data[at + 2:at + 18].rstrip(b"\0").decode()
        rid, length = struct.unpack_from("<HH", data, at + 18)
        desc = data[at + 22:at + 54].rstrip(b"\0").decode()
        out.append((user, rid, desc, data[at + 54:at + 54 + length]))
        at += 54 + length
    return out


@pytest.mark.parametrize("pf,n,extra", CASES)
def test_our_laz_reads_equal_in_laspy(tmp_path, pf, n, extra):
    rng = np.random.default_rng(500 + pf * 10 + extra)
    src = lazrs_file(str(tmp_path / "src.laz"), pf, n, extra, rng)
    pc = _gorvex.read_points(str(tmp_path / "src.laz"))
    out = str(tmp_path / "ours.laz")
    pc.write(out)
    with open(out, "rb") as fh:
        data = fh.read()
    vlrs = laszip_record(data)
    user, rid, desc, payload = vlrs[-1]
    assert (user, rid) == ("laszip encoded", 22204) and len(desc) == 18
    compressor, chunk_size = struct.unpack_from("<H", payload, 0)[0], struct.unpack_from("<I", payload, 12)[0]
    assert compressor == (3 if pf >= 6 else 2) and chunk_size == 50_000
    back = laspy.read(out, laz_backend=laspy.LazBackend.Lazrs)
    assert back.header.point_format.id == pf and back.header.point_count == n
    for name in src.point_format.standard_dimension_names:
        np.testing.assert_array_equal(np.asarray(back[name]), np.asarray(src[name]), err_msg=name)
    if extra:
        np.testing.assert_array_equal(np.asarray(back["heat"]), np.asarray(src["heat"]))
        # The 3-element array comes back as one array, as laspy wrote it.
        np.testing.assert_array_equal(np.asarray(back["vec"]), np.asarray(src["vec"]))
    # Deterministic: the same cloud written again gives the same bytes.
    assert pc.to_bytes() == pc.to_bytes()
    assert pc.to_bytes(format="LAZ") == data


def test_to_bytes_is_laz_of_four_chunks_and_round_trips():
    n = 200_000
    rng = np.random.default_rng(7)
    pc = _gorvex.PointCloud.from_dict({
        "x": 1000 + rng.random(n) * 100, "y": 2000 + rng.random(n) * 100, "z": rng.random(n),
        "intensity": rng.integers(0, 65535, n).astype(np.uint16),
        "gps_time": np.cumsum(rng.random(n)),
    })
    data = pc.to_bytes()
    offset = struct.unpack_from("<I", data, 96)[0]
    table = struct.unpack_from("<q", data, offset)[0]
    version, chunks = struct.unpack_from("<II", data, table)
    assert (version, chunks) == (0, 4)
    back = _gorvex.read_points_bytes(data)
    for name in ("x", "y", "z"):  # stored at the 0.001 scale
        assert np.max(np.abs(back[name] - pc[name])) <= 0.0005 + 1e-9
    for name in ("intensity", "gps_time"):
        np.testing.assert_array_equal(back[name], pc[name], err_msg=name)


def test_empty_cloud_writes_a_laz_that_reads_empty(tmp_path):
    pc = _gorvex.PointCloud.from_dict({"x": np.zeros(0), "y": np.zeros(0), "z": np.zeros(0)})
    data = pc.to_bytes()
    assert len(_gorvex.read_points_bytes(data)["x"]) == 0
    path = tmp_path / "empty.laz"
    path.write_bytes(data)
    assert laspy.read(str(path), laz_backend=laspy.LazBackend.Lazrs).header.point_count == 0


def pointwise_file(path, n):
    """A lazrs file rewritten as point-wise (compressor 1): no chunk table
    offset, one chunk of all points, the record still declaring 50,000."""
    rng = np.random.default_rng(3)
    ref = lazrs_file(path, 1, n, False, rng)
    with open(path, "rb") as fh:
        data = bytearray(fh.read())
    header_size = struct.unpack_from("<H", data, 94)[0]
    start = struct.unpack_from("<I", data, 96)[0]
    at = header_size
    for user, rid, _, payload in laszip_record(bytes(data)):
        if rid == 22204:
            struct.pack_into("<H", data, at + 54, 1)
        at += 54 + len(payload)
    # The first chunk's bytes follow the 8-byte offset; with one chunk they run
    # up to the table.
    table = struct.unpack_from("<q", data, start)[0]
    data = data[:start] + data[start + 8:table]
    with open(path, "wb") as fh:
        fh.write(bytes(data))
    return ref


def test_pointwise_file_with_declared_chunk_size_is_one_chunk(tmp_path):
    path = str(tmp_path / "pointwise.laz")
    ref = pointwise_file(path, 40_000)
    assert_points_equal(_gorvex.read_points(path), ref)


@pytest.mark.parametrize("cut", [0.5, 0.9, 0.999])
def test_truncated_laz_is_invalid_data(tmp_path, cut):
    rng = np.random.default_rng(11)
    path = str(tmp_path / "cut.laz")
    lazrs_file(path, 3, 60_000, False, rng)
    with open(path, "rb") as fh:
        data = fh.read()
    short = data[:int(len(data) * cut)]
    with pytest.raises(InvalidDataError) as err:
        _gorvex.read_points_bytes(short)
    assert "LAZ" in str(err.value)


# Counts a reader can reserve room for at once, and counts it cannot (the
# columns then grow as chunks are decompressed).
@pytest.mark.parametrize("pf, claim", [(3, 10_000_000), (3, 2 ** 32 - 1), (6, 10_000_000), (6, 2 ** 40)])
def test_header_claiming_more_points_than_the_chunks_hold_is_invalid_data(tmp_path, pf, claim):
    rng = np.random.default_rng(14)
    path = str(tmp_path / "claim.laz")
    lazrs_file(path, pf, 60_000, False, rng)
    with open(path, "rb") as fh:
        data = bytearray(fh.read())
    if pf < 6:
        struct.pack_into("<I", data, 107, claim)  # the legacy count
    else:
        struct.pack_into("<Q", data, 247, claim)  # LAS 1.4's 64-bit count
    with pytest.raises(InvalidDataError, match="LAZ: the compressed data ends early"):
        _gorvex.read_points_bytes(bytes(data))


def test_corrupt_chunk_bytes_fail_cleanly(tmp_path):
    rng = np.random.default_rng(12)
    path = str(tmp_path / "bad.laz")
    lazrs_file(path, 7, 60_000, True, rng)
    with open(path, "rb") as fh:
        data = bytearray(fh.read())
    start = struct.unpack_from("<I", data, 96)[0]
    noise = np.random.default_rng(1).integers(0, 256, 2000, dtype=np.uint8).tobytes()
    data[start + 400:start + 2400] = noise
    try:
        pc = _gorvex.read_points_bytes(bytes(data))
    except InvalidDataError as e:  # a clear error, never a crash or a hang
        assert "LAZ" in str(e)
    else:
        assert len(pc["x"]) == 60_000


def test_missing_laszip_record_fails_at_read_not_open(tmp_path):
    rng = np.random.default_rng(13)
    path = str(tmp_path / "norecord.laz")
    lazrs_file(path, 0, 10, False, rng)
    with open(path, "rb") as fh:
        data = bytearray(fh.read())
    at = data.find(b"laszip encoded")
    data[at:at + 14] = b"laszip_hidden!"
    path2 = tmp_path / "norecord2.laz"
    path2.write_bytes(bytes(data))
    f = _gorvex.open_points(str(path2))
    with pytest.raises(InvalidDataError, match="no LASzip record"):
        f.read()


def test_laz_bytes_do_not_depend_on_the_thread_count(tmp_path):
    import os
    import subprocess
    import sys
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("needs at least two processors to compare thread counts")
    rng = np.random.default_rng(77)
    code = ("import _gorvex, sys; pc = _gorvex.read_points(sys.argv[1]); pc.write(sys.argv[2]);"
            "open(sys.argv[3], 'wb').write(pc.to_bytes(format='LAZ'))")
    for pf, extra in ((3, False), (7, True)):
        src = str(tmp_path / f"src{pf}.laz")
        lazrs_file(src, pf, 260_001, extra, rng)
        outs = []
        # The worker pool sizes itself from the processors the process may use.
        for name, allowed in (("one", cpus[:1]), ("all", cpus)):
            out, mem = tmp_path / f"{name}{pf}.laz", tmp_path / f"{name}{pf}.bytes"
            subprocess.run([sys.executable, "-c", code, src, str(out), str(mem)], check=True, timeout=300,
                           preexec_fn=lambda allowed=allowed: os.sched_setaffinity(0, allowed))
            outs += [out.read_bytes(), mem.read_bytes()]
        assert all(o == outs[0] for o in outs[1:]), pf
        back = laspy.read(str(tmp_path / f"all{pf}.laz"), laz_backend=laspy.LazBackend.Lazrs)
        ref = laspy.read(src, laz_backend=laspy.LazBackend.Lazrs)
        for name in ref.point_format.standard_dimension_names:
            np.testing.assert_array_equal(np.asarray(back[name]), np.asarray(ref[name]), err_msg=name)
        if extra:
            np.testing.assert_array_equal(np.asarray(back["heat"]), np.asarray(ref["heat"]))


def test_failing_late_chunk_leaves_the_existing_laz_as_it_was(tmp_path):
    from gorvex.errors import InvalidArgumentError
    n = 260_000  # six chunks; the ones before a failure are already on their way to the file
    path = tmp_path / "keep.laz"
    x = np.linspace(0, 1000, n)
    y = np.linspace(0, 500, n)
    _gorvex.PointCloud.from_dict({"x": x, "y": y, "z": np.zeros(n)}).write(str(path))
    before = path.read_bytes()
    x[210_000], y[60_000] = 1e12, 2e12  # the chunk of the lower index fails first
    bad = _gorvex.PointCloud.from_dict({"x": x, "y": y, "z": np.zeros(n)})
    with pytest.raises(InvalidArgumentError) as e:
        bad.write(str(path), scale=(0.001, 0.001, 0.001), offset=(0, 0, 0))
    assert str(e.value) == "y = 2000000000000 does not fit in a LAS record with scale 0.001 and offset 0"
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["keep.laz"]
