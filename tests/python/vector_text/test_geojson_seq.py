"""GeoJSON text sequences (.geojsonl, .geojsons; newline-delimited or RFC 8142
record separators) read as pyogrio (GDAL) reads them, under their own names
and by content under others; our .geojsonl/.geojsons read back in GDAL as its
own GeoJSONSeq files do. A record that is not one JSON text is refused
(GDAL skips it with a warning, losing its feature)."""
import json

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

gpd = pytest.importorskip("geopandas")
pyarrow = pytest.importorskip("pyarrow")
pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")


def feature(props, geometry, **extra):
    return json.dumps({"type": "Feature", **extra, "properties": props, "geometry": geometry})


POINT = {"type": "Point", "coordinates": [1.5, 2]}
LINE = {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}

SEQUENCES = {
    "lines": feature({"a": 1, "s": "x"}, POINT) + "\n" + feature({"a": 2, "s": None}, None) + "\n",
    "record_separators": "\x1e" + feature({"a": 1}, POINT) + "\n\x1e" + feature({"b": "x"}, LINE) + "\n",
    "blank_lines_no_final_newline": "\n" + feature({"a": 1}, POINT) + "\n\n\n" + feature({"a": 2}, LINE),
    "crlf": feature({"a": 1}, POINT) + "\r\n" + feature({"a": 2}, LINE) + "\r\n",
    "bare_geometries": json.dumps(POINT) + "\n" + json.dumps(LINE) + "\n",
    "feature_ids": feature({"a": 1}, POINT, id=7) + "\n" + feature({"a": 2}, None, id=9) + "\n",
}


def table_of(layer):
    t = pyarrow.table(layer.to_arrow())
    names = [n for n in t.column_names if n != "geometry"]
    rows = [{n: t.column(n)[i].as_py() for n in names} for i in range(t.num_rows)]
    geoms = [None if g is None else g.wkt for g in shapely.from_wkb(t.column("geometry").to_pylist())]
    return rows, geoms


def table_of_gdal(path):
    df = pyogrio.read_dataframe(path)
    names = [n for n in df.columns if n != "geometry"]
    rows = [{n: (None if df[n].isna()[i] else df[n][i].item() if hasattr(df[n][i], "item") else df[n][i])
             for n in names} for i in range(len(df))]
    return rows, [None if g is None else g.wkt for g in df.geometry]


@pytest.mark.parametrize("name", ["seq.geojsonl", "seq.geojsons", "seq.txt"])
@pytest.mark.parametrize("case", sorted(SEQUENCES))
def test_sequences_read_as_gdal_reads_them(tmp_path, case, name):
    path = tmp_path / name
    path.write_text(SEQUENCES[case])
    ds = _gorvex.open_vector(str(path))
    assert len(ds.layers) == 1
    assert table_of(ds[0]) == table_of_gdal(path)
    assert ds[0].crs == "EPSG:4326"


@pytest.mark.parametrize("text,line", [
    ('{"type":"Feature",\n"properties":{"a":1},\n"geometry":null}\n', 1),
    (feature({"a": 1}, None) + "\n{not json}\n" + feature({"a": 3}, None) + "\n", 2),
    (feature({"a": 1}, None) + "\n\n[1, 2]\n", 3),
])
def test_a_record_that_is_no_geojson_text_is_refused(tmp_path, text, line):
    path = tmp_path / "bad.geojsonl"
    path.write_text(text)
    with pytest.raises(InvalidDataError, match=f"at line {line} "):
        _gorvex.open_vector(str(path))


@pytest.mark.parametrize("ext", ["geojsonl", "geojsons"])
def test_sequences_we_write_read_in_gdal_as_its_own(tmp_path, ext):
    frame = gpd.GeoDataFrame(
        {"n": [1, 2, 3], "s": ["a", None, "line\nbreak"], "f": [0.5, None, -2.25]},
        geometry=[shapely.Point(1113194.9, 1118890.0), None,
                  shapely.Polygon([(0, 0), (100000, 0), (100000, 100000), (0, 0)])],
        crs="EPSG:3857")
    source = tmp_path / "source.gpkg"
    pyogrio.write_dataframe(frame, source)
    ours, theirs = tmp_path / f"ours.{ext}", tmp_path / f"theirs.{ext}"
    _gorvex.write_vector(_gorvex.open_vector(str(source)), str(ours))
    pyogrio.write_dataframe(frame, theirs, driver="GeoJSONSeq")
    lines = ours.read_bytes().split(b"\n")
    assert lines[-1] == b"" and len(lines) == 4
    assert all(line.startswith(b"\x1e{") == (ext == "geojsons") for line in lines[:-1])
    assert pyogrio.read_info(ours)["driver"] == "GeoJSONSeq"
    got, want = pyogrio.read_dataframe(ours), pyogrio.read_dataframe(theirs)
    assert got.crs == want.crs
    for column in ["n", "s", "f"]:
        assert got[column].equals(want[column]), column
    # GDAL writes 7 decimals of a degree.
    assert all((a is None and b is None) or shapely.equals_exact(a, b, tolerance=1e-7)
               for a, b in zip(got.geometry, want.geometry))
    # Read back here too, the same features.
    assert table_of(_gorvex.open_vector(str(ours))[0])[0] == [{"n": 1, "s": "a", "f": 0.5},
                                                             {"n": 2, "s": None, "f": None},
                                                             {"n": 3, "s": "line\nbreak", "f": -2.25}]
