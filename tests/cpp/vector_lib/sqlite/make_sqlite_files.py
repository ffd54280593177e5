"""Writes SQLite databases with Python's sqlite3 for the vector library's
SQLite image tests, and beside each one a dump of every table as sqlite3
reads it.

Usage: make_sqlite_files.py <out dir>. Writes db_<page size>.sqlite and
db_<page size>.txt for page sizes 512, 4096 and 65536. A dump line is
"<table>\t<rowid>\t<value>|<value>...", each value N (null), I<decimal>,
R<16 hex digits of the big-endian double>, T<hex of the UTF-8 bytes> or
B<hex of the bytes>.
"""
import os
import random
import sqlite3
import struct
import sys


def code(v):
    if v is None:
        return "N"
    if isinstance(v, int):
        return "I%d" % v
    if isinstance(v, float):
        return "R" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "T" + v.encode("utf-8").hex()
    return "B" + bytes(v).hex()


def make(path, page_size):
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("PRAGMA page_size=%d" % page_size)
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
    with open(path[:-7] + ".txt", "w") as out:
        for table in ("parcels", "big"):
            for row in con.execute("SELECT rowid, * FROM %s ORDER BY rowid" % table):
                values = list(row[1:])
                # A REAL-affinity column stores integral values as integers;
                # sqlite3 turns them back into floats, the file holds the integer.
                if table == "parcels" and isinstance(values[1], float) and values[1].is_integer():
                    values[1] = int(values[1])
                out.write("%s\t%d\t%s\n" % (table, row[0], "|".join(code(v) for v in values)))
    con.close()


def main():
    out = sys.argv[1]
    for page_size in (512, 4096, 65536):
        make(os.path.join(out, "db_%d.sqlite" % page_size), page_size)


if __name__ == "__main__":
    main()
