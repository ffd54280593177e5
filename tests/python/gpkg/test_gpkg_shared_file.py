"""Writing into a GeoPackage that another program has open: the write takes
SQLite's own locks, so a sqlite3 connection in another process (as QGIS or
GDAL would hold one) and our write exclude each other as two sqlite3
connections would, and no committed row of either side is lost."""
import hashlib
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import _gorvex
from gorvex.errors import GorvexIOError

import sqlite3

# The other program: a sqlite3 connection in its own process (fcntl locks
# belong to a process, so the same process would not exclude itself). It
# opens a transaction, says "ready", and commits when told to on stdin.
HOLDER = textwrap.dedent(r"""
    import sqlite3, sys
    path, kind = sys.argv[1], sys.argv[2]
    con = sqlite3.connect(path, isolation_level=None, timeout=60)
    if kind == "write":
        con.execute("BEGIN IMMEDIATE")
        con.execute("INSERT INTO notes(text) VALUES ('theirs')")
    elif kind == "write-layer":
        # A point into the layer itself, its R-tree kept by the file's own
        # triggers; the GeoPackage SQL functions they call, for points.
        import struct
        def xy(blob):
            return struct.unpack_from("<dd", blob, 8 + 5)
        con.create_function("ST_IsEmpty", 1, lambda b: 1 if b is None else 0)
        for name, pick in (("ST_MinX", 0), ("ST_MaxX", 0), ("ST_MinY", 1), ("ST_MaxY", 1)):
            con.create_function(name, 1, lambda b, k=pick: None if b is None else xy(b)[k])
        blob = b"GP\0\x01" + struct.pack("<i", 4326) + b"\x01" + struct.pack("<Idd", 1, 7.5, 8.5)
        con.execute("BEGIN IMMEDIATE")
        con.execute("INSERT INTO pts(geom, name) VALUES (?, 'theirs')", (blob,))
    else:
        con.execute("BEGIN")
        con.execute("SELECT count(*) FROM notes").fetchone()
    print("ready", flush=True)
    sys.stdin.readline()
    con.execute("COMMIT")
    print("done", flush=True)
""")


class Holder:
    def __init__(self, path, kind):
        self.proc = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), kind], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def commit(self):
        self.proc.stdin.write("commit\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "done"
        assert self.proc.wait(timeout=30) == 0

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def points(*xs):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, x / 2]}, "properties": {"name": f"p{x}"}}
        for x in xs]}


def make_project(path, journal_mode):
    """A GeoPackage written by GDAL (layer 'pts', three points, R-tree and
    feature-count triggers) plus a table of notes another program edits."""
    gpd = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")
    pytest.importorskip("pyogrio")
    df = gpd.GeoDataFrame({"name": ["a", "b", "c"]},
                          geometry=[shapely.Point(1, 1), shapely.Point(2, 2), shapely.Point(3, 3)], crs="EPSG:4326")
    df.to_file(path, layer="pts", driver="GPKG", engine="pyogrio")
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT NOT NULL)")
        con.execute("INSERT INTO notes(text) VALUES ('before')")
    con.close()
    con = sqlite3.connect(path)
    assert con.execute(f"PRAGMA journal_mode={journal_mode}").fetchone()[0] == journal_mode
    con.close()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_whole(path):
    """SQLite and GDAL both read the file whole; the row counts per table."""
    pyogrio = pytest.importorskip("pyogrio")
    con = sqlite3.connect(path)
    try:
        assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'rtree_%' "
                                   "AND sql LIKE 'CREATE VIRTUAL TABLE%'").fetchall():
            assert con.execute("SELECT rtreecheck(?)", (name,)).fetchone()[0] == "ok"
        layers = [r[0] for r in con.execute("SELECT table_name FROM gpkg_contents WHERE data_type='features'")]
        counts = {t: con.execute(f'SELECT count(*) FROM "{t}"').fetchone()[0] for t in layers + ["notes"]}
        notes = [r[0] for r in con.execute("SELECT text FROM notes ORDER BY id")]
    finally:
        con.close()
    for t in layers:
        assert len(pyogrio.read_dataframe(path, layer=t)) == counts[t]
        # The feature count GDAL keeps beside the table follows it.
        info = pyogrio.read_info(path, layer=t)
        assert info["features"] == counts[t]
    return counts, notes


# What each write does and what the layers hold after it succeeds.
OPERATIONS = {
    "append": (dict(layer_name="pts", append=True), {"pts": 5}),
    "new layer": (dict(layer_name="extra", append=True), {"pts": 3, "extra": 2}),
    "overwrite": (dict(layer_name="pts", overwrite=True), {"pts": 2}),
}


@pytest.mark.parametrize("operation", list(OPERATIONS))
@pytest.mark.parametrize("holder_kind", ["write", "read"])
def test_waits_for_the_other_program_then_writes(tmp_path, monkeypatch, operation, holder_kind):
    path = str(tmp_path / "project.gpkg")
    make_project(path, "delete")
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "60")
    kwargs, expected = OPERATIONS[operation]
    holder = Holder(path, holder_kind)
    try:
        # The other side commits while we wait for its lock.
        timer = threading.Timer(0.8, holder.commit)
        timer.start()
        _gorvex.write_vector(points(10.0, 11.0), path, **kwargs)
        timer.join()
    finally:
        holder.close()
    counts, notes = check_whole(path)
    assert {k: v for k, v in counts.items() if k != "notes"} == expected
    assert notes == (["before", "theirs"] if holder_kind == "write" else ["before"])
    assert not os.path.exists(path + "-journal")


@pytest.mark.parametrize("operation", list(OPERATIONS))
@pytest.mark.parametrize("holder_kind", ["write", "read"])
def test_gives_up_after_the_lock_timeout_with_nothing_changed(tmp_path, monkeypatch, operation, holder_kind):
    path = str(tmp_path / "project.gpkg")
    make_project(path, "delete")
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    kwargs, _ = OPERATIONS[operation]
    holder = Holder(path, holder_kind)
    try:
        before = digest(path)
        with pytest.raises(GorvexIOError, match="project.gpkg.*nothing was written"):
            _gorvex.write_vector(points(10.0, 11.0), path, **kwargs)
        assert digest(path) == before
        # A journal of ours would look hot to the other side once we left.
        if holder_kind == "read":
            assert not os.path.exists(path + "-journal")
        holder.commit()
    finally:
        holder.close()
    counts, notes = check_whole(path)
    assert counts == {"pts": 3, "notes": 2 if holder_kind == "write" else 1}


@pytest.mark.parametrize("operation", list(OPERATIONS))
@pytest.mark.parametrize("holder_kind", ["write", "read", None])
def test_write_ahead_log_databases_are_refused_whole(tmp_path, operation, holder_kind):
    path = str(tmp_path / "project.gpkg")
    make_project(path, "wal")
    kwargs, _ = OPERATIONS[operation]
    holder = Holder(path, holder_kind) if holder_kind else None
    try:
        before = digest(path)
        with pytest.raises(GorvexIOError, match="project.gpkg"):
            _gorvex.write_vector(points(10.0, 11.0), path, **kwargs)
        assert digest(path) == before
        if holder:
            holder.commit()
    finally:
        if holder:
            holder.close()
    counts, notes = check_whole(path)
    assert counts["pts"] == 3
    assert notes == (["before", "theirs"] if holder_kind == "write" else ["before"])


def test_a_connection_open_across_our_write_sees_it(tmp_path):
    # The file change counter moves, so a connection that cached the pages
    # before our write reads the new rows, not its stale copy.
    path = str(tmp_path / "project.gpkg")
    make_project(path, "delete")
    script = textwrap.dedent("""
        import sqlite3, sys
        con = sqlite3.connect(sys.argv[1], isolation_level=None)
        print(con.execute("SELECT count(*) FROM pts").fetchone()[0], flush=True)
        sys.stdin.readline()
        print(con.execute("SELECT count(*) FROM pts").fetchone()[0],
              con.execute("SELECT count(*) FROM sqlite_master").fetchone()[0], flush=True)
    """)
    proc = subprocess.Popen([sys.executable, "-c", script, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        assert proc.stdout.readline().split() == ["3"]
        _gorvex.write_vector(points(10.0, 11.0), path, layer_name="pts", append=True)
        _gorvex.write_vector(points(12.0), path, layer_name="more", append=True)
        proc.stdin.write("\n")
        proc.stdin.flush()
        count, schema = proc.stdout.readline().split()
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert int(count) == 5
    con = sqlite3.connect(path)
    assert int(schema) == con.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]
    con.close()
    check_whole(path)


def test_the_file_is_changed_in_place_not_replaced(tmp_path):
    # A program holding the file open keeps seeing the one file: same inode,
    # and its permission bits are kept.
    path = str(tmp_path / "project.gpkg")
    make_project(path, "delete")
    os.chmod(path, 0o640)
    inode = os.stat(path).st_ino
    _gorvex.write_vector(points(10.0), path, layer_name="pts", append=True)
    _gorvex.write_vector(points(10.0), path, layer_name="pts", overwrite=True)
    assert os.stat(path).st_ino == inode
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["project.gpkg"]


@pytest.mark.parametrize("recovered_by", ["sqlite3", "gorvex"])
def test_a_write_killed_midway_is_rolled_back(tmp_path, recovered_by):
    # Our process dies with its journal on disk and page 1 already garbled
    # (as if it died while writing pages): the journal is hot, and the next
    # connection, SQLite's or ours, rolls the file back to the old one.
    path = str(tmp_path / "project.gpkg")
    make_project(path, "delete")
    before = digest(path)
    reader = Holder(path, "read")  # keeps our writer waiting with its journal written
    writer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import _gorvex
        _gorvex.write_vector({points(10.0)!r}, {path!r}, layer_name="extra", append=True)
    """)], env={**os.environ, "GORVEX_LOCK_TIMEOUT": "60"})
    try:
        journal = path + "-journal"
        for _ in range(600):
            if os.path.exists(journal) and os.path.getsize(journal) > 512:
                with open(journal, "rb") as f:
                    head = f.read(12)
                if head[8:12] != b"\0\0\0\0":
                    break
            threading.Event().wait(0.05)
        else:
            pytest.fail("the writer wrote no journal")
        writer.kill()
        writer.wait()
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.wait()
        reader.commit()
        reader.close()
    with open(path, "r+b") as f:
        f.write(b"\xff" * 4096)
    if recovered_by == "sqlite3":
        con = sqlite3.connect(path)
        assert con.execute("SELECT count(*) FROM pts").fetchone()[0] == 3
        con.close()
        assert digest(path) == before
    else:
        _gorvex.write_vector(points(10.0), path, layer_name="pts", append=True)
    assert not os.path.exists(path + "-journal")
    counts, notes = check_whole(path)
    assert counts == {"pts": 3 if recovered_by == "sqlite3" else 4, "notes": 1}


def test_both_sides_add_to_one_layer(tmp_path, monkeypatch):
    # The other program inserts into the layer itself (its triggers keep the
    # R-tree and the feature count) while we wait to append to it: its row
    # keeps its id, ours follow it, and the R-tree holds every row.
    path = str(tmp_path / "project.gpkg")
    make_project(path, "delete")
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "60")
    holder = Holder(path, "write-layer")
    try:
        timer = threading.Timer(0.8, holder.commit)
        timer.start()
        _gorvex.write_vector(points(10.0, 11.0), path, layer_name="pts", append=True)
        timer.join()
    finally:
        holder.close()
    counts, _ = check_whole(path)
    assert counts["pts"] == 6
    con = sqlite3.connect(path)
    assert con.execute("SELECT fid, name FROM pts ORDER BY fid").fetchall() == [
        (1, "a"), (2, "b"), (3, "c"), (4, "theirs"), (5, "p10.0"), (6, "p11.0")]
    assert con.execute("SELECT id FROM rtree_pts_geom ORDER BY id").fetchall() == [(i,) for i in range(1, 7)]
    assert con.execute("SELECT id FROM rtree_pts_geom WHERE minx >= 7 AND maxx <= 8").fetchall() == [(4,)]
    con.close()
