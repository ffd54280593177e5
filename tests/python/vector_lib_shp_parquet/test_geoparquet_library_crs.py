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
