"""CSV and TSV through open_vector and write_vector."""
import pytest

import _gorvex
from gorvex.errors import InvalidDataError


def test_written_table_is_exact_and_reads_back(tmp_path):
    path = tmp_path / "pts.csv"
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.5, 2]}, "properties": {"name": "A, B"}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]},
         "properties": {"name": None}},
    ]})
    _gorvex.write_vector(layer, str(path))
    assert path.read_bytes() == b'WKT,name\nPOINT (1.5 2),"A, B"\n"LINESTRING (0 0,1 1)",\n'
    back = _gorvex.open_vector(str(path)).layers[0]
    assert back.crs == "EPSG:4326"
    features = back.to_geojson()["features"]
    assert features[0]["geometry"] == {"type": "Point", "coordinates": [1.5, 2.0]}
    assert features[1]["geometry"]["type"] == "LineString"
    assert [f["properties"]["name"] for f in features] == ["A, B", None]


def test_coordinate_columns_types_and_delimiter_guess(tmp_path):
    path = tmp_path / "places.csv"
    path.write_text("id;lon;lat;when\n1;10.5;20;2020-01-01\n2;-20;5;2020-01-01 10:00:00\n", encoding="latin-1")
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.fields == {"id": "Integer", "lon": "Float", "lat": "Integer", "when": "DateTime"}
    assert layer.crs == "EPSG:4326"
    assert [f["geometry"]["coordinates"] for f in layer.to_geojson()["features"]] == [[10.5, 20.0], [-20.0, 5.0]]


def test_tsv_name_means_tabs_and_latin1_falls_back(tmp_path):
    path = tmp_path / "t.tsv"
    path.write_bytes(b"name\tv\ncaf\xe9\t1\n")
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.to_geojson()["features"][0]["properties"] == {"name": "café", "v": 1}


def test_empty_file_is_invalid_data(tmp_path):
    path = tmp_path / "empty.csv"
    path.write_bytes(b"")
    with pytest.raises(InvalidDataError, match="CSV: empty file"):
        _gorvex.open_vector(str(path))
