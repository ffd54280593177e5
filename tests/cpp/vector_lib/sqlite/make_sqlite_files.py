"""Writes SQLite databases with Python's sqlite3 for the vector library's
SQLite image tests, and beside each one a dump of every table as sqlite3
reads it.

Usage: make_sqlite_files.py <out dir>. Writes db_<page size>.sqlite and
db_<page size>.txt (the dump form of support/sqlite_dump.py) for page sizes
512, 4096 and 65536.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from sqlite_dump import dump, fresh  # noqa: E402


def make(path, page_size):
    con = fresh(path, page_size)
    rnd = random.Random(page_size)
    # A rowid alias, a type with a comma inside its parentheses, a CHECK
    # constraint with commas, a quoted name and a table constraint.
    con.execute(
        'CREATE TABLE parcels (id INTEGER PRIMARY KEY, price DECIMAL(10,2), "land use" TEXT '
        "CHECK(\"land use\" IN ('a', 'b', 'c', NULL)), data BLOB, n INT, area REAL, CONSTRAINT uq UNIQUE (n))"
    )
    rows = []
    for i in range(1, 300):
        # Every 25th blob is 20 kB: an overflow chain on every page size.
        blob = bytes(rnd.randrange(256) for _ in range(20480 if i % 25 == 0 else rnd.randrange(0, 30)))
        # REAL affinity: integral values are stored as integers, read as reals.
        rows.append((i * 2, round(rnd.uniform(-1e4, 1e4), 2), rnd.choice(["a", "b", "c", None]), blob, i, i * 0.5))
    con.executemany("INSERT INTO parcels VALUES (?, ?, ?, ?, ?, ?)", rows)
    # Fifty thousand rows: three levels on 512- and 4096-byte pages.
    con.execute("CREATE TABLE big (k INTEGER, v TEXT)")
    con.executemany("INSERT INTO big VALUES (?, ?)", [(i * 3, "%040d" % i) for i in range(50000)])
    con.commit()

    def fix(table, rowid, values):
        # A REAL-affinity column stores integral values as integers; sqlite3
        # turns them back into floats, the file holds the integer.
        if table == "parcels" and isinstance(values[1], float) and values[1].is_integer():
            values[1] = int(values[1])

    dump(con, path[:-7] + ".txt", ("parcels", "big"), fix)
    con.close()


def main():
    out = sys.argv[1]
    for page_size in (512, 4096, 65536):
        make(os.path.join(out, "db_%d.sqlite" % page_size), page_size)


if __name__ == "__main__":
    main()
