"""GeoJSON feature ids: integer ids, present on every feature and none
repeated, are the features' ids (pyogrio's fid_as_index gives them as the
index); string ids are an "id" field. Writing keeps ids as the feature id,
and writes none where they are the numbers a reader counts (0, 1, 2, ...),
which read back the same, as pyogrio writes none."""
import json

import pytest

import _gorvex

gpd = pytest.importorskip("geopandas")
pd = pytest.importorskip("pandas")
pyogrio = pytest.importorskip("pyogrio")


def collection(ids):
    feats = []
    for k, i in enumerate(ids):
        f = {"type": "Feature", "properties": {"v": k},
             "geometry": {"type": "Point", "coordinates": [float(k), 1.0]}}
        if i is not None:
            f["id"] = i
        feats.append(f)
    return {"type": "FeatureCollection", "features": feats}


# (ids of the features, whether they are written as the feature ids)
CASES = [
    ([5, 9, 2], True),
    ([1, 2, 3], True),
    ([0, 1, 2], False),
    ([None, None, None], False),
    (["a", "b", "c"], False),
]


@pytest.mark.parametrize("ids,kept", CASES)
def test_ids_read_as_pyogrio_reads_them_and_written_back(tmp_path, ids, kept):
    src = tmp_path / "in.geojson"
    src.write_text(json.dumps(collection(ids)))
    want = pyogrio.read_dataframe(str(src), fid_as_index=True)
    layer = _gorvex.open_vector(str(src))[0]
    got = layer.to_geopandas()
    assert list(got.index) == list(want.index)
    assert got.index.name == "fid"
    assert [c for c in got.columns if c != "geometry"] == [c for c in want.columns if c != "geometry"]

    out = tmp_path / "out.geojson"
    _gorvex.write_vector(layer, str(out))
    written = json.loads(out.read_text())["features"]
    if kept:
        assert [f["id"] for f in written] == ids
        assert list(pyogrio.read_dataframe(str(out), fid_as_index=True).index) == ids
    else:
        # As pyogrio writes a frame: no feature id; read back, the same ids.
        assert all("id" not in f for f in written)
        assert list(pyogrio.read_dataframe(str(out), fid_as_index=True).index) == list(want.index)
    if isinstance(ids[0], str):
        assert [f["properties"]["id"] for f in written] == ids


def test_repeated_integer_ids_are_not_kept(tmp_path):
    for ids in ([3, 3, 4], [0, 0, 1]):
        src = tmp_path / "in.geojson"
        src.write_text(json.dumps(collection(ids)))
        out = tmp_path / "out.gpkg"
        if out.exists():
            out.unlink()
        _gorvex.convert(str(src), str(out))
        assert list(pyogrio.read_dataframe(str(out), fid_as_index=True).index) == [1, 2, 3], ids
