"""Writes a small hand-made GeoPackage with Python's sqlite3 for the reader
tests: usage make_gpkg.py <path>.

Tables: "pts" (INTEGER PRIMARY KEY with negative rowids, srs 4326), "plain"
(no rowid alias, srs 0 "undefined"), "loose" (features, missing from
gpkg_geometry_columns), "notes" (attributes), "shapes" (declared POLYGON,
a GDAL 99999 srs) and "gone" (listed in gpkg_contents, no table).
"""
import os
import sqlite3
import struct
import sys


def point(x, y, z=None):
    if z is None:
        return b"GP\x00\x01" + struct.pack("<i", 4326) + struct.pack("<BIdd", 1, 1, x, y)
    return b"GP\x00\x01" + struct.pack("<i", 4326) + struct.pack("<BIddd", 1, 1001, x, y, z)


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.executescript('''
    CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, organization TEXT,
        organization_coordsys_id INTEGER, definition TEXT, description TEXT);
    INSERT INTO gpkg_spatial_ref_sys VALUES ('wgs', 4326, 'EPSG', 4326, 'ignored', NULL);
    INSERT INTO gpkg_spatial_ref_sys VALUES ('undef', 0, 'NONE', 0, 'undefined', NULL);
    INSERT INTO gpkg_spatial_ref_sys VALUES ('gdal', 99999, 'GDAL', 99999, 'LOCAL_CS["x"]', NULL);
    CREATE TABLE gpkg_contents (table_name TEXT, data_type TEXT, identifier TEXT, description TEXT);
    INSERT INTO gpkg_contents VALUES ('notes', 'attributes', 'notes', '');
    INSERT INTO gpkg_contents VALUES ('loose', 'features', 'loose', '');
    INSERT INTO gpkg_contents VALUES ('gone', 'features', 'gone', '');
    INSERT INTO gpkg_contents VALUES ('plain', 'features', 'plain', '');
    INSERT INTO gpkg_contents VALUES ('pts', 'features', 'pts', '');
    INSERT INTO gpkg_contents VALUES ('shapes', 'features', 'shapes', '');
    INSERT INTO gpkg_contents VALUES ('tiles', 'tiles', 'tiles', 'a tile table');
    CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT, geometry_type_name TEXT,
        srs_id INTEGER, z TINYINT, m TINYINT);
    INSERT INTO gpkg_geometry_columns VALUES ('PTS', 'Geom', 'GEOMETRY', 4326, 0, 0);
    INSERT INTO gpkg_geometry_columns VALUES ('plain', 'geom', 'POINT', 0.0, 0, 0);
    INSERT INTO gpkg_geometry_columns VALUES ('shapes', 'geom', 'polygon', 99999, 0, 0);
    CREATE TABLE pts (fid INTEGER PRIMARY KEY, geom BLOB, n INT, r DOUBLE PRECISION, s VARCHAR(20),
        d DATE, t DATETIME, b BOOLEAN, w TEXT(50), x BLOB, "weird ""name""" MEDIUMINT);
    CREATE TABLE plain (geom POINT, label TEXT);
    CREATE TABLE loose (id INTEGER PRIMARY KEY, geom BLOB, v REAL);
    CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
    CREATE TABLE shapes (fid INTEGER PRIMARY KEY, geom BLOB);
    CREATE TABLE tiles (id INTEGER PRIMARY KEY, tile_data BLOB);
    ''')
    rows = [
        (-3, point(1, 2), 7, 1.5, "text", "2024-01-02", "2024-01-02T03:04:05Z", 1, "w", b"\x00\xff", 5),
        (5, point(3, 4, 9), "12", "2.5", 42, 20240102, 3.25, 0, b"hi\xff", "abc", None),
        (9, None, 2.9, 7, b"\x01", None, None, 2.0, None, 1, -1),
        (10, None, " -8 ", 1e21, "x", None, None, "yes", 0.1, None, None),
    ]
    con.executemany("INSERT INTO pts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    con.executemany("INSERT INTO plain VALUES (?, ?)", [(point(0, 0), "a"), (point(5, 5), "b"), (None, "c")])
    con.executemany("INSERT INTO loose VALUES (?, ?, ?)", [(1, point(1, 1), 0.5)])
    con.executemany("INSERT INTO notes (body) VALUES (?)", [("first",), ("second",)])
    con.executemany("INSERT INTO shapes VALUES (?, ?)", [(1, point(1, 1, 1))])
    con.commit()
    con.close()


if __name__ == "__main__":
    main()
