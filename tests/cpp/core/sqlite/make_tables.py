"""Writes SQLite databases with Python's sqlite3 for the reader tests, and
beside each one a dump of every table as sqlite3 reads it.

Usage: make_tables.py <out dir>. Writes db_<page size>.sqlite and
db_<page size>.txt (the dump form of support/sqlite_dump.py) for page sizes
512, 4096 and 65536, and shapes.sqlite (tables of other kinds).
"""
import os
import random
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from sqlite_dump import dump, fresh  # noqa: E402


def make(path, page_size):
    con = fresh(path, page_size)
    rnd = random.Random(page_size)
    con.execute("CREATE TABLE mixed (id INTEGER PRIMARY KEY, a TEXT, b REAL, c BLOB, d INT)")
    rows = [(-5, "negative", -1.5, None, -(2 ** 63)), (-1, "", 0.0, b"", 2 ** 63 - 1), (0, "zero", None, None, 0)]
    # Record payloads of 4061 and 4062 bytes (one blob column) sit on either
    # side of the local-payload limit of 4096-byte pages.
    rows += [(3, None, None, bytes(rnd.randrange(256) for _ in range(4058)), None),
             (4, None, None, bytes(rnd.randrange(256) for _ in range(4059)), None)]
    for i in range(5, 400):
        blob = bytes(rnd.randrange(256) for _ in range(10240 if i % 50 == 0 else rnd.randrange(0, 40)))
        text = "".join(rnd.choice("abcäöü€𝄞 ") for _ in range(rnd.randrange(0, 30 if i % 7 else 3000)))
        rows.append((i, text, rnd.uniform(-1e6, 1e6), blob, rnd.randrange(-2 ** 40, 2 ** 40)))
    con.executemany("INSERT INTO mixed VALUES (?, ?, ?, ?, ?)", rows)
    con.execute("INSERT INTO mixed (a, d) VALUES ('after', 1)")
    # Rows stored before ALTER TABLE have no value for the new column: it
    # reads as null from the file, whatever sqlite3 shows for the default.
    con.execute("CREATE TABLE altered (x TEXT, y)")
    con.executemany("INSERT INTO altered VALUES (?, ?)", [("old%d" % i, i) for i in range(10)])
    con.execute("ALTER TABLE altered ADD COLUMN z INTEGER DEFAULT 7")
    con.executemany("INSERT INTO altered VALUES (?, ?, ?)", [("new%d" % i, i * 0.5, i) for i in range(10)])
    # Three levels on 512- and 4096-byte pages; two on 65536-byte pages.
    con.execute("CREATE TABLE big (k INTEGER, v TEXT)")
    count = 50000 if page_size < 65536 else 20000
    con.executemany("INSERT INTO big VALUES (?, ?)", [(i * 3, "%090d" % i) for i in range(count)])
    con.commit()

    def fix(table, rowid, values):
        if table == "altered" and rowid <= 10:
            values[2] = None
        # A REAL column stores integral values as integers; sqlite3 turns
        # them back into floats, the file holds the integer.
        if table == "mixed" and isinstance(values[2], float) and values[2].is_integer():
            values[2] = int(values[2])

    dump(con, path[:-7] + ".txt", ("mixed", "altered", "big"), fix)
    con.close()


def make_shapes(path):
    """Tables the reader refuses or that are no rowid tables."""
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE gpkg_contents (table_name TEXT, n INTEGER)")
    con.execute("INSERT INTO gpkg_contents VALUES ('roads', 1)")
    con.execute("CREATE TABLE w (a TEXT PRIMARY KEY, b) WITHOUT   rowid")
    con.execute("CREATE VIRTUAL TABLE v USING rtree(id, x0, x1)")
    con.execute("CREATE INDEX idx ON gpkg_contents (n)")
    con.execute("CREATE VIEW view_of AS SELECT * FROM gpkg_contents")
    con.execute("CREATE TABLE sparse (id INTEGER PRIMARY KEY, v TEXT)")
    con.executemany("INSERT INTO sparse VALUES (?, ?)", [(3, "three"), (7, "seven")])
    con.commit()
    con.close()


def main():
    out = sys.argv[1]
    for size in (512, 4096, 65536):
        make(os.path.join(out, "db_%d.sqlite" % size), size)
    make_shapes(os.path.join(out, "shapes.sqlite"))


if __name__ == "__main__":
    main()
