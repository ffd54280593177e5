"""The library's GeoParquet reader (files whose extension no driver claims)
takes the CRS from the "geo" metadata as GeoParquet defines it: no "crs" key
is OGC:CRS84, null is unknown. The same bytes under a .parquet name go to the
core's reader, which must agree. Files are written by pyarrow."""
import json

import pytest

import _gorvex

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
shapely = pytest.importorskip("shapely")
pyproj = pytest.importorskip("pyproj")


def write_both(tmp_path, table, name):
    """The same bytes twice: one name for the library reader, one for the core's."""
    library, core = tmp_path / f"{name}.data", tmp_path / f"{name}.parquet"
    pq.write_table(table, library)
    core.write_bytes(library.read_bytes())
    return library, core


def layer_of(path):
    ds = _gorvex.open_vector(str(path))
    assert len(ds.layers) == 1
    return ds.layers[0]


@pytest.mark.parametrize("column_crs, want", [
    (None, "EPSG:4326"),  # no "crs" key: OGC:CRS84
    ("null", None),
    (pyproj.CRS.from_epsg(3857).to_json_dict(), "EPSG:3857"),
    (pyproj.CRS.from_epsg(2056).to_json_dict(), "EPSG:2056"),
    (pyproj.CRS("OGC:CRS84").to_json_dict(), "EPSG:4326"),
])
def test_the_crs_of_the_geo_metadata(tmp_path, column_crs, want):
    column = {"encoding": "WKB", "geometry_types": ["Point"]}
    if column_crs == "null":
        column["crs"] = None
    elif column_crs is not None:
        column["crs"] = column_crs
    geo = {"version": "1.1.0", "primary_column": "geometry", "columns": {"geometry": column}}
    table = pa.table({"geometry": pa.array([shapely.to_wkb(shapely.Point(7, 46))], pa.binary()), "n": [1]})
    library, core = write_both(tmp_path, table.replace_schema_metadata({"geo": json.dumps(geo)}), "crs")
    got = layer_of(library)
    assert got.crs == want
    assert got.crs == layer_of(core).crs


def test_list_and_struct_columns_read_as_the_core_reads_them(tmp_path):
    """Lists of values become JSON text fields and struct members "parent.member"
    fields, with the same names, types and texts as the core's reader."""
    points = [shapely.Point(i, i) for i in range(4)]
    table = pa.table({
        "geometry": pa.array([shapely.to_wkb(p) for p in points], pa.binary()),
        "ints": pa.array([[1, 2, 3], [], None, [None, -9007199254740993]], pa.list_(pa.int64())),
        "names": pa.array([["a", "Zürich \"q\""], None, ["line\nbreak"], []], pa.list_(pa.string())),
        "reals": pa.array([[0.5, 1.0], [1e300], [], None], pa.list_(pa.float64())),
        "place": pa.array([{"name": "x", "pop": 1}, None, {"name": None, "pop": 3}, {"name": "ü", "pop": None}],
                          pa.struct([("name", pa.string()), ("pop", pa.int32())])),
        "deep": pa.array([{"inner": {"v": 1.5}}, {"inner": None}, None, {"inner": {"v": -2.0}}],
                         pa.struct([("inner", pa.struct([("v", pa.float64())]))])),
        "flat": ["p", "q", "r", "s"],
    })
    geo = {"version": "1.1.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}}
    library, core = write_both(tmp_path, table.replace_schema_metadata({"geo": json.dumps(geo)}), "nested")
    ours, theirs = layer_of(library), layer_of(core)
    assert ours.fields == theirs.fields
    assert list(ours.fields) == ["ints", "names", "reals", "place.name", "place.pop", "deep.inner.v", "flat"]
    assert ours.fields["ints"] == "Json"
    got = [f["properties"] for f in ours.to_geojson()["features"]]
    assert got == [f["properties"] for f in theirs.to_geojson()["features"]]
    assert got[0]["ints"] == "[1,2,3]" and got[1]["ints"] == "[]" and got[2]["ints"] is None
    assert got[3]["ints"] == "[null,-9007199254740993]"
    assert got[2]["place.name"] is None and got[2]["place.pop"] == 3 and got[1]["place.pop"] is None
