"""Parquet files whose extension no driver claims (recognised by "PAR1") reach
the vector library's own GeoParquet reader. The files are written by pyarrow,
an independent implementation, and geometries compared with shapely."""
import datetime
import decimal
import json

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
shapely = pytest.importorskip("shapely")


def geo(primary, crs=None):
    column = {"encoding": "WKB", "geometry_types": []}
    if crs is not None:
        column["crs"] = crs
    return json.dumps({"version": "1.1.0", "primary_column": primary, "columns": {primary: column}})


def features(path):
    ds = _gorvex.open_vector(str(path))
    assert len(ds.layers) == 1
    layer = ds.layers[0]
    return layer, layer.to_geojson()["features"]


@pytest.mark.parametrize("compression", ["snappy", "zstd"])
def test_pyarrow_files_read_with_their_values_and_geometries(tmp_path, compression):
    n = 250
    geoms = [shapely.Point(i, -i) if i % 3 else shapely.box(i, i, i + 1, i + 2) for i in range(n)]
    table = pa.table({
        "id": pa.array(range(n), pa.int32()),
        "name": [f"n{i}" for i in range(n)],
        "day": pa.array([datetime.date(2020, 1, 1) + datetime.timedelta(days=i) for i in range(n)], pa.date32()),
        "stamp": pa.array([datetime.datetime(2024, 5, 6, 7, 8, 9) + datetime.timedelta(seconds=i) for i in range(n)],
                          pa.timestamp("ms")),
        "price": pa.array([decimal.Decimal(i) / 4 for i in range(n)], pa.decimal128(10, 2)),
        "geom": pa.array([None if i == 7 else shapely.to_wkb(g) for i, g in enumerate(geoms)], pa.binary()),
        "geometry": pa.array([b"\x00"] * n, pa.binary()),  # an ordinary column: "geom" is primary
    })
    table = table.replace_schema_metadata({"geo": geo("geom", {"id": {"authority": "EPSG", "code": 3857}})})
    path = tmp_path / "cities.pq"
    pq.write_table(table, path, row_group_size=100, compression=compression)
    assert pq.read_metadata(path).num_row_groups == 3

    layer, feats = features(path)
    assert layer.fields == {"id": "Integer", "name": "Text", "day": "Date", "stamp": "DateTime",
                            "price": "Float", "geometry": "Blob"}
    assert layer.crs == "EPSG:3857"
    assert len(feats) == n
    for i in (0, 1, 7, 99, 100, 249):
        p = feats[i]["properties"]
        assert p["id"] == i and p["name"] == f"n{i}"
        assert p["day"] == (datetime.date(2020, 1, 1) + datetime.timedelta(days=i)).isoformat()
        assert p["stamp"] == (datetime.datetime(2024, 5, 6, 7, 8, 9) + datetime.timedelta(seconds=i)).isoformat()
        assert p["price"] == i / 4
        if i == 7:
            assert feats[i]["geometry"] is None
        else:
            assert shapely.geometry.shape(feats[i]["geometry"]).equals(geoms[i])


def test_a_geometry_column_of_text_is_refused_with_the_value(tmp_path):
    table = pa.table({"geometry": ["POINT (1 2)"], "n": [1]})
    path = tmp_path / "text_geometry.data"
    pq.write_table(table, path)
    with pytest.raises(InvalidDataError, match=r'geometry column must be binary WKB, found Str\("POINT \(1 2\)"\)'):
        _gorvex.open_vector(str(path))


def test_undecodable_wkb_is_refused(tmp_path):
    table = pa.table({"geometry": pa.array([b"\x01\x01\x00"], pa.binary())})
    path = tmp_path / "bad_wkb"
    pq.write_table(table, path)
    with pytest.raises(InvalidDataError, match="invalid WKB geometry: "):
        _gorvex.open_vector(str(path))


@pytest.mark.parametrize("geoms", [
    [shapely.Point(1, 2), shapely.Point(3, 4)],
    [shapely.LineString([(0, 0), (1, 1)]), shapely.LineString([(2, 2), (3, 5)])],
])
def test_native_geometry_columns_are_refused_not_lost(tmp_path, geoms):
    # geopandas writes the GeoArrow encodings as nested columns; this reader
    # reads WKB only, so it must say so rather than give features without
    # their geometries.
    gpd = pytest.importorskip("geopandas")
    from gorvex.errors import UnsupportedError
    path = tmp_path / "native.data"
    gpd.GeoDataFrame({"k": range(len(geoms))}, geometry=geoms, crs=4326).to_parquet(
        path, geometry_encoding="geoarrow")
    assert json.loads(pq.read_schema(path).metadata[b"geo"])["columns"]["geometry"]["encoding"] != "WKB"
    with pytest.raises(UnsupportedError, match="binary WKB"):
        _gorvex.open_vector(str(path))
