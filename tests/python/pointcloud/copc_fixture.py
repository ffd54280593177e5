"""Assembles small COPC 1.0 files for the tests: a LAS 1.4 header, the COPC
info record as the first VLR, the LASzip record, one independently
compressed LAZ chunk per octree node (from a chunk compressor handed in, for
example lazrs's) and the hierarchy in a "copc"/1000 EVLR, optionally with a
child hierarchy page.

The octree has its centre at (50, 50, 50), half size 50 and spacing 10;
levels 0, 1 and 2 hold 100, 800 and 6,400 points (1 node, all 8 nodes, 16
nodes of 400)."""
import struct

import numpy as np

CENTER = (50.0, 50.0, 50.0)
HALFSIZE = 50.0
SPACING = 10.0
SCALE = (0.01, 0.01, 0.01)
OFFSET = (0.0, 0.0, 0.0)
RECORD = 30  # point format 6

LEVEL1 = [(1, x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
LEVEL2 = [(2, x, y, z) for (x, y, z) in
          [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (2, 2, 2), (3, 2, 2), (2, 3, 2), (3, 3, 3),
           (3, 3, 2), (2, 2, 3), (0, 3, 1), (3, 0, 1), (1, 2, 3), (2, 1, 0), (0, 0, 3), (3, 3, 0)]]
COUNTS = {0: 100, 1: 100, 2: 400}
# The level-1 node whose subtree lives in a child page.
CHILD_PAGE_OWNER = (1, 1, 1, 1)


def node_cube(key):
    level, x, y, z = key
    side = 2 * HALFSIZE / 2 ** level
    lo = [CENTER[a] - HALFSIZE + i * side for a, i in enumerate((x, y, z))]
    return lo, [v + side for v in lo]


def node_records(key, rng, counts=COUNTS):
    """Point format 6 records inside the node's cube."""
    n = counts[key[0]]
    lo, hi = node_cube(key)
    rec = np.zeros(n, dtype=[("X", "<i4"), ("Y", "<i4"), ("Z", "<i4"), ("intensity", "<u2"), ("returns", "u1"),
                             ("flags", "u1"), ("classification", "u1"), ("user_data", "u1"), ("scan_angle", "<i2"),
                             ("point_source_id", "<u2"), ("gps_time", "<f8")])
    for a, name in enumerate("XYZ"):
        # Strictly inside, so that a point belongs to one cube only.
        v = lo[a] + 0.05 + rng.random(n) * (hi[a] - lo[a] - 0.1)
        rec[name] = np.round((v - OFFSET[a]) / SCALE[a]).astype(np.int32)
    rec["intensity"] = rng.integers(0, 65535, n)
    rec["returns"] = 0x11
    rec["classification"] = rng.choice([1, 2, 6], n)
    rec["gps_time"] = np.sort(rng.random(n)) * 100 + key[0]
    return rec


def laszip_payload_variable(payload):
    """The LASzip record with the variable chunk size COPC uses."""
    data = bytearray(payload)
    struct.pack_into("<I", data, 12, 0xFFFFFFFF)
    return bytes(data)


def vlr(user, record_id, data, description=b""):
    return struct.pack("<H16sHH32s", 0, user, record_id, len(data), description) + data


def evlr(user, record_id, data, description=b""):
    return struct.pack("<H16sHQ32s", 0, user, record_id, len(data), description) + data


def entry(key, offset, size, count):
    return struct.pack("<iiiiQii", *key, offset, size, count)


def build(path, compress_chunk, laszip_record, seed=0, counts=COUNTS):
    """Writes the file; returns {key: records} of every node. compress_chunk
    takes the records' bytes and their count and returns one LAZ chunk."""
    rng = np.random.default_rng(seed)
    keys = [(0, 0, 0, 0)] + LEVEL1 + LEVEL2
    records = {k: node_records(k, rng, counts) for k in keys}
    chunks = {k: compress_chunk(records[k].tobytes(), len(records[k])) for k in keys}

    info_size, laszip = 160, laszip_payload_variable(laszip_record)
    head_size = 375
    vlrs_size = 54 + info_size + 54 + len(laszip)
    data_start = head_size + vlrs_size
    offsets, at = {}, data_start
    for k in keys:
        offsets[k] = at
        at += len(chunks[k])
    evlr_start = at
    payload_start = evlr_start + 60

    def owned_by_child_page(k):
        return k[0] == 2 and (k[1] // 2, k[2] // 2, k[3] // 2) == CHILD_PAGE_OWNER[1:]

    child_keys = [CHILD_PAGE_OWNER] + [k for k in LEVEL2 if owned_by_child_page(k)]
    child_page = b"".join(entry(k, offsets[k], len(chunks[k]), len(records[k])) for k in child_keys)
    root_keys = [k for k in keys if k != CHILD_PAGE_OWNER and not owned_by_child_page(k)]
    root_len = 32 * (len(root_keys) + 1)
    root_page = b"".join(entry(k, offsets[k], len(chunks[k]), len(records[k])) for k in root_keys)
    root_page += entry(CHILD_PAGE_OWNER, payload_start + root_len, len(child_page), -1)
    hierarchy = root_page + child_page

    all_recs = np.concatenate([records[k] for k in keys])
    xyz = [all_recs[n] * SCALE[a] + OFFSET[a] for a, n in enumerate("XYZ")]
    gps = all_recs["gps_time"]
    info = struct.pack("<5d2Q2d", *CENTER, HALFSIZE, SPACING, payload_start, root_len, gps.min(), gps.max())
    info += bytes(160 - len(info))
    header = bytearray(head_size)
    struct.pack_into("<4sHH16sBB32s32sHHHIIBHI5I", header, 0, b"LASF", 0, 16, bytes(16), 1, 4,
                     b"copc fixture", b"copc fixture", 1, 2024, head_size, data_start, 2, 6 | 0x80, RECORD, 0,
                     0, 0, 0, 0, 0)
    struct.pack_into("<3d3d", header, 131, *SCALE, *OFFSET)
    struct.pack_into("<6d", header, 179, xyz[0].max(), xyz[0].min(), xyz[1].max(), xyz[1].min(),
                     xyz[2].max(), xyz[2].min())
    struct.pack_into("<QQIQ", header, 227, 0, evlr_start, 1, len(all_recs))
    struct.pack_into("<Q", header, 255, len(all_recs))
    out = bytes(header) + vlr(b"copc", 1, info, b"COPC info") + vlr(b"laszip encoded", 22204, laszip, b"laszip")
    assert len(out) == data_start
    out += b"".join(chunks[k] for k in keys)
    out += evlr(b"copc", 1000, hierarchy, b"EPT hierarchy")
    with open(path, "wb") as f:
        f.write(out)
    return records


def as_xyz(records):
    """(x, y, z) of records as float arrays."""
    return tuple(records[n] * SCALE[a] + OFFSET[a] for a, n in enumerate("XYZ"))
