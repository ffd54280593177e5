"""Opens a database with Python's sqlite3 and prints, one line each, the
result of PRAGMA integrity_check and then of every SQL statement given
(its rows as repr of a list of tuples).

Usage: sqlite_check.py <file> [statement ...]
"""
import sqlite3
import sys


def main():
    con = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
    print(con.execute("PRAGMA integrity_check").fetchall()[0][0])
    for sql in sys.argv[2:]:
        print(repr(con.execute(sql).fetchall()))


if __name__ == "__main__":
    main()
