"""GeoPackage tables whose CREATE TABLE texts hold commas that do not
separate columns (quoted names, string defaults, comments): read and
appended to, with pyogrio (GDAL) as the independent reader and Python's
sqlite3 to write the texts GDAL does not."""
import sqlite3

import numpy as np
import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

POP = "Population, 2020"


def gdal_file(path):
    geoms = np.array([shapely.to_wkb(shapely.Point(10.75, 59.91)), shapely.to_wkb(shapely.Point(5.32, 60.39))],
                     dtype=object)
    fields = [np.array(["Oslo", "Bergen"], dtype=object), np.array([700000, 285000], dtype=np.int64),
              np.array([454.0, 465.0])]
    pyogrio.raw.write(str(path), geoms, fields, fields=["name", POP, "area"], geometry_type="Point",
                      crs="EPSG:4326", driver="GPKG", layer="cities", layer_options={"SPATIAL_INDEX": "NO"})


def rewritten_table(path):
    """The pyogrio table rebuilt by sqlite3 under a text with a comment
    holding a comma before the geometry column and a DEFAULT 'x,y'."""
    gdal_file(path)
    con = sqlite3.connect(path)
    con.executescript(f"""
        ALTER TABLE cities RENAME TO old;
        CREATE TABLE cities (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, -- note, x
          geom POINT, name TEXT /* a, b */, "{POP}" INTEGER, [area, km2] REAL,
          note TEXT DEFAULT 'x,y', UNIQUE (name));
        INSERT INTO cities (fid, geom, name, "{POP}", [area, km2]) SELECT fid, geom, name, "{POP}", area FROM old;
        DROP TABLE old;
    """)
    con.commit()
    con.close()


def as_plain(v):
    v = v.item() if isinstance(v, np.generic) else v
    return None if isinstance(v, float) and v != v else v  # GDAL gives NaN for a Null REAL


def assert_reads_like_gdal(path):
    ours = _gorvex.open_vector(str(path))[0]
    meta, _, geoms, values = pyogrio.raw.read(str(path))
    assert list(ours.fields) == list(meta["fields"])
    assert [shapely.from_wkb(g) for g in ours.to_wkb()] == [shapely.from_wkb(g) for g in geoms]
    columns = ours.columns()
    for name, theirs in zip(meta["fields"], values):
        assert [as_plain(v) for v in columns[name]] == [as_plain(v) for v in theirs], name


@pytest.mark.parametrize("make", [gdal_file, rewritten_table], ids=["pyogrio", "sqlite3"])
def test_read_and_append_like_gdal(tmp_path, make):
    path = tmp_path / "cities.gpkg"
    make(path)
    assert_reads_like_gdal(path)

    new = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [{
        "type": "Feature", "geometry": {"type": "Point", "coordinates": [10.4, 63.43]},
        "properties": {"name": "Trondheim", POP: 212000}}]}, name="cities", crs="EPSG:4326")
    _gorvex.write_vector(new, str(path), append=True)
    assert_reads_like_gdal(path)
    meta, _, geoms, values = pyogrio.raw.read(str(path))
    row = {name: as_plain(column[-1]) for name, column in zip(meta["fields"], values)}
    assert row["name"] == "Trondheim" and row[POP] == 212000
    if "note" in row:
        assert row["note"] == "x,y"
    assert shapely.from_wkb(geoms[-1]) == shapely.Point(10.4, 63.43)
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]


@pytest.mark.parametrize("make", [gdal_file, rewritten_table], ids=["pyogrio", "sqlite3"])
def test_the_vector_library_engine_reads_them_like_gdal(tmp_path, make):
    # A GeoPackage under a name no driver claims goes to the vector library's
    # own SQLite engine.
    path = tmp_path / "cities.gpkg"
    make(path)
    other = tmp_path / "cities.sqlite"
    other.write_bytes(path.read_bytes())
    ours = _gorvex.open_vector(str(other))[0]
    meta, _, geoms, values = pyogrio.raw.read(str(path))
    assert list(ours.fields) == list(meta["fields"])
    assert [shapely.from_wkb(g) for g in ours.to_wkb()] == [shapely.from_wkb(g) for g in geoms]
    columns = ours.columns()
    for name, theirs in zip(meta["fields"], values):
        assert [as_plain(v) for v in columns[name]] == [as_plain(v) for v in theirs], name
