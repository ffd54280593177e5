"""FlatGeobuf files that no driver claims by extension, read through the
vector library's readers. The files are made here with the flatbuffers
runtime over Python code that flatc generates from the library's own schema
(the published field lists), the way other writers make them: the header
inside a size prefix or not, patch byte 1, feature geometries of type 0 that
rely on the header's type, a packed index or none."""
import importlib
import math
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _gorvex

flatbuffers = pytest.importorskip("flatbuffers")
shapely = pytest.importorskip("shapely")

ROOT = Path(__file__).resolve().parents[3]
SCHEMA = ROOT / "vector_lib" / "flatgeobuf" / "flatgeobuf.fbs"

# ColumnType codes of the schema.
INT, LONG, DOUBLE, STRING, BOOL, DATETIME, USHORT, BYTE = 5, 7, 10, 11, 2, 13, 4, 0


@pytest.fixture(scope="module")
def fb(tmp_path_factory):
    """The schema's tables as generated Python modules."""
    flatc = shutil.which("flatc")
    if flatc is None:
        pytest.skip("flatc (flatbuffers-compiler) is not installed")
    out = tmp_path_factory.mktemp("fbs")
    subprocess.run([flatc, "--python", "-o", str(out), str(SCHEMA)], check=True, timeout=60)
    sys.path.insert(0, str(out))
    try:
        mods = {name: importlib.import_module(f"kxvector.flatgeobuf.fb.{name}")
                for name in ("Header", "Column", "Crs", "Feature", "Geometry")}
    finally:
        sys.path.remove(str(out))
    return mods


COLUMNS = [("i", INT), ("big", LONG), ("x", DOUBLE), ("t", STRING), ("ok", BOOL), ("when", DATETIME),
           ("u", USHORT), ("b", BYTE)]


def prop_bytes(values):
    out = b""
    for pos, ((_, ctype), v) in enumerate(zip(COLUMNS, values)):
        if v is None:
            continue
        out += struct.pack("<H", pos)
        if ctype == INT:
            out += struct.pack("<i", v)
        elif ctype == LONG:
            out += struct.pack("<q", v)
        elif ctype == DOUBLE:
            out += struct.pack("<d", v)
        elif ctype == BOOL:
            out += struct.pack("<B", 1 if v else 0)
        elif ctype == USHORT:
            out += struct.pack("<H", v)
        elif ctype == BYTE:
            out += struct.pack("<b", v)
        else:
            data = v.encode()
            out += struct.pack("<I", len(data)) + data
    return out


def geometry_table(fb, b, geom, type_code):
    """A Geometry table of shapely `geom` with the given type code (0 leaves
    the type to the header)."""
    G = fb["Geometry"]
    parts = None
    xy = ends = None
    if isinstance(geom, shapely.MultiPolygon):
        offs = [geometry_table(fb, b, p, 3) for p in geom.geoms]
        G.StartPartsVector(b, len(offs))
        for o in reversed(offs):
            b.PrependUOffsetTRelative(o)
        parts = b.EndVector()
    else:
        if isinstance(geom, shapely.Polygon):
            rings = [geom.exterior] + list(geom.interiors)
            coords = [c for r in rings for c in r.coords]
            ends = np.cumsum([len(r.coords) for r in rings]).astype(np.uint32)
        elif isinstance(geom, shapely.MultiLineString):
            coords = [c for line in geom.geoms for c in line.coords]
            ends = np.cumsum([len(line.coords) for line in geom.geoms]).astype(np.uint32)
        elif isinstance(geom, shapely.MultiPoint):
            coords = [p.coords[0] for p in geom.geoms]
        else:
            coords = list(geom.coords)
        xy = b.CreateNumpyVector(np.array(coords, dtype="<f8").reshape(-1)[: 2 * len(coords)]
                                 if coords and len(coords[0]) == 2 else
                                 np.array([c[:2] for c in coords], dtype="<f8").reshape(-1))
        if ends is not None and len(ends) > 1:
            ends = b.CreateNumpyVector(ends)
        else:
            ends = None
    G.Start(b)
    if ends is not None:
        G.AddEnds(b, ends)
    if xy is not None:
        G.AddXy(b, xy)
    if parts is not None:
        G.AddParts(b, parts)
    G.AddType(b, type_code)
    return G.End(b)


def feature_buffer(fb, geom, type_code, values):
    b = flatbuffers.Builder(1024)
    g = geometry_table(fb, b, geom, type_code) if geom is not None else None
    props = prop_bytes(values)
    pv = b.CreateByteVector(props) if props else None
    F = fb["Feature"]
    F.Start(b)
    if g is not None:
        F.AddGeometry(b, g)
    if pv is not None:
        F.AddProperties(b, pv)
    b.Finish(F.End(b))
    return bytes(b.Output())


def header_buffer(fb, name, geometry_type, count, indexed, epsg, size_prefixed):
    b = flatbuffers.Builder(1024)
    C, H, R = fb["Column"], fb["Header"], fb["Crs"]
    cols = []
    for cname, ctype in COLUMNS:
        n = b.CreateString(cname)
        C.Start(b)
        C.AddName(b, n)
        C.AddType(b, ctype)
        cols.append(C.End(b))
    H.StartColumnsVector(b, len(cols))
    for c in reversed(cols):
        b.PrependUOffsetTRelative(c)
    columns = b.EndVector()
    org = b.CreateString("EPSG")
    R.Start(b)
    R.AddOrg(b, org)
    R.AddCode(b, epsg)
    crs = R.End(b)
    layer_name = b.CreateString(name)
    H.Start(b)
    H.AddName(b, layer_name)
    H.AddGeometryType(b, geometry_type)
    H.AddColumns(b, columns)
    H.AddFeaturesCount(b, count)
    if not indexed:
        H.AddIndexNodeSize(b, 0)
    H.AddCrs(b, crs)
    end = H.End(b)
    if size_prefixed:
        b.FinishSizePrefixed(end)
    else:
        b.Finish(end)
    return bytes(b.Output())


def packed_index(boxes, offsets, node_size=16):
    """A packed R-tree over the leaves in the given order."""
    levels = [len(boxes)]
    while True:
        levels.append(-(-levels[-1] // node_size))
        if levels[-1] == 1:
            break
    total = sum(levels)
    nodes = [None] * total
    start = total - levels[0]
    for k, (bx, off) in enumerate(zip(boxes, offsets)):
        nodes[start + k] = (*bx, off)
    level_start = start
    for li in range(1, len(levels)):
        parent_start = level_start - levels[li]
        for j in range(levels[li]):
            first = level_start + j * node_size
            kids = nodes[first: min(first + node_size, level_start + levels[li - 1])]
            nodes[parent_start + j] = (min(k[0] for k in kids), min(k[1] for k in kids),
                                       max(k[2] for k in kids), max(k[3] for k in kids), first)
        level_start = parent_start
    return b"".join(struct.pack("<ddddQ", *n) for n in nodes)


def make_file(fb, path, geoms, values, *, geometry_type, type_codes, indexed, patch, epsg, size_prefixed):
    feats = [feature_buffer(fb, g, t, v) for g, t, v in zip(geoms, type_codes, values)]
    header = header_buffer(fb, "made", geometry_type, len(feats), indexed, epsg, size_prefixed)
    out = b"fgb\x03fgb" + bytes([patch]) + struct.pack("<I", len(header)) + header
    if indexed:
        offsets, off = [], 0
        for f in feats:
            offsets.append(off)
            off += 4 + len(f)
        out += packed_index([g.bounds for g in geoms], offsets)
    for f in feats:
        out += struct.pack("<I", len(f)) + f
    path.write_bytes(out)


def sample(n, kind):
    rng = np.random.default_rng(3)
    geoms, values = [], []
    for k in range(n):
        x, y = rng.uniform(-50, 50, 2)
        if kind == "point":
            g = shapely.Point(x, y)
        elif kind == "polygon":
            g = shapely.Polygon([(x, y), (x + 1, y), (x + 1, y + 2), (x, y)],
                                [[(x + 0.2, y + 0.2), (x + 0.5, y + 0.2), (x + 0.5, y + 0.5), (x + 0.2, y + 0.2)]])
        else:
            g = [shapely.Point(x, y), shapely.LineString([(x, y), (x + 1, y + 1)]),
                 shapely.MultiPolygon([shapely.box(x, y, x + 1, y + 1), shapely.box(x + 2, y, x + 3, y + 1)]),
                 shapely.MultiLineString([[(x, y), (x, y + 1)], [(x + 1, y), (x + 2, y)]]),
                 shapely.MultiPoint([(x, y), (x + 1, y)])][k % 5]
        geoms.append(g)
        values.append([k - 5, k * 3_000_000_000, k / 7, None if k % 4 == 1 else f"name {k} ü", k % 2 == 0,
                       f"2024-05-{k % 28 + 1:02d}T10:00:00Z", 65535 - k, -1 - (k % 100)])
    return geoms, values


CASES = {
    # name: (kind, header type, feature type codes, indexed, patch, size-prefixed header)
    "points-indexed-type0-patch1": ("point", 1, lambda n: [0] * n, True, 1, False),
    "polygons-plain-type0": ("polygon", 3, lambda n: [0 if k % 2 else 3 for k in range(n)], False, 0, True),
    "mixed-indexed": ("mixed", 0, None, True, 1, True),
}
TYPE_OF = {"Point": 1, "LineString": 2, "Polygon": 3, "MultiPoint": 4, "MultiLineString": 5, "MultiPolygon": 6}


def build_case(fb, tmp_path, name, n=37):
    kind, gtype, codes, indexed, patch, prefixed = CASES[name]
    geoms, values = sample(n, kind)
    type_codes = codes(n) if codes else [TYPE_OF[g.geom_type] for g in geoms]
    path = tmp_path / name  # no extension: found by its signature
    make_file(fb, path, geoms, values, geometry_type=gtype, type_codes=type_codes, indexed=indexed, patch=patch,
              epsg=32631, size_prefixed=prefixed)
    return path, geoms, values


@pytest.mark.parametrize("name", sorted(CASES))
def test_files_without_extension_open_with_every_feature(fb, tmp_path, name):
    path, geoms, values = build_case(fb, tmp_path, name)
    layer = _gorvex.open_vector(str(path))[0]
    assert layer.name == "made"
    got = [shapely.from_wkb(w) for w in layer.to_wkb()]
    assert len(got) == len(geoms)
    for k, (g, want) in enumerate(zip(got, geoms)):
        assert shapely.equals_exact(g, want, 0) or shapely.equals(g, want), (k, g.wkt, want.wkt)
    cols = layer.columns()
    names = [c for c, _ in COLUMNS]
    for k, row in enumerate(values):
        for cname, v in zip(names, row):
            got_v = cols[cname][k]
            if cname == "x":
                assert math.isclose(got_v, v, rel_tol=0, abs_tol=0), (k, cname)
            else:
                assert got_v == v, (k, cname, got_v, v)
    assert "32631" in str(layer.crs) or "32631" in (layer.crs_wkt or "")


def test_telemetry_decision_line_once_per_indexed_read(fb, tmp_path):
    path, _, _ = build_case(fb, tmp_path, "points-indexed-type0-patch1")
    code = "import _gorvex, sys; [_gorvex.open_vector(sys.argv[1]) for _ in range(2)]"
    env = dict(os.environ, KXQ_FGB_TELEMETRY="1")
    run = subprocess.run([sys.executable, "-c", code, str(path)], env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    lines = [line for line in run.stderr.splitlines() if line.startswith("flatgeobuf indexed read: decision=")]
    assert len(lines) == 2, run.stderr
    assert all("decision=indexed-direct-accepted" in line and "expected_count=37 parsed_count=37" in line
               for line in lines), lines
    env["KXQ_FGB_TELEMETRY"] = "0"
    quiet = subprocess.run([sys.executable, "-c", code, str(path)], env=env, capture_output=True, text=True,
                           timeout=120)
    assert quiet.returncode == 0 and "flatgeobuf" not in quiet.stderr
