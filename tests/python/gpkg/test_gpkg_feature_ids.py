"""A GeoPackage's feature ids are its rows' ids: the data frame's index and
the Arrow fid column hold them as pyogrio's fid_as_index / return_fids give
them, and every way of writing the layer, the frame or the Arrow table into a
new GeoPackage keeps them; GeoJSON carries them as the feature id."""
import json
import sqlite3

import pytest

import _gorvex
from gpkg_checks import integrity

gpd = pytest.importorskip("geopandas")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")

IDS = [3, 7, 42, 1000000007]


@pytest.fixture(scope="module")
def sparse(tmp_path_factory):
    """Four rows with ids 3, 7, 42 and 1000000007, written by pyogrio (its
    "fid" column becomes the row ids), one without geometry."""
    path = str(tmp_path_factory.mktemp("fids") / "sparse.gpkg")
    df = gpd.GeoDataFrame({"fid": IDS, "name": ["a", "b", "c", "d"]},
                          geometry=[shapely.Point(0, 0), None, shapely.Point(2, 2), shapely.Point(3, 3)],
                          crs="EPSG:4326")
    pyogrio.write_dataframe(df, path, layer="pts")
    assert stored_ids(path, "pts") == IDS
    return path


def stored_ids(path, table):
    con = sqlite3.connect(path)
    try:
        return [r[0] for r in con.execute(f'SELECT fid FROM "{table}" ORDER BY fid')]
    finally:
        con.close()


def layers(path):
    """The layer held as columns (a whole read) and as features (a box)."""
    return {"columns": _gorvex.open_vector(path)[0], "features": _gorvex.open_vector(path, bbox=(-1, -1, 9, 9))[0]}


def test_frame_index_and_arrow_fids_are_pyogrios(sparse):
    want = pyogrio.read_dataframe(sparse, fid_as_index=True)
    _, table = pyogrio.read_arrow(sparse, return_fids=True)
    for kind, layer in layers(sparse).items():
        frame = layer.to_geopandas()
        if kind == "features":  # the box leaves out the row without geometry
            assert list(frame.index) == [3, 42, 1000000007]
            continue
        pd.testing.assert_index_equal(frame.index, want.index, exact=False)
        assert frame.index.name == want.index.name == "fid"
        assert frame["name"].tolist() == want["name"].tolist()
        ours = pa.table(layer.to_arrow(fid_column="fid"))
        assert ours.column("fid").to_pylist() == table.column("fid").to_pylist() == IDS


@pytest.mark.parametrize("how", ["layer", "frame", "arrow", "convert", "convert_where", "dataset"])
def test_every_write_into_a_new_geopackage_keeps_the_ids(sparse, tmp_path, how):
    out = str(tmp_path / "out.gpkg")
    src = _gorvex.open_vector(sparse)
    want = IDS
    if how == "layer":
        _gorvex.write_vector(src[0], out)
    elif how == "dataset":
        src.write(out)
    elif how == "frame":
        _gorvex.write_vector(src[0].to_geopandas(), out, layer_name="pts")
    elif how == "arrow":
        _gorvex.write_vector(pa.table(src[0].to_arrow(fid_column="fid")), out, layer_name="pts")
    elif how == "convert":
        _gorvex.convert(sparse, out)
    else:
        _gorvex.convert(sparse, out, where="name <> 'c'")
        want = [3, 7, 1000000007]
    assert stored_ids(out, "pts") == want
    integrity(out)
    back = pyogrio.read_dataframe(out, fid_as_index=True)
    assert list(back.index) == want
    assert back["name"].tolist() == [n for i, n in zip(IDS, "abcd") if i in want]
    # The sequence continues after the largest id, as SQLite's AUTOINCREMENT
    # would: an append gets a fresh one.
    con = sqlite3.connect(out)
    assert con.execute("SELECT seq FROM sqlite_sequence WHERE name = 'pts'").fetchone()[0] == max(want)
    con.close()


def test_a_filtered_frame_keeps_its_ids_and_a_plain_frame_is_numbered(sparse, tmp_path):
    frame = _gorvex.open_vector(sparse)[0].to_geopandas()
    out = str(tmp_path / "sub.gpkg")
    _gorvex.write_vector(frame[frame["name"] != "b"], out, layer_name="pts")
    assert stored_ids(out, "pts") == [3, 42, 1000000007]
    # A frame without a fid index (pyogrio's default) is numbered from 1.
    plain = pyogrio.read_dataframe(sparse)
    out2 = str(tmp_path / "plain.gpkg")
    _gorvex.write_vector(plain, out2, layer_name="pts")
    assert stored_ids(out2, "pts") == [1, 2, 3, 4]


def test_geojson_output_carries_the_ids(sparse, tmp_path):
    out = str(tmp_path / "pts.geojson")
    _gorvex.convert(sparse, out)
    with open(out) as f:
        doc = json.load(f)
    assert [feat["id"] for feat in doc["features"]] == IDS
    assert "fid" not in doc["features"][0]["properties"]
    assert list(pyogrio.read_dataframe(out, fid_as_index=True).index) == IDS
    # And back into a GeoPackage: the same ids.
    back = str(tmp_path / "back.gpkg")
    _gorvex.convert(out, back)
    assert stored_ids(back, "pts") == IDS


def test_repeated_ids_are_renumbered(tmp_path):
    # A frame whose fid index repeats a value cannot keep it: rows are
    # numbered from 1 rather than refused, as for a fid column.
    frame = gpd.GeoDataFrame({"v": [1, 2, 3]}, geometry=[shapely.Point(i, i) for i in range(3)],
                             index=pd.Index([5, 5, 6], name="fid"), crs="EPSG:4326")
    out = str(tmp_path / "dup.gpkg")
    _gorvex.write_vector(frame, out, layer_name="dup")
    assert stored_ids(out, "dup") == [1, 2, 3]
    integrity(out)
