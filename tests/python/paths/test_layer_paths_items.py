"""The layer paths that used to drop, change or invent something without a
word: points beyond an orthographic horizon, non-finite values through
Arrow, date-times in pandas, wave packets in COPC, STAC references (in
tests/python/stac) and the layer creation options of write_vector and
convert. pyogrio (GDAL), pyarrow and laspy are the reference."""
import datetime
import json
import math
import os
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError, InvalidArgumentError

pd = pytest.importorskip("pandas")
gpd = pytest.importorskip("geopandas")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the reference of these paths")

ORTHO = "+proj=ortho +lat_0=50 +lon_0=10 +datum=WGS84"


def read(path, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pyogrio.read_dataframe(path, **kw)


def points_doc(coords):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"k": i}, "geometry": {"type": "Point", "coordinates": list(c)}}
        for i, c in enumerate(coords)]}


# --- non-finite results of a reprojection -----------------------------------

FAR_SIDE = [(10, 50), (12, 48), (-170, -50), (20, 40)]  # the third is beyond the horizon


@pytest.mark.parametrize("ext", ["gpkg", "geojson", "fgb", "shp", "csv"])
def test_convert_refuses_points_beyond_the_horizon_and_writes_nothing(tmp_path, ext):
    src = tmp_path / "src.geojson"
    src.write_text(json.dumps(points_doc(FAR_SIDE)))
    (tmp_path / "out").mkdir()
    with pytest.raises(CRSError, match=r"failed to reproject feature 2 of layer 'src': point \(-170, -50\) has no "
                                       r"finite position in the target CRS"):
        _gorvex.convert(str(src), str(tmp_path / "out" / f"o.{ext}"), t_srs=ORTHO)
    assert os.listdir(tmp_path / "out") == []


def test_points_on_the_near_side_agree_with_pyproj(tmp_path):
    pyproj = pytest.importorskip("pyproj")
    near = [c for i, c in enumerate(FAR_SIDE) if i != 2]
    src = tmp_path / "near.geojson"
    src.write_text(json.dumps(points_doc(near)))
    out = str(tmp_path / "o.gpkg")
    _gorvex.convert(str(src), out, t_srs=ORTHO)
    got = read(out)
    t = pyproj.Transformer.from_crs("EPSG:4326", ORTHO, always_xy=True)
    for g, (lon, lat) in zip(got.geometry, near):
        x, y = t.transform(lon, lat)
        assert math.isfinite(g.x) and g.x == pytest.approx(x, abs=1e-6) and g.y == pytest.approx(y, abs=1e-6)


def test_layer_to_crs_refuses_points_beyond_the_horizon():
    layer = _gorvex.Layer.from_geojson(points_doc(FAR_SIDE), name="far", crs="EPSG:4326")
    with pytest.raises(CRSError, match=r"feature 2 of layer 'far'"):
        layer.to_crs(ORTHO)
    # The layer itself is left as it was.
    assert layer.to_geojson()["features"][2]["geometry"]["coordinates"] == [-170, -50]


# --- to_geopandas: date and date-time fields as pyogrio gives them ---------

DATETIME_CASES = [
    ("naive", ["2020-01-02T03:04:05", "1900-01-01T00:00:00.123", None]),
    ("one zone", ["2020-01-02T03:04:05+02:00", "2020-06-02T03:04:05.500+02:00", None]),
    ("utc", ["2020-01-02T03:04:05Z", "2021-01-02T03:04:05Z"]),
    ("negative zone", ["2020-01-02T03:04:05-05:30"]),
    ("mixed zones", ["2020-01-02T03:04:05+02:00", "2020-01-02T03:04:05+01:00"]),
    ("zoned and naive", ["2020-01-02T03:04:05+02:00", "2020-01-02T03:04:05"]),
    ("far years", ["0001-01-02T03:04:05", "9999-12-31T23:59:59"]),
]


@pytest.mark.parametrize("label,values", DATETIME_CASES, ids=[c[0] for c in DATETIME_CASES])
def test_to_geopandas_gives_date_times_as_pyogrio_does(tmp_path, label, values):
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"t": v, "d": None if v is None else v[:10]},
         "geometry": {"type": "Point", "coordinates": [0, 0]}} for v in values]}
    path = tmp_path / "t.geojson"
    path.write_text(json.dumps(doc))
    want = read(str(path))
    got = _gorvex.open_vector(str(path)).layers[0].to_geopandas()
    for c in ("t", "d"):
        assert got[c].dtype == want[c].dtype, (c, got[c].dtype, want[c].dtype)
        pd.testing.assert_series_equal(got[c], want[c], check_names=False)


def test_to_geopandas_of_a_geopackage_date_time_field_without_values():
    # A DateTime column of nulls is still datetime64[ms] (all NaT), as pyogrio gives it.
    layer = _gorvex.Layer.from_arrow(gpd.GeoDataFrame(
        {"t": pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ms]")}, geometry=gpd.points_from_xy([0, 1], [0, 1])))
    got = layer.to_geopandas()
    assert str(got["t"].dtype) == "datetime64[ms]" and got["t"].isna().all()


# --- COPC: point formats whose dimensions COPC cannot hold ------------------

def las_file(path, point_format):
    laspy = pytest.importorskip("laspy", reason="laspy writes the LAS fixtures")
    header = laspy.LasHeader(point_format=point_format, version="1.4" if point_format >= 6 else "1.3")
    header.scales = [0.01, 0.01, 0.01]
    las = laspy.LasData(header)
    n = 50
    rng = np.random.default_rng(point_format)
    las.x, las.y, las.z = rng.random(n) * 100, rng.random(n) * 100, rng.random(n) * 10
    las.gps_time = rng.random(n) * 1000
    if "wavepacket_index" in las.point_format.dimension_names:
        las.wavepacket_index = np.full(n, 1, np.uint8)
        las.wavepacket_offset = np.arange(n, dtype=np.uint64) * 256
        las.wavepacket_size = np.full(n, 256, np.uint32)
    las.write(str(path))
    return str(path)


@pytest.mark.parametrize("point_format", [4, 5, 9, 10])
def test_copc_refuses_formats_with_wave_packets(tmp_path, point_format):
    src = las_file(tmp_path / "w.las", point_format)
    (tmp_path / "out").mkdir()
    dst = str(tmp_path / "out" / "o.copc.laz")
    with pytest.raises(InvalidArgumentError, match=r"COPC files hold point formats 6, 7 and 8 only.*wavepacket_index"
                                                   rf".*\(point format {point_format}\)"):
        _gorvex.convert_points(src, dst)
    with pytest.raises(InvalidArgumentError, match="wavepacket_index"):
        _gorvex.read_points(src).write(dst)
    assert os.listdir(tmp_path / "out") == []
    # LAS and LAZ keep them, as laspy reads them.
    import laspy
    keep = str(tmp_path / "out" / "o.las")
    _gorvex.convert_points(src, keep)
    back = laspy.read(keep)
    assert back.header.point_format.id == point_format
    np.testing.assert_array_equal(back.wavepacket_offset, laspy.read(src).wavepacket_offset)


@pytest.mark.parametrize("point_format,expected", [(1, 6), (3, 7), (6, 6), (8, 8)])
def test_copc_takes_formats_it_can_hold(tmp_path, point_format, expected):
    laspy = pytest.importorskip("laspy")
    pytest.importorskip("lazrs", reason="laspy reads COPC nodes with lazrs")
    src = las_file(tmp_path / "p.las", point_format)
    dst = str(tmp_path / "o.copc.laz")
    _gorvex.convert_points(src, dst)
    with laspy.CopcReader.open(dst) as r:
        assert r.header.point_format.id == expected
        pts = r.query()
    np.testing.assert_allclose(np.sort(np.asarray(pts.gps_time)), np.sort(np.asarray(laspy.read(src).gps_time)))


# --- layer creation options of write_vector and convert --------------------

def small_frame():
    return gpd.GeoDataFrame({"name": ["a", "b"], "v": [1.5, 2.0]}, geometry=gpd.points_from_xy([1, 2], [3, 4.5]),
                            crs="EPSG:4326")


# (ours, the reference's layer options for the same file).
CSV_OPTIONS = [
    ({"SEPARATOR": "SEMICOLON"}, {"SEPARATOR": "SEMICOLON", "GEOMETRY": "AS_WKT"}),
    ({"separator": "tab"}, {"SEPARATOR": "TAB", "GEOMETRY": "AS_WKT"}),
    ({"SEPARATOR": "PIPE", "GEOMETRY": "AS_XY"}, {"SEPARATOR": "PIPE", "GEOMETRY": "AS_XY"}),
    ({"GEOMETRY": "as_xy"}, {"GEOMETRY": "AS_XY"}),
    ({"GEOMETRY": "AS_WKT"}, {"GEOMETRY": "AS_WKT"}),
]


@pytest.mark.parametrize("ours,theirs", CSV_OPTIONS)
@pytest.mark.parametrize("how", ["write_vector", "convert"])
def test_csv_options_give_what_the_reference_writes(tmp_path, ours, theirs, how):
    frame = small_frame()
    src = str(tmp_path / "src.gpkg")
    pyogrio.write_dataframe(frame, src)
    ref, out = str(tmp_path / "ref.csv"), str(tmp_path / "out.csv")
    pyogrio.write_dataframe(read(src), ref, layer_options=theirs)
    if how == "write_vector":
        _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out, options=ours)
    else:
        _gorvex.convert(src, out, options=ours)
    sep = {"SEMICOLON": ";", "TAB": "\t", "PIPE": "|"}.get(theirs.get("SEPARATOR"), ",")
    got_head = open(out, encoding="utf-8").readline().rstrip("\r\n").split(sep)
    want_head = open(ref, encoding="utf-8").readline().rstrip("\r\n").split(sep)
    assert got_head == want_head
    opts = {"SEPARATOR": theirs.get("SEPARATOR", "COMMA")}
    if theirs.get("GEOMETRY") == "AS_XY":
        opts.update(X_POSSIBLE_NAMES="X", Y_POSSIBLE_NAMES="Y")
    got, want = read(out, **opts), read(ref, **opts)
    # Whole reals are written 2.0 where the reference writes 2: the same numbers.
    assert list(got["name"]) == list(want["name"]) and [float(v) for v in got["v"]] == [float(v) for v in want["v"]]
    if "geometry" in want:
        assert all(g.equals(w) for g, w in zip(got.geometry, want.geometry))


def test_geojson_rfc7946_option_reprojects_as_the_reference(tmp_path):
    frame = small_frame().to_crs("EPSG:3857")
    src = str(tmp_path / "src.gpkg")
    pyogrio.write_dataframe(frame, src)
    out, ref = str(tmp_path / "o.geojson"), str(tmp_path / "r.geojson")
    _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out, options={"RFC7946": "YES"})
    pyogrio.write_dataframe(read(src), ref, RFC7946="YES")
    got, want = json.load(open(out)), json.load(open(ref))
    assert "crs" not in got
    for g, w in zip(got["features"], want["features"]):
        assert g["geometry"]["coordinates"] == pytest.approx(w["geometry"]["coordinates"], abs=1e-7)


def test_vector_tile_options_reach_the_tile_writer(tmp_path):
    pmtiles = pytest.importorskip("pmtiles.reader", reason="pmtiles reads the archive's header")
    frame = small_frame()
    layer = _gorvex.Layer.from_arrow(frame)
    out = str(tmp_path / "o.pmtiles")
    _gorvex.write_vector(layer, out, options={"MINZOOM": "2", "MAXZOOM": "4", "NAME": "sweep"})
    with open(out, "rb") as f:
        reader = pmtiles.Reader(pmtiles.MmapSource(f))
        header, meta = reader.header(), reader.metadata()
    assert (header["min_zoom"], header["max_zoom"]) == (2, 4)
    assert meta.get("name") == "sweep"


UNKNOWN = [
    ("o.csv", {"SEPARATER": "TAB"}, r"unknown layer creation option 'SEPARATER' for CSV \(valid: SEPARATOR, GEOMETRY\)"),
    ("o.csv", {"SEPARATOR": "COLON"}, r"invalid value 'COLON' for SEPARATOR \(valid: COMMA, SEMICOLON, TAB, SPACE, "
                                      r"PIPE\)"),
    ("o.csv", {"GEOMETRY": "AS_YX"}, r"invalid value 'AS_YX' for GEOMETRY \(valid: AS_WKT, AS_XY\)"),
    ("o.geojson", {"RFC7946": "maybe"}, r"invalid value 'maybe' for RFC7946"),
    ("o.geojson", {"COORDINATE_PRECISION": "3"}, r"unknown layer creation option 'COORDINATE_PRECISION' for GeoJSON "
                                                 r"\(valid: RFC7946\)"),
    ("o.gpkg", {"SPATIAL_INDEX": "NO"}, r"unknown layer creation option 'SPATIAL_INDEX' for GPKG: it takes none"),
    ("o.fgb", {"SPATIAL_INDEX": "NO"}, r"for FlatGeobuf: it takes none"),
    ("o.pmtiles", {"MAXZOM": "3"}, r"unknown layer creation option 'MAXZOM' for PMTiles \(valid: NAME, DESCRIPTION, "),
    ("o.pmtiles", {"MAXZOOM": "99"}, r"invalid zoom level '99'"),
]


@pytest.mark.parametrize("name,options,message", UNKNOWN)
@pytest.mark.parametrize("how", ["write_vector", "convert"])
def test_unknown_layer_options_are_refused_before_writing(tmp_path, name, options, message, how):
    src = str(tmp_path / "src.geojson")
    pyogrio.write_dataframe(small_frame(), src)
    (tmp_path / "out").mkdir()
    out = str(tmp_path / "out" / name)
    with pytest.raises(InvalidArgumentError, match=message):
        if how == "write_vector":
            _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out, options=options)
        else:
            _gorvex.convert(src, out, options=options)
    assert os.listdir(tmp_path / "out") == []


def test_options_of_the_wrong_type_name_the_argument(tmp_path):
    with pytest.raises(TypeError, match="options"):
        _gorvex.write_vector(_gorvex.Layer.from_arrow(small_frame()), str(tmp_path / "o.csv"), options=["x"])


def test_docstrings_list_the_layer_options():
    for f in (_gorvex.write_vector, _gorvex.convert):
        assert "SEPARATOR" in f.__doc__ and "RFC7946" in f.__doc__ and "MAXZOOM" in f.__doc__
        assert "options=None" in f.__text_signature__


def test_a_raster_convert_passes_options_as_creation_options(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import from_origin
    src = str(tmp_path / "r.tif")
    with rasterio.open(src, "w", driver="GTiff", width=4, height=4, count=1, dtype="uint8",
                       transform=from_origin(0, 4, 1, 1)) as d:
        d.write(np.arange(16, dtype="uint8").reshape(1, 4, 4))
    out = str(tmp_path / "o.tif")
    _gorvex.convert(src, out, options={"COMPRESS": "DEFLATE"})
    with rasterio.open(out) as d:
        assert d.compression.name.upper() == "DEFLATE"
    with pytest.raises(InvalidArgumentError, match="COMPRES"):
        _gorvex.convert(src, str(tmp_path / "p.tif"), options={"COMPRES": "DEFLATE"})
    assert not os.path.exists(tmp_path / "p.tif")


def test_date_fields_in_arrow_keep_their_days():
    # Dates through from_arrow and to_geopandas: datetime64[ms] at midnight, as pyogrio reads Date fields.
    pa = pytest.importorskip("pyarrow")
    days = [datetime.date(2024, 2, 29), None, datetime.date(1, 1, 1)]
    layer = _gorvex.Layer.from_arrow(pa.table({"d": pa.array(days, pa.date32())}))
    got = layer.to_geopandas()["d"]
    assert str(got.dtype) == "datetime64[ms]"
    assert [None if pd.isna(v) else v.date() for v in got] == days


# --- reals, date-times and zones through the writers and to_arrow ---------

def frame_of(columns, n):
    return gpd.GeoDataFrame(columns, geometry=gpd.points_from_xy(range(n), range(n)), crs="EPSG:4326")


# Columns of reals that are all whole or not finite.
WHOLE_REALS = [
    ("whole", [2500.0, -3.0, 0.0, 42.0, 1.0]),
    ("large", [1e15, 1e16, 2.5e20, -1e300, 7.0]),
    ("not finite", [math.inf, -math.inf, 1.0, 2.0, 3.0]),
]


@pytest.mark.parametrize("label,values", WHOLE_REALS, ids=[r[0] for r in WHOLE_REALS])
def test_csv_writer_writes_reals_that_read_back_as_reals(tmp_path, label, values):
    # pyogrio reads what write_vector wrote, detecting types: a Float column
    # with the same numbers (the reference writes 2500.0 as 2500, so its own
    # column of whole reals reads back as integers).
    src = str(tmp_path / "src.gpkg")
    pyogrio.write_dataframe(frame_of({"v": np.array(values)}, len(values)), src)
    out = str(tmp_path / "o.csv")
    _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out)
    got = read(out, AUTODETECT_TYPE="YES")["v"]
    assert str(got.dtype) == "float64"
    assert got.tolist() == values
    # And our own reader agrees.
    layer = _gorvex.open_vector(out).layers[0]
    assert layer.fields["v"] == "Float"


# Date-times through a shapefile: the reference keeps them as text in the
# dBase table, YYYY/MM/DD HH:MM:SS with milliseconds and zone when present.
# One zone per column: the reference's frame gives a column of several
# zones as UTC instants before writing.
SHAPEFILE_STAMPS = [
    ("naive", ["2024-02-29T12:00:00", "1900-01-01T00:00:00.123", None]),
    ("utc", ["2020-01-02T03:04:05Z", "2021-01-02T03:04:05.500Z"]),
    ("hours of zone", ["2020-01-02T03:04:05+02:00", "2020-06-02T23:04:05.250+02:00"]),
    ("minutes of zone", ["2020-01-02T03:04:05-05:30", "2020-01-02T03:04:05-05:30"]),
    ("far years", ["0001-01-02T03:04:05", "9999-12-31T23:59:59.999"]),
]


@pytest.mark.parametrize("label,values", SHAPEFILE_STAMPS, ids=[r[0] for r in SHAPEFILE_STAMPS])
def test_shapefile_date_times_are_written_as_the_reference_writes_them(tmp_path, label, values):
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"t": v}, "geometry": {"type": "Point", "coordinates": [i, i]}}
        for i, v in enumerate(values)]}
    src = tmp_path / "src.geojson"
    src.write_text(json.dumps(doc))
    ref, out = str(tmp_path / "ref.shp"), str(tmp_path / "out" / "out.shp")
    (tmp_path / "out").mkdir()
    pyogrio.write_dataframe(read(str(src)), ref)
    _gorvex.convert(str(src), out)
    want, got = read(ref)["t"].tolist(), read(out)["t"].tolist()
    assert got == want
    assert pyogrio.read_info(out)["ogr_types"] == pyogrio.read_info(ref)["ogr_types"] == ["OFTString"]


def test_shapefile_date_times_keep_the_minutes_of_their_zone(tmp_path):
    # The reference writes 03:04:05.5+05:45 as "...05.500+05", an instant 45
    # minutes off; the zone's minutes are kept here.
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"t": "2020-01-02T03:04:05.5+05:45"},
         "geometry": {"type": "Point", "coordinates": [0, 0]}}]}
    src = tmp_path / "src.geojson"
    src.write_text(json.dumps(doc))
    out = str(tmp_path / "out.shp")
    _gorvex.convert(str(src), out)
    assert read(out)["t"].tolist() == ["2020/01/02 03:04:05.500+0545"]


# Date-time columns of a GeoPackage and of GeoJSON through to_arrow, against
# pyogrio's Arrow read of the same file: a GeoPackage's date-times are UTC
# instants, with or without a Z in the table.
ARROW_STAMPS = [
    ("naive", ["2020-01-02T03:04:05", "1900-01-01T00:00:00.123", None]),
    ("utc", ["2020-01-02T03:04:05Z", "2021-01-02T03:04:05Z"]),
    ("one zone", ["2020-01-02T03:04:05+02:00", "2020-06-02T03:04:05.500+02:00"]),
    ("negative zone", ["2020-01-02T03:04:05-05:30", None]),
    ("mixed zones", ["2020-01-02T03:04:05+02:00", "2020-01-02T03:04:05+01:00"]),
    ("nulls only", [None, None]),
]
# A column of one zone is labelled with it, of several zones UTC.
ARROW_CASES = [pytest.param(ext, *r, id=f"{ext}-{r[0]}") for ext in ("gpkg", "geojson") for r in ARROW_STAMPS]


@pytest.mark.parametrize("ext,label,values", ARROW_CASES)
def test_to_arrow_gives_date_times_as_pyogrio_reads_them(tmp_path, ext, label, values):
    pa = pytest.importorskip("pyarrow")
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"k": i, "t": v}, "geometry": {"type": "Point", "coordinates": [i, i]}}
        for i, v in enumerate(values)]}
    src = tmp_path / "src.geojson"
    src.write_text(json.dumps(doc))
    path = str(src)
    if ext != "geojson":
        path = str(tmp_path / f"t.{ext}")
        _gorvex.convert(str(src), path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, want = pyogrio.read_arrow(path)
    got = pa.table(_gorvex.open_vector(path).layers[0].to_arrow())
    if "t" not in want.column_names:
        return
    assert got.schema.field("t").type == want.schema.field("t").type, (got.schema.field("t").type,
                                                                       want.schema.field("t").type)
    assert got.column("t").to_pylist() == want.column("t").to_pylist()
