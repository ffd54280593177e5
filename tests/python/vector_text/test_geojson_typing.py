"""GeoJSON number typing, non-finite values from Python data, and the CRS a
written file names: each as GDAL (through pyogrio) reads and writes them."""
import json
import math

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

# Property literals as they stand in the file text. GDAL types a column by
# how its numbers are written: a fraction or an exponent makes a real field
# whatever the value (2500.0, -0.0, 1e3), an integer literal an integer one.
LITERALS = {
    "whole real": ["2500.0", "1"],
    "negative zero": ["-0.0", "3"],
    "exponent": ["1e3", "2"],
    "upper-case exponent": ["1E2", "5"],
    "integer zero with a sign": ["-0", "4"],
    "integers": ["7", "-8"],
    "integer then real": ["7", "7.0"],
    "past 64 bits": ["12345678901234567890", "1"],
    "NaN literal": ["NaN", "1.5"],
    "infinities": ["Infinity", "-Infinity"],
    "NaN among integers": ["1", "NaN"],
    "words in other letter cases": ["nan", "INFINITY", "-infinity"],
}


def document(literals):
    features = ",".join(
        '{"type":"Feature","properties":{"v":%s},"geometry":{"type":"Point","coordinates":[%d,0]}}' % (v, i)
        for i, v in enumerate(literals))
    return '{"type":"FeatureCollection","features":[%s]}' % features


def same_number(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b and type(a) is type(b) and math.copysign(1, a) == math.copysign(1, b)


@pytest.mark.parametrize("case", list(LITERALS))
def test_number_literals_type_columns_as_gdal_reads_them(tmp_path, case):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GeoJSON oracle")
    text = document(LITERALS[case])
    path = tmp_path / "n.geojson"
    path.write_text(text)
    frame = pyogrio.read_dataframe(str(path))
    kind = frame["v"].dtype.kind
    assert kind in "if", frame["v"].dtype
    want_type = "Integer" if kind == "i" else "Float"
    want = [int(v) if kind == "i" else float(v) for v in frame["v"].tolist()]
    readers = {"text": lambda: _gorvex.Layer.from_geojson(text),
               # Python's own reading of the text keeps 2500.0 a float and -0 an int.
               "dict": lambda: _gorvex.Layer.from_geojson(json.loads(text))}
    # The file reader takes the words NaN and Infinity as GDAL does.
    readers["file"] = lambda: _gorvex.open_vector(str(path)).layers[0]
    if any(w in text for w in ("nan", "INFINITY", "infinity")):
        # Python's json module and the text reader know only NaN, Infinity
        # and -Infinity.
        del readers["dict"], readers["text"]
    for name, read in readers.items():
        layer = read()
        assert layer.fields == {"v": want_type}, name
        got = layer.columns()["v"]
        assert all(same_number(g, w) for g, w in zip(got, want)), (name, got, want)


@pytest.mark.parametrize("word", ["inf", "+Infinity", "-NaN", "NaNx", "-Inf"])
def test_words_gdal_refuses_are_refused(tmp_path, word):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GeoJSON oracle")
    from gorvex.errors import InvalidDataError
    path = tmp_path / "n.geojson"
    path.write_text(document([word]))
    with pytest.raises(Exception):
        pyogrio.read_dataframe(str(path))
    with pytest.raises(InvalidDataError, match="GeoJSON: parse error"):
        _gorvex.open_vector(str(path))


def test_words_inside_strings_and_names_stay_text(tmp_path):
    # Only words outside strings are numbers: a "NaN" text, a key named
    # Infinity and the numbers after them keep their places.
    path = tmp_path / "s.geojson"
    path.write_text('{"type":"FeatureCollection","features":['
                    '{"type":"Feature","properties":{"s":"NaN \\" Infinity","Infinity":-Infinity,"v":[1,NaN,2.5],'
                    '"w":3},"geometry":{"type":"Point","coordinates":[1e0,-2]}}]}')
    layer = _gorvex.open_vector(str(path)).layers[0]
    row = layer.to_geopandas().iloc[0]
    assert row["s"] == 'NaN " Infinity' and row["Infinity"] == -math.inf and row["w"] == 3
    assert (row.geometry.x, row.geometry.y) == (1.0, -2.0)


NESTED = [("[1.5,NaN]", [1.5, math.nan]), ("[1,Infinity,-Infinity]", [1.0, math.inf, -math.inf]),
          ('{"x":NaN,"y":[2,nan]}', {"x": math.nan, "y": [2, math.nan]})]


@pytest.mark.parametrize("literal,value", NESTED, ids=["list", "infinities", "object"])
def test_non_finite_numbers_inside_arrays_and_objects_are_kept(tmp_path, literal, value):
    # GDAL reads the numbers of these arrays and objects as NaN and the
    # infinities (real lists, JSON text); the JSON text of ours holds them
    # as the words Python's json module reads back.
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GeoJSON oracle")
    path = tmp_path / "a.geojson"
    path.write_text(document([literal]))
    want = pyogrio.read_dataframe(str(path))["v"].tolist()[0]
    got = json.loads(_gorvex.open_vector(str(path)).layers[0].columns()["v"][0])

    def same(a, b):
        if isinstance(b, dict):
            return isinstance(a, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in b)
        if isinstance(b, (list, np.ndarray)):
            return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
        return (math.isnan(a) and math.isnan(b)) if isinstance(b, float) and math.isnan(b) else a == b

    if isinstance(want, str):
        want = json.loads(want)
    assert same(got, value) and same(got, want if isinstance(want, dict) else list(want))


def test_nan_and_infinity_from_python_objects_are_kept_and_written_as_gdal_writes(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GeoJSON oracle")
    values = [float("nan"), float("inf"), -float("inf"), -0.0, 2.5]
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [i, 0]}, "properties": {"v": v, "n": i}}
        for i, v in enumerate(values)]}
    for data in (doc, doc["features"][0]):
        layer = _gorvex.Layer.from_geojson(data)
        assert layer.fields["v"] == "Float"
    layer = _gorvex.Layer.from_geojson(doc)
    got = layer.columns()["v"]
    assert math.isnan(got[0]) and got[1:] == values[1:] and math.copysign(1, got[3]) == -1
    # What GDAL writes for the same values: NaN as null, the infinities left
    # out; either way a reader finds no number there, and the rest read back.
    ours = tmp_path / "ours.geojson"
    _gorvex.write_vector(layer, str(ours))
    json.loads(ours.read_text())  # strict JSON: no NaN or Infinity literal
    theirs = tmp_path / "theirs.geojson"
    pyogrio.write_dataframe(pyogrio.read_dataframe(str(ours)).assign(v=values), str(theirs))
    a, b = pyogrio.read_dataframe(str(ours)), pyogrio.read_dataframe(str(theirs))
    assert a["v"].dtype == b["v"].dtype == np.float64
    np.testing.assert_array_equal(a["v"].to_numpy()[3:], b["v"].to_numpy()[3:])
    assert a["v"][:3].isna().all() and b["v"][:3].isna().all()


# A layer in each CRS, as written to GeoJSON: the crs member GDAL writes for
# a code (none for EPSG:4326, which is the format's default), and a refusal
# for a CRS that has no code, which the format cannot name.
def point_layer(crs):
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [500000.0, 4649776.0]}, "properties": {}}]}
    return _gorvex.Layer.from_geojson(doc, crs=crs)


@pytest.mark.parametrize("crs", ["EPSG:32633", "EPSG:3857", "EPSG:4326", "EPSG:2154"])
def test_crs_with_a_code_is_named_as_gdal_names_it(tmp_path, crs):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GeoJSON oracle")
    ours = tmp_path / "ours.geojson"
    _gorvex.write_vector(point_layer(crs), str(ours))
    theirs = tmp_path / "theirs.geojson"
    pyogrio.write_dataframe(pyogrio.read_dataframe(str(ours)).set_crs(crs, allow_override=True), str(theirs))
    # GDAL names EPSG:4326 too (as CRS84); without a member it is the default.
    want = None if crs == "EPSG:4326" else json.loads(theirs.read_text()).get("crs")
    assert json.loads(ours.read_text()).get("crs") == want
    assert pyogrio.read_info(str(ours))["crs"] == crs


def test_crs_without_a_code_is_refused_before_writing(tmp_path):
    path = tmp_path / "nocode.geojson"
    layer = point_layer("+proj=tmerc +lat_0=0 +lon_0=13.5 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs")
    with pytest.raises(CRSError, match="EPSG:4326"):
        _gorvex.write_vector(layer, str(path))
    assert not path.exists()
    assert list(tmp_path.iterdir()) == []
    # Reprojected to EPSG:4326 it is written, without a crs member.
    _gorvex.write_vector(layer.to_crs("EPSG:4326"), str(path))
    assert "crs" not in json.loads(path.read_text())
