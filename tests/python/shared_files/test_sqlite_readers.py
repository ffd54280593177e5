"""A GeoPackage read beside SQLite writers in other processes, judged
against what a second sqlite3 connection sees in the same state: a read
sees one committed version whole, or waits and then fails with a clear
busy error where sqlite3 reports "database is locked"; never a mix of two
versions and never a crash. Our own writer, the other way round, keeps a
sqlite3 reader to one version. A dataset opened lazily that is changed
between two reads is refused on the next read, never decoded through its
old plan."""
import json
import os
import pathlib
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexError, GorvexIOError
from shared_support import WriterProcess, raster_version, vector_version

pa = pytest.importorskip("pyarrow")

# A sqlite3 connection in another process that runs the statements it is
# sent, one a line, and answers "ok" or "error <text>" to each.
HOLDER = textwrap.dedent(r"""
    import sqlite3, sys
    con = sqlite3.connect(sys.argv[1], timeout=5, isolation_level=None)
    print("ready", flush=True)
    for line in sys.stdin:
        try:
            con.execute(line.strip())
            print("ok", flush=True)
        except Exception as e:
            print("error", e, flush=True)
""")

# A sqlite3 writer in another process committing versions k = 1, 2, ...
# until the stop file appears: every row gets n = k and a name k % 700
# characters long (rows move between pages and onto overflow pages).
COMMITTER = textwrap.dedent(r"""
    import os, sqlite3, sys
    con = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)
    print("ready", flush=True)
    k = 0
    while not os.path.exists(sys.argv[2]):
        k += 1
        con.execute("BEGIN IMMEDIATE")
        con.execute("UPDATE layer SET n = ?, name = substr(?, 1, ?)", (k, "x" * 700, k % 700))
        con.execute("COMMIT")
    print(k, flush=True)
""")


class Holder:
    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, "-c", HOLDER, str(path)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def run(self, sql):
        self.proc.stdin.write(sql + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        assert answer == "ok", f"{sql}: {answer}"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def our_values(path):
    tables = [pa.table(layer.to_arrow()) for layer in _gorvex.open_vector(str(path))]
    assert len(tables) == 1
    return sorted(zip(tables[0]["name"].to_pylist(), tables[0]["n"].to_pylist()))


def sqlite_values(path, timeout):
    con = sqlite3.connect(str(path), timeout=timeout)
    try:
        return sorted(con.execute("SELECT name, n FROM layer").fetchall())
    finally:
        con.close()


@pytest.fixture
def gpkg(tmp_path):
    path = tmp_path / "data.gpkg"
    _gorvex.write_vector(vector_version(0), str(path), driver="GPKG")
    # The R-tree's triggers call spatial functions plain sqlite3 lacks; the
    # writers here change no geometry, so the index stays right without them.
    con = sqlite3.connect(str(path))
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'").fetchall():
        con.execute(f'DROP TRIGGER "{name}"')
    con.commit()
    con.close()
    return path


# What another connection's transaction leaves a reader: RESERVED (changes
# in its cache) lets readers see the last commit; EXCLUSIVE (the file being
# changed) keeps them waiting until their busy time is up.
@pytest.mark.parametrize("begin, readable", [("BEGIN IMMEDIATE", True), ("BEGIN EXCLUSIVE", False)],
                         ids=["reserved", "exclusive"])
def test_a_read_beside_an_open_sqlite_write_transaction_sees_what_sqlite3_sees(gpkg, monkeypatch, begin, readable):
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    before = sqlite_values(gpkg, 1)
    holder = Holder(gpkg)
    try:
        holder.run(begin)
        holder.run("UPDATE layer SET n = n + 1")
        try:
            oracle = sqlite_values(gpkg, 0.3)
        except sqlite3.OperationalError as e:
            assert "locked" in str(e)
            oracle = None
        assert (oracle is not None) == readable, "the oracle disagrees with the case"
        if readable:
            assert oracle == before
            assert our_values(gpkg) == before
        else:
            start = time.monotonic()
            with pytest.raises(GorvexIOError, match="locked"):
                our_values(gpkg)
            assert time.monotonic() - start >= 0.25, "gave up without waiting"
        holder.run("COMMIT")
    finally:
        holder.close()
    after = sqlite_values(gpkg, 1)
    assert after == [(name, n + 1) for name, n in before]
    assert our_values(gpkg) == after


def test_reads_beside_a_committing_sqlite_writer_see_one_version_whole(gpkg, tmp_path):
    stop = tmp_path / "stop"
    proc = subprocess.Popen([sys.executable, "-c", COMMITTER, str(gpkg), str(stop)], stdout=subprocess.PIPE,
                            text=True)
    assert proc.stdout.readline().strip() == "ready"
    reads, failures, mixed, versions = 0, [], [], set()
    try:
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline or reads < 20:
            reads += 1
            try:
                values = our_values(gpkg)
            except GorvexError as e:
                failures.append(e)
                continue
            ns = {n for _, n in values}
            lengths = {len(name) for name, _ in values}
            if len(values) != 6 or len(ns) != 1 or len(lengths) != 1 or lengths != {next(iter(ns)) % 700}:
                if ns != set(range(6)):  # the version before the first commit
                    mixed.append(values)
            versions.add(next(iter(ns)) if len(ns) == 1 else None)
    finally:
        stop.write_text("")
        out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0
    assert int(out.strip()) > 2, "the writer committed nothing while the reads ran"
    assert not mixed, f"{len(mixed)} of {reads} reads mixed versions: {mixed[:2]}"
    assert len(failures) <= reads // 4, f"{len(failures)} of {reads} reads failed: {failures[:3]!r}"
    assert all(isinstance(e, GorvexIOError) for e in failures), failures[:3]
    assert len(versions) > 2, "every read saw the same version: the test proves nothing"


def test_a_sqlite3_reader_beside_our_writer_sees_one_version(tmp_path):
    path = tmp_path / "out.gpkg"
    expected = []
    for v in (0, 1):
        _gorvex.write_vector(vector_version(v), str(path), driver="GPKG")
        expected.append(sqlite_values(path, 5))
    assert expected[0] != expected[1]
    writer = WriterProcess("vector", "GPKG", str(path), tmp_path / "stop")
    reads, busy, mixed = 0, 0, 0
    con = sqlite3.connect(str(path), timeout=5)
    try:
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline or reads < 20:
            reads += 1
            try:
                got = sorted(con.execute("SELECT name, n FROM layer").fetchall())
            except sqlite3.OperationalError as e:
                assert "locked" in str(e)
                busy += 1
                continue
            mixed += got not in expected
    finally:
        con.close()
        writes = writer.stop()
    assert writes >= 2
    assert mixed == 0, f"{mixed} of {reads} sqlite3 reads mixed two versions"
    assert busy <= reads // 4


# A lazily opened raster GeoPackage holds no lock between reads: a writer
# gets in, and the next read is refused instead of placing the new tiles
# on the old grid. A file cut short by a program that ignores the locks
# gives a typed error, never a crash.
@pytest.mark.parametrize("change", ["our writer", "sqlite3", "truncated", "emptied"])
def test_a_lazy_raster_changed_between_reads_is_refused(tmp_path, change):
    path = tmp_path / "r.gpkg"
    raster_version("GPKG", 0).write(str(path), driver="GPKG")
    r = _gorvex.open_raster(str(path), lazy=True)
    if change == "our writer":
        raster_version("GPKG", 1).write(str(path), driver="GPKG")
    elif change == "sqlite3":
        con = sqlite3.connect(str(path))
        con.execute("UPDATE gpkg_contents SET description = 'changed'")
        con.commit()
        con.close()
    elif change == "truncated":
        os.truncate(path, os.path.getsize(path) // 2)
    else:
        os.truncate(path, 0)
    with pytest.raises(GorvexIOError, match="changed"):
        r.read()
    # Opened again, the new version reads whole (or the damage is reported).
    try:
        again = _gorvex.open_raster(str(path)).read()
    except GorvexError:
        assert change in ("truncated", "emptied")
    else:
        if change == "our writer":
            assert np.array_equal(np.ma.getdata(again), np.ma.getdata(raster_version("GPKG", 1).read()))


@pytest.mark.parametrize("begin, readable", [("BEGIN IMMEDIATE", True), ("BEGIN EXCLUSIVE", False)],
                         ids=["reserved", "exclusive"])
def test_an_mbtiles_read_beside_an_open_sqlite_write_transaction_sees_what_sqlite3_sees(tmp_path, monkeypatch,
                                                                                       begin, readable):
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    path = tmp_path / "t.mbtiles"
    raster_version("MBTiles", 0).write(str(path), driver="MBTiles")
    before = np.ma.getdata(_gorvex.open_raster(str(path)).read())
    holder = Holder(path)
    try:
        holder.run(begin)
        holder.run("UPDATE metadata SET value = value || ' changed' WHERE name = 'name'")
        try:
            sqlite_readable = bool(sqlite3.connect(str(path), timeout=0.3).execute("SELECT count(*) FROM tiles").fetchone())
        except sqlite3.OperationalError as e:
            assert "locked" in str(e)
            sqlite_readable = False
        assert sqlite_readable == readable
        if readable:
            assert np.array_equal(np.ma.getdata(_gorvex.open_raster(str(path)).read()), before)
        else:
            with pytest.raises(GorvexIOError, match="locked"):
                _gorvex.open_raster(str(path))
        holder.run("ROLLBACK")
    finally:
        holder.close()
    assert np.array_equal(np.ma.getdata(_gorvex.open_raster(str(path)).read()), before)


# A sqlite3 writer in another process that runs the statements it is given
# in one transaction with a cache of a few pages, so that changed pages
# spill into the file before any commit, then waits to be killed: what a
# crash mid-transaction leaves, a torn file beside its hot journal.
CRASHER = textwrap.dedent(r"""
    import sqlite3, sys
    con = sqlite3.connect(sys.argv[1], isolation_level=None)
    con.execute("PRAGMA journal_mode=DELETE")
    con.execute("PRAGMA cache_size=2")
    con.execute("BEGIN")
    for statement in sys.argv[2:]:
        con.execute(statement)
    print("changed", flush=True)
    sys.stdin.read()
""")

FILLER = ["CREATE TABLE filler(b BLOB)",
          "INSERT INTO filler SELECT randomblob(3000) FROM (WITH RECURSIVE c(i) AS "
          "(SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) SELECT i FROM c)"]


def crash_mid_transaction(path, statements):
    """Leaves `path` torn beside a hot journal; returns its bytes before."""
    before = path.read_bytes()
    proc = subprocess.Popen([sys.executable, "-c", CRASHER, str(path), *statements], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "changed"
    finally:
        proc.kill()
        proc.wait(timeout=30)
    journal = path.with_name(path.name + "-journal")
    assert journal.exists() and journal.read_bytes()[:1] != b"\0", "no hot journal: the test proves nothing"
    assert path.read_bytes() != before, "no page reached the file: the test proves nothing"
    return before


def rolled_back_by_sqlite3(path, folder):
    """The file as sqlite3 leaves it after opening a copy of it and its journal."""
    folder.mkdir()
    copy = folder / path.name
    copy.write_bytes(path.read_bytes())
    copy.with_name(copy.name + "-journal").write_bytes(path.with_name(path.name + "-journal").read_bytes())
    con = sqlite3.connect(str(copy))
    try:
        assert con.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    finally:
        con.close()
    assert not copy.with_name(copy.name + "-journal").exists()
    return copy


def big_gpkg(path):
    n = 3000
    rng = np.random.default_rng(5)
    wkb = np.zeros(n, dtype=[("order", "u1"), ("kind", "<u4"), ("x", "<f8"), ("y", "<f8")])
    wkb["order"], wkb["kind"], wkb["x"], wkb["y"] = 1, 1, rng.uniform(0, 1, n), rng.uniform(0, 1, n)
    geometry = pa.FixedSizeBinaryArray.from_buffers(pa.binary(21), n, [None, pa.py_buffer(wkb.tobytes())])
    table = pa.table({"name": pa.array([f"row {i} " + "x" * (i % 90) for i in range(n)]),
                      "n": pa.array(np.arange(n)), "geometry": geometry.cast(pa.binary())})
    _gorvex.write_vector(_gorvex.Layer.from_arrow(table), str(path), layer_name="layer", crs="EPSG:4326")
    con = sqlite3.connect(str(path))
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'").fetchall():
        con.execute(f'DROP TRIGGER "{name}"')
    con.commit()
    con.close()


def mbtiles_pixels(path):
    return np.ma.getdata(_gorvex.open_raster(str(path)).read())


# Each kind of SQLite file we read: how it is made, the transaction that
# crashes, and what our reader gives of it.
HOT = {
    "gpkg": ("data.gpkg", big_gpkg,
             ["UPDATE layer SET name = name || hex(randomblob(40)), n = n + 1", *FILLER], our_values),
    "mbtiles": ("t.mbtiles", lambda p: raster_version("MBTiles", 0).write(str(p), driver="MBTiles"),
                ["UPDATE tiles SET tile_data = randomblob(length(tile_data))", *FILLER], mbtiles_pixels),
    # An MBTiles file under the other archive's name, known by its content.
    "mbtiles named .pmtiles": ("t.pmtiles", lambda p: raster_version("MBTiles", 0).write(str(p), driver="MBTiles"),
                               ["UPDATE tiles SET tile_data = randomblob(length(tile_data))", *FILLER],
                               mbtiles_pixels),
}


@pytest.mark.parametrize("kind", sorted(HOT))
def test_a_hot_journal_is_rolled_back_before_the_read_as_sqlite3_does(tmp_path, kind):
    name, make, statements, read = HOT[kind]
    path = tmp_path / name
    make(path)
    expected = read(path)
    crash_mid_transaction(path, statements)
    oracle = rolled_back_by_sqlite3(path, tmp_path / "oracle")
    got = read(path)
    assert np.array_equal(got, expected) if isinstance(got, np.ndarray) else got == expected
    # The file is what sqlite3 makes of it (byte for byte: a free page the
    # transaction reused is not journaled, so neither gives its old bytes
    # back), and the journal is gone.
    assert path.read_bytes() == oracle.read_bytes()
    assert not path.with_name(path.name + "-journal").exists()
    assert sorted(os.listdir(tmp_path)) == sorted([name, "oracle"])


# Reads the file as a user who may not write it (root gives its rights up
# first), with sqlite3 and with us; prints what each gave.
AS_READER = textwrap.dedent(r"""
    import json, os, sqlite3, sys
    import pyarrow
    import _gorvex
    import gorvex.errors
    path = sys.argv[1]
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    out = {}
    try:
        con = sqlite3.connect(path)
        out["sqlite3"] = con.execute("SELECT count(*) FROM layer").fetchone()[0]
    except sqlite3.Error as e:
        out["sqlite3"] = "error " + str(e)
    try:
        out["ours"] = sum(pyarrow.table(l.to_arrow()).num_rows for l in _gorvex.open_vector(path))
    except Exception as e:
        out["ours"] = [type(e).__name__, str(e)]
    print(json.dumps(out))
""")


def test_a_hot_journal_the_reader_may_not_roll_back_is_refused_as_sqlite3_refuses_it():
    folder = tempfile.mkdtemp()  # every user may pass through it, as /tmp's own folders
    try:
        os.chmod(folder, 0o755)
        path = pathlib.Path(folder) / "data.gpkg"
        big_gpkg(path)
        crash_mid_transaction(path, HOT["gpkg"][2])
        journal = path.with_name(path.name + "-journal")
        torn, hot = path.read_bytes(), journal.read_bytes()
        if os.geteuid() != 0:
            os.chmod(path, 0o444)
            os.chmod(folder, 0o555)
        r = subprocess.run([sys.executable, "-c", AS_READER, str(path)], capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        got = json.loads(r.stdout)
        assert str(got["sqlite3"]).startswith("error"), got  # the oracle reads nothing either
        kind, message = got["ours"]
        assert kind in ("GorvexIOError", "PermissionDeniedError") and "journal" in message, got
        # Nothing was changed: the next writer still finds the journal hot.
        assert path.read_bytes() == torn and journal.read_bytes() == hot
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder, ignore_errors=True)


def test_a_journal_naming_a_super_journal_that_is_gone_is_stale_as_for_sqlite3(tmp_path):
    # A commit over several files deletes its super-journal once every file
    # is whole: a journal left naming it then is stale, and played back it
    # would put old pages over committed ones.
    path = tmp_path / "data.gpkg"
    big_gpkg(path)
    crash_mid_transaction(path, HOT["gpkg"][2])
    journal = path.with_name(path.name + "-journal")
    stale = journal.read_bytes()
    sqlite3.connect(str(path)).close()  # rolled back
    con = sqlite3.connect(str(path))
    con.execute("UPDATE layer SET n = n * 2 + 1")
    con.commit()
    con.close()
    committed = sqlite_values(path, 1)
    name = str(tmp_path / "gone-mj1234ABCD").encode()
    checksum = sum(b - 256 if b > 127 else b for b in name) & 0xFFFFFFFF
    journal.write_bytes(stale + struct.pack(">I", 0x40000000 // 4096 + 1) + name +
                        struct.pack(">II", len(name), checksum) + bytes.fromhex("d9d505f920a163d7"))
    oracle = rolled_back_by_sqlite3(path, tmp_path / "oracle")
    assert sqlite_values(oracle, 1) == committed
    assert our_values(path) == committed
    assert path.read_bytes() == oracle.read_bytes()
    assert not journal.exists()


def _vector_gpkg(p):
    _gorvex.write_vector(vector_version(0), str(p), driver="GPKG")


def _raster_gpkg(p):
    raster_version("GPKG", 0).write(str(p), driver="GPKG")


def _raster_mbtiles(p):
    raster_version("MBTiles", 0).write(str(p), driver="MBTiles")


def _vector_mbtiles(p):
    _gorvex.write_vector(vector_version(0), str(p), driver="MBTiles")


def _read_all(layers):
    return [pa.table(layer.to_arrow()).num_rows for layer in layers]


# Every way we read an SQLite file: the file, how it is made, the read.
SQLITE_READS = {
    "gpkg vector": ("v.gpkg", _vector_gpkg, lambda p: _read_all(_gorvex.open_vector(p))),
    "gpkg vector layers": ("v.gpkg", _vector_gpkg, _gorvex.list_layers),
    "gpkg vector info": ("v.gpkg", _vector_gpkg, _gorvex.info),
    "gpkg vector open": ("v.gpkg", _vector_gpkg, _gorvex.open),
    "gpkg streamed convert": ("v.gpkg", _vector_gpkg,
                              lambda p: _gorvex.convert(p, os.path.join(os.path.dirname(p), "out.fgb"))),
    "gpkg raster": ("r.gpkg", _raster_gpkg, lambda p: _gorvex.open_raster(p).read()),
    "gpkg raster lazy": ("r.gpkg", _raster_gpkg, lambda p: _gorvex.open_raster(p, lazy=True).read()),
    "gpkg raster subdataset": ("r.gpkg", _raster_gpkg, lambda p: _gorvex.open_raster(f"GPKG:{p}:r").read()),
    "gpkg raster info": ("r.gpkg", _raster_gpkg, _gorvex.info),
    "mbtiles raster": ("t.mbtiles", _raster_mbtiles, lambda p: _gorvex.open_raster(p).read()),
    "mbtiles raster info": ("t.mbtiles", _raster_mbtiles, _gorvex.info),
    "mbtiles vector": ("vt.mbtiles", _vector_mbtiles, lambda p: _read_all(_gorvex.open_vector(p))),
    "mbtiles vector layers": ("vt.mbtiles", _vector_mbtiles, _gorvex.list_layers),
    # MBTiles under the other archive's extension, known by its content.
    "mbtiles named .pmtiles": ("t.pmtiles", _raster_mbtiles, lambda p: _gorvex.open_raster(p).read()),
    "mbtiles named .pmtiles info": ("t.pmtiles", _raster_mbtiles, _gorvex.info),
    "mbtiles vector named .pmtiles": ("vt.pmtiles", _vector_mbtiles, lambda p: _read_all(_gorvex.open_vector(p))),
}


@pytest.mark.parametrize("case", sorted(SQLITE_READS))
def test_every_sqlite_read_waits_for_a_writer_as_sqlite3_does(tmp_path, monkeypatch, case):
    name, make, read = SQLITE_READS[case]
    path = tmp_path / name
    make(path)
    read(str(path))  # it reads when no one writes
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    holder = Holder(path)
    try:
        holder.run("BEGIN EXCLUSIVE")
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            sqlite3.connect(str(path), timeout=0.3).execute("SELECT count(*) FROM sqlite_master").fetchone()
        start = time.monotonic()
        with pytest.raises(GorvexIOError, match="locked"):
            read(str(path))
        assert time.monotonic() - start >= 0.25, "gave up without waiting"
        holder.run("ROLLBACK")
    finally:
        holder.close()
    read(str(path))


EXCLUSIVE_PROBE = textwrap.dedent(r"""
    import sqlite3, sys
    con = sqlite3.connect(sys.argv[1], timeout=0.2, isolation_level=None)
    try:
        con.execute("BEGIN EXCLUSIVE")
        print("granted")
    except sqlite3.OperationalError as e:
        print("refused", e)
""")


def another_process_may_write(path):
    out = subprocess.run([sys.executable, "-c", EXCLUSIVE_PROBE, str(path)], capture_output=True, text=True,
                         timeout=60).stdout
    return out.startswith("granted")


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


# A sqlite3 connection of this process reading the file (a GIS library
# holding a GeoPackage open does the same) keeps its lock through our reads
# and writes of that file: closing any descriptor of a file drops every
# traditional record lock the process holds on it, so another program could
# otherwise write under the reader.
@pytest.mark.parametrize("case", sorted(SQLITE_READS))
def test_a_sqlite3_reader_in_this_process_keeps_its_lock_through_our_reads(tmp_path, case):
    name, make, read = SQLITE_READS[case]
    path = tmp_path / name
    make(path)
    con = sqlite3.connect(str(path))
    try:
        cursor = con.execute("SELECT name FROM sqlite_master")
        cursor.fetchone()  # the statement is open: sqlite3 holds its shared lock
        assert not another_process_may_write(path)
        read(str(path))
        assert not another_process_may_write(path)
        # Read again and again: the descriptors kept for the lock do not pile up.
        before = open_descriptors()
        for _ in range(5):
            read(str(path))
        assert open_descriptors() <= before + 1
        assert not another_process_may_write(path)
        cursor.close()
    finally:
        con.close()
    assert another_process_may_write(path)


def test_a_sqlite3_reader_in_this_process_keeps_its_lock_through_our_refused_append(tmp_path, monkeypatch):
    path = tmp_path / "v.gpkg"
    _vector_gpkg(path)
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    con = sqlite3.connect(str(path))
    try:
        cursor = con.execute("SELECT name FROM sqlite_master")
        cursor.fetchone()
        # Our writer waits for the reader as for one in another process.
        with pytest.raises(GorvexIOError, match="lock"):
            _gorvex.write_vector(vector_version(1), str(path), driver="GPKG", append=True)
        assert not another_process_may_write(path)
        cursor.close()
    finally:
        con.close()
    assert another_process_may_write(path)
