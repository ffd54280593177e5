"""SQLite files that no driver claims by name (.sqlite, .db, no extension)
are read as GeoPackages by the vector library's own SQLite image. Fixtures
are built with Python's sqlite3 in the standard GeoPackage layout, with
shapely's WKB inside GeoPackage binary headers."""
import sqlite3
import struct

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

shapely = pytest.importorskip("shapely")
pyproj = pytest.importorskip("pyproj")

# The table definitions of the GeoPackage standard: srs_id is an INTEGER
# PRIMARY KEY, so its value lives in the rowid only.
DDL = [
    """CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY,
       organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL,
       description TEXT)""",
    """CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,
       identifier TEXT UNIQUE, description TEXT DEFAULT '',
       last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
       min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,
       CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id))""",
    """CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
       geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,
       CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name))""",
]


def gp_blob(geom, srs_id):
    """GeoPackage binary: magic, version 0, flags (little-endian, xy envelope), srs id, envelope, WKB."""
    minx, miny, maxx, maxy = geom.bounds
    return b"GP" + bytes([0, 0x03]) + struct.pack("<i4d", srs_id, minx, maxx, miny, maxy) + shapely.to_wkb(geom)


def parcels(n=5):
    out = []
    for i in range(n):
        x, y = 500000.0 + 100 * i, 5_400_000.0 + 50 * i
        out.append(shapely.Polygon([(x, y), (x + 80, y), (x + 80, y + 40), (x, y + 40), (x, y)]))
    return out


def build(path, *, rows=5, feature_table=True):
    con = sqlite3.connect(path)
    for sql in DDL:
        con.execute(sql)
    wkt = pyproj.CRS.from_epsg(32633).to_wkt("WKT1_GDAL")
    con.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84 / UTM zone 33N', 32633, 'EPSG', 32633, ?, NULL)",
                (wkt,))
    con.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', NULL)")
    con.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
    con.execute("INSERT INTO gpkg_contents (table_name, data_type, srs_id) VALUES ('notes', 'attributes', 0)")
    if feature_table:
        con.execute("""CREATE TABLE parcels (fid INTEGER PRIMARY KEY AUTOINCREMENT, geom POLYGON,
                       owner TEXT, area REAL, lots INTEGER, surveyed DATE, price DECIMAL(10,2))""")
        con.execute("INSERT INTO gpkg_contents (table_name, data_type, srs_id) VALUES ('parcels', 'features', 32633)")
        con.execute("INSERT INTO gpkg_geometry_columns VALUES ('parcels', 'geom', 'POLYGON', 32633, 0, 0)")
        con.executemany(
            "INSERT INTO parcels (geom, owner, area, lots, surveyed, price) VALUES (?, ?, ?, ?, ?, ?)",
            [(gp_blob(p, 32633), "owner %d" % i, p.area, i, "2024-03-%02d" % (i + 1), 1000.25 * i)
             for i, p in enumerate(parcels(rows))])
    con.commit()
    con.close()


@pytest.mark.parametrize("name", ["parcels.sqlite", "parcels.db", "parcels"])
def test_sqlite_file_opens_as_geopackage(tmp_path, name):
    path = tmp_path / name
    build(path)
    ds = _gorvex.open_vector(str(path))
    assert len(ds.layers) == 1
    layer = ds.layers[0]
    assert layer.name == "parcels"
    assert layer.crs == "EPSG:32633"
    assert layer.geometry_type == "Polygon"
    assert layer.fields == {"owner": "Text", "area": "Float", "lots": "Integer", "surveyed": "Date",
                            "price": "Float"}
    got = [shapely.from_wkb(w) for w in layer.to_wkb()]
    assert len(got) == 5
    for g, want in zip(got, parcels()):
        assert g.equals(want)
    props = [f["properties"] for f in layer.__geo_interface__["features"]]
    assert props[2]["owner"] == "owner 2" and props[2]["lots"] == 2 and props[2]["surveyed"] == "2024-03-03"
    # The same rows sqlite3 returns.
    con = sqlite3.connect(path)
    want = con.execute("SELECT owner, area, lots, surveyed, price FROM parcels ORDER BY fid").fetchall()
    con.close()
    assert [(p["owner"], p["area"], p["lots"], p["surveyed"], p["price"]) for p in props] == want


def test_attributes_only_file_has_no_feature_layer(tmp_path):
    path = tmp_path / "notes.sqlite"
    build(path, feature_table=False)
    with pytest.raises(InvalidDataError, match="GeoPackage schema error: no feature layers found"):
        _gorvex.open_vector(str(path))


def test_damaged_file_is_a_clear_error_or_fewer_rows(tmp_path):
    path = tmp_path / "cut.sqlite"
    build(path, rows=3000)
    data = path.read_bytes()
    # The header alone, then a wrong page size: clear errors.
    (tmp_path / "short.sqlite").write_bytes(data[:16] + b"\x03\xe8" + data[18:100])
    with pytest.raises(InvalidDataError, match="invalid page size 1000"):
        _gorvex.open_vector(str(tmp_path / "short.sqlite"))
    # Half the pages missing: the rows that remain, never a hang or a crash.
    (tmp_path / "half.sqlite").write_bytes(data[: len(data) // 2])
    try:
        layer = _gorvex.open_vector(str(tmp_path / "half.sqlite")).layers[0]
        assert len(layer.to_wkb()) <= 3000
    except InvalidDataError:
        pass


@pytest.mark.parametrize("options", [{}, {"SPATIALITE": "YES"}], ids=["gdal-sqlite", "spatialite"])
def test_spatial_sqlite_database_of_another_layout_is_refused(tmp_path, options):
    # GDAL's SQLite and SpatiaLite layouts keep their metadata in
    # geometry_columns / spatial_ref_sys, which are no feature layers.
    pyogrio = pytest.importorskip("pyogrio")
    geopandas = pytest.importorskip("geopandas")
    path = tmp_path / "towns.sqlite"
    frame = geopandas.GeoDataFrame({"name": ["Suva", "Lautoka"]},
                                   geometry=[shapely.Point(178.4, -18.1), shapely.Point(177.4, -17.6)],
                                   crs="EPSG:3460")
    try:
        pyogrio.write_dataframe(frame, str(path), driver="SQLite", dataset_options=options)
    except Exception as exc:  # a GDAL build without SpatiaLite
        pytest.skip(f"GDAL cannot write this SQLite layout: {exc}")
    assert pyogrio.read_dataframe(str(path)).shape[0] == 2
    with pytest.raises(InvalidDataError, match="GeoPackage schema error: no feature layers found"):
        _gorvex.open_vector(str(path))
