"""An append keeps every rule of the table it adds to (indexes, UNIQUE and
NOT NULL constraints, triggers) or is refused before anything is written;
the writes that add a layer or a raster keep every other layer of the file."""
import hashlib
import os
import sqlite3

import numpy as np
import pytest

import _gorvex
from gpkg_checks import integrity
from gorvex.errors import InvalidArgumentError, UnsupportedError


def points(*rows):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [float(i), 1.0]}, "properties": props}
        for i, props in enumerate(rows)]}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def gdal_layer(path, layer="pts", n=3):
    gpd = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")
    pytest.importorskip("pyogrio")
    df = gpd.GeoDataFrame({"code": [f"c{i}" for i in range(n)], "v": list(range(n))},
                          geometry=[shapely.Point(i, i) for i in range(n)], crs="EPSG:4326")
    df.to_file(path, layer=layer, driver="GPKG", engine="pyogrio")


def sql(path, script):
    con = sqlite3.connect(path)
    con.executescript(script)
    con.commit()
    con.close()


# (table rules added by sqlite3, rows appended, error expected or None,
#  the text the error names)
CASES = [
    ("CREATE UNIQUE INDEX pts_code ON pts(code)", [{"code": "c1", "v": 9}], InvalidArgumentError, "pts_code"),
    ("CREATE UNIQUE INDEX pts_code ON pts(code)", [{"code": "new", "v": 9}, {"code": "new", "v": 10}],
     InvalidArgumentError, "pts_code"),
    ("CREATE UNIQUE INDEX pts_code_v ON pts(code, v)", [{"code": "c1", "v": 9}], None, None),
    ("CREATE UNIQUE INDEX pts_code ON pts(code)", [{"v": 9}, {"v": 10}], None, None),  # NULLs may repeat
    ("CREATE INDEX pts_v ON pts(v)", [{"code": "x", "v": 0}, {"code": "y", "v": 7}], None, None),
    ("CREATE TABLE log(t TEXT); CREATE TRIGGER pts_log AFTER INSERT ON pts BEGIN INSERT INTO log VALUES "
     "(new.code); END", [{"code": "x", "v": 1}], UnsupportedError, "pts_log"),
]


@pytest.mark.parametrize("rules,rows,error,named", CASES)
def test_append_keeps_indexes_and_refuses_what_it_cannot_keep(tmp_path, rules, rows, error, named):
    path = str(tmp_path / "t.gpkg")
    gdal_layer(path)
    sql(path, rules)
    before = digest(path)
    if error:
        with pytest.raises(error, match=named):
            _gorvex.write_vector(points(*rows), path, layer_name="pts", append=True)
        assert digest(path) == before
        assert sorted(os.listdir(tmp_path)) == ["t.gpkg"]
        return
    _gorvex.write_vector(points(*rows), path, layer_name="pts", append=True)
    integrity(path)
    con = sqlite3.connect(path)
    assert con.execute("SELECT count(*) FROM pts").fetchone()[0] == 3 + len(rows)
    # The indexes answer queries exactly as the table does.
    for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='pts' AND sql "
                               "IS NOT NULL").fetchall():
        cols = con.execute(f"PRAGMA index_info({name})").fetchall()
        first = cols[0][2]
        by_index = con.execute(f'SELECT count(*) FROM pts INDEXED BY "{name}" WHERE "{first}" IS NOT NULL '
                               f'OR "{first}" IS NULL').fetchone()[0]
        assert by_index == 3 + len(rows)
    con.close()


def test_not_null_and_check_constraints(tmp_path):
    path = str(tmp_path / "t.gpkg")
    sql_text = """
        CREATE TABLE notes(fid INTEGER PRIMARY KEY, geom POINT, label TEXT NOT NULL, n INTEGER NOT NULL DEFAULT 5);
        INSERT INTO gpkg_contents(table_name, data_type, identifier, srs_id) VALUES ('notes', 'features', 'notes', 4326);
        INSERT INTO gpkg_geometry_columns VALUES ('notes', 'geom', 'POINT', 4326, 0, 0);
    """
    gdal_layer(path)
    sql(path, sql_text)
    before = digest(path)
    # A missing value of a NOT NULL column without default is refused; one
    # with a default takes it.
    with pytest.raises(InvalidArgumentError, match="NOT NULL constraint failed: notes.label"):
        _gorvex.write_vector(points({"n": 1}), path, layer_name="notes", append=True)
    assert digest(path) == before
    _gorvex.write_vector(points({"label": "a"}), path, layer_name="notes", append=True)
    con = sqlite3.connect(path)
    assert con.execute("SELECT label, n FROM notes").fetchall() == [("a", 5)]
    con.close()
    integrity(path)

    sql(path, """CREATE TABLE checked(fid INTEGER PRIMARY KEY, geom POINT, v INTEGER CHECK (v > 0));
                 INSERT INTO gpkg_contents(table_name, data_type, identifier, srs_id)
                 VALUES ('checked', 'features', 'checked', 4326);
                 INSERT INTO gpkg_geometry_columns VALUES ('checked', 'geom', 'POINT', 4326, 0, 0);""")
    before = digest(path)
    with pytest.raises(UnsupportedError, match=r"CHECK \(v > 0\)"):
        _gorvex.write_vector(points({"v": 1}), path, layer_name="checked", append=True)
    assert digest(path) == before


def layer_names(path):
    pyogrio = pytest.importorskip("pyogrio")
    return sorted(name for name, _ in pyogrio.list_layers(path))


@pytest.mark.parametrize("where", [None, "v >= 1"])
def test_convert_into_a_project_keeps_its_other_layers(tmp_path, where):
    pyogrio = pytest.importorskip("pyogrio")
    project = str(tmp_path / "project.gpkg")
    countries = str(tmp_path / "countries.gpkg")
    gdal_layer(project, "roads", n=4)
    gdal_layer(project, "rivers", n=2)  # GDAL adds the layer to the file
    gdal_layer(countries, "countries", n=3)
    _gorvex.convert(countries, project, where=where)
    assert layer_names(project) == ["countries", "rivers", "roads"]
    assert len(pyogrio.read_dataframe(project, layer="roads")) == 4
    assert len(pyogrio.read_dataframe(project, layer="rivers")) == 2
    assert len(pyogrio.read_dataframe(project, layer="countries")) == (3 if where is None else 2)
    # Converting again replaces only its own layer.
    _gorvex.convert(countries, project, where="v = 0")
    assert len(pyogrio.read_dataframe(project, layer="countries")) == 1
    assert layer_names(project) == ["countries", "rivers", "roads"]
    integrity(project)


def test_raster_appended_as_a_subdataset_keeps_the_vector_layers(tmp_path):
    pyogrio = pytest.importorskip("pyogrio")
    rasterio = pytest.importorskip("rasterio")
    path = str(tmp_path / "project.gpkg")
    gdal_layer(path, "roads", n=4)
    data = (np.arange(300 * 200, dtype=np.uint32) % 251).astype(np.uint8).reshape(1, 200, 300)
    raster = _gorvex.Raster.from_array(data, (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), crs="EPSG:4326")
    raster.write(path, driver="GPKG", options={"RASTER_TABLE": "dem", "APPEND_SUBDATASET": "YES"})
    integrity(path)
    assert len(pyogrio.read_dataframe(path, layer="roads")) == 4
    with rasterio.open(path) as ds:
        assert ds.subdatasets == [] or any("dem" in s for s in ds.subdatasets)
    with rasterio.open(f"GPKG:{path}:dem") as ds:
        np.testing.assert_array_equal(ds.read(1), data[0])
    # A second raster of the same table name is refused; the file stays.
    before = digest(path)
    with pytest.raises(InvalidArgumentError, match="dem"):
        raster.write(path, driver="GPKG", options={"RASTER_TABLE": "dem", "APPEND_SUBDATASET": "YES"})
    assert digest(path) == before


def test_raster_written_over_a_geopackage_replaces_it_in_place(tmp_path):
    # Without APPEND_SUBDATASET the file becomes the raster alone, but it is
    # the same file (other programs may hold it open), not a new one renamed
    # over it.
    rasterio = pytest.importorskip("rasterio")
    path = str(tmp_path / "project.gpkg")
    gdal_layer(path, "roads", n=4)
    inode = os.stat(path).st_ino
    data = np.full((1, 20, 30), 7, dtype=np.uint8)
    raster = _gorvex.Raster.from_array(data, (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), crs="EPSG:4326")
    raster.write(path, driver="GPKG", options={"RASTER_TABLE": "dem"})
    assert os.stat(path).st_ino == inode
    assert sorted(os.listdir(tmp_path)) == ["project.gpkg"]
    integrity(path)
    con = sqlite3.connect(path)
    assert [r[0] for r in con.execute("SELECT table_name FROM gpkg_contents")] == ["dem"]
    con.close()
    with rasterio.open(path) as ds:
        np.testing.assert_array_equal(ds.read(1), data[0])
