"""FlatGeobuf, GeoParquet and GeoPackage layers that open_vector keeps as
columns give the same data as the feature read (gorvex.open): Arrow export,
features, WKB, box reads; a layer whose geometries WKB would change
(measures) is read as features instead. Polygon WKB that the readers copy as
bytes is checked in the shapes files hold it (either byte order, EWKB, open
rings, rings closed by -0), alone and among batches taken whole. A GeoParquet or GeoPackage
written from columns has the bytes of the one written from the same layer's
features."""
import datetime
import re
import sqlite3
import struct

import numpy as np
import pytest

import _gorvex

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")

# More rows than one decoding run, so that runs are joined.
N = 20_000


def geometries(n, with_z=True):
    i = np.arange(n)
    x, y = (i % 300) * 0.5, (i // 300) * 0.5
    out = np.empty(n, dtype=object)
    for k in range(n):
        a, b = x[k], y[k]
        kind = k % 7
        if kind == 0:
            out[k] = shapely.Point(a, b)
        elif kind == 1:
            out[k] = shapely.LineString([(a, b, 1.5), (a + 0.2, b + 0.1, 2.5)] if with_z else [(a, b), (a + 0.2, b)])
        elif kind == 2:
            out[k] = shapely.MultiPolygon([
                shapely.Polygon([(a, b), (a + 0.4, b), (a + 0.4, b + 0.4), (a, b + 0.4)],
                                [[(a + 0.1, b + 0.1), (a + 0.1, b + 0.2), (a + 0.2, b + 0.2)]]),
                shapely.Polygon([(a + 0.45, b), (a + 0.48, b), (a + 0.48, b + 0.03)])])
        elif kind == 3:
            out[k] = shapely.MultiPoint([(a, b), (a - 0.1, b + 0.3)])
        elif kind == 4:
            out[k] = shapely.GeometryCollection([shapely.Point(a, b), shapely.LineString([(a, b), (a, b + 1)])])
        elif kind == 5:
            out[k] = None
        else:
            out[k] = shapely.Polygon([(a, b), (a + 1, b), (a, b + 1)])
    return out


def attributes(n):
    i = np.arange(n)
    null = lambda period: (i % period) == 3  # noqa: E731
    return {
        "i32": pa.array((i * 7 - n).astype("int32"), mask=null(11)),
        "i64": pa.array(i.astype("int64") * 3_000_000_007, mask=null(13)),
        "f64": pa.array(np.cos(i) * 1e3, mask=null(7)),
        "text": pa.array([("ü" * (k % 3)) + f"t{k % 50}" if k % 9 else "" for k in range(n)], mask=null(5)),
        "flag": pa.array(i % 3 == 0, mask=null(19)),
        "day": pa.array([datetime.date(2001, 1, 1) + datetime.timedelta(days=int(k % 700)) for k in i],
                        mask=null(23)),
        "stamp": pa.array([datetime.datetime(2020, 5, 1) + datetime.timedelta(seconds=int(k) * 61) for k in i],
                          type=pa.timestamp("ms"), mask=null(29)),
        "raw": pa.array([bytes([k % 256, 7]) for k in i], mask=null(31)),
    }


def geoparquet(path, wkb, columns):
    geo = ('{"version": "1.0.0", "primary_column": "geometry", "columns": {"geometry": '
           '{"encoding": "WKB", "geometry_types": []}}}')
    table = pa.table({**columns, "geometry": pa.array(wkb, type=pa.binary())})
    pq.write_table(table.replace_schema_metadata({"geo": geo}), path, row_group_size=7000)


def ring_wkb(points, order="<"):
    return struct.pack(order + "I", len(points)) + b"".join(struct.pack(order + "d" * len(p), *p) for p in points)


def polygon_wkb(rings, order="<", code=3):
    return struct.pack(order[0] == "<" and "<BI" or ">BI", 1 if order == "<" else 0, code) + \
        struct.pack(order + "I", len(rings)) + b"".join(ring_wkb(r, order) for r in rings)


SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1), (0, 0)]
# Polygon WKB as files hold it, each read as bytes or through the decode.
EDGE_WKB = [
    polygon_wkb([SQUARE, [(0.2, 0.2), (0.2, 0.4), (0.4, 0.4), (0.2, 0.2)]]),
    polygon_wkb([SQUARE], ">"),
    polygon_wkb([[(0, 0, 5), (1, 0, 6), (1, 1, 7), (0, 0, 5)]], "<", 1003),
    polygon_wkb([[(0, 0, 5), (1, 0, 6), (1, 1, 7), (0, 0, 9)]], ">", 1003),  # closed in x and y only
    polygon_wkb([[(0, 0), (1, 0), (1, 1)]]),  # open
    polygon_wkb([[(0, 0), (1, 0), (1, 1), (-0.0, 0)]]),  # closed by -0
    polygon_wkb([[(0, 0), (1, 1), (0, 0), (0, 0)]]),  # closed twice
    polygon_wkb([]),  # no rings
    struct.pack("<BII", 1, 0x20000003, 4326) + struct.pack("<I", 1) + ring_wkb(SQUARE),  # EWKB with SRID
    struct.pack("<BII", 1, 6, 2) + polygon_wkb([SQUARE], ">") + polygon_wkb([[(5, 5), (6, 5), (6, 6)]]),
    struct.pack("<BII", 1, 1006, 1) + polygon_wkb([[(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 0, 1)]], "<", 1003),
    struct.pack("<BIdd", 1, 1, 2.5, -1.5),
    None,
]


def edge_geopackage(path, n):
    """A GeoPackage of n rows whose blobs hold EDGE_WKB in turn, behind GP
    headers with and without an envelope: GDAL makes the tables, sqlite3
    puts the bytes in (the R-tree triggers need GDAL's SQL functions)."""
    table = pa.table({"k": pa.array(np.arange(n)), "geometry": pa.array(
        [shapely.to_wkb(shapely.Point(0, 0))] * n, type=pa.binary())})
    pyogrio.write_arrow(table, str(path), driver="GPKG", geometry_name="geom", geometry_type="Unknown",
                        crs="EPSG:4326", layer="edge", layer_options={"SPATIAL_INDEX": "NO"})
    con = sqlite3.connect(path)
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'").fetchall():
        con.execute(f'DROP TRIGGER "{name}"')
    for k in range(n):
        wkb = EDGE_WKB[k % len(EDGE_WKB)]
        if wkb is None:
            blob = None
        elif k % 2:
            blob = b"GP\x00\x01" + struct.pack("<i", 4326) + wkb
        else:
            blob = b"GP\x00\x03" + struct.pack("<i", 4326) + struct.pack("<4d", 0, 1, 0, 1) + wkb
        con.execute("UPDATE edge SET geom = ? WHERE fid = ?", (blob, k + 1))
    con.commit()
    con.close()


# Cells stored in another class than their column declares, cycled over the
# rows: (column, value, as SQL). Each reads as the feature read converts it.
CLASS_CELLS = [
    ("n", 5, "?"), ("n", -1, "?"), ("n", -300, "?"), ("n", -100_000, "?"), ("n", -2**31, "?"), ("n", 2**40 + 3, "?"),
    ("n", -2**47, "?"), ("n", -2**63, "?"), ("n", 2**63 - 1, "?"), ("r", -2**40, "?"), ("b", -2**20, "?"),
    ("n", 2.7, "?"), ("n", -1e30, "?"), ("n", " +42 ", "?"), ("n", "x", "?"), ("n", None, "?"),
    ("r", 3, "?"), ("r", 2.5, "?"), ("r", "1e3", "?"), ("r", "nope", "?"),
    ("b", 0, "?"), ("b", 2, "?"), ("b", 0.4, "?"), ("b", "1", "?"),
    ("t", "plain", "?"), ("t", "ü", "?"), ("t", b"\xffA", "CAST(? AS TEXT)"), ("t", b"abc", "?"), ("t", b"\xff", "?"),
    ("t", 12, "?"), ("t", 0.1, "?"), ("t", "", "?"),
    ("d", "2001-02-03", "?"), ("d", b"2001-02-04", "?"), ("d", 7, "?"),
    ("dt", "2020-01-01T00:00:00Z", "?"), ("dt", 5.5, "?"), ("dt", b"\xfe", "CAST(? AS TEXT)"),
    ("raw", b"\x00\xff", "?"), ("raw", "text in blob", "?"), ("raw", b"\xc3", "CAST(? AS TEXT)"), ("raw", 3, "?"),
]


def classes_geopackage(path, n):
    """A GeoPackage of n rows whose cells are stored as CLASS_CELLS says, and
    a column added after the rows were written, so that their records stop
    short of it."""
    i = np.arange(n)
    table = pa.table({"n": pa.array(i), "r": pa.array(i * 0.5), "b": pa.array(i % 2 == 0),
                      "t": pa.array([f"t{k}" for k in i]),
                      "d": pa.array([datetime.date(2001, 1, 1)] * n), "dt": pa.array([datetime.datetime(2020, 5, 1)] * n,
                                                                                     type=pa.timestamp("ms")),
                      "raw": pa.array([b"\x01"] * n),
                      "geometry": pa.array(shapely.to_wkb(shapely.points(i * 0.5, i * 0.25)), type=pa.binary())})
    pyogrio.write_arrow(table, str(path), driver="GPKG", geometry_name="geom", geometry_type="Point",
                        crs="EPSG:4326", layer="classes", layer_options={"SPATIAL_INDEX": "NO"})
    con = sqlite3.connect(path)
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'").fetchall():
        con.execute(f'DROP TRIGGER "{name}"')
    for k in range(0, n, 3):
        column, value, sql = CLASS_CELLS[k % len(CLASS_CELLS)]
        con.execute(f'UPDATE classes SET "{column}" = {sql} WHERE fid = ?', (value, k + 1))
    con.execute("ALTER TABLE classes ADD COLUMN extra TEXT")
    con.execute("UPDATE classes SET extra = 'e' || fid WHERE fid % 5 = 0")
    con.commit()
    con.close()


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("columns-read")
    geoms = geometries(N)
    wkb = [None if g is None else shapely.to_wkb(g) for g in geoms]
    geoparquet(d / "t.parquet", wkb, attributes(N))
    # Measures: WKB cannot carry them through the columns.
    measured = [struct.pack("<BIddd", 1, 2001, float(k), float(-k), 0.5 * k) for k in range(300)]
    geoparquet(d / "m.parquet", measured, {"n": pa.array(np.arange(300))})
    # Every FlatGeobuf feature has a geometry, so the file gets its index.
    plain = geometries(N, with_z=False)
    plain[plain == None] = shapely.Point(-1, -1)  # noqa: E711
    table = pa.table({**attributes(N), "geometry": pa.array(shapely.to_wkb(plain), type=pa.binary())})
    pyogrio.write_arrow(table, str(d / "t.fgb"), driver="FlatGeobuf", geometry_name="geometry",
                        geometry_type="Unknown", crs="EPSG:3857", layer_options={"SPATIAL_INDEX": "YES"})
    pyogrio.write_arrow(table.slice(0, 500), str(d / "flat.fgb"), driver="FlatGeobuf", geometry_name="geometry",
                        geometry_type="Unknown", crs="EPSG:3857", layer_options={"SPATIAL_INDEX": "NO"})
    # The narrow FlatGeobuf column types, each with nulls.
    i = np.arange(3000)
    narrow = pa.table({
        "i8": pa.array((i % 200 - 100).astype("int8"), mask=(i % 7) == 1),
        "u8": pa.array((i % 250).astype("uint8"), mask=(i % 9) == 2),
        "i16": pa.array((i * 37 - 20000).astype("int16"), mask=(i % 5) == 0),
        "f32": pa.array((np.sin(i) * 1e3).astype("float32"), mask=(i % 4) == 3),
        # Zoned date-times, read as UTC timestamps.
        "utc": pa.array([datetime.datetime(2020, 5, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
            seconds=int(k) * 61) for k in i], type=pa.timestamp("ms", tz="UTC"), mask=(i % 6) == 4),
        "geometry": pa.array(shapely.to_wkb(shapely.points(i * 0.5, -i * 0.25)), type=pa.binary())})
    pyogrio.write_arrow(narrow, str(d / "narrow.fgb"), driver="FlatGeobuf", geometry_name="geometry",
                        geometry_type="Point", crs="EPSG:4326")
    # z polygons in FlatGeobuf, and the whole table with z in a GeoPackage.
    table_z = pa.table({**attributes(N), "geometry": pa.array(wkb, type=pa.binary())})
    solid = geoms.copy()
    solid[[g is None or g.geom_type == "GeometryCollection" for g in solid]] = shapely.Point(-1, -1, 0)
    pyogrio.write_arrow(table_z.set_column(table_z.num_columns - 1, "geometry", pa.array(
        shapely.to_wkb(solid, output_dimension=3), type=pa.binary())), str(d / "z.fgb"), driver="FlatGeobuf",
        geometry_name="geometry", geometry_type="Unknown", crs="EPSG:4326", layer_options={"SPATIAL_INDEX": "YES"})
    pyogrio.write_arrow(table_z, str(d / "t.gpkg"), driver="GPKG", geometry_name="geometry",
                        geometry_type="Unknown", crs="EPSG:4326")
    edge = [EDGE_WKB[k % len(EDGE_WKB)] for k in range(N // 2)]
    geoparquet(d / "edge.parquet", edge, {"k": pa.array(np.arange(N // 2))})
    edge_geopackage(d / "edge.gpkg", 3000)
    classes_geopackage(d / "classes.gpkg", 5000)
    # Points and plain columns only: whole batches are taken as bytes, save
    # the row groups holding a big-endian or a z point.
    pts = [None if k % 17 == 0 else struct.pack("<BIdd", 1, 1, k * 0.5, -k * 0.25) for k in range(N)]
    pts[N - 5] = struct.pack(">BIdd", 0, 1, 1.0, 2.0)
    pts[N - 3] = struct.pack("<BIddd", 1, 1001, 1.0, 2.0, 3.0)
    plain = {k: v for k, v in attributes(N).items() if k in ("i32", "i64", "f64", "text", "day")}
    geoparquet(d / "pts.parquet", pts, plain)
    # Polygons likewise: batches of closed 2-D rings are taken as bytes, save
    # the row group holding an open ring and one closed by -0. Dates from
    # year 0 on, and past 9999 in the last rows.
    polys = [polygon_wkb([[(k, 0), (k + 1, 0), (k + 1, 1), (k, 0)]]) if k % 5 else
             struct.pack("<BII", 1, 6, 2) + polygon_wkb([SQUARE]) + polygon_wkb([[(5, 5), (6, 5), (6, 6), (5, 5)]])
             for k in range(N)]
    polys[N - 5], polys[N - 2] = EDGE_WKB[4], EDGE_WKB[5]
    far = pa.array([k - 719528 if k < N - 100 else 2932800 + k % 200 for k in range(N)], pa.int32())
    geoparquet(d / "polys.parquet", polys, {**plain, "far": far.cast(pa.date32())})
    return d


@pytest.mark.parametrize("name", ["t.parquet", "m.parquet", "t.fgb", "flat.fgb", "z.fgb", "narrow.fgb", "t.gpkg",
                                  "edge.parquet", "edge.gpkg", "classes.gpkg", "pts.parquet", "polys.parquet"])
def test_columns_equal_the_feature_read(files, name):
    path = str(files / name)

    def both():
        return _gorvex.open_vector(path)[0], _gorvex.open(path)[0]

    for options in [{}, {"fid_column": "fid", "geometry_column": "g"}]:
        columns, features = both()
        got, want = pa.table(columns.to_arrow(**options)), pa.table(features.to_arrow(**options))
        assert got.schema.equals(want.schema, check_metadata=True)
        assert got.equals(want)
    columns, features = both()
    assert len(columns) == len(features)
    assert columns.name == features.name and columns.fields == features.fields and columns.crs == features.crs
    assert columns.to_wkb() == features.to_wkb()
    # Values of the same type too (an integer is not a float of its value).
    typed = lambda layer: {k: [(type(v), v) for v in vs] for k, vs in layer.columns().items()}  # noqa: E731
    assert typed(columns) == typed(features)
    if name == "m.parquet":
        # The native export is built from features: the measures survive only
        # because the layer was never reduced to WKB.
        got = pa.table(columns.to_arrow(geometry_encoding="geoarrow"))
        assert got.equals(pa.table(features.to_arrow(geometry_encoding="geoarrow")))
        assert "m" in str(got.schema.field("geometry").type)


@pytest.mark.parametrize("name", ["t.parquet", "t.fgb", "flat.fgb"])
@pytest.mark.parametrize("box", [(10.1, 20.1, 12.6, 22.3), (-5, -5, 0.1, 0.1), (500, 500, 600, 600), (-2, -2, 200, 300)])
def test_box_reads_keep_the_rows_the_feature_filter_keeps(files, name, box):
    path = str(files / name)
    full = _gorvex.open(path)[0]
    geoms = shapely.from_wkb(full.to_wkb())
    b = shapely.bounds(geoms)
    keep = ~shapely.is_missing(geoms) & ~shapely.is_empty(geoms) & (b[:, 2] >= box[0]) & (b[:, 0] <= box[2]) & \
        (b[:, 3] >= box[1]) & (b[:, 1] <= box[3])
    want = pa.table(full.to_arrow(fid_column="fid")).filter(pa.array(keep))
    got = pa.table(_gorvex.open_vector(path, bbox=box)[0].to_arrow(fid_column="fid"))
    assert got.equals(want)


@pytest.mark.parametrize("name", ["t.parquet", "t.fgb"])
def test_geoparquet_written_from_columns_has_the_feature_write_bytes(files, tmp_path, name):
    path = str(files / name)
    columns, features = _gorvex.open_vector(path)[0], _gorvex.open(path)[0]
    columns.name = features.name = "renamed"
    _gorvex.write_vector(columns, str(tmp_path / "c.parquet"))
    _gorvex.write_vector(features, str(tmp_path / "f.parquet"))
    assert (tmp_path / "c.parquet").read_bytes() == (tmp_path / "f.parquet").read_bytes()
    # Written without turning the columns into features.
    assert pq.read_table(tmp_path / "c.parquet").num_rows == len(columns)
    with pytest.raises(Exception):
        _gorvex.write_vector(columns, str(tmp_path / "missing" / "c.parquet"))
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("name", ["t.gpkg", "t.fgb", "z.fgb", "edge.parquet", "edge.gpkg", "classes.gpkg"])
def test_geopackage_written_from_columns_has_the_feature_write_bytes(files, tmp_path, name):
    path = str(files / name)
    columns, features = _gorvex.open_vector(path)[0], _gorvex.open(path)[0]
    columns.name = features.name = "renamed"
    _gorvex.write_vector(columns, str(tmp_path / "c.gpkg"))
    _gorvex.write_vector(features, str(tmp_path / "f.gpkg"))
    # The same bytes but for the time of writing in gpkg_contents.
    stamp = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
    got, want = (stamp.sub(b"T", (tmp_path / f).read_bytes()) for f in ("c.gpkg", "f.gpkg"))
    assert got == want
    con = sqlite3.connect(tmp_path / "c.gpkg")
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert con.execute("SELECT count(*) FROM renamed").fetchone()[0] == len(columns)


def test_date_columns_read_as_the_file_holds_them(tmp_path):
    """Day numbers written as dates: with nulls, across month ends, leap days and centuries, at both ends of the
    four-digit years, in a column of plain days and in one whose last row group holds years past 9999 (that column
    then exports as text). Each reads back as pyarrow and NumPy give the days, and as the feature read gives it."""
    n = 30000
    first, last = -719528, 2932896  # 0000-01-01 and 9999-12-31
    walk = [first + k for k in range(200)] + [last - k for k in range(200)] + \
        [-25567 + 13 * k for k in range(n - 400)]  # from 1900-01-01 on, past 2000-02-29 and 2100
    plain_days = [None if k % 11 == 0 else d for k, d in enumerate(walk)]
    past_days = [d if k < n - 5 else last + 1 + k % 3 for k, d in enumerate(walk)]
    pts = [struct.pack("<BIdd", 1, 1, k * 0.5, 1.0) for k in range(n)]
    path = str(tmp_path / "days.parquet")
    geoparquet(path, pts, {"plain": pa.array(plain_days, pa.int32()).cast(pa.date32()),
                           "past": pa.array(past_days, pa.int32()).cast(pa.date32())})
    columns, features = _gorvex.open_vector(path)[0], _gorvex.open(path)[0]
    got = pa.table(columns.to_arrow())
    assert got.column("plain").type == pa.date32()
    assert got.column("plain").cast(pa.int32()).to_pylist() == plain_days
    text = lambda d: None if d is None else str(np.datetime64(d, "D"))  # noqa: E731
    assert got.column("past").to_pylist() == [text(d) for d in past_days]
    assert got.equals(pa.table(features.to_arrow()))
    values = columns.columns()
    assert values == features.columns()
    assert values["plain"] == [text(d) for d in plain_days]
