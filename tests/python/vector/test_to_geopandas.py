"""Layer.to_geopandas builds its frame from the layer's column buffers (or its
features) without a Python object per value where pandas would not keep
one; the frame must be the one pandas and geopandas make from the layer's
values as Python lists (`Layer.columns()`, `Layer.to_wkb()`): the same
columns, dtypes (integers with nulls as floats, booleans with nulls as
objects, texts as pandas' own string dtype), float bits, index, geometry
column, CRS and geometry WKB. Layers held as columns (GeoPackage, FlatGeobuf,
GeoParquet) and as features (Shapefile, GeoJSON) are both checked, over
every field type, nulls in each, mixed value kinds in a column, empty layers,
layers without geometry, mixed geometry types, z and measures."""
import datetime

import numpy as np
import pytest

import _gorvex
from test_columns_read import files  # noqa: F401  (the shared fixture of column reads)

gpd = pytest.importorskip("geopandas")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")


def zone_of(text):
    """None for a date-time text without a zone, else its offset text."""
    if len(text) <= 19:
        return None
    if text.endswith("Z"):
        return "+00:00"
    rest = text[19:]
    for sign in "+-":
        if sign in rest:
            return sign + rest.split(sign, 1)[1]
    return None


def pyogrio_dates(values):
    """A Date or DateTime field's texts as pyogrio gives them: datetime64[ms];
    one zone for all: that offset (UTC for zero), several, or zoned and plain
    mixed: UTC."""
    present = [v for v in values if v is not None]
    if not all(isinstance(v, str) for v in present):
        return values  # not dates: the values as they are
    zones = {zone_of(v) for v in present}
    if not present or zones == {None}:
        return pd.Series(pd.to_datetime(values, format="ISO8601")).astype("datetime64[ms]").array
    utc = pd.Series(pd.to_datetime(values, format="ISO8601", utc=True)).astype("datetime64[ms, UTC]")
    if len(zones) == 1 and zones != {"+00:00"}:
        offset = pd.Timestamp("2000-01-01T00:00:00" + zones.pop()).tzinfo.utcoffset(None)
        return utc.dt.tz_convert(datetime.timezone(offset)).array
    return utc.array


def pyogrio_dates_or_texts(values):
    # A text the calendar of datetime64 cannot take (a year past 9999) keeps the column as texts.
    try:
        return pyogrio_dates(values)
    except (ValueError, OverflowError, pd.errors.OutOfBoundsDatetime):
        return values


def lists_frame(layer):
    """The frame as pandas infers it from the layer's values as Python lists,
    Date and DateTime fields as pyogrio gives them, indexed by the feature
    ids (a range where they are the numbers 0, 1, 2, ... a reader counts;
    test_gpkg_feature_ids holds them against pyogrio)."""
    geometry = gpd.GeoSeries.from_wkb(layer.to_wkb(), crs=layer.crs)
    columns = layer.columns()
    for name, kind in layer.fields.items():
        if kind in ("Date", "DateTime") and name in columns:
            columns[name] = pyogrio_dates_or_texts(columns[name])
    frame = gpd.GeoDataFrame(columns, geometry=geometry)
    fids = pa.table(layer.to_arrow(fid_column="fid")).column("fid").to_pylist()
    counted = fids == list(range(len(fids)))
    frame.index = pd.RangeIndex(len(fids), name="fid") if counted else pd.Index(fids, dtype="int64", name="fid")
    return frame


def dtype_key(dtype):
    return (str(dtype), type(dtype), getattr(dtype, "storage", None), repr(getattr(dtype, "na_value", None)))


def assert_same_frame(got, want):
    assert type(got) is type(want)
    assert list(got.columns) == list(want.columns)
    assert [dtype_key(d) for d in got.dtypes] == [dtype_key(d) for d in want.dtypes]
    assert got.geometry.name == want.geometry.name and got.crs == want.crs
    pd.testing.assert_frame_equal(got, want, check_exact=True, check_index_type=True, check_column_type=True,
                                  check_frame_type=True)
    assert type(got.index) is type(want.index)
    assert got.geometry.to_wkb().tolist() == want.geometry.to_wkb().tolist()
    for name in got.columns:
        if got[name].dtype == np.float64:  # the same bits: -0.0, NaN payloads
            assert np.array_equal(got[name].to_numpy().view(np.int64), want[name].to_numpy().view(np.int64)), name
        elif got[name].dtype == object:  # the same types (an integer is not a float of its value)
            assert [type(v) for v in got[name]] == [type(v) for v in want[name]], name


def check_layer(open_layer):
    """The frame of a fresh layer (held as columns where its reader builds
    them), and again once the layer is materialised as features."""
    layer = open_layer()
    frame = layer.to_geopandas()
    want = lists_frame(layer)
    assert_same_frame(frame, want)
    assert_same_frame(layer.to_geopandas(), want)
    return frame


@pytest.mark.parametrize("name", ["t.parquet", "m.parquet", "t.fgb", "z.fgb", "narrow.fgb", "t.gpkg",
                                  "edge.parquet", "edge.gpkg", "classes.gpkg", "pts.parquet", "polys.parquet"])
def test_frame_of_column_reads_equals_the_lists_frame(files, name):  # noqa: F811
    check_layer(lambda: _gorvex.open_vector(str(files / name))[0])


def feature(props, geometry=None):
    return {"type": "Feature", "properties": props, "geometry": geometry}


# Columns of values as GeoJSON gives them, each the case of one inference of
# pandas: (name, values).
VALUE_CASES = [
    ("int", [1, -2, 2**62, 0]),
    ("int_null", [1, None, -(2**63), 2**63 - 1]),
    ("int_float", [1, 2.5, None, 2**53 + 1]),
    ("float", [0.5, -0.0, 1e300, 5e-324]),
    ("float_null", [None, -0.0, 1.5, None]),
    ("bool", [True, False, True, True]),
    ("bool_null", [True, None, False, None]),
    ("bool_int", [True, 1, 0, False]),
    ("text", ["a", "Zürich", "", "x" * 40]),
    ("text_null", [None, "b", None, "ü"]),
    ("text_int", ["a", 1, None, "b"]),
    ("dates", ["2020-01-01", "1999-12-31", None, "2024-02-29"]),
    ("null", [None, None, None, None]),
    ("nested", [[1, 2], {"k": "v"}, None, "plain"]),
]
GEOMETRIES = [
    {"type": "Point", "coordinates": [1.5, 2.5]},
    {"type": "LineString", "coordinates": [[0, 0, 1], [1, 1, 2]]},
    None,
    {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]]]},
]


def value_layer(geometries=GEOMETRIES):
    rows = [{name: values[i] for name, values in VALUE_CASES} for i in range(4)]
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection",
                                       "features": [feature(p, g) for p, g in zip(rows, geometries)]})


def test_frame_of_features_follows_pandas_inference_per_column():
    frame = check_layer(value_layer)
    want = {"int": "int64", "int_null": "float64", "int_float": "float64", "float": "float64",
            "float_null": "float64", "bool": "bool", "bool_null": "object", "bool_int": "object", "text": "str",
            "text_null": "str", "text_int": "object", "dates": "datetime64[ms]", "null": "object"}
    assert {k: str(frame[k].dtype) for k in want} == want


def test_frame_of_layers_without_rows_or_geometry():
    # No features; features without geometry; no fields at all.
    check_layer(lambda: _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": []}))
    frame = check_layer(lambda: value_layer([None] * 4))
    assert frame.geometry.isna().all()
    check_layer(lambda: _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature({}, {"type": "Point", "coordinates": [1, 2, 3]}), feature({}, None)]}))
    # A field named as the geometry column gives way to the geometry.
    check_layer(lambda: _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        feature({"geometry": 1, "a": "x"}, {"type": "Point", "coordinates": [1, 2]}), feature({"geometry": 2})]}))


@pytest.fixture(scope="module")
def more_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("to-geopandas")
    n = 5000
    i = np.arange(n)
    null = lambda period: (i % period) == 2  # noqa: E731
    columns = {
        "i32": pa.array((i * 7 - n).astype("int32"), mask=null(11)),
        "i64": pa.array(i.astype("int64") * 3_000_000_007),
        "f64": pa.array(np.cos(i) * 1e3, mask=null(7)),
        "text": pa.array([f"t{k % 50}" if k % 9 else "" for k in range(n)], mask=null(5)),
        "flag": pa.array(i % 3 == 0),
        "flag_null": pa.array(i % 3 == 0, mask=null(19)),
        "day": pa.array([datetime.date(2001, 1, 1) + datetime.timedelta(days=int(k % 700)) for k in i],
                        mask=null(23)),
        "all_null": pa.array([None] * n, type=pa.string()),
    }
    wkb = shapely.to_wkb(shapely.points(i * 0.5, i * 0.25))
    table = pa.table({**columns, "geometry": pa.array(wkb, type=pa.binary())})
    # A Shapefile (read as features): dBase has no blob or date-time.
    pyogrio.write_arrow(table, str(d / "t.shp"), driver="ESRI Shapefile", geometry_name="geometry",
                        geometry_type="Point", crs="EPSG:4326")
    # A GeoPackage layer with no rows, and a table without geometry.
    pyogrio.write_arrow(table.slice(0, 0), str(d / "empty.gpkg"), driver="GPKG", geometry_name="geom",
                        geometry_type="Point", crs="EPSG:4326", layer="empty")
    pyogrio.write_arrow(pa.table(columns), str(d / "plain.gpkg"), driver="GPKG", layer="plain")
    return d


@pytest.mark.parametrize("name", ["t.shp", "empty.gpkg", "plain.gpkg"])
def test_frame_of_other_files_equals_the_lists_frame(more_files, name):
    check_layer(lambda: _gorvex.open_vector(str(more_files / name))[0])


def test_garbage_collector_is_left_as_it_was():
    import gc
    layer = value_layer()
    assert gc.isenabled()
    layer.to_geopandas()
    assert gc.isenabled()
    gc.disable()
    try:
        layer.to_geopandas()
        assert not gc.isenabled()
    finally:
        gc.enable()
