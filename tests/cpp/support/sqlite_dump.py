"""The databases the SQLite reader tests compare against, written with
Python's sqlite3, and beside each one a dump of its tables as sqlite3 reads
them.

A dump line is "<table>\t<rowid>\t<value>|<value>...", each value N (null),
I<decimal>, R<16 hex digits of the big-endian double>, T<hex of the UTF-8
bytes> or B<hex of the bytes>.
"""
import os
import sqlite3
import struct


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


def fresh(path, page_size):
    """A new, empty database at path with that page size."""
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("PRAGMA page_size=%d" % page_size)
    return con


def dump(con, path, tables, fix=None):
    """Writes the dump of the tables to path; fix(table, rowid, values) may
    change a row's values to what the file holds where sqlite3 shows other
    values."""
    with open(path, "w") as out:
        for table in tables:
            for row in con.execute("SELECT rowid, * FROM %s ORDER BY rowid" % table):
                values = list(row[1:])
                if fix:
                    fix(table, row[0], values)
                out.write("%s\t%d\t%s\n" % (table, row[0], "|".join(code(v) for v in values)))
