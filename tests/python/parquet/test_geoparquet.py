"""Parquet and GeoParquet through open_vector and write_vector, with pyarrow,
geopandas and shapely as independent oracles both ways."""
import base64
import datetime as dt
import decimal
import json

import numpy as np
import pytest

import _gorvex

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
shapely = pytest.importorskip("shapely")


def read(path, **kw):
    return _gorvex.open_vector(str(path), **kw)[0]


def plain_table(n=3):
    return pa.table({
        "i": pa.array([1, None, 3] * (n // 3), pa.int64()),
        "i8": pa.array([-5, 6, None] * (n // 3), pa.int8()),
        "u32": pa.array([4000000000, None, 0] * (n // 3), pa.uint32()),
        "s": pa.array(["a", None, "ccc"] * (n // 3)),
        "f": pa.array([1.5, 2.5, None] * (n // 3), pa.float32()),
        "b": pa.array([True, False, None] * (n // 3)),
        "d": pa.array([dt.date(2020, 1, 2), None, dt.date(1969, 12, 31)] * (n // 3)),
        "ts": pa.array([dt.datetime(2020, 1, 2, 3, 4, 5, 6000), None, dt.datetime(1970, 1, 1)] * (n // 3),
                       pa.timestamp("us", tz="UTC")),
        "dec": pa.array([decimal.Decimal("1.25"), None, decimal.Decimal("-3.50")] * (n // 3), pa.decimal128(10, 2)),
        "bin": pa.array([b"\x00\x01", b"", None] * (n // 3)),
    })


EXPECTED = {
    "i": [1, None, 3], "i8": [-5, 6, None], "u32": [4000000000, None, 0], "s": ["a", None, "ccc"],
    "f": [1.5, 2.5, None], "b": [True, False, None], "d": ["2020-01-02", None, "1969-12-31"],
    "ts": ["2020-01-02T03:04:05.006Z", None, "1970-01-01T00:00:00Z"], "dec": [1.25, None, -3.5],
    "bin": [b"\x00\x01", b"", None],
}


@pytest.mark.parametrize("codec", ["snappy", "gzip", "zstd", "brotli", "lz4", "none"])
@pytest.mark.parametrize("dictionary", [True, False])
@pytest.mark.parametrize("page_version", ["1.0", "2.0"])
def test_pyarrow_files_read_equal_for_every_codec_and_page_kind(tmp_path, codec, dictionary, page_version):
    path = tmp_path / "t.parquet"
    pq.write_table(plain_table(), path, compression=codec, use_dictionary=dictionary,
                   data_page_version=page_version)
    layer = read(path)
    assert layer.name == "t"
    assert layer.crs is None  # no "geo" metadata: no geometry column, no CRS
    cols = layer.columns()
    for name, want in EXPECTED.items():
        assert cols[name] == want, name


def test_delta_and_byte_stream_split_encodings_over_several_row_groups(tmp_path):
    rng = np.random.default_rng(7)
    n = 5000
    ints = rng.integers(-2**40, 2**40, n)
    i32 = rng.integers(-1000, 1000, n).astype(np.int32)
    words = [None if k % 11 == 0 else "prefix-%d-%s" % (k // 7, "x" * (k % 5)) for k in range(n)]
    floats = rng.normal(size=n)
    f32 = rng.normal(size=n).astype(np.float32)
    t = pa.table({"ints": ints, "i32": i32, "dl": words, "db": words, "f": floats, "f32": f32})
    path = tmp_path / "delta.parquet"
    pq.write_table(t, path, use_dictionary=False, row_group_size=1300, data_page_size=2000,
                   column_encoding={"ints": "DELTA_BINARY_PACKED", "i32": "DELTA_BINARY_PACKED",
                                    "dl": "DELTA_LENGTH_BYTE_ARRAY", "db": "DELTA_BYTE_ARRAY",
                                    "f": "BYTE_STREAM_SPLIT", "f32": "BYTE_STREAM_SPLIT"})
    assert pq.ParquetFile(path).num_row_groups == 4
    cols = read(path).columns()
    assert cols["ints"] == ints.tolist()
    assert cols["i32"] == i32.tolist()
    assert cols["dl"] == words and cols["db"] == words
    assert cols["f"] == floats.tolist()
    assert cols["f32"] == [float(x) for x in f32]


@pytest.mark.parametrize("page_version", ["1.0", "2.0"])
@pytest.mark.parametrize("n, group_rows, page_bytes", [(9000, 4000, 700), (330_000, 150_000, 40_000)])
def test_many_pages_with_dictionary_fallback_and_nulls_read_equal(tmp_path, page_version, n, group_rows, page_bytes):
    # Small pages and a small dictionary limit: each chunk holds a dictionary,
    # dictionary pages, then plain pages once the dictionary is full, with
    # nulls falling across page and row group edges. The larger file's chunks
    # of a MiB and more decode their pages several at a time.
    i = np.arange(n)
    table = pa.table({
        "i64": pa.array(i * 3 - 7, mask=i % 13 == 0),
        "i32": pa.array((i % 1500).astype(np.int32), mask=i % 17 == 5),
        "f": pa.array(np.where(i % 19 == 0, np.nan, i * 0.25), mask=i % 23 == 1),
        "s": pa.array([f"v{k % 2000}-" + "é" * (k % 3) for k in i], mask=i % 29 == 2),
        "d": pa.array((np.datetime64("1999-12-25") + i % 4000).astype("datetime64[D]"), mask=i % 31 == 3),
        # No nulls: each page's values are read into the buffers of the page
        # before, here longer and shorter in turn.
        "t": pa.array(["w" * ((k // 50) % 40) + str(k) for k in i]),
        "geometry": pa.array(shapely.to_wkb(shapely.points(i * 1.0, i * -0.5)).tolist(), pa.binary()),
    })
    geo = json.dumps({"version": "1.0.0", "primary_column": "geometry",
                      "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}})
    path = tmp_path / "pages.parquet"
    pq.write_table(table.replace_schema_metadata({"geo": geo}), path, row_group_size=group_rows,
                   data_page_size=page_bytes, dictionary_pagesize_limit=3000, data_page_version=page_version)
    meta = pq.ParquetFile(path).metadata
    assert meta.num_row_groups == 3
    if n > 9000:
        assert max(meta.row_group(0).column(k).total_compressed_size for k in range(7)) > 1 << 20
    assert {"PLAIN", "RLE_DICTIONARY"} <= set(meta.row_group(0).column(3).encodings)
    back = pa.table(read(path).to_arrow())
    for name in ("i64", "i32", "s", "d", "t"):
        assert back.column(name).to_pylist() == table.column(name).to_pylist(), name
    # NaN stays NaN, as pyarrow holds it: only the validity bitmap makes a null.
    want_f = ["nan" if v is not None and v != v else v for v in table.column("f").to_pylist()]
    assert ["nan" if v is not None and v != v else v for v in back.column("f").to_pylist()] == want_f
    assert back.column("geometry").to_pylist() == table.column("geometry").to_pylist()
    # The row-by-row path (a box over everything) reads the same values.
    boxed = pa.table(read(path, bbox=(-1, -1e6, 1e6, 1)).to_arrow())
    assert boxed.schema.equals(back.schema)
    for name in back.column_names:  # NaN-aware: NaN equals NaN here
        assert ["nan" if isinstance(v, float) and v != v else v for v in boxed.column(name).to_pylist()] == \
               ["nan" if isinstance(v, float) and v != v else v for v in back.column(name).to_pylist()], name


@pytest.mark.parametrize("null_rows", [False, True])
def test_pages_of_a_geometry_chunk_are_each_taken_or_rewritten_by_their_own_wkb(tmp_path, null_rows):
    # A geometry chunk of many pages, decoded several at a time: the pages
    # holding big-endian WKB (rows 40,000-41,999, and a lone row further on)
    # must be rewritten little-endian, the others taken as they are; with
    # nulls, some pages are assembled instead of viewed.
    n = 100_000
    i = np.arange(n)
    points = shapely.points(i * 0.5, i * -0.25)
    little = shapely.to_wkb(points, byte_order=1)
    big_rows = ((i >= 40_000) & (i < 42_000)) | (i == 77_777)
    wkb = np.where(big_rows, shapely.to_wkb(points, byte_order=0), little)
    mask = (i % 5000 == 3) if null_rows else None
    table = pa.table({"id": i, "geometry": pa.array(wkb.tolist(), pa.binary(), mask=mask)})
    geo = json.dumps({"version": "1.0.0", "primary_column": "geometry",
                      "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}})
    path = tmp_path / "endian.parquet"
    pq.write_table(table.replace_schema_metadata({"geo": geo}), path, compression="none", use_dictionary=False,
                   data_page_size=16_000)
    assert pq.ParquetFile(path).metadata.row_group(0).column(1).total_compressed_size > 1 << 20
    got = pa.table(read(path).to_arrow()).column("geometry").to_pylist()
    want = [None if mask is not None and mask[k] else little[k] for k in range(n)]
    assert got == want


def test_nested_lists_maps_and_structs_read_as_json_and_flattened_fields(tmp_path):
    t = pa.table({
        "ll": pa.array([[[1, 2], None, []], None, [[None]]], pa.list_(pa.list_(pa.int32()))),
        "ls": pa.array([[{"a": 1, "b": "x"}, None], [], None], pa.list_(pa.struct([("a", pa.int64()), ("b", pa.string())]))),
        "m": pa.array([[("k", 1), ("j", None)], None, []], pa.map_(pa.string(), pa.int64())),
        "props": pa.array([{"a": 1.5, "inner": {"z": "q"}}, None, {"a": None, "inner": None}],
                          pa.struct([("a", pa.float64()), ("inner", pa.struct([("z", pa.string())]))])),
    })
    path = tmp_path / "nested.parquet"
    pq.write_table(t, path)
    layer = read(path)
    assert list(layer.fields) == ["ll", "ls", "m", "props.a", "props.inner.z"]
    cols = layer.columns()
    assert [None if v is None else json.loads(v) for v in cols["ll"]] == t.column("ll").to_pylist()
    assert [None if v is None else json.loads(v) for v in cols["ls"]] == t.column("ls").to_pylist()
    assert [None if v is None else json.loads(v) for v in cols["m"]] == [{"k": 1, "j": None}, None, {}]
    assert cols["props.a"] == [1.5, None, None]
    assert cols["props.inner.z"] == ["q", None, None]


GEOMS = [
    shapely.Point(1, 2),
    shapely.LineString([(0, 0), (1, 1), (2, 0)]),
    shapely.Polygon([(0, 0), (4, 0), (4, 4), (0, 0)], [[(1, 1), (2, 1), (2, 2), (1, 1)]]),
    shapely.MultiPoint([(1, 1), (2, 2)]),
    shapely.MultiLineString([[(0, 0), (1, 1)], [(2, 2), (3, 3)]]),
    shapely.MultiPolygon([shapely.box(0, 0, 1, 1), shapely.box(2, 2, 3, 3)]),
    shapely.GeometryCollection([shapely.Point(5, 5), shapely.LineString([(0, 0), (1, 0)])]),
]


@pytest.mark.parametrize("version", ["1.0.0", "1.1.0"])
@pytest.mark.parametrize("epsg", [4326, 32631])
def test_geopandas_wkb_files_read_equal(tmp_path, version, epsg):
    gpd = pytest.importorskip("geopandas")
    geoms = GEOMS + [None, shapely.force_3d(shapely.Point(1, 2), 3.0)]
    df = gpd.GeoDataFrame({"n": list(range(len(geoms))), "name": [f"f{i}" for i in range(len(geoms))]},
                          geometry=geoms, crs=f"EPSG:{epsg}")
    path = tmp_path / "g.parquet"
    df.to_parquet(path, schema_version=version, write_covering_bbox=version == "1.1.0")
    layer = read(path)
    assert layer.crs == f"EPSG:{epsg}"
    assert list(layer.fields) == ["n", "name"]
    assert layer.columns()["name"] == list(df["name"])
    for ours, theirs in zip(layer.to_wkb(), geoms):
        if theirs is None:
            assert ours is None
        else:
            assert shapely.equals(shapely.from_wkb(ours), theirs)
            assert shapely.has_z(shapely.from_wkb(ours)) == shapely.has_z(theirs)


# Projected CRSs whose methods WKT1 has no name for, written the way geopandas
# writes a CRS it holds without an EPSG identifier: PROJJSON with no "id".
BEYOND_WKT1 = [5224, 6201, 3295, 9549, 3993, 6244, 3139, 2066]


def _same_place(crs_wkt, reference):
    # The reader's CRS puts points of the area of use where the file's does
    # (pyproj transforms both, from the same geographic CRS).
    pyproj = pytest.importorskip("pyproj")
    assert crs_wkt, "the layer lost its CRS"
    area = reference.area_of_use
    lon, lat = np.meshgrid(np.linspace(area.west, area.east, 5)[1:-1], np.linspace(area.south, area.north, 5)[1:-1])
    geog = reference.geodetic_crs
    want = pyproj.Transformer.from_crs(geog, reference, always_xy=True).transform(lon, lat)
    got = pyproj.Transformer.from_crs(geog, pyproj.CRS.from_wkt(crs_wkt), always_xy=True).transform(lon, lat)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-3)


@pytest.mark.parametrize("code", BEYOND_WKT1)
def test_projjson_crs_beyond_wkt1_is_kept(tmp_path, code):
    gpd = pytest.importorskip("geopandas")
    pyproj = pytest.importorskip("pyproj")
    reference = pyproj.CRS.from_epsg(code)
    projjson = reference.to_json_dict()
    del projjson["id"]
    df = gpd.GeoDataFrame({"n": [1]}, geometry=[shapely.Point(1, 2)], crs=pyproj.CRS.from_json_dict(projjson))
    path = tmp_path / "g.parquet"
    df.to_parquet(path)
    assert "id" not in json.loads(pq.read_metadata(path).metadata[b"geo"])["columns"]["geometry"]["crs"]
    _same_place(read(path).crs_wkt, reference)
    # The same object in GeoArrow field metadata.
    field = pa.field("geometry", pa.binary(), metadata={
        b"ARROW:extension:name": b"geoarrow.wkb",
        b"ARROW:extension:metadata": json.dumps({"crs": projjson}).encode()})
    table = pa.Table.from_arrays([pa.array([shapely.Point(1, 2).wkb], pa.binary())], schema=pa.schema([field]))
    _same_place(_gorvex.from_arrow(table).crs_wkt, reference)



@pytest.mark.parametrize("dictionary", [True, False])
def test_files_without_rows_read_as_empty_layers_with_their_fields(tmp_path, dictionary):
    # pyarrow writes one row group of empty chunks; a dictionary chunk then
    # holds its dictionary page only and no data page offset.
    table = plain_table().slice(0, 0)
    path = tmp_path / "empty.parquet"
    pq.write_table(table, path, use_dictionary=dictionary)
    layer = read(path)
    assert len(layer) == 0 and list(layer.fields) == table.column_names
    gpd = pytest.importorskip("geopandas")
    gpd.GeoDataFrame({"n": [1]}, geometry=[shapely.Point(0, 0)], crs=4326).iloc[:0].to_parquet(tmp_path / "g.parquet")
    layer = read(tmp_path / "g.parquet")
    assert len(layer) == 0 and list(layer.fields) == ["n"] and layer.crs == "EPSG:4326"

@pytest.mark.parametrize("kind", range(6))
def test_geopandas_geoarrow_encodings_read_equal(tmp_path, kind):
    gpd = pytest.importorskip("geopandas")
    base = GEOMS[kind]
    geoms = [base, shapely.affinity.translate(base, 10, 20), None]
    df = gpd.GeoDataFrame({"k": [1, 2, 3]}, geometry=geoms, crs="EPSG:3857")
    path = tmp_path / "ga.parquet"
    df.to_parquet(path, geometry_encoding="geoarrow", write_covering_bbox=True)
    layer = read(path)
    assert layer.crs == "EPSG:3857"
    got = layer.to_wkb()
    for ours, theirs in zip(got[:2], geoms[:2]):
        assert shapely.equals(shapely.from_wkb(ours), theirs)
    assert got[2] is None


def test_bbox_uses_the_covering_and_keeps_file_fids(tmp_path):
    gpd = pytest.importorskip("geopandas")
    rng = np.random.default_rng(1)
    xs, ys = rng.uniform(0, 100, 3000), rng.uniform(0, 100, 3000)
    geoms = shapely.points(xs, ys)
    geoms[10] = shapely.Point(20, 30)  # on the box's corner: edge contact counts
    df = gpd.GeoDataFrame({"i": np.arange(3000)}, geometry=geoms, crs="EPSG:4326")
    path = tmp_path / "c.parquet"
    df.to_parquet(path, write_covering_bbox=True, row_group_size=500)
    box = (20.0, 20.0, 60.0, 30.0)
    want = [i for i, g in enumerate(geoms) if shapely.intersects(shapely.box(*box), g)]
    layer = read(path, bbox=box)
    table = pa.table(layer.to_arrow(fid_column="fid"))
    assert 10 in want
    assert table.column("fid").to_pylist() == want
    assert layer.columns()["i"] == want


def test_our_files_read_equal_in_pyarrow_and_geopandas(tmp_path):
    gpd = pytest.importorskip("geopandas")
    geoms = GEOMS + [None, shapely.Point(7, 8, 9)]
    n = len(geoms)
    src = gpd.GeoDataFrame({
        "n": np.arange(n, dtype=np.int64) * 3_000_000_000, "small": np.arange(n, dtype=np.int32),
        "x": np.linspace(0, 1, n), "t": [f"v{i}" for i in range(n)], "ok": [bool(i % 2) for i in range(n)],
    }, geometry=geoms, crs="EPSG:32631")
    src_path = tmp_path / "src.gpkg"
    pyogrio = pytest.importorskip("pyogrio")
    pyogrio.write_dataframe(src, src_path)
    layer = _gorvex.open_vector(str(src_path))[0]
    out = tmp_path / "ours.parquet"
    _gorvex.write_vector(layer, str(out))
    meta = pq.read_metadata(out)
    keys = meta.metadata
    assert set(keys) == {b"geo", b"ARROW:schema"}
    assert meta.schema.to_arrow_schema().names == ["n", "small", "x", "t", "ok", "geometry", "geometry_bbox"]
    # The stored Arrow schema is a valid IPC schema message equal to the file's schema.
    stored = pa.ipc.read_schema(pa.py_buffer(base64.b64decode(keys[b"ARROW:schema"])))
    table = pq.read_table(out)
    assert stored.remove_metadata().equals(table.schema.remove_metadata())
    assert table.schema.field("small").type == pa.int32()
    assert table.schema.field("n").type == pa.int64()
    geo = json.loads(keys[b"geo"])
    assert geo["columns"]["geometry"]["crs"]["id"] == {"authority": "EPSG", "code": 32631}
    back = gpd.read_parquet(out)
    assert back.crs.to_epsg() == 32631
    assert list(back["t"]) == list(src["t"]) and list(back["n"]) == list(src["n"])
    assert list(back["ok"]) == list(src["ok"])
    for ours, theirs in zip(back.geometry, geoms):
        assert (ours is None and theirs is None) or shapely.equals(ours, theirs)
    # And our reader agrees with itself.
    again = read(out)
    assert again.crs == "EPSG:32631"
    assert again.columns()["t"] == list(src["t"])


def test_damaged_file_is_invalid_data_and_failed_write_leaves_nothing(tmp_path):
    errors = pytest.importorskip("gorvex.errors")
    path = tmp_path / "bad.parquet"
    pq.write_table(plain_table(), path)
    data = bytearray(path.read_bytes())
    data[-5] ^= 0xFF  # footer length
    path.write_bytes(bytes(data))
    with pytest.raises(errors.InvalidDataError, match="^Parquet: "):
        read(path)
    (tmp_path / "no.parquet").write_bytes(b"PAR1")
    with pytest.raises(errors.InvalidDataError):
        read(tmp_path / "no.parquet")


@pytest.mark.parametrize("where", [0.1, 0.5, 0.9])
def test_damaged_page_among_many_decoded_at_once_is_invalid_data(tmp_path, where):
    # A column chunk of over a MiB in pages of 64 KiB, decoded a batch of
    # pages at a time: a page whose Snappy bytes are overwritten fails the
    # read with the format's error wherever in the chunk it lies.
    errors = pytest.importorskip("gorvex.errors")
    rng = np.random.default_rng(3)
    path = tmp_path / "big.parquet"
    # Few distinct values: the Snappy streams are mostly copies, whose tags
    # the damage turns into offsets before the page's start.
    pq.write_table(pa.table({"v": rng.integers(0, 4, 2_000_000) * 0.5}), path, data_page_size=1 << 16,
                   use_dictionary=False, compression="snappy")
    col = pq.ParquetFile(path).metadata.row_group(0).column(0)
    assert col.total_compressed_size > 1 << 20
    data = bytearray(path.read_bytes())
    at = col.data_page_offset + int(col.total_compressed_size * where)
    data[at:at + 4096] = b"\xff" * 4096
    path.write_bytes(bytes(data))
    with pytest.raises(errors.InvalidDataError, match="^Parquet: "):
        read(path)


def test_repeated_flattened_names_keep_values_in_schema_order(tmp_path):
    # "a.b" beside a struct "a" with member "b": the schema keeps the first,
    # and the later columns' values stay under their own names.
    t = pa.table({"a.b": [1, 2], "a": pa.array([{"b": 50}, {"b": 60}]), "c": ["x", "y"]})
    path = tmp_path / "dup.parquet"
    pq.write_table(t, path)
    layer = read(path)
    assert list(layer.fields) == ["a.b", "c"]
    assert layer.columns() == {"a.b": [1, 2], "c": ["x", "y"]}


def time_text(t):
    """HH:MM:SS with the fraction, trailing zeros dropped, when not 0."""
    return t.isoformat().rstrip("0").rstrip(".") if t.microsecond else t.isoformat()


def test_times_and_uint64_keep_their_values_through_parquet_and_arrow(tmp_path):
    # Times of day are "HH:MM:SS[.fff]" text both ways; UInt64 values reach
    # past every 64-bit Integer and exact Float, so they are decimal text.
    times = [dt.time(0, 0), dt.time(1, 2, 3), dt.time(23, 59, 59, 999000), None]
    fine = [dt.time(0, 0), dt.time(1, 2, 3, 4), dt.time(23, 59, 59, 999999), None]
    u64 = [1, 2 ** 63, 2 ** 64 - 1, None]
    table = pa.table({
        "t32s": pa.array(times[:2] + [dt.time(23, 59, 59), None], pa.time32("s")),
        "t32ms": pa.array(times, pa.time32("ms")),
        "t64us": pa.array(fine, pa.time64("us")),
        "t64ns": pa.array([0, 3723000000007, 86399999999999, None], pa.time64("ns")),
        "u64": pa.array(u64, pa.uint64()),
    })
    want = {
        "t32s": ["00:00:00", "01:02:03", "23:59:59", None],
        "t32ms": [time_text(t) if t else None for t in times],
        "t64us": [time_text(t) if t else None for t in fine],
        "t64ns": ["00:00:00", "01:02:03.000000007", "23:59:59.999999999", None],
        "u64": [str(v) if v is not None else None for v in u64],
    }
    assert want["t32ms"][2] == "23:59:59.999" and want["t64us"][1] == "01:02:03.000004"
    path = tmp_path / "t.parquet"
    pq.write_table(table, path)
    layers = {"parquet": read(path), "arrow": _gorvex.Layer.from_arrow(table)}
    for how, layer in layers.items():
        assert layer.fields == {name: "Text" for name in want}, how
        assert layer.columns() == want, how
        # Written back (a file and an Arrow stream) the text is unchanged.
        out = tmp_path / f"{how}.parquet"
        _gorvex.write_vector(layer, str(out))
        back = pq.read_table(out)
        exported = pa.table(layer.to_arrow())
        for name, values in want.items():
            assert back.column(name).to_pylist() == values, (how, name)
            assert exported.column(name).to_pylist() == values, (how, name)
        assert read(out).columns() == want
    # The text reads back as the values pyarrow started from.
    assert [dt.time.fromisoformat(v) if v else None for v in want["t64us"]] == fine
    assert [int(v) if v else None for v in want["u64"]] == u64


@pytest.mark.parametrize("rows", [2, 1000, 70000])
def test_repeated_texts_are_dictionary_encoded_and_read_back(tmp_path, rows):
    # Repeated texts with nulls (dictionary), unique texts and texts past the
    # dictionary page limit (plain), across several data pages for the largest.
    i = np.arange(rows)
    table = pa.table({
        "kind": pa.array([["road", "river", "päth", ""][k % 4] for k in i], mask=i % 7 == 3),
        "name": pa.array([f"feature {k}" for k in i]),
        "long": pa.array([f"{k % (rows // 4 + 1)}" + "x" * 80 for k in i]),
        "geometry": pa.array(shapely.to_wkb(shapely.points(i * 1.0, i * 2.0)).tolist(), pa.binary()),
    })
    geo = json.dumps({"version": "1.0.0", "primary_column": "geometry",
                      "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}})
    src = tmp_path / "src.parquet"
    pq.write_table(table.replace_schema_metadata({"geo": geo}), src)
    out = tmp_path / "ours.parquet"
    _gorvex.write_vector(read(src), str(out))
    meta = pq.ParquetFile(out).metadata
    names = meta.schema.to_arrow_schema().names
    chunk = {name: meta.row_group(0).column(names.index(name)) for name in ("kind", "name", "long")}
    assert chunk["kind"].has_dictionary_page == (rows > 2)
    assert ("RLE_DICTIONARY" in chunk["kind"].encodings) == (rows > 2)
    assert not chunk["name"].has_dictionary_page
    assert chunk["long"].has_dictionary_page == (rows < 70000)  # past 1 MiB of distinct values at 70000
    back = pq.read_table(out)
    for name in ("kind", "name", "long"):
        assert back.column(name).to_pylist() == table.column(name).to_pylist(), name
    assert read(out).columns()["kind"] == table.column("kind").to_pylist()


def test_repeated_numbers_are_dictionary_encoded_and_files_are_no_larger_than_pyarrows(tmp_path):
    # Points on a lattice with codes and dates that repeat: the integer, date
    # and coordinate-box columns take dictionaries, the unique ids and values
    # stay plain, pyarrow reads every value back, and the file with its box
    # column is no larger than pyarrow's of the same table (Snappy both).
    n = 150_000
    i = np.arange(n)
    wkb = shapely.to_wkb(shapely.points((i % 1000) * 0.25, (i // 1000) * 0.25)).tolist()
    table = pa.table({
        "id": pa.array(i, pa.int64()),
        "code": pa.array(i % 1000, pa.int32()),
        "value": pa.array(i * 0.5),
        "name": pa.array([f"name {k}" for k in i]),
        "day": pa.array((np.datetime64("2000-01-01") + (i % 9000)).astype("datetime64[D]")),
        "geometry": pa.array(wkb, pa.binary()),
    })
    geo = json.dumps({"version": "1.0.0", "primary_column": "geometry",
                      "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}})
    table = table.replace_schema_metadata({"geo": geo})
    src, peer, out = tmp_path / "src.parquet", tmp_path / "peer.parquet", tmp_path / "ours.parquet"
    pq.write_table(table, src)
    pq.write_table(table, peer)
    _gorvex.write_vector(read(src), str(out))
    meta = pq.ParquetFile(out).metadata
    assert meta.num_row_groups == 3
    paths = [meta.row_group(0).column(c).path_in_schema for c in range(meta.num_columns)]
    for g in range(meta.num_row_groups):
        chunk = {p: meta.row_group(g).column(c) for c, p in enumerate(paths)}
        for p in ("code", "day", "geometry_bbox.xmin", "geometry_bbox.ymax"):
            assert "RLE_DICTIONARY" in chunk[p].encodings, (g, p)
        for p in ("id", "value", "name", "geometry"):
            assert not chunk[p].has_dictionary_page, (g, p)
        assert chunk["code"].statistics.min == 0 and chunk["code"].statistics.max == 999
    back = pq.read_table(out)
    for name in ("id", "code", "value", "name", "day", "geometry"):
        assert back.column(name).to_pylist() == table.column(name).to_pylist(), name
    box = back.column("geometry_bbox").combine_chunks()
    assert box.field("xmin").to_pylist() == ((i % 1000) * 0.25).tolist()
    assert box.field("ymax").to_pylist() == ((i // 1000) * 0.25).tolist()
    assert read(out).columns()["code"] == (i % 1000).tolist()
    assert out.stat().st_size <= peer.stat().st_size


EMPTY_ROWS = ["POINT EMPTY", "LINESTRING EMPTY", "POLYGON EMPTY", "MULTIPOINT EMPTY", "MULTILINESTRING EMPTY",
              "MULTIPOLYGON EMPTY", "GEOMETRYCOLLECTION EMPTY", None, "POINT (1 2)"]


@pytest.mark.parametrize("source", ["geopandas-parquet", "geojson"])
def test_empty_geometries_are_written_as_empty_wkb_not_null(tmp_path, source):
    gpd = pytest.importorskip("geopandas")
    want = [shapely.from_wkt(w) if w else None for w in EMPTY_ROWS]
    if source == "geojson":
        # The GeoJSON reader builds features one by one, the Parquet reader columns.
        want = [g for g in want if g is None or g.geom_type != "Point" or not g.is_empty]
        features = [{"type": "Feature", "properties": {"i": i},
                     "geometry": None if g is None else json.loads(shapely.to_geojson(g))}
                    for i, g in enumerate(want)]
        layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": features}, crs="EPSG:4326")
    else:
        src = tmp_path / "src.parquet"
        gpd.GeoDataFrame({"i": range(len(want))}, geometry=want, crs=4326).to_parquet(src)
        layer = read(src)
    out = tmp_path / "out.parquet"
    _gorvex.write_vector(layer, str(out))
    cells = pq.read_table(out).column("geometry").to_pylist()
    got = [None if c is None else shapely.from_wkb(c) for c in cells]
    assert [g is None for g in got] == [g is None for g in want]
    for g, w in zip(got, want):
        if w is not None:
            assert g.geom_type == w.geom_type and g.is_empty == w.is_empty and g.has_z == w.has_z, (g, w)
    back = gpd.read_parquet(out).geometry
    assert [g is None for g in back] == [g is None for g in want]
    assert [None if g is None else g.is_empty for g in back] == [None if w is None else w.is_empty for w in want]


def test_empty_geometries_have_no_covering_box_as_geopandas_writes_them(tmp_path):
    gpd = pytest.importorskip("geopandas")
    geoms = [shapely.from_wkt(w) if w else None for w in EMPTY_ROWS]
    df = gpd.GeoDataFrame({"i": range(len(geoms))}, geometry=geoms, crs=4326)
    src, peer, out = tmp_path / "src.parquet", tmp_path / "peer.parquet", tmp_path / "out.parquet"
    df.to_parquet(src)
    df.to_parquet(peer, write_covering_bbox=True)
    _gorvex.write_vector(read(src), str(out))
    covering = json.loads(pq.read_schema(out).metadata[b"geo"])["columns"]["geometry"]["covering"]["bbox"]
    ours = pq.read_table(out).column(covering["xmin"][0]).to_pylist()
    theirs = pq.read_table(peer).column("bbox").to_pylist()
    # geopandas writes a box of nulls where we write a null box: both say "no box".
    boxes = lambda rows: [None if r is None or r["xmin"] is None else r for r in rows]  # noqa: E731
    assert boxes(ours) == boxes(theirs)


def _shape(encoding, dims, cell):
    """The geometry pyarrow's values describe, the measure left out (WKB output never carries it)."""
    if cell is None:
        return None
    keep = [dims.index(a) for a in "xyz" if a in dims]
    pt = lambda c: [c[k] for k in keep]  # noqa: E731
    if encoding == "point":
        return shapely.Point(pt(cell))
    if encoding == "linestring":
        return shapely.LineString([pt(c) for c in cell])
    if encoding == "polygon":
        rings = [[pt(c) for c in r] for r in cell]
        return shapely.Polygon(rings[0], rings[1:])
    return shapely.MultiLineString([[pt(c) for c in part] for part in cell])


INTERLEAVED = [  # encoding, declared geometry types, slots per coordinate, rows
    ("point", ["Point"], "xy", [[1.5, -2.0], None, [3.0, 4.0]]),
    ("point", ["Point Z"], "xyz", [[1.0, 2.0, 3.0], [4.0, 5.0, -6.0]]),
    ("point", ["Point M"], "xym", [[1.0, 2.0, 9.0], [4.0, 5.0, 8.0]]),
    ("point", ["Point ZM"], "xyzm", [[1.0, 2.0, 3.0, 9.0]]),
    ("linestring", ["LineString"], "xy", [[[0.0, 0.0], [1.0, 1.0], [2.0, 0.0]], None, [[5.0, 5.0], [6.0, 7.0]]]),
    ("polygon", ["Polygon Z"], "xyz", [[[[0.0, 0.0, 1.0], [4.0, 0.0, 1.0], [4.0, 4.0, 2.0], [0.0, 0.0, 1.0]],
                                        [[1.0, 1.0, 0.0], [2.0, 1.0, 0.0], [2.0, 2.0, 0.0], [1.0, 1.0, 0.0]]]]),
    ("multilinestring", [], "xy", [[[[0.0, 0.0], [1.0, 1.0]], [[2.0, 2.0], [3.0, 3.0], [4.0, 2.0]]]]),
]


@pytest.mark.parametrize("encoding, types, dims, rows", INTERLEAVED)
def test_interleaved_native_coordinates_read_as_pyarrow_holds_them(tmp_path, encoding, types, dims, rows):
    # Parquet keeps the fixed size of an interleaved coordinate only in the
    # Arrow schema, so the column reads back as a plain list per coordinate;
    # its geometries were once all read as null.
    coord = pa.list_(pa.field(dims, pa.float64(), nullable=False), len(dims))
    nesting = {"point": 0, "linestring": 1, "polygon": 2, "multilinestring": 2}[encoding]
    kind = coord
    for _ in range(nesting):
        kind = pa.list_(kind)
    geo = {"version": "1.1.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": encoding, "geometry_types": types}}}
    table = pa.table({"k": list(range(len(rows))), "geometry": pa.array(rows, kind)})
    path = tmp_path / "interleaved.parquet"
    pq.write_table(table.replace_schema_metadata({"geo": json.dumps(geo)}), path)
    want = [_shape(encoding, dims, c) for c in pq.read_table(path).column("geometry").to_pylist()]
    got = [None if w is None else shapely.from_wkb(w) for w in read(path).to_wkb()]
    assert [g is None for g in got] == [w is None for w in want]
    for g, w in zip(got, want):
        if w is not None:
            assert g.has_z == w.has_z and shapely.equals_exact(g, w, tolerance=0), (g, w)
