"""Appending to a table whose columns are declared with spellings other than
GDAL's own (INT64, UNSIGNED BIG INT, DOUBLE PRECISION, FLOAT8, NVARCHAR): each
value is stored with the storage class and value that GDAL's append, which goes
through SQLite's column affinity, stores there."""
import shutil
import sqlite3

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="GDAL's append is the oracle of this test")
pd = pytest.importorskip("pandas")

COLUMNS = {
    "c_int64": "INT64",
    "c_ubig": "UNSIGNED BIG INT",
    "c_dprec": "DOUBLE PRECISION",
    "c_float8": "FLOAT8",
    "c_nvarchar": "NVARCHAR(10)",
    "c_integer": "INTEGER",
    "c_real": "REAL",
}

# One appended row per value, the same value in every column.
VALUES = [7, -3, 2**40, 2.5, 1.0]


def make_table(path):
    seed = {"type": "FeatureCollection",
            "features": [{"type": "Feature", "properties": {"x": 1},
                          "geometry": {"type": "Point", "coordinates": [0, 0]}}]}
    _gorvex.write_vector(seed, str(path), layer_name="seed", crs="EPSG:4326")
    con = sqlite3.connect(path)
    decl = ", ".join(f"{name} {kind}" for name, kind in COLUMNS.items())
    con.execute(f"CREATE TABLE u (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, {decl})")
    con.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier, last_change) "
                "VALUES ('u', 'attributes', 'u', strftime('%Y-%m-%dT%H:%M:%fZ','now'))")
    con.commit()
    con.close()


def stored(path):
    sel = ", ".join(f"typeof({c}), {c}" for c in COLUMNS)
    con = sqlite3.connect(path)
    try:
        return con.execute(f"SELECT {sel} FROM u ORDER BY fid").fetchall()
    finally:
        con.close()


def test_appended_numbers_take_the_columns_sqlite_affinity_as_in_gdal(tmp_path):
    ours, theirs = tmp_path / "ours.gpkg", tmp_path / "theirs.gpkg"
    make_table(ours)
    shutil.copy(ours, theirs)
    for v in VALUES:
        row = {c: v for c in COLUMNS}
        _gorvex.write_vector({"type": "FeatureCollection",
                              "features": [{"type": "Feature", "properties": row, "geometry": None}]},
                             str(ours), layer_name="u", append=True)
        pyogrio.write_dataframe(pd.DataFrame({c: [v] for c in COLUMNS}), str(theirs), layer="u", append=True)
    got, want = stored(ours), stored(theirs)
    assert len(got) == len(want) == len(VALUES)
    for v, g, w in zip(VALUES, got, want):
        for i, c in enumerate(COLUMNS):
            if v == 2.5 and COLUMNS[c] == "INT64":
                # GDAL makes an integer field of INT64 and cuts 2.5 to 2; the
                # value is kept whole here, as SQLite itself stores it.
                assert (g[2 * i], g[2 * i + 1]) == ("real", 2.5)
                continue
            assert (g[2 * i], g[2 * i + 1]) == (w[2 * i], w[2 * i + 1]), (v, COLUMNS[c])
