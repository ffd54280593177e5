"""Shapefile fixtures and readings made by pyshp, an independent implementation.

    pyshp_oracle.py read <path.shp>   prints the set as JSON (as pyshp reads it)
    pyshp_oracle.py write <dir>       writes the fixture sets the C++ tests read

Exits 3 when pyshp is not installed, so the caller can skip.
"""
import datetime
import json
import os
import sys

try:
    import shapefile
except ImportError:
    sys.exit(3)


def num(v):
    if v is None:
        return None
    return v if v == v else "nan"


def read(path):
    r = shapefile.Reader(path, encoding="utf-8")
    out = {
        "shapeType": r.shapeType,
        "fields": [[f[0], f[1], f[2], f[3]] for f in r.fields[1:]],
        "records": [],
        "shapes": [],
    }
    for rec in r.records():
        row = []
        for v in rec:
            if isinstance(v, datetime.date):
                v = v.isoformat()
            elif isinstance(v, bytes):
                v = v.decode("utf-8", "replace")
            row.append(v)
        out["records"].append(row)
    for s in r.shapes():
        out["shapes"].append({
            "type": s.shapeType,
            "points": [list(p[:2]) for p in s.points],
            "parts": list(getattr(s, "parts", [])),
            "z": [num(z) for z in getattr(s, "z", [])],
            "m": [num(m) for m in getattr(s, "m", [])],
        })
    r.close()
    print(json.dumps(out))


def write(d):
    # Points with every field type; one record has all values missing.
    with shapefile.Writer(os.path.join(d, "points"), shapeType=shapefile.POINT) as w:
        w.field("name", "C", size=20)
        w.field("count", "N", size=10)
        w.field("ratio", "N", size=12, decimal=3)
        w.field("flt", "F", size=18, decimal=6)
        w.field("ok", "L")
        w.field("day", "D")
        w.point(1.5, 2.5)
        w.record("Zürich", 42, 0.125, -1.5e3, True, datetime.date(2024, 5, 6))
        w.point(-10, 20)
        w.record("", None, None, None, None, None)
    # Polygons: a square with a hole, and a two-part multipolygon.
    with shapefile.Writer(os.path.join(d, "polys"), shapeType=shapefile.POLYGON) as w:
        w.field("id", "N", size=5)
        w.poly([[(0, 0), (0, 10), (10, 10), (10, 0), (0, 0)], [(2, 2), (4, 2), (4, 4), (2, 4), (2, 2)]])
        w.record(1)
        w.poly([[(0, 0), (0, 1), (1, 1), (1, 0), (0, 0)], [(5, 5), (5, 6), (6, 6), (6, 5), (5, 5)]])
        w.record(2)
    # Lines with z and m.
    with shapefile.Writer(os.path.join(d, "linesz"), shapeType=shapefile.POLYLINEZ) as w:
        w.field("id", "N", size=5)
        w.linez([[(0, 0, 1, 10), (1, 1, 2, 20)], [(5, 5, 3, None), (6, 6, 4, 40)]])
        w.record(7)
    # Four points whose records 1 and 3 are then marked deleted.
    with shapefile.Writer(os.path.join(d, "deleted"), shapeType=shapefile.POINT) as w:
        w.field("id", "N", size=5)
        for i in range(4):
            w.point(i, i)
            w.record(i)
    with open(os.path.join(d, "deleted.dbf"), "r+b") as f:
        header = f.read(12)
        header_len = int.from_bytes(header[8:10], "little")
        record_len = int.from_bytes(header[10:12], "little")
        for i in (1, 3):
            f.seek(header_len + i * record_len)
            f.write(b"*")
    # Cyrillic text in CP1251, declared by a .cpg.
    with shapefile.Writer(os.path.join(d, "cyrillic"), shapeType=shapefile.POINT, encoding="cp1251") as w:
        w.field("name", "C", size=20)
        w.point(0, 0)
        w.record("Привет")
    with open(os.path.join(d, "cyrillic.cpg"), "w") as f:
        f.write("1251")
    # Multipoints without a table.
    with shapefile.Writer(os.path.join(d, "nodbf"), shapeType=shapefile.MULTIPOINT) as w:
        w.field("id", "N", size=5)
        w.multipoint([(1, 1), (2, 2)])
        w.record(1)
        w.null()
        w.record(2)
    os.remove(os.path.join(d, "nodbf.dbf"))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2])
