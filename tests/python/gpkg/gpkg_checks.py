"""Checks of a GeoPackage as SQLite itself judges it."""
import sqlite3


def integrity(path):
    """PRAGMA integrity_check and every R-tree's rtreecheck say "ok"."""
    con = sqlite3.connect(path)
    try:
        assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        for (name,) in con.execute("SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%rtree%'"):
            assert con.execute("SELECT rtreecheck(?)", (name,)).fetchone()[0] == "ok"
    finally:
        con.close()
