"""Single faults of the vector writers, each with a small fixture and the
reference reader (GDAL through pyogrio, pyarrow) as the oracle."""
import datetime

import pytest

import _gorvex

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")


def points(values, name="v", extra=None):
    feats = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [i + 0.5, i - 0.25]},
              "properties": {name: v, **(extra[i] if extra else {})}} for i, v in enumerate(values)]
    return {"type": "FeatureCollection", "features": feats}


def layer(obj, name="layer"):
    return _gorvex.Layer.from_geojson(obj, name=name, crs="EPSG:4326")


# --- GeoPackage: layers by name, others kept ---------------------------------------

@pytest.mark.parametrize("how", ["layer", "geojson", "append"])
def test_two_layers_by_name_in_one_geopackage(tmp_path, how):
    path = str(tmp_path / "x.gpkg")
    first = points([1, 2], name="a")
    second = points(["x", "y", "z"], name="b")
    if how == "layer":
        _gorvex.write_vector(layer(first), path, layer_name="a")
        _gorvex.write_vector(layer(second), path, layer_name="b")
    elif how == "geojson":
        _gorvex.write_vector(first, path, layer_name="a")
        _gorvex.write_vector(second, path, layer_name="b")
    else:
        _gorvex.write_vector(layer(first), path, layer_name="a", append=True)
        _gorvex.write_vector(layer(second), path, layer_name="b", append=True)
    assert sorted(n for n, _ in pyogrio.list_layers(path)) == ["a", "b"]
    assert pyogrio.read_dataframe(path, layer="a")["a"].tolist() == [1, 2]
    assert pyogrio.read_dataframe(path, layer="b")["b"].tolist() == ["x", "y", "z"]


def test_same_name_replaces_that_layer_only(tmp_path):
    path = str(tmp_path / "x.gpkg")
    _gorvex.write_vector(layer(points([1, 2])), path, layer_name="a")
    _gorvex.write_vector(layer(points([3])), path, layer_name="b")
    _gorvex.write_vector(layer(points([7, 8, 9])), path, layer_name="a")
    assert pyogrio.read_dataframe(path, layer="a")["v"].tolist() == [7, 8, 9]
    assert pyogrio.read_dataframe(path, layer="b")["v"].tolist() == [3]
    # append adds the features to the layer of that name
    _gorvex.write_vector(layer(points([10])), path, layer_name="b", append=True)
    assert pyogrio.read_dataframe(path, layer="b")["v"].tolist() == [3, 10]


def test_layer_name_names_one_layer(tmp_path):
    ds = _gorvex.VectorDataset._from_layers([layer(points([1]), "p"), layer(points([2]), "q")])
    with pytest.raises(Exception, match="layer_name"):
        _gorvex.write_vector(ds, str(tmp_path / "x.gpkg"), layer_name="one")
    assert list(tmp_path.iterdir()) == []


# --- GeoDataFrames with date-times --------------------------------------------------

def test_write_geodataframe_with_datetimes(tmp_path):
    gpd = pytest.importorskip("geopandas")
    import pandas as pd
    gdf = gpd.GeoDataFrame(
        {"when": pd.to_datetime(["2024-02-29T12:00:00", "1999-12-31T23:59:59.5"], format="ISO8601"),
         "n": [5_000_000_000, -1]},
        geometry=[shapely.Point(1, 2), shapely.Point(3, 4)], crs="EPSG:4326")
    path = str(tmp_path / "g.gpkg")
    _gorvex.write_vector(gdf, path, layer_name="g")
    back = pyogrio.read_dataframe(path, layer="g")
    assert back["n"].tolist() == [5_000_000_000, -1]
    assert [t.isoformat() for t in back["when"]] == ["2024-02-29T12:00:00", "1999-12-31T23:59:59.500000"]


# --- dates that name no day stay text -------------------------------------------------

BAD = ["2023-02-30", "2024-02-29", None]
BAD_TIMES = ["2024-05-01T25:00:00Z", "2023-01-05T25:61:61", "2024-05-01T10:00:00Z"]


def test_impossible_dates_stay_text_in_arrow_and_geopackage(tmp_path):
    obj = points(BAD, name="d", extra=[{"t": t} for t in BAD_TIMES])
    lay = layer(obj)
    table = pa.table(lay.to_arrow())
    assert table.column("d").to_pylist() == BAD
    assert table.column("t").to_pylist() == BAD_TIMES
    gpkg = str(tmp_path / "d.gpkg")
    _gorvex.write_vector(lay, gpkg)
    back = pyogrio.read_dataframe(gpkg)
    assert back["d"].tolist()[:2] == BAD[:2]
    assert back["t"].tolist() == BAD_TIMES
    parquet = str(tmp_path / "d.parquet")
    _gorvex.write_vector(lay, parquet)
    assert pq.read_table(parquet).column("t").to_pylist() == BAD_TIMES


# --- zoned date-times in GeoParquet -----------------------------------------------------

@pytest.mark.parametrize("writer", ["core", "library"])
def test_geoparquet_stores_zoned_times_as_utc(tmp_path, writer):
    obj = points(["2024-05-01T12:00:00+02:00", "1999-12-31T23:30:00-05:30"], name="t")
    path = str(tmp_path / "z.parquet")
    if writer == "core":
        _gorvex.write_vector(layer(obj), path)
    else:
        _gorvex._library_write_vector(layer(obj), path, "GeoParquet")
    col = pq.read_table(path).column("t")
    assert col.type == pa.timestamp("ms", tz="UTC")
    utc = datetime.timezone.utc
    assert col.to_pylist() == [datetime.datetime(2024, 5, 1, 10, tzinfo=utc),
                               datetime.datetime(2000, 1, 1, 5, 0, tzinfo=utc)]


# --- KML 64-bit integers ---------------------------------------------------------------

@pytest.mark.parametrize("writer", ["core", "library"])
def test_kml_declares_wide_integers_so_gdal_reads_them(tmp_path, writer):
    values = [5_000_000_000, -(2**63), 7]
    path = str(tmp_path / "k.kml")
    if writer == "core":
        _gorvex.write_vector(layer(points(values)), path)
    else:
        _gorvex._library_write_vector(layer(points(values)), path, "KML")
    assert pyogrio.read_dataframe(path)["v"].tolist() == values
    # narrow columns keep the plain int declaration
    _gorvex.write_vector(layer(points([1, 2])), str(tmp_path / "n.kml"))
    assert 'type="int"' in (tmp_path / "n.kml").read_text()


# --- CSV header names each column once ---------------------------------------------------

def test_csv_header_never_names_a_column_twice(tmp_path):
    obj = points([1, 2], name="id", extra=[{"WKT": "a", "Id": 5}, {"WKT": "b", "Id": 6}])
    path = tmp_path / "c.csv"
    _gorvex.write_vector(layer(obj), str(path))
    header = path.read_text().splitlines()[0].split(",")
    assert len({h.lower() for h in header}) == len(header), header
    back = pyogrio.read_dataframe(str(path))
    assert back["WKT_1"].tolist() == ["a", "b"]


# --- MIF: collections and clashing names ------------------------------------------------

def test_mif_collection_with_points_reads_in_gdal(tmp_path):
    gc = {"type": "GeometryCollection", "geometries": [
        {"type": "Point", "coordinates": [1, 2]},
        {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]]]},
        {"type": "Point", "coordinates": [3, 1]},
        {"type": "LineString", "coordinates": [[0, 0], [5, 5]]},
        {"type": "MultiPoint", "coordinates": [[7, 7]]}]}
    obj = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": gc, "properties": {"a b": 1, "a-b": 2}}]}
    path = str(tmp_path / "m.mif")
    _gorvex.write_vector(layer(obj), path)
    df = pyogrio.read_dataframe(path)
    assert sorted(df.columns) == ["a_b", "a_b_1", "geometry"]
    assert (df["a_b"].tolist(), df["a_b_1"].tolist()) == ([1], [2])
    got = df.geometry[0]
    kinds = sorted(g.geom_type for g in got.geoms)
    assert kinds == ["LineString", "MultiPoint", "Polygon"]
    pts = next(g for g in got.geoms if g.geom_type == "MultiPoint")
    assert sorted((p.x, p.y) for p in pts.geoms) == [(1, 2), (3, 1), (7, 7)]


# --- Arrow durations and intervals keep their values -----------------------------------

def test_from_arrow_keeps_durations_and_intervals_as_iso_text():
    t = pa.table({
        "d": pa.array([datetime.timedelta(seconds=5, milliseconds=250), -datetime.timedelta(milliseconds=3), None],
                      pa.duration("ms")),
        "n": pa.array([1_500, 0, None], pa.duration("ns")),
        "i": pa.array([pa.MonthDayNano([1, 2, 3]), pa.MonthDayNano([0, 0, 0]), None], pa.month_day_nano_interval()),
        "geometry": pa.array(shapely.to_wkb([shapely.Point(1, 2)] * 3), pa.binary()),
    })
    cols = _gorvex.from_arrow(t).columns()
    assert cols["d"] == ["PT5.25S", "PT-0.003S", None]
    assert cols["n"] == ["PT0.0000015S", "PT0S", None]
    assert cols["i"] == ["P1M2DT0.000000003S", "PT0S", None]


# --- a Parquet file under another name ------------------------------------------------------

def test_parquet_named_dat_is_written_and_opened(tmp_path):
    path = str(tmp_path / "p.dat")
    _gorvex.write_vector(layer(points([1, 2])), path, driver="Parquet")
    assert pq.read_table(path).column("v").to_pylist() == [1, 2]
    ds = _gorvex.open_vector(path)
    assert ds[0].columns()["v"] == [1, 2]


# --- the vector library's writers as GDAL reads them ---------------------------------------

def test_library_geopackage_booleans_read_as_booleans(tmp_path):
    path = str(tmp_path / "b.gpkg")
    _gorvex._library_write_vector(layer(points([True, False, None])), path, "GeoPackage")
    _meta, table = pyogrio.read_arrow(path)
    assert table.schema.field("v").type == pa.bool_()
    assert table.column("v").to_pylist() == [True, False, None]


def test_library_gpx_extension_values_are_fields(tmp_path):
    path = str(tmp_path / "e.gpx")
    obj = points([5, 6], name="speed", extra=[{"note": "a b"}, {"note": "c"}])
    _gorvex._library_write_vector(layer(obj), path, "GPX")
    df = pyogrio.read_dataframe(path, layer="waypoints")
    assert df["ogr_speed"].tolist() == [5, 6]
    assert df["ogr_note"].tolist() == ["a b", "c"]
    assert "kxv_attr" not in df.columns


def test_library_geoparquet_crs_is_projjson(tmp_path):
    pyproj = pytest.importorskip("pyproj")
    import json
    path = str(tmp_path / "c.parquet")
    lay = _gorvex.Layer.from_geojson(points([1]), name="x", crs="EPSG:2263")
    _gorvex._library_write_vector(lay, path, "GeoParquet")
    crs = json.loads(pq.read_schema(path).metadata[b"geo"])["columns"]["geometry"]["crs"]
    assert isinstance(crs, dict)
    assert pyproj.CRS.from_json_dict(crs).to_epsg() == 2263


def test_library_mapinfo_takes_a_projected_code(tmp_path):
    pyproj = pytest.importorskip("pyproj")
    path = str(tmp_path / "m.mif")
    lay = _gorvex.Layer.from_geojson(points([1, 2]), name="x", crs="EPSG:2263")
    _gorvex._library_write_vector(lay, path, "MapInfo")
    assert pyogrio.read_dataframe(path)["v"].tolist() == [1, 2]
    # The CoordSys clause GDAL reads is the same CRS (its names aside).
    theirs = pyproj.CRS.from_user_input(pyogrio.read_info(path)["crs"])
    assert theirs.equals(pyproj.CRS.from_epsg(2263), ignore_axis_order=True)
    assert _gorvex.open_vector(path)[0].crs == "EPSG:2263"


@pytest.mark.parametrize("writer", ["core", "library"])
def test_mif_null_text_is_an_empty_cell(tmp_path, writer):
    path = tmp_path / "n.mif"
    values = ["a", None, "", "  "]
    if writer == "core":
        _gorvex.write_vector(layer(points(values)), str(path))
    else:
        _gorvex._library_write_vector(layer(points(values)), str(path), "MapInfo")
    assert (tmp_path / "n.mid").read_text().splitlines() == ['"a"', "", '""', '"  "']
    # The quotes tell an empty text from a null, for both of our readers;
    # GDAL reads either as an empty text.
    assert _gorvex.open_vector(str(path))[0].columns()["v"] == values
    assert _gorvex._library_open(str(path), "MapInfo")[0].columns()["v"] == values
    assert pyogrio.read_dataframe(str(path))["v"].tolist()[:3] == ["a", "", ""]


# --- TopoJSON: no z, no CRS of its own ---------------------------------------------------

@pytest.mark.parametrize("writer", ["core", "library"])
@pytest.mark.parametrize("coords, crs, words", [
    ([1.5, 2.5, 30.0], "EPSG:4326", "z values"),
    ([1_000_000.0, 200_000.0], "EPSG:2263", "EPSG:2263"),
])
def test_topojson_refuses_z_and_other_crs_before_writing(tmp_path, writer, coords, crs, words):
    from gorvex.errors import UnsupportedError
    obj = {"type": "FeatureCollection",
           "features": [{"type": "Feature", "geometry": {"type": "Point", "coordinates": coords}, "properties": {}}]}
    lay = _gorvex.Layer.from_geojson(obj, name="pts", crs=crs)
    path = tmp_path / "t.topojson"
    with pytest.raises(UnsupportedError, match=words):
        if writer == "core":
            _gorvex.write_vector(lay, str(path))
        else:
            _gorvex._library_write_vector(lay, str(path), "TopoJSON")
    assert list(tmp_path.iterdir()) == []


# --- the library KML writer writes styles as styles --------------------------------------

def test_library_kml_style_string_is_a_style_not_data(tmp_path):
    style = "PEN(c:#FF0000FF,w:3px);BRUSH(fc:#00FF0080)"
    obj = points([1, 2], extra=[{"OGR_STYLE": style}, {"OGR_STYLE": "@shared"}])
    path = tmp_path / "s.kml"
    _gorvex._library_write_vector(layer(obj), str(path), "KML")
    text = path.read_text()
    assert "<Style><LineStyle><color>ff0000ff</color><width>3</width></LineStyle>" in text
    assert "<styleUrl>#shared</styleUrl>" in text
    assert 'name="OGR_STYLE"' not in text
    df = pyogrio.read_dataframe(str(path))
    assert "OGR_STYLE" not in df.columns and df["v"].tolist() == [1, 2]
    back = _gorvex._library_open(str(path), "KML")[0].columns()["OGR_STYLE"]
    assert back[0].startswith("PEN(c:#FF0000FF") and back[1] == "@shared"
