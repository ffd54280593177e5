"""Updating existing GeoPackages through write_vector(append=True) and
write_vector(overwrite=True): files made by pyogrio (GDAL) and Python's
sqlite3, checked with sqlite3 (integrity, foreign keys, R-tree checks, the
rows of every untouched table byte for byte), pyogrio as an independent
reader, shapely for R-tree queries and pyproj for reprojected coordinates."""
import hashlib
import os
import sqlite3
import struct
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexIOError, InvalidArgumentError, UnsupportedError

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")


def layer(features, name, crs="EPSG:4326"):
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": g, "properties": p} for g, p in features]}, name=name, crs=crs)


def pt(x, y, z=None):
    return {"type": "Point", "coordinates": [x, y] if z is None else [x, y, z]}


def gdal_file(path, name="pts", n=10, crs="EPSG:4326", extra=None, start=0):
    """A point layer written by pyogrio (GDAL): fids 1..n, fields i and name."""
    geoms = np.array([shapely.to_wkb(shapely.Point(start + k, k / 2)) for k in range(n)], dtype=object)
    fields = [np.arange(n, dtype=np.int64), np.array([f"p{k}" for k in range(n)], dtype=object)]
    names = ["i", "name"]
    if extra:
        for key, values in extra.items():
            names.append(key)
            fields.append(values)
    pyogrio.raw.write(str(path), geoms, fields, fields=names, geometry_type="Point", crs=crs, driver="GPKG",
                      layer=name, append=os.path.exists(path))


def checked(path, rtrees=()):
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert con.execute("PRAGMA foreign_key_check").fetchall() == []
    for name in rtrees:
        assert con.execute(f"SELECT rtreecheck('{name}')").fetchone()[0] == "ok"
    return con


def dump(path):
    """Every schema entry (without root pages) and every row of every table,
    text as raw bytes, keyed by table name."""
    con = sqlite3.connect(path)
    con.text_factory = bytes
    schema = {}
    rows = {}
    for kind, name, tbl, sql in con.execute("SELECT type, name, tbl_name, sql FROM sqlite_master"):
        schema[name.decode()] = (kind, tbl, sql)
        if kind == b"table" and sql and b"VIRTUAL" not in sql.upper():
            rows[name.decode()] = con.execute(f'SELECT rowid, * FROM "{name.decode()}" ORDER BY rowid').fetchall()
    con.close()
    return schema, rows


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def raw(path, name):
    meta, fids, geoms, fields = pyogrio.raw.read(path, layer=name, return_fids=True)
    return meta, list(fids), [shapely.from_wkb(g) for g in geoms], dict(zip(meta["fields"], fields))


@pytest.fixture
def rich(tmp_path):
    """A pyogrio file extended with sqlite3: an AUTOINCREMENT table with 8 kB
    blobs and rows shorter than the table, an explicit index, a view, a
    trigger, and a text that is not valid UTF-8."""
    path = str(tmp_path / "rich.gpkg")
    gdal_file(path)
    con = sqlite3.connect(path)
    con.executescript("""
        CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT, data BLOB);
        CREATE INDEX notes_body ON notes (body);
        CREATE VIEW pts_names AS SELECT name FROM pts;
        CREATE TABLE audit (what TEXT UNIQUE, n INTEGER);
        CREATE TRIGGER notes_audit AFTER INSERT ON notes BEGIN INSERT INTO audit VALUES (NEW.body, 1); END;
    """)
    for k in range(6):
        con.execute("INSERT INTO notes (body, data) VALUES (?, ?)", (f"note {k}", bytes([k]) * 8192))
    con.execute("ALTER TABLE notes ADD COLUMN tag TEXT DEFAULT 'none'")
    con.execute("CREATE INDEX notes_tag ON notes (tag)")
    con.execute("INSERT INTO notes (body, tag) VALUES (CAST(x'ff41c3' AS TEXT), 'late')")
    con.commit()
    con.close()
    return path


TOUCHED_BY_APPEND = {"pts", "rtree_pts_geom_node", "rtree_pts_geom_rowid", "rtree_pts_geom_parent",
                     "gpkg_contents", "gpkg_ogr_contents", "sqlite_sequence"}


def test_append_to_a_gdal_file_keeps_every_untouched_object(rich):
    schema0, rows0 = dump(rich)
    _gorvex.write_vector(layer([(pt(50, 5), {"i": 100, "name": "new"}), (pt(-3, 60), {"name": "two"})], "pts"),
                         rich, append=True)
    con = checked(rich, ["rtree_pts_geom"])
    schema1, rows1 = dump(rich)
    assert schema1 == schema0
    for name in rows0:
        if name not in TOUCHED_BY_APPEND:
            assert rows1[name] == rows0[name], name
    # The short rows stayed short and still read their default; the invalid
    # UTF-8 came through byte for byte.
    assert con.execute("SELECT count(*) FROM notes WHERE tag = 'none'").fetchone()[0] == 6
    assert con.execute("SELECT hex(body) FROM notes WHERE tag = 'late'").fetchone()[0] == "FF41C3"
    assert con.execute("SELECT count(*) FROM notes INDEXED BY notes_tag WHERE tag = 'none'").fetchone()[0] == 6
    assert con.execute("SELECT seq FROM sqlite_sequence WHERE name = 'notes'").fetchone()[0] == 7
    assert con.execute("SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'pts'").fetchone()[0] == 12
    assert con.execute("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = 'pts'").fetchone() == (
        -3, 0, 50, 60)
    assert con.execute("SELECT i, name FROM pts WHERE fid > 10 ORDER BY fid").fetchall() == [(100, "new"), (None, "two")]
    con.close()
    meta, fids, geoms, fields = raw(rich, "pts")
    assert fids == list(range(1, 13))
    assert [g.coords[0] for g in geoms[10:]] == [(50, 5), (-3, 60)]
    assert list(fields["name"]) == [f"p{k}" for k in range(10)] + ["new", "two"]


def test_append_of_nothing_changes_only_the_bookkeeping(rich):
    schema0, rows0 = dump(rich)
    _gorvex.write_vector(layer([], "pts"), rich, append=True)
    checked(rich, ["rtree_pts_geom"]).close()
    schema1, rows1 = dump(rich)
    assert schema1 == schema0
    changed = {name for name in rows0 if rows1[name] != rows0[name]}
    # last_change, and the R-tree packed anew over the same rows
    assert changed <= {"gpkg_contents", "rtree_pts_geom_node", "rtree_pts_geom_rowid", "rtree_pts_geom_parent"}
    assert rows1["pts"] == rows0["pts"]


def test_rowids_extent_count_z_and_rtree_after_append(tmp_path):
    path = str(tmp_path / "a.gpkg")
    gdal_file(path, n=10)
    con = sqlite3.connect(path)
    con.execute("UPDATE sqlite_sequence SET seq = 25 WHERE name = 'pts'")
    con.commit()
    con.close()
    rng = np.random.default_rng(7)
    xy = rng.uniform(-100, 100, size=(4000, 2))
    feats = [(pt(x, y), {"i": k}) for k, (x, y) in enumerate(xy)]
    feats[17] = (pt(1, 2, 3), {"i": 17})  # one 3D point raises the z flag
    _gorvex.write_vector(layer(feats, "pts"), path, append=True)
    con = checked(path, ["rtree_pts_geom"])
    fids = [r[0] for r in con.execute("SELECT fid FROM pts ORDER BY fid")]
    assert fids == list(range(1, 11)) + list(range(26, 26 + 4000))
    assert con.execute("SELECT seq FROM sqlite_sequence WHERE name = 'pts'").fetchone()[0] == 4025
    assert con.execute("SELECT z FROM gpkg_geometry_columns WHERE table_name = 'pts'").fetchone()[0] == 2
    assert con.execute("SELECT feature_count FROM gpkg_ogr_contents").fetchone()[0] == 4010
    ext = con.execute("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = 'pts'").fetchone()
    assert ext == pytest.approx((min(0, xy[:, 0].min()), min(0, xy[:, 1].min()), max(9, xy[:, 0].max()),
                                 max(4.5, xy[:, 1].max())))
    # The R-tree answers as shapely does over old and new rows.
    meta, fids_read, geoms, _ = raw(path, "pts")
    tree_geoms = np.array(geoms)
    for box in [(-50, -50, 0, 0), (0, 0, 10, 5), (-100, -100, 100, 100), (200, 200, 300, 300)]:
        got = sorted(r[0] for r in con.execute(
            "SELECT id FROM rtree_pts_geom WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND miny <= ?",
            (box[0], box[2], box[1], box[3])))
        want = sorted(np.array(fids_read)[shapely.intersects(tree_geoms, shapely.box(*box))].tolist())
        assert got == want
    con.close()


def test_append_with_schema_differences(tmp_path):
    path = str(tmp_path / "s.gpkg")
    gdal_file(path, n=2)
    con = sqlite3.connect(path)
    con.execute("ALTER TABLE pts ADD COLUMN population BIGINT DEFAULT 7")
    con.execute("ALTER TABLE pts ADD COLUMN stamp DATETIME")
    con.execute("ALTER TABLE pts ADD COLUMN code VARCHAR(20)")
    con.commit()
    con.close()
    feats = [(pt(1, 1), {"POPULATION": " -17 ", "stamp": "2024-05-01 12:00:00", "code": 42, "unknown": "x"}),
             (pt(2, 2), {"name": "only a name"})]
    _gorvex.write_vector(layer(feats, "pts"), path, append=True)
    con = checked(path, ["rtree_pts_geom"])
    rows = con.execute("SELECT i, name, population, typeof(population), stamp, code, typeof(code) FROM pts "
                       "WHERE fid > 2 ORDER BY fid").fetchall()
    assert rows == [(None, None, -17, "integer", "2024-05-01T12:00:00", "42", "text"),
                    (None, "only a name", 7, "integer", None, None, "null")]
    con.close()
    assert raw(path, "pts")[1] == [1, 2, 3, 4]


def test_append_reprojects_to_the_table_crs(tmp_path):
    pyproj = pytest.importorskip("pyproj")
    path = str(tmp_path / "m.gpkg")
    gdal_file(path, n=2, crs="EPSG:3857")
    pts = [(10.0, 50.0), (-70.5, -33.25)]
    _gorvex.write_vector(layer([(pt(x, y), {}) for x, y in pts], "pts", crs="EPSG:4326"), path, append=True)
    checked(path, ["rtree_pts_geom"]).close()
    meta, fids, geoms, _ = raw(path, "pts")
    want = pyproj.Transformer.from_crs(4326, 3857, always_xy=True)
    for g, (x, y) in zip(geoms[2:], pts):
        assert g.coords[0] == pytest.approx(want.transform(x, y), abs=1e-6)


def test_overwrite_replaces_one_layer_and_keeps_the_others(tmp_path):
    path = str(tmp_path / "o.gpkg")
    gdal_file(path, name="keep", n=300)
    gdal_file(path, name="swap", n=50, start=1000)
    schema0, rows0 = dump(path)
    new = layer([(pt(7, 7), {"label": "x"}), (pt(8, 9), {"label": "y"})], "swap")
    _gorvex.write_vector(new, path, overwrite=True)
    con = checked(path, ["rtree_keep_geom", "rtree_swap_geom"])
    schema1, rows1 = dump(path)
    for name in rows0:
        if "swap" not in name and name not in ("gpkg_contents", "gpkg_geometry_columns", "gpkg_ogr_contents",
                                                "gpkg_extensions", "sqlite_sequence"):
            assert rows1[name] == rows0[name], name
    assert {k: v for k, v in schema1.items() if "swap" not in k} == {k: v for k, v in schema0.items() if "swap" not in k}
    triggers = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='swap'")}
    assert "rtree_swap_geom_insert" in triggers and "trigger_insert_feature_count_swap" in triggers
    # The triggers work: SQLite maintains the rebuilt R-tree and the count.
    con.execute("DELETE FROM swap WHERE label = 'x'")
    con.commit()
    assert con.execute("SELECT rtreecheck('rtree_swap_geom')").fetchone()[0] == "ok"
    assert con.execute("SELECT count(*) FROM rtree_swap_geom").fetchone()[0] == 1
    assert con.execute("SELECT feature_count FROM gpkg_ogr_contents WHERE table_name='swap'").fetchone()[0] == 1
    con.close()
    meta, fids, geoms, fields = raw(path, "keep")
    assert len(fids) == 300 and list(fields["name"][:2]) == ["p0", "p1"]
    meta, fids, geoms, fields = raw(path, "swap")
    assert list(fields["label"]) == ["y"] and meta["fields"].tolist() == ["label"]


def test_new_layer_srs_meeting_another_organisations_id(tmp_path):
    path = str(tmp_path / "srs.gpkg")
    gdal_file(path)
    con = sqlite3.connect(path)
    con.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('local grid', 3857, 'ACME', 12, 'LOCAL_CS[\"acme\"]', NULL)")
    con.commit()
    con.close()
    _gorvex.write_vector(layer([(pt(1000, 2000), {"a": 1})], "merc", crs="EPSG:3857"), path, append=True)
    con = checked(path, ["rtree_merc_geom"])
    assert con.execute("SELECT srs_id FROM gpkg_contents WHERE table_name='merc'").fetchone()[0] == 100001
    assert con.execute("SELECT srs_id FROM gpkg_geometry_columns WHERE table_name='merc'").fetchone()[0] == 100001
    blob = con.execute("SELECT geom FROM merc").fetchone()[0]
    assert struct.unpack("<i", blob[4:8])[0] == 100001
    assert con.execute("SELECT organization, organization_coordsys_id FROM gpkg_spatial_ref_sys "
                       "WHERE srs_id = 100001").fetchone() == ("EPSG", 3857)
    # The 4326 system already there is reused, not inserted again.
    assert con.execute("SELECT count(*) FROM gpkg_spatial_ref_sys WHERE organization_coordsys_id = 4326").fetchone() \
        == (1,)
    con.close()
    meta, fids, geoms, _ = raw(path, "merc")
    assert meta["crs"] == "EPSG:3857" and geoms[0].coords[0] == (1000, 2000)


def test_adding_a_layer_to_a_file_with_tiles(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    path = str(tmp_path / "t.gpkg")
    data = (np.arange(300 * 400) % 251).astype("uint8").reshape(300, 400)
    _gorvex.write_raster(_gorvex.Raster.from_array(data, transform=(500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0),
                                                   crs="EPSG:32633"), path)
    schema0, rows0 = dump(path)
    _gorvex.write_vector(layer([(pt(3, 4), {"k": 1})], "roads"), path, append=True)
    checked(path, ["rtree_roads_geom"]).close()
    schema1, rows1 = dump(path)
    assert {k: v for k, v in schema1.items() if "roads" not in k} == schema0
    for name in rows0:
        if name not in ("gpkg_contents", "gpkg_ogr_contents", "gpkg_geometry_columns", "gpkg_extensions",
                        "gpkg_spatial_ref_sys", "sqlite_sequence"):
            assert rows1[name] == rows0[name], name
    assert raw(path, "roads")[2][0].coords[0] == (3, 4)
    with rasterio.open(path) as src:
        assert np.array_equal(src.read(1), data)


REFUSALS = [
    ("CREATE INDEX part ON notes (body) WHERE body > 'a'", "notes", "GeoPackage update: index 'part' is not on plain columns"),
    ("CREATE TABLE kv (k TEXT PRIMARY KEY, v) WITHOUT   ROWID", "notes", "GeoPackage update: 'kv' is a WITHOUT ROWID table"),
    ("CREATE VIEW lookalike AS SELECT * FROM notes", "LOOKALIKE",
     "the GeoPackage has a table named 'LOOKALIKE' that is not a vector layer"),
    (None, "notes", "the GeoPackage has a table named 'notes' that is not a vector layer"),
]


@pytest.mark.parametrize("sql,layer_name,message", REFUSALS)
@pytest.mark.parametrize("mode", ["append", "overwrite"])
def test_refusals_leave_the_file_alone(tmp_path, sql, layer_name, message, mode):
    path = str(tmp_path / "r.gpkg")
    gdal_file(path, n=3)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE notes (body TEXT)")
    if sql:
        con.execute(sql)
    con.commit()
    con.close()
    before = sha(path)
    error = InvalidArgumentError if message.startswith("the GeoPackage") else UnsupportedError
    with pytest.raises(error) as info:
        _gorvex.write_vector(layer([(pt(1, 1), {})], layer_name), path, **{mode: True})
    assert str(info.value) == message
    assert sha(path) == before
    assert os.listdir(tmp_path) == ["r.gpkg"]


def test_utf16_database_is_refused(tmp_path):
    path = str(tmp_path / "u.gpkg")
    gdal_file(path, n=2)
    # The same database in UTF-16: sqlite3 sets the encoding of a new file only.
    src = sqlite3.connect(path)
    dst_path = str(tmp_path / "u16.gpkg")
    dst = sqlite3.connect(dst_path)
    dst.execute("PRAGMA encoding = 'UTF-16le'")
    for (sql,) in src.execute("SELECT sql FROM sqlite_master WHERE type='table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                              "AND name NOT LIKE 'rtree%' AND name != 'sqlite_sequence'"):
        dst.execute(sql)
    dst.commit()
    assert dst.execute("PRAGMA encoding").fetchone()[0] == "UTF-16le"
    dst.close()
    src.close()
    os.remove(path)
    before = sha(dst_path)
    with pytest.raises(UnsupportedError, match=r"^GeoPackage update: UTF-16 databases cannot be rewritten$"):
        _gorvex.write_vector(layer([(pt(1, 1), {})], "pts"), dst_path, append=True)
    assert sha(dst_path) == before
    assert os.listdir(tmp_path) == ["u16.gpkg"]


FAILING_WRITE = """
import resource, signal, sys
import _gorvex
from gorvex.errors import GorvexIOError
path = sys.argv[1]
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 1]}, "properties": {}}]}, name="pts")
try:
    _gorvex.write_vector(layer, path, append=True)
except GorvexIOError as e:
    print("refused:", e)
"""


def test_failed_write_keeps_the_old_file_and_leaves_nothing(tmp_path):
    # The new image cannot be written past 4 kB: the write fails half-way.
    path = str(tmp_path / "f.gpkg")
    gdal_file(path, n=3)
    before = sha(path)
    out = subprocess.run([sys.executable, "-c", FAILING_WRITE, path], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("refused:")
    assert sha(path) == before
    assert os.listdir(tmp_path) == ["f.gpkg"]


# A sqlite3 reader in another process (locks of one process never exclude
# each other, so a reader in this one proves nothing) that reads ten rows,
# says so, and reads the rest when told.
SNAPSHOT_READER = textwrap.dedent(r"""
    import sqlite3, sys
    con = sqlite3.connect(sys.argv[1], timeout=30)
    cursor = con.execute("SELECT fid FROM pts ORDER BY fid")
    first = [r[0] for r in cursor.fetchmany(10)]
    print("ready", flush=True)
    sys.stdin.readline()
    print(first + [r[0] for r in cursor.fetchall()] == list(range(1, 501)), flush=True)
""")


def test_permissions_kept_and_open_readers_keep_their_snapshot(tmp_path):
    path = str(tmp_path / "c.gpkg")
    gdal_file(path, n=500)
    os.chmod(path, 0o640)
    reader = subprocess.Popen([sys.executable, "-c", SNAPSHOT_READER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert reader.stdout.readline().strip() == "ready"
        done = []
        worker = threading.Thread(target=lambda: done.append(
            _gorvex.write_vector(layer([(pt(9, 9), {"name": "late"})] * 20, "pts"), path, append=True)))
        worker.start()
        # The write waits for the open read to end, as a SQLite writer would.
        time.sleep(0.5)
        assert worker.is_alive()
        reader.stdin.write("go\n")
        reader.stdin.flush()
        # The open reader still saw the file it opened, whole and consistent.
        assert reader.stdout.readline().strip() == "True"
        worker.join(timeout=60)
        assert done == [None]
    finally:
        reader.kill()
        reader.wait()
    assert os.stat(path).st_mode & 0o777 == 0o640
    con = checked(path, ["rtree_pts_geom"])
    assert con.execute("SELECT count(*) FROM pts").fetchone()[0] == 520
    con.close()


def test_two_new_layers_of_one_name_fail_together(tmp_path):
    path = str(tmp_path / "d.gpkg")
    gdal_file(path, n=2)
    before = sha(path)
    with pytest.raises(InvalidArgumentError, match="^the GeoPackage has a table named 'twin' that is not a vector"):
        _gorvex.write_vector([layer([(pt(1, 1), {})], "twin"), layer([(pt(2, 2), {})], "twin")], path, append=True)
    assert sha(path) == before


def test_overwrite_keeps_an_appended_layer_name_case(tmp_path):
    path = str(tmp_path / "case.gpkg")
    gdal_file(path, name="roads", n=3)
    _gorvex.write_vector(layer([(pt(1, 1), {"name": "a"})], "ROADS"), path, append=True)
    con = checked(path, ["rtree_roads_geom"])
    assert con.execute("SELECT count(*) FROM roads").fetchone()[0] == 4
    assert [r[0] for r in con.execute("SELECT table_name FROM gpkg_contents")] == ["roads"]
    con.close()
    _gorvex.write_vector(layer([(pt(1, 1), {"name": "a"})], "ROADS"), path, overwrite=True)
    con = checked(path, ["rtree_ROADS_geom"])
    assert [r[0] for r in con.execute("SELECT table_name FROM gpkg_contents")] == ["ROADS"]
    assert con.execute("SELECT count(*) FROM sqlite_master WHERE name LIKE 'rtree_roads%' AND type='table'"
                       ).fetchone()[0] == 4
    con.close()


def test_rtree_tables_that_are_not_rebuilt_keep_their_rows(tmp_path):
    # gpkg_geometry_columns names a column the table no longer has: the
    # append cannot place geometries and leaves the R-tree as it was.
    path = str(tmp_path / "g.gpkg")
    gdal_file(path, n=300)
    con = sqlite3.connect(path)
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'").fetchall():
        con.execute(f'DROP TRIGGER "{name}"')
    con.execute("ALTER TABLE pts RENAME COLUMN geom TO shape")
    con.commit()
    con.close()
    _, rows0 = dump(path)
    _gorvex.write_vector(layer([(pt(1, 1), {"name": "new"})], "pts"), path, append=True)
    con = checked(path, ["rtree_pts_geom"])
    assert con.execute("SELECT count(*), count(shape) FROM pts").fetchone() == (301, 300)
    con.close()
    _, rows1 = dump(path)
    for suffix in ("node", "rowid", "parent"):
        assert rows1[f"rtree_pts_geom_{suffix}"] == rows0[f"rtree_pts_geom_{suffix}"]
