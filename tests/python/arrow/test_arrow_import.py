"""Arrow data from pyarrow becomes layers: every producer shape, the geometry
search, CRS override, and the refusals of broken or foreign input."""
import gc

import pytest

import _gorvex as g
from gorvex.errors import CRSError, InvalidArgumentError, InvalidDataError, UnsupportedError

from arrow_layers import GEOMETRIES, RawListBatch, make_layer

pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")


def geometries(layer):
    return [None if f["geometry"] is None else shapely.geometry.shape(f["geometry"])
            for f in layer.to_geojson()["features"]]


def same_layers(a, b):
    ga, gb = geometries(a), geometries(b)
    assert len(ga) == len(gb)
    for x, y in zip(ga, gb):
        assert (x is None and y is None) or x.equals(y)
    assert a.columns() == b.columns()
    assert a.crs == b.crs


@pytest.mark.parametrize("encoding", ["wkb", "geoarrow"])
@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
def test_pyarrow_shapes_round_trip(kind, encoding):
    layer = make_layer(GEOMETRIES[kind])
    table = pa.table(layer.to_arrow(geometry_encoding=encoding, coordinates="interleaved"))
    producers = [
        table,
        table.to_batches()[0],
        pa.RecordBatchReader.from_batches(table.schema, table.to_batches()),
    ]
    for producer in producers:
        back = g.from_arrow(producer)
        assert back.name == "layer"
        same_layers(back, layer)
    assert g.Layer.from_arrow(table, name="t").name == "t"


def test_large_and_view_types_and_chunked_tables():
    layer = make_layer(GEOMETRIES["multipolygon"])
    table = pa.table(layer.to_arrow(geometry_encoding="geoarrow"))
    # Cast every list level to a large list, strings to views, and split into chunks.
    geom_field = table.schema.field("geometry")

    def large(t):
        if pa.types.is_list(t):
            return pa.large_list(pa.field(t.value_field.name, large(t.value_type), nullable=False))
        return t
    schema = pa.schema([pa.field("name", pa.string_view()),
                        pa.field("geometry", large(geom_field.type), metadata=geom_field.metadata)])
    cast = pa.table({"name": table.column("name"), "geometry": table.column("geometry")}).cast(schema)
    chunked = pa.concat_tables([cast.slice(0, 1), cast.slice(1)])
    back = g.from_arrow(chunked)
    assert [f["properties"]["name"] for f in back.to_geojson()["features"]] == ["n0", "n1", "n2"]
    assert geometries(back)[:2] == pytest.approx(geometries(layer)[:2]) or all(
        x.equals(y) for x, y in zip(geometries(back)[:2], geometries(layer)[:2]))
    assert back.geometry_type == "MultiPolygon"


def test_sliced_batches_and_dictionary_columns():
    table = pa.table({
        "kind": pa.array(["a", "b", "a", "c"]).dictionary_encode(),
        "when": pa.array([0, 86_400_000, None, -1], pa.timestamp("ms", tz="UTC")),
        "day": pa.array([0, 1, 2, 3], pa.date32()),
        "tags": pa.array([[1], [2, 3], None, []]),
        "geometry": pa.array([shapely.Point(i, i).wkb for i in range(4)]),
    })
    back = g.from_arrow(table.slice(1, 2))
    props = [f["properties"] for f in back.to_geojson()["features"]]
    assert props == [
        {"kind": "b", "when": "1970-01-02T00:00:00Z", "day": "1970-01-02", "tags": "[2,3]"},
        {"kind": "a", "when": None, "day": "1970-01-03", "tags": None},
    ]
    assert geometries(back)[0].equals(shapely.Point(1, 1))
    assert back.fields == {"kind": "Text", "when": "DateTime", "day": "Date", "tags": "Json"}


def test_crs_from_metadata_and_user_override():
    layer = make_layer(GEOMETRIES["point"], crs="EPSG:32633")
    table = pa.table(layer.to_arrow())
    assert g.from_arrow(table).crs == "EPSG:32633"
    assert g.from_arrow(table, crs="EPSG:3857").crs == "EPSG:3857"
    with pytest.raises(CRSError):
        g.from_arrow(table, crs="no such crs")
    # GeoParquet "geo" metadata without a crs member means EPSG:4326.
    geo = pa.table({"geom": pa.array([shapely.Point(1, 2).wkb])}).replace_schema_metadata(
        {"geo": '{"primary_column":"geom","columns":{"geom":{"encoding":"WKB"}}}'})
    assert g.from_arrow(geo).crs == "EPSG:4326"


class ArrayExporter:
    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__()


class Wrapper:
    def __init__(self, result):
        self.result = result

    def to_arrow(self):
        return self.result


def test_arrow_c_array_exporters():
    batch = pa.record_batch({"geometry": pa.array([shapely.Point(5, 6).wkb]), "v": pa.array([7])})
    back = g.from_arrow(ArrayExporter(batch))
    assert back.columns() == {"v": [7]}
    with pytest.raises(InvalidArgumentError, match=r"^__arrow_c_array__ must export a struct array \(a record batch\)$"):
        g.from_arrow(ArrayExporter(pa.array([1, 2])))


@pytest.mark.parametrize("data, error, message", [
    (object(), InvalidArgumentError,
     r"^expected an object with __arrow_c_stream__ or __arrow_c_array__ \(a pyarrow Table, \.\.\.\)$"),
    (Wrapper([1, 2]), InvalidArgumentError, r"^to_arrow\(\) did not return Arrow data$"),
    (pa.table({"g": pa.array([b""], pa.binary())}).replace_schema_metadata(), None, None),
])
def test_objects_without_arrow_data(data, error, message):
    if error is None:
        assert len(g.from_arrow(Wrapper(data))) == 1  # to_arrow() results are read too
        return
    with pytest.raises(error, match=message):
        g.from_arrow(data)


def test_unsupported_geoarrow_types_and_encodings():
    box = pa.table({"b": pa.array([{"xmin": 0.0}])}).cast(pa.schema([pa.field(
        "b", pa.struct([("xmin", pa.float64())]), metadata={"ARROW:extension:name": "geoarrow.box"})]))
    with pytest.raises(UnsupportedError, match="^GeoArrow type 'geoarrow.box'$"):
        g.from_arrow(box)
    wkt_geo = pa.table({"geometry": pa.array(["POINT (1 2)"])}).replace_schema_metadata(
        {"geo": '{"columns":{"geometry":{"encoding":"WKT"}}}'})
    with pytest.raises(UnsupportedError, match="^GeoParquet encoding 'wkt'$"):
        g.from_arrow(wkt_geo)
    tagged_wkt = pa.table({"g": pa.array(["POINT (1 2)", "nonsense"])}).cast(pa.schema([pa.field(
        "g", pa.string(), metadata={"ARROW:extension:name": "geoarrow.wkt"})]))
    got = geometries(g.from_arrow(tagged_wkt))
    assert got[0].equals(shapely.Point(1, 2)) and got[1] is None


def test_errors_raised_by_the_producer_propagate():
    class Broken:
        def __arrow_c_stream__(self, requested_schema=None):
            raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        g.from_arrow(Broken())

    class NotACapsule:
        def __arrow_c_stream__(self, requested_schema=None):
            return 42

    with pytest.raises(TypeError, match="PyCapsule"):
        g.from_arrow(NotACapsule())

    class WrongName:
        def __arrow_c_stream__(self, requested_schema=None):
            return pa.schema([]).__arrow_c_schema__()

    with pytest.raises(ValueError):
        g.from_arrow(WrongName())
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        g.from_arrow(pa.table({"a": [1]}), name=3)


@pytest.mark.parametrize("offsets, values, part", [
    ([0, 2, 50], [1.0, 2.0, 3.0], "fewer than the 50 it needs"),
    ([0, 3, 1], [1.0, 2.0, 3.0], "invalid offsets"),
    ([-8, 1], [1.0, 2.0, 3.0], "invalid offsets"),
])
def test_inconsistent_arrays_are_invalid_data_and_released_once(offsets, values, part):
    batch = RawListBatch(offsets, values)
    with pytest.raises(InvalidDataError) as e:
        g.from_arrow(batch)
    assert str(e.value).startswith("Arrow: ") and part in str(e.value)
    assert batch.releases == 1
    good = RawListBatch([0, 1, 3], [1.0, 2.0, 3.0])
    assert g.from_arrow(good).columns() == {"v": ["[1.0]", "[2.0,3.0]"]}
    assert good.releases == 1


def test_imported_buffers_are_released_once_read():
    gc.collect()
    before = pa.total_allocated_bytes()
    table = pa.table({"v": pa.array(range(100_000), pa.int64()),
                      "geometry": pa.array([shapely.Point(i, i).wkb for i in range(100_000)])})
    assert pa.total_allocated_bytes() > before
    layer = g.from_arrow(table)
    del table
    gc.collect()
    assert pa.total_allocated_bytes() == before
    assert len(layer) == 100_000


def test_layers_accepting_operations_take_arrow_data(tmp_path):
    # The module's layer coercion (write_vector, rasterize, ...) reads Arrow exporters.
    table = pa.table(make_layer(GEOMETRIES["point"]).to_arrow())
    path = str(tmp_path / "pts.geojson")
    g.write_vector(table, path)
    assert len(g.open_vector(path)[0]) == 3


def test_every_arrow_type_imports_by_the_value_rules():
    import datetime
    import decimal
    cols = {
        "null": (pa.nulls(2), "Text", [None, None]),
        "f16": (pa.array([1.5, None], pa.float16()), "Float", [1.5, None]),
        "dec128": (pa.array([decimal.Decimal("1.25"), None], pa.decimal128(10, 2)), "Float", [1.25, None]),
        "dec256": (pa.array([decimal.Decimal("-3.5"), None], pa.decimal256(40, 1)), "Float", [-3.5, None]),
        "time32": (pa.array([1, None], pa.time32("s")), "Text", ["00:00:01", None]),
        "time64": (pa.array([1500, None], pa.time64("us")), "Text", ["00:00:00.0015", None]),
        # Durations and intervals keep their values as ISO 8601 duration text.
        "dur": (pa.array([1, None], pa.duration("ms")), "Text", ["PT0.001S", None]),
        "mdn": (pa.array([pa.MonthDayNano([1, 2, 3]), None], pa.month_day_nano_interval()), "Text",
                ["P1M2DT0.000000003S", None]),
        "fsb": (pa.array([b"ab", None], pa.binary(2)), "Blob", [b"ab", None]),
        "lbin": (pa.array([b"xyz", None], pa.large_binary()), "Blob", [b"xyz", None]),
        "bview": (pa.array([b"short", b"a much longer binary value"], pa.binary_view()), "Blob",
                  [b"short", b"a much longer binary value"]),
        "sview": (pa.array(["short", "a much longer string value here"], pa.string_view()), "Text",
                  ["short", "a much longer string value here"]),
        "lstr": (pa.array(["a", None], pa.large_string()), "Text", ["a", None]),
        "llist": (pa.array([[1, 2], None], pa.large_list(pa.int8())), "Json", ["[1,2]", None]),
        "lview": (pa.array([[1, 2], []], pa.list_view(pa.int32())), "Json", ["[1,2]", "[]"]),
        "fsl": (pa.array([[1, 2], None], pa.list_(pa.int16(), 2)), "Json", ["[1,2]", None]),
        "map": (pa.array([[("k", 1)], None], pa.map_(pa.string(), pa.int64())), "Json", ['{"k":1}', None]),
        "sunion": (pa.UnionArray.from_sparse(pa.array([0, 1], pa.int8()), [pa.array([1, 2]), pa.array(["a", "b"])]),
                   "Text", ["1", "b"]),
        "dunion": (pa.UnionArray.from_dense(pa.array([1, 0], pa.int8()), pa.array([0, 0], pa.int32()),
                                            [pa.array([7]), pa.array(["z"])]), "Text", ["z", "7"]),
        "ree": (pa.RunEndEncodedArray.from_arrays(pa.array([1, 2], pa.int32()), pa.array(["x", "y"])), "Text",
                ["x", "y"]),
        "ree_int": (pa.RunEndEncodedArray.from_arrays(pa.array([1, 2], pa.int16()), pa.array([5, None])), "Integer",
                    [5, None]),
        "dict": (pa.array(["p", "q"]).dictionary_encode(), "Text", ["p", "q"]),
        "date64": (pa.array([86_400_000, None], pa.date64()), "Date", ["1970-01-02", None]),
        "ts_ns": (pa.array([-1, None], pa.timestamp("ns")), "DateTime", ["1969-12-31T23:59:59.999", None]),
        "u64": (pa.array([2**63, None], pa.uint64()), "Text", [str(2**63), None]),
    }
    table = pa.table({name: c[0] for name, c in cols.items()})
    table = table.append_column("s", pa.array([{"a": 1, "b": "x"}, None]))
    layer = g.from_arrow(table)
    fields = layer.fields
    columns = layer.columns()
    for name, (_, field_type, values) in cols.items():
        assert (name, fields[name], columns[name]) == (name, field_type, values)
    # Members of a null struct are null, whatever their slots hold.
    assert (fields["s.a"], columns["s.a"], columns["s.b"]) == ("Integer", [1, None], ["x", None])
