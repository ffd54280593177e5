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
    # An empty cell of a text column reads as empty text, as pyogrio reads it.
    assert [f["properties"]["name"] for f in features] == ["A, B", ""]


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


# Header lines as spreadsheet programs and database exports write them, every
# name quoted; GDAL reads each as the header, and so must we.
QUOTED_HEADERS = {
    "quoted names, plain data": '"id","name","WKT"\n1,"a","POINT (1 2)"\n2,"b","POINT (3 4)"\n',
    "everything quoted, CRLF": '"id","name","WKT"\r\n"1","a","POINT (1 2)"\r\n"2","b","POINT (3 4)"\r\n',
    "semicolons": '"id";"name";"WKT"\n1;"a";"POINT (1 2)"\n',
    "a name holding the delimiter": '"id","a,b","WKT"\n1,"x","POINT (1 2)"\n',
    "a doubled quote in a name": '"i""d","name","WKT"\n1,"a","POINT (1 2)"\n',
    "byte order mark first": '\ufeff"id","name","WKT"\n1,"a","POINT (1 2)"\n',
    "quoted names that look like numbers": '"1","2","3"\n4,5,6\n',
    "an empty quoted name": '"id","","WKT"\n1,"a","POINT (1 2)"\n',
    "quoted coordinate columns": '"id","x","y"\n1,10.5,20\n',
}


@pytest.mark.parametrize("text", list(QUOTED_HEADERS.values()), ids=list(QUOTED_HEADERS))
def test_quoted_header_line_is_the_header(tmp_path, text):
    pyogrio = pytest.importorskip("pyogrio")
    pa = pytest.importorskip("pyarrow")
    path = tmp_path / "t.csv"
    path.write_text(text, encoding="utf-8")
    meta, _, geometry, values = pyogrio.raw.read(str(path), X_POSSIBLE_NAMES="x", Y_POSSIBLE_NAMES="y",
                                                 GEOM_POSSIBLE_NAMES="wkt", KEEP_GEOM_COLUMNS="YES",
                                                 AUTODETECT_TYPE="YES")
    table = pa.table(_gorvex.open_vector(str(path)).layers[0].to_arrow(geometry_column="__g__"))
    assert table.column_names[:-1] == list(meta["fields"])
    assert table.num_rows == len(values[0])
    for name, column in zip(meta["fields"], values):
        assert table[name].to_pylist() == column.tolist(), name
    ours = [None if g is None else bytes(g) for g in table["__g__"].to_pylist()]
    theirs = [None if g is None else bytes(g) for g in geometry] if geometry is not None else [None] * len(ours)
    assert ours == theirs
