"""Builds a small MapInfo native table byte by byte with `struct`: one record
of each object kind the reader decodes, a deleted record, and coordinate data
that runs from one coordinate block into the next (with a 32-bit number split
across the two). Returns the expected features: fid -> (geometry type, list
of (x, y)) in map units, with the arcs and ellipses left to the caller.

    python3 make_tab_fixture.py <folder>     # writes fixture.tab/.dat/.map/.id
"""
import struct
import sys
from pathlib import Path

SCALE = 1000.0     # map units -> integers
BLOCK = 512
OBJECT_BLOCK = 512  # block 1 holds every object record
COORD_START = 1024  # coordinate blocks from block 2 on
BASE = (10000, 20000)  # the object block's base point for compressed records


class Coords:
    """Coordinate data laid out over linked 512-byte blocks (504 data bytes each)."""

    def __init__(self):
        self.stream = bytearray()

    def add(self, data, at=None):
        if at is not None:
            assert at >= len(self.stream)
            self.stream += b"\0" * (at - len(self.stream))
        offset = len(self.stream)
        self.stream += data
        return self.address(offset)

    @staticmethod
    def address(offset):
        return COORD_START + (offset // 504) * BLOCK + 8 + offset % 504

    def blocks(self):
        out = bytearray()
        chunks = [self.stream[i:i + 504] for i in range(0, len(self.stream), 504)]
        for k, chunk in enumerate(chunks):
            nxt = COORD_START + (k + 1) * BLOCK if k + 1 < len(chunks) else 0
            block = struct.pack("<hhi", 3, len(chunk), nxt) + bytes(chunk)
            out += block + b"\0" * (BLOCK - len(block))
        return bytes(out)


def ints(*v):
    return struct.pack("<" + "i" * len(v), *v)


def shorts(*v):
    return struct.pack("<" + "h" * len(v), *v)


def xy(pairs):
    return [(x / SCALE, y / SCALE) for x, y in pairs]


def build(folder, collection=True):
    folder = Path(folder)
    coords = Coords()
    records = []  # (row, bytes)
    expected = {}

    # 1: point.
    records.append((1, b"\x02" + ints(1, 1500, -2500) + b"\0"))
    expected[1] = ("Point", xy([(1500, -2500)]))
    # 2: compressed point, offsets from the block's base point.
    records.append((2, b"\x01" + ints(2) + shorts(5, -7) + b"\0"))
    expected[2] = ("Point", xy([(BASE[0] + 5, BASE[1] - 7)]))
    # 3: deleted in the .dat file; its object is never looked at.
    # 4: compressed polyline (07): three i16 offsets from its own base point.
    line_base = (-5000, 7000)
    line = [(0, 0), (1000, -250), (-32768, 32767)]
    addr = coords.add(b"".join(shorts(x, y) for x, y in line))
    records.append((4, b"\x07" + ints(4, addr, 12) + b"\0" * 4 + ints(*line_base) + b"\0" * 20))
    expected[4] = ("LineString", xy([(line_base[0] + x, line_base[1] + y) for x, y in line]))
    # 6: arc (0B) from 0 to 90 degrees in the rectangle (0, 0)-(2000, 2000).
    records.append((6, b"\x0b" + ints(6) + shorts(0, 900) + ints(0, 0, 2000, 2000) + b"\0"))
    expected[6] = ("Arc", (1.0, 1.0, 1.0, 1.0, 0.0, 90.0))
    # 7: ellipse (1A) in (0, 0)-(4000, 2000).
    records.append((7, b"\x1a" + ints(7, 0, 0, 4000, 2000) + b"\0\0"))
    expected[7] = ("Ellipse", (2.0, 1.0, 2.0, 1.0))
    # 8: text (11) at angle 0, line height 500, rectangle (100, 200)-(3100, 900).
    records.append((8, b"\x11" + ints(8) + b"\0" * 8 + shorts(0) + b"\0" * 8 + ints(0, 0) + ints(500) + b"\0" +
                    ints(100, 200, 3100, 900)))
    expected[8] = ("Point", [(0.1, 0.9 - 0.5)])
    # 9: multipoint (35) of three points.
    mp = [(1, 2), (3, 4), (-5, -6)]
    addr = coords.add(ints(*[v for p in mp for v in p]))
    records.append((9, b"\x35" + ints(9, addr, len(mp)) + b"\0" * 41))
    expected[9] = ("MultiPoint", xy(mp))
    # 10: collection (38, version 650): a region of one ring and two points.
    ring = [(0, 0), (100, 0), (100, 100), (0, 0)]
    pts = [(7, 8), (9, 10)]
    data = ints(0, 0, 0, 0, 0, 0)  # region part header: three points, not used
    data += struct.pack("<ihiiiii", len(ring), 0, 0, 0, 0, 0, 28) + ints(*[v for p in ring for v in p])
    data += ints(0, 0, 0, 0, 0, 0)  # multipoint part header
    data += ints(*[v for p in pts for v in p])
    addr = coords.add(data)
    if collection:
        records.append((10, b"\x38" + ints(10, addr, len(pts)) + b"\0" * 8 + shorts(1, 0) + b"\0" * 20))
        expected[10] = ("GeometryCollection", [("Polygon", xy(ring[:-1])), ("MultiPoint", xy(pts))])
    # 5: region (2F, version 450) of a shell with one hole, its coordinate
    # data starting 2 bytes before the end of the first block so that the
    # first vertex count is split across the two blocks.
    shell = [(0, 0), (10000, 0), (10000, 10000), (0, 10000), (0, 0)]
    hole = [(2000, 2000), (3000, 2000), (3000, 3000), (2000, 2000)]
    header = 28 * 2
    data = struct.pack("<ihiiiii", len(shell), 1, 0, 0, 10000, 10000, header)
    data += struct.pack("<ihiiiii", len(hole), 0, 2000, 2000, 3000, 3000, header + 8 * len(shell))
    data += ints(*[v for p in shell + hole for v in p])
    addr = coords.add(data, at=502)
    records.append((5, b"\x2f" + ints(5, addr, len(data)) + shorts(2) + b"\0" * 26))
    expected[5] = ("Polygon", [xy(shell[:-1]), xy(hole[:-1])])

    # The object block: header, then the records in row order.
    records.sort()
    obj = bytearray(struct.pack("<hhii", 2, 0, *BASE) + b"\0" * 8)
    ids = {}
    for row, rec in records:
        ids[row] = OBJECT_BLOCK + len(obj)
        obj += rec
    assert len(obj) <= BLOCK
    struct.pack_into("<h", obj, 2, len(obj) - 20)
    obj += b"\0" * (BLOCK - len(obj))

    head = bytearray(BLOCK)
    struct.pack_into("<ihh", head, 0x100, 42424242, 650, BLOCK)
    struct.pack_into("<iiii", head, 0x13C, 4, 1, 1, 1)
    head[0x161] = 1
    struct.pack_into("<H", head, 0x16A, 104)
    head[0x16D] = 1
    head[0x16F] = 13
    struct.pack_into("<dddd", head, 0x170, SCALE, SCALE, 0.0, 0.0)
    (folder / "fixture.map").write_bytes(bytes(head) + bytes(obj) + coords.blocks())

    rows = 10
    (folder / "fixture.id").write_bytes(b"".join(struct.pack("<i", ids.get(r, 0)) for r in range(1, rows + 1)))

    (folder / "fixture.tab").write_text(
        "!table\n!version 650\n!charset WindowsLatin1\n\nDefinition Table\n"
        "  Type NATIVE Charset \"WindowsLatin1\"\n  Fields 2\n    name Char (6) ;\n    n Integer ;\n")
    dat = bytearray(struct.pack("<BBBBIHH", 3, 126, 1, 1, rows, 32 * 2 + 33, 1 + 6 + 4) + b"\0" * 20)
    for name, kind, width in ((b"name", b"C", 6), (b"n", b"C", 4)):
        dat += name.ljust(11, b"\0") + kind + b"\0" * 4 + bytes([width]) + b"\0" * 15
    dat += b"\r"
    for r in range(1, rows + 1):
        flag = b"*" if r == 3 else b" "
        dat += flag + (b"r%d\xe9" % r).ljust(6, b"\0") + struct.pack("<i", r * 10)
    dat += b"\x1a"
    (folder / "fixture.dat").write_bytes(bytes(dat))
    return expected


if __name__ == "__main__":
    build(sys.argv[1])
