"""Layers exported as Arrow: pyarrow reads the capsules, the GeoArrow names,
storage types and CRS metadata are those consumers expect."""
import gc
import json

import pytest

import _gorvex as g
from gorvex.errors import InvalidArgumentError, UnsupportedError

from arrow_layers import GEOMETRIES, layers, make_layer

pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")

COORD = {
    "separated": "struct<x: double not null, y: double not null>",
    "interleaved": "fixed_size_list<xy: double not null>[2]",
}
LEVELS = {
    "point": [],
    "linestring": ["vertices"],
    "polygon": ["rings", "vertices"],
    "multipoint": ["points"],
    "multilinestring": ["linestrings", "vertices"],
    "multipolygon": ["polygons", "rings", "vertices"],
}


def storage_text(kind, layout):
    text = COORD[layout]
    for name in reversed(LEVELS[kind]):
        text = f"list<{name}: {text} not null>"
    return text


@pytest.mark.parametrize("layout", ["separated", "interleaved"])
@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
def test_native_columns_read_by_pyarrow(kind, layout):
    layer = layers()[kind]
    table = pa.table(layer.to_arrow(geometry_encoding="geoarrow", coordinates=layout))
    field = table.schema.field("geometry")
    assert table.schema.names == ["id", "name", "ratio", "ok", "geometry"]
    assert field.nullable
    assert str(field.type) == storage_text(kind, layout)
    meta = field.metadata
    assert meta[b"ARROW:extension:name"] == f"geoarrow.{kind}".encode()
    crs = json.loads(meta[b"ARROW:extension:metadata"])
    assert crs["crs_type"] == "projjson"
    pyproj = pytest.importorskip("pyproj")
    assert pyproj.CRS.from_json_dict(crs["crs"]).to_epsg() == 4326
    # The last feature has no geometry: a null entry of the outermost array.
    geoms = table.column("geometry")
    assert geoms.null_count == 1 and geoms[2].as_py() is None
    # The values, read back by an independent decoder.
    decoded = shapely.from_ragged_array(
        getattr(shapely.GeometryType, kind.upper()),
        *ragged(table.column("geometry").combine_chunks(), kind, layout))
    for got, want in zip(decoded[:2], GEOMETRIES[kind]):
        assert got.equals(shapely.geometry.shape(want))


def ragged(arr, kind, layout):
    """Coordinates and offsets of a native column, as shapely.from_ragged_array takes them."""
    import numpy as np
    offsets = []
    for _ in LEVELS[kind]:
        offsets.append(np.asarray(arr.offsets))
        arr = arr.values
    if layout == "separated":
        coords = np.column_stack([arr.field("x").to_numpy(), arr.field("y").to_numpy()])
    else:
        coords = arr.values.to_numpy().reshape(-1, 2)
    return coords, tuple(reversed(offsets)) if offsets else None


def test_wkb_column_and_attribute_types():
    layer = make_layer(GEOMETRIES["polygon"] + GEOMETRIES["point"])
    table = pa.table(layer.to_arrow(fid_column="fid", geometry_column="geom"))
    assert table.schema.names == ["fid", "id", "name", "ratio", "ok", "geom"]
    assert [str(t) for t in table.schema.types] == ["int64", "int64", "string", "double", "bool", "binary"]
    assert not table.schema.field("fid").nullable
    assert table.schema.field("geom").metadata[b"ARROW:extension:name"] == b"geoarrow.wkb"
    wkb = table.column("geom").to_pylist()
    for got, want in zip(wkb, GEOMETRIES["polygon"] + GEOMETRIES["point"]):
        assert shapely.from_wkb(got).equals(shapely.geometry.shape(want))
    assert wkb[-1] is None
    assert table.column("fid").to_pylist() == list(range(5))


def test_layer_without_crs_writes_empty_metadata():
    table = pa.table(make_layer(GEOMETRIES["point"], crs=None).to_arrow())
    # Layer.from_geojson defaults to EPSG:4326; a layer from Arrow without CRS has none.
    bare = g.from_arrow(pa.table({"geometry": pa.array([None], pa.binary())}))
    assert bare.crs is None
    meta = pa.table(bare.to_arrow()).schema.field("geometry").metadata
    assert meta[b"ARROW:extension:metadata"] == b"{}"
    assert table.num_rows == 3


def test_arrow_table_members():
    layer = make_layer(GEOMETRIES["point"])
    t = layer.to_arrow()
    assert len(t) == t.num_rows == 3
    assert t.num_batches == 1
    assert t.num_columns == len(t.column_names) == 5
    assert t.column_names[-1] == "geometry"
    assert repr(t) == "<gorvex.ArrowTable 3 rows [id: int64, name: string, ratio: double, ok: bool, geometry: binary]>"
    assert type(t).__name__ == "ArrowTable" and type(t).__module__ == "gorvex"
    assert t.to_pyarrow().equals(pa.table(t))
    schema = pa.schema(t)
    assert schema.names == t.column_names
    # requested_schema is accepted and ignored.
    assert pa.table(t).equals(pa.RecordBatchReader._import_from_c_capsule(
        t.__arrow_c_stream__(t.__arrow_c_schema__())).read_all())
    assert type(t).__arrow_c_stream__.__text_signature__ == "($self, requested_schema=None)"
    assert type(t).to_pyarrow.__doc__.startswith("Converts the table to a `pyarrow.Table`. Needs pyarrow.")
    with pytest.raises(TypeError):
        type(t)()


def test_repr_of_wide_tables_counts_the_rest():
    props = {f"c{i}": i for i in range(7)}
    layer = g.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": None, "properties": props}]})
    text = repr(layer.to_arrow())
    assert text.startswith("<gorvex.ArrowTable 1 rows [c0: int64, ")
    assert text.endswith(", c5: int64, ... 2 more]>")


def test_layer_stream_is_wkb_and_exports_are_shared_not_copied():
    layer = make_layer(GEOMETRIES["linestring"])
    direct = pa.table(layer)
    assert direct.schema.field("geometry").metadata[b"ARROW:extension:name"] == b"geoarrow.wkb"
    t = layer.to_arrow(geometry_encoding="geoarrow")
    a, b = pa.table(t), pa.table(t)
    addr = [[buf.address for buf in x.column("ratio").chunk(0).buffers() if buf is not None] for x in (a, b)]
    assert addr[0] == addr[1]
    # The exported buffers outlive the ArrowTable object.
    del t
    gc.collect()
    assert a.column("ratio").to_pylist() == [0, 0.25, 0.5]
    # A capsule that nobody consumes releases its stream when it goes.
    capsule = layer.__arrow_c_stream__(None)
    del capsule
    gc.collect()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"geometry_encoding": "GeoJSON"}, InvalidArgumentError, "unknown geometry encoding 'geojson' (wkb, geoarrow)"),
    ({"geometry_encoding": " wkb"}, InvalidArgumentError, "unknown geometry encoding ' wkb' (wkb, geoarrow)"),
    ({"coordinates": "Interleave"}, InvalidArgumentError,
     "unknown coordinate layout 'interleave' (separated, interleaved)"),
    ({"geometry_encoding": "nope", "coordinates": "nope"}, InvalidArgumentError,
     "unknown geometry encoding 'nope' (wkb, geoarrow)"),
])
def test_option_words(kwargs, error, message):
    with pytest.raises(error) as e:
        make_layer(GEOMETRIES["point"]).to_arrow(**kwargs)
    assert str(e.value) == message


def test_native_encoding_refuses_mixed_layers():
    layer = make_layer(GEOMETRIES["point"] + GEOMETRIES["linestring"], name="mix")
    with pytest.raises(UnsupportedError, match="^layer 'mix' mixes geometry types, which GeoArrow's native "
                                               "encodings cannot hold: use WKB$"):
        layer.to_arrow(geometry_encoding="native")
    assert pa.table(layer.to_arrow()).num_rows == 5


def test_to_pyarrow_without_pyarrow_raises_the_import_error():
    import subprocess
    import sys
    code = (
        "import sys, json; sys.modules['pyarrow'] = None\n"
        "import _gorvex as g\n"
        "t = g.Layer.from_geojson(json.dumps({'type': 'Point', 'coordinates': [1, 2]})).to_arrow()\n"
        "try:\n"
        "    t.to_pyarrow()\n"
        "except ImportError as e:\n"
        "    print('ImportError', len(t))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "ImportError 1", out.stderr
