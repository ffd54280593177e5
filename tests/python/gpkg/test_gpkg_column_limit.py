"""SQLite refuses a table of more than 2,000 columns, and sqlite3 and GDAL
then refuse the whole file. A layer that would need more (fields plus fid
and geometry) is refused before anything is written, naming the layer and
the limit, and an existing file keeps every byte; one at the limit writes
and reads back everywhere."""
import hashlib
import os
import sqlite3

import pytest

import _gorvex
from gorvex.errors import UnsupportedError

pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")


def wide_table(fields, rows=2):
    cols = {f"f{i}": list(range(i, i + rows)) for i in range(fields)}
    cols["geometry"] = [shapely.Point(r, r).wkb for r in range(rows)]
    return pa.table(cols)


def wide_layer(fields, name="wide", spatial=True):
    table = wide_table(fields)
    if not spatial:
        table = table.drop_columns(["geometry"])
    return _gorvex.Layer.from_arrow(table, name=name, crs="EPSG:4326" if spatial else None)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# (fields, spatial, refused): 2,000 columns in all is the most SQLite takes.
CASES = [
    (1997, True, False),
    (1998, True, False),
    (1999, True, True),
    (1999, False, False),
    (2000, False, True),
    (2500, True, True),
]


@pytest.mark.parametrize("fields,spatial,refused", CASES)
def test_column_limit_of_a_new_file(tmp_path, fields, spatial, refused):
    path = str(tmp_path / "w.gpkg")
    layer = wide_layer(fields, spatial=spatial)
    if refused:
        with pytest.raises(UnsupportedError) as e:
            _gorvex.write_vector(layer, path)
        assert "'wide'" in str(e.value) and "2000" in str(e.value)
        assert not os.path.exists(path)
        assert os.listdir(tmp_path) == []
        return
    _gorvex.write_vector(layer, path)
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    row = con.execute("SELECT * FROM wide ORDER BY fid").fetchone()
    assert len(row) == fields + 1 + spatial and row[-1] == fields - 1
    con.close()
    df = pyogrio.read_dataframe(path, read_geometry=spatial)
    assert len(df) == 2 and df[f"f{fields - 1}"].tolist() == [fields - 1, fields]
    assert len(_gorvex.open_vector(path)[0].fields) == fields


@pytest.mark.parametrize("mode", ["new_layer", "overwrite", "convert"])
def test_a_too_wide_layer_leaves_an_existing_file_untouched(tmp_path, mode):
    path = str(tmp_path / "project.gpkg")
    keep = wide_layer(3, name="keep")
    _gorvex.write_vector(keep, path)
    before = digest(path)
    wide = wide_layer(1999, name="keep" if mode == "overwrite" else "wide")
    with pytest.raises(UnsupportedError, match="2000"):
        if mode == "convert":
            src = str(tmp_path / "src.parquet")
            import pyarrow.parquet as pq
            pq.write_table(wide_table(1999), src)
            _gorvex.convert(src, path)
        else:
            _gorvex.write_vector(wide, path, append=mode == "new_layer", overwrite=mode == "overwrite")
    assert digest(path) == before
    assert sorted(os.listdir(tmp_path)) == sorted(["project.gpkg"] + (["src.parquet"] if mode == "convert" else []))
    assert pyogrio.read_dataframe(path, layer="keep")["f2"].tolist() == [2, 3]
