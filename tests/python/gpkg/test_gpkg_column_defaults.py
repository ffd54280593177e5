"""Rows stored before an ALTER TABLE ... ADD COLUMN are records too short to
hold the new column: SQLite reads its DEFAULT there, converted by the
column's affinity. Every read path (whole-layer columns, features under a
box, the converter's batches) and every conversion give the value sqlite3
and pyogrio give."""
import sqlite3

import pytest

import _gorvex

gpd = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")

# (declared type, DEFAULT text): the constant forms ALTER TABLE accepts.
# CURRENT_TIMESTAMP and other expressions are refused by ALTER TABLE, so no
# short record ever stands for them.
DEFAULTS = [
    ("INTEGER", "7"),
    ("INTEGER", "-7"),
    ("INTEGER", "+7"),
    ("INTEGER", "(-3)"),
    ("INTEGER", "0x1F"),
    ("INTEGER", "'12'"),
    ("INTEGER", "1e3"),
    ("INTEGER", "TRUE"),
    ("MEDIUMINT", "- 5"),
    ("REAL", "-1.5"),
    ("REAL", "7"),
    ("REAL", "'2.5'"),
    ("REAL", ".25e1"),
    ("TEXT", "'it''s'"),
    ("TEXT", "7"),
    ("TEXT", "-7.50"),
    ("TEXT", "\"dq\""),
    ("TEXT", "'a' /* a comment */"),
    ("TEXT", "NULL"),
    ("TEXT(5)", "'x'"),
    ("BLOB", "X'00FF10'"),
    ("BOOLEAN", "1"),
    ("BOOLEAN", "FALSE"),
    ("DATE", "'2020-01-02'"),
    ("DATETIME", "'2020-01-02T03:04:05Z'"),
]


@pytest.fixture(scope="module")
def altered(tmp_path_factory):
    """A GeoPackage written by pyogrio, three rows, then one column added
    per case by sqlite3: every stored row is short for every new column."""
    path = str(tmp_path_factory.mktemp("defaults") / "alt.gpkg")
    df = gpd.GeoDataFrame({"v": [1, 2, 3]}, geometry=[shapely.Point(i, i) for i in range(3)], crs="EPSG:4326")
    pyogrio.write_dataframe(df, path, layer="alt")
    con = sqlite3.connect(path)
    for k, (declared, default) in enumerate(DEFAULTS):
        con.execute(f"ALTER TABLE alt ADD COLUMN c{k} {declared} DEFAULT {default}")
    con.commit()
    con.close()
    return path


def sqlite_values(path, table):
    con = sqlite3.connect(path)
    try:
        return con.execute(f"SELECT {', '.join(f'c{k}' for k in range(len(DEFAULTS)))} FROM {table} "
                           "ORDER BY fid").fetchall()
    finally:
        con.close()


def pyogrio_columns(path):
    df = pyogrio.read_dataframe(path, datetime_as_string=True)
    return {name: [None if v is None or (isinstance(v, float) and v != v) else v for v in df[name].tolist()]
            for name in df.columns if name.startswith("c")}


def normal(v):
    """A value as pyogrio's frame holds it, for comparing with ours."""
    if isinstance(v, bool):
        return v
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return v


def test_sqlite_really_left_short_records(altered):
    # The fixture's premise: the default is what sqlite3 reads for old rows.
    row = dict(zip(DEFAULTS, sqlite_values(altered, "alt")[0]))
    assert row[("INTEGER", "7")] == 7 and row[("TEXT", "'it''s'")] == "it's"
    assert row[("TEXT", "-7.50")] == "-7.50" and row[("BLOB", "X'00FF10'")] == b"\x00\xff\x10"


@pytest.mark.parametrize("path_kind", ["columns", "features"])
def test_defaults_read_as_sqlite_and_pyogrio_read_them(altered, path_kind):
    if path_kind == "columns":
        layer = _gorvex.open_vector(altered)[0]
    else:  # a box sends the read through the feature decoder
        layer = _gorvex.open_vector(altered, bbox=(-10, -10, 10, 10))[0]
    got = layer.columns()
    want_sqlite = sqlite_values(altered, "alt")
    want_ogr = pyogrio_columns(altered)
    for k, (declared, default) in enumerate(DEFAULTS):
        name = f"c{k}"
        ours = got[name]
        assert len(ours) == 3
        assert len(set(map(repr, ours))) == 1, (declared, default, ours)
        stored = want_sqlite[0][k]
        ogr = want_ogr[name][0]
        case = (declared, default, ours[0], stored, ogr)
        if stored is None:
            assert ours[0] is None and ogr is None, case
        elif declared in ("DATE", "DATETIME"):
            assert ours[0] == stored, case
            assert str(ogr).startswith(stored[:10]), case
        else:
            assert normal(ours[0]) == normal(ogr), case
            if isinstance(stored, (bytes, str)) and not declared.startswith(("INT", "MEDIUMINT", "BOOL", "REAL")):
                assert ours[0] == stored, case


@pytest.mark.parametrize("where", [None, "v >= 1"])
def test_conversions_keep_the_defaults(altered, tmp_path, where):
    # GeoPackage to GeoPackage (the streamed converter, with and without a
    # filter) and through a Layer: the new file stores the values themselves.
    out = str(tmp_path / "out.gpkg")
    _gorvex.convert(altered, out, where=where)
    assert sqlite_values(out, "alt") == sqlite_values(altered, "alt")
    out2 = str(tmp_path / "out2.gpkg")
    _gorvex.write_vector(_gorvex.open_vector(altered)[0], out2)
    assert sqlite_values(out2, "alt") == sqlite_values(altered, "alt")
    out3 = str(tmp_path / "out.geojson")
    _gorvex.convert(altered, out3, where=where)
    ogr = pyogrio_columns(out3)
    src = pyogrio_columns(altered)
    for k, (declared, default) in enumerate(DEFAULTS):
        if declared not in ("DATE", "DATETIME", "BLOB", "BOOLEAN"):
            assert [normal(v) for v in ogr[f"c{k}"]] == [normal(v) for v in src[f"c{k}"]], (declared, default)
