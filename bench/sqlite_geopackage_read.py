#!/usr/bin/env python3
"""A GeoPackage under an .sqlite name (read by the vector library's own
SQLite image): open_vector of 500,000 polygon features with three
attributes, against Python's sqlite3 plus shapely.from_wkb of the same table.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/sqlite_geopackage_read.py [--features 500000] [--runs 5]

Writes the file with sqlite3 in the standard GeoPackage layout (GeoPackage
binary geometries, EPSG:32633), then times, in this process, our
open_vector (every feature decoded into a layer) against sqlite3 selecting
every row and shapely.from_wkb decoding every geometry (headers stripped).
Reports the median of the runs.

For whole-process timings of the same calls use bench/timing.py:

    python3 bench/timing.py --peer 'python3 bench/sqlite_geopackage_read.py --only sqlite3 FILE' \\
        -- python3 bench/sqlite_geopackage_read.py --only ours FILE
"""
import argparse
import os
import sqlite3
import struct
import sys
import tempfile

from timing import median_and_result


def make(path, n):
    import shapely
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY, "
                "organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, "
                "description TEXT)")
    con.execute("CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, "
                "identifier TEXT, srs_id INTEGER)")
    con.execute("CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
                "geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL)")
    con.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84 / UTM zone 33N', 32633, 'EPSG', 32633, "
                "'undefined', NULL)")
    con.execute("INSERT INTO gpkg_contents VALUES ('parcels', 'features', 'parcels', 32633)")
    con.execute("INSERT INTO gpkg_geometry_columns VALUES ('parcels', 'geom', 'POLYGON', 32633, 0, 0)")
    con.execute("CREATE TABLE parcels (fid INTEGER PRIMARY KEY, geom BLOB, owner TEXT, area REAL, lots INTEGER)")
    header = struct.pack("<2sBBi", b"GP", 0, 1, 32633)
    batch = 50_000
    for start in range(0, n, batch):
        rows = []
        for i in range(start, min(n, start + batch)):
            x, y = 500000.0 + (i % 1000) * 100, 5_000_000.0 + (i // 1000) * 100
            poly = shapely.Polygon([(x, y), (x + 80, y), (x + 80, y + 40), (x + 40, y + 60), (x, y + 40), (x, y)])
            rows.append((header + shapely.to_wkb(poly), f"owner {i % 977}", poly.area, i % 13))
        con.executemany("INSERT INTO parcels (geom, owner, area, lots) VALUES (?, ?, ?, ?)", rows)
    con.commit()
    con.close()


def ours(path):
    import _gorvex
    layer = _gorvex.open_vector(path).layers[0]
    return len(layer)


def theirs(path):
    import shapely
    con = sqlite3.connect(path)
    rows = con.execute("SELECT fid, geom, owner, area, lots FROM parcels").fetchall()
    con.close()
    geoms = shapely.from_wkb([r[1][8:] for r in rows])
    return len(geoms)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", type=int, default=500_000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["ours", "sqlite3"])
    ap.add_argument("file", nargs="?")
    args = ap.parse_args()
    if args.only:
        print({"ours": ours, "sqlite3": theirs}[args.only](args.file))
        return
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        path = args.file or os.path.join(tmp, "parcels.sqlite")
        if not os.path.exists(path):
            make(path, args.features)
        ours(path), theirs(path)  # warm the page cache and the libraries
        t_ours, n1 = median_and_result(lambda: ours(path), args.runs)
        t_theirs, n2 = median_and_result(lambda: theirs(path), args.runs)
        assert n1 == n2, (n1, n2)
        print(f"{n1} features, {os.cpu_count()} cores, median of {args.runs}")
        print(f"  open_vector                {t_ours:8.3f} s")
        print(f"  sqlite3 + shapely.from_wkb {t_theirs:8.3f} s   ({t_theirs / t_ours:.2f}x ours)")


if __name__ == "__main__":
    sys.exit(main())
