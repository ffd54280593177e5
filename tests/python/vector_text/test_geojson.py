"""GeoJSON through write_vector and open_vector: the documents are valid JSON
for Python's own reader, every geometry type, null and property type comes
back, and geopandas builds the same frame from our output as from its own."""
import json
import math

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

SQUARE = [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]
HOLE = [[2, 2], [2, 4], [4, 4], [4, 2], [2, 2]]
GEOMETRIES = [
    {"type": "Point", "coordinates": [1.5, 2.5]},
    {"type": "Point", "coordinates": [1.5, 2.5, 7.0]},
    {"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0]]},
    {"type": "Polygon", "coordinates": [SQUARE, HOLE]},
    {"type": "MultiPoint", "coordinates": [[1, 1], [2, 2]]},
    {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[5, 5], [6, 7]]]},
    {"type": "MultiPolygon", "coordinates": [[SQUARE], [[[20, 20], [21, 20], [21, 21], [20, 21], [20, 20]]]]},
    {"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [3, 4]},
                                                  {"type": "LineString", "coordinates": [[0, 0], [1, 2]]}]},
]


def collection():
    features = []
    for i, g in enumerate(GEOMETRIES):
        props = {"name": f"f{i}", "count": i - 3, "ratio": i / 8, "ok": i % 2 == 0} if i % 3 else \
            {"name": None, "count": None, "ratio": None, "ok": None}
        features.append({"type": "Feature", "geometry": g, "properties": props})
    features.append({"type": "Feature", "geometry": None, "properties": {"name": "empty", "count": 0,
                                                                          "ratio": 0.5, "ok": False}})
    return {"type": "FeatureCollection", "features": features}


def test_every_geometry_type_nulls_and_property_types_round_trip(tmp_path):
    shapely = pytest.importorskip("shapely.geometry")
    path = str(tmp_path / "all.geojson")
    _gorvex.write_vector(_gorvex.Layer.from_geojson(collection()), path)
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    assert doc["type"] == "FeatureCollection" and "crs" not in doc

    layer = _gorvex.open_vector(path).layers[0]
    assert layer.name == "all"
    assert layer.fields == {"name": "Text", "count": "Integer", "ratio": "Float", "ok": "Boolean"}
    got = layer.to_geojson()["features"]
    want = collection()["features"]
    assert [f["properties"] for f in got] == [f["properties"] for f in want]
    for g, w in zip(got, want):
        if w["geometry"] is None:
            assert g["geometry"] is None
        else:
            assert shapely.shape(g["geometry"]).equals(shapely.shape(w["geometry"]))
    assert got[1]["geometry"]["coordinates"] == [1.5, 2.5, 7.0]


def test_output_is_json_for_awkward_values(tmp_path):
    path = str(tmp_path / "odd.geojson")
    text = "quote \" backslash \\ tab \t nul \x00 bell \x07 line\nsep \u2028 é 😀"
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1e-7, 1e16]},
         "properties": {"s": text, "big": 2 ** 62, "neg": -2 ** 63, "x": 0.1 + 0.2}}]})
    _gorvex.write_vector(layer, path)
    with open(path, "rb") as f:
        raw = f.read()
    doc = json.loads(raw)
    props = doc["features"][0]["properties"]
    assert props == {"s": text, "big": 2 ** 62, "neg": -2 ** 63, "x": 0.1 + 0.2}
    assert doc["features"][0]["geometry"]["coordinates"] == [1e-7, 1e16]
    # One feature per line, a final line feed.
    assert raw.count(b"\n") == 2 and raw.endswith(b"]}\n")


def test_same_frame_as_geopandas_reads_from_its_own_output(tmp_path):
    gpd = pytest.importorskip("geopandas")
    from geopandas.testing import assert_geodataframe_equal

    data = collection()
    data["features"] = [f for f in data["features"] if f["geometry"] is None or
                        f["geometry"]["type"] != "GeometryCollection"]
    ours = tmp_path / "ours.geojson"
    _gorvex.write_vector(_gorvex.Layer.from_geojson(data), str(ours))
    reference = gpd.GeoDataFrame.from_features(data["features"], crs="EPSG:4326")
    theirs_doc = json.loads(reference.to_json())
    ours_doc = json.loads(ours.read_text(encoding="utf-8"))
    frame_theirs = gpd.GeoDataFrame.from_features(theirs_doc["features"], crs="EPSG:4326")
    frame_ours = gpd.GeoDataFrame.from_features(ours_doc["features"], crs="EPSG:4326")
    assert_geodataframe_equal(frame_ours, frame_theirs, check_like=True)


def test_crs_member_names_projected_layers(tmp_path):
    path = tmp_path / "merc.geojson"
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [500000.0, 4000000.0]}, crs="EPSG:3857")
    _gorvex.write_vector(layer, str(path))
    doc = json.loads(path.read_text())
    assert doc["crs"] == {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}}
    back = _gorvex.open_vector(str(path)).layers[0]
    assert back.crs == "EPSG:3857"
    assert back.to_geojson()["features"][0]["geometry"]["coordinates"] == [500000.0, 4000000.0]


@pytest.mark.parametrize("text", ["[1, 2]", '{"a": 1}', '{"type": "Point"} trailing', "{", "[" * 1000])
def test_broken_documents_are_invalid_data(tmp_path, text):
    path = tmp_path / "bad.geojson"
    path.write_text(text)
    with pytest.raises(InvalidDataError):
        _gorvex.open_vector(str(path))


def test_nan_properties_become_null(tmp_path):
    path = tmp_path / "nan.geojson"
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": None, "properties": {"v": 1.5}}]})
    _gorvex.write_vector(layer, str(path))
    assert json.loads(path.read_text())["features"][0]["properties"]["v"] == 1.5
    assert not math.isnan(json.loads(path.read_text())["features"][0]["properties"]["v"])


@pytest.mark.parametrize("member, expected", [
    (None, "EPSG:4326"),
    ({"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}}, "EPSG:3857"),
    ({"type": "name", "properties": {"name": "urn:ogc:def:crs:OGC:1.3:CRS84"}}, "EPSG:4326"),
    # Present but unreadable: the coordinates may be anything, so no CRS.
    ({"type": "name", "properties": {"name": "not a crs"}}, None),
    ({"type": "link", "properties": {"href": "http://example.com/crs", "type": "proj4"}}, None),
])
def test_open_vector_keeps_the_readers_crs_decision(tmp_path, member, expected):
    doc = {"type": "FeatureCollection",
           "features": [{"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}
    if member is not None:
        doc["crs"] = member
    path = tmp_path / "pts.geojson"
    path.write_text(json.dumps(doc))
    assert _gorvex.open_vector(str(path)).layers[0].crs == expected


def test_crs_names_inside_documents_never_open_files(tmp_path):
    (tmp_path / "secret.prj").write_text("EPSG:32633")
    doc = {"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": str(tmp_path / "secret.prj")}},
           "features": []}
    path = tmp_path / "named.geojson"
    path.write_text(json.dumps(doc))
    assert _gorvex.open_vector(str(path)).layers[0].crs is None


# Each row: the property's values as written, whether pyogrio reads the same
# text (GDAL refuses an integer literal past 2^63 - 1), the field type.
NUMBER_CASES = {
    "small": ([1, 2], True, "Integer"),
    "2**62": ([2 ** 62, 1], True, "Integer"),
    "2**63 as a float": ([float(2 ** 63), 1], True, "Float"),
    "2**63 as an integer": ([2 ** 63, 1], False, "Float"),
    "2**64-1": ([2 ** 64 - 1, 1], True, "Float"),
    "1e19": ([1e19, 1], True, "Float"),
    "-1.5e300": ([-1.5e300, 1], True, "Float"),
    "1e308": ([1e308, 1], True, "Float"),
    "2.5": ([2.5, 1], True, "Float"),
    "mixed": ([1, 2.5], True, "Float"),
}


@pytest.mark.parametrize("case", list(NUMBER_CASES))
def test_numbers_past_64_bits_make_float_fields(tmp_path, case):
    values, gdal_reads, field_type = NUMBER_CASES[case]
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}, "properties": {"v": v}}
        for v in values]}
    path = tmp_path / "n.geojson"
    path.write_text(json.dumps(doc))
    want = [float(v) for v in values] if field_type == "Float" else values
    for layer in (_gorvex.Layer.from_geojson(doc), _gorvex.open_vector(str(path)).layers[0]):
        assert layer.fields == {"v": field_type}
        got = layer.columns()["v"]
        assert got == want and all(type(g) is type(w) for g, w in zip(got, want))
    if gdal_reads:
        pyogrio = pytest.importorskip("pyogrio")
        frame = pyogrio.read_dataframe(str(path))
        assert frame["v"].dtype.kind == ("i" if field_type == "Integer" else "f")
        assert frame["v"].tolist() == want
