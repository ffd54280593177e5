"""Measures, ids, names and dates the vector writers keep, each read back by
the reference reader (GDAL through pyogrio, pyarrow)."""
import struct

import pytest

import _gorvex
import gorvex.errors as gerr

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")


def wkb_layer(wkbs, name="m"):
    table = pa.table({"rid": pa.array(range(len(wkbs)), pa.int32()), "geometry": pa.array(wkbs, pa.binary())})
    return _gorvex.from_arrow(table, name=name, crs="EPSG:4326")


# --- m values in GeoPackage and GeoParquet -----------------------------------------

# ISO WKB of each dimension (M 2000, ZM 3000) and a line and a collection with
# measures on some parts only.
M_GEOMETRIES = [
    "POINT M (1 2 7.25)",
    "POINT ZM (1 2 3 4)",
    "LINESTRING M (0 0 1, 1 1 2, 2 0 3)",
    "POLYGON ZM ((0 0 1 5, 4 0 1 6, 4 4 1 7, 0 0 1 5))",
    "MULTIPOINT M ((1 1 9), (2 2 8))",
    "GEOMETRYCOLLECTION (POINT M (1 1 2), LINESTRING (0 0, 1 1))",
    "POINT (5 6)",
]


def read_geometries(path, reader):
    if reader == "pyarrow":
        table = pq.read_table(path)
        return [shapely.from_wkb(g) for g in table.column("geometry").to_pylist()]
    _meta, table = pyogrio.read_arrow(path)
    name = _meta.get("geometry_name") or "wkb_geometry"
    return [shapely.from_wkb(g) for g in table.column(name).to_pylist()]


@pytest.mark.parametrize("origin, driver, ext, reader", [
    ("core", "GPKG", "gpkg", "pyogrio"),
    ("core", "Parquet", "parquet", "pyarrow"),
    ("library", "GeoPackage", "gpkg", "pyogrio"),
    ("library", "GeoParquet", "parquet", "pyarrow"),
])
def test_measures_are_written(tmp_path, origin, driver, ext, reader):
    # One file per geometry: each layer declares its own dimensions.
    for i, wkt in enumerate(M_GEOMETRIES):
        path = str(tmp_path / f"m{i}.{ext}")
        layer = wkb_layer([shapely.to_wkb(shapely.from_wkt(wkt), flavor="iso")])
        if origin == "core":
            _gorvex.write_vector(layer, path, driver=driver)
        else:
            _gorvex._library_write_vector(layer, path, driver)
        (got,) = read_geometries(path, reader)
        # Every ordinate, in order, and the dimensions of every part.
        want = shapely.from_wkt(wkt)
        assert shapely.to_wkt(got, rounding_precision=-1) == shapely.to_wkt(want, rounding_precision=-1), wkt


@pytest.mark.parametrize("origin", ["built", "read from a GeoPackage"])
def test_to_arrow_wkb_keeps_measures(tmp_path, origin):
    # Mixed kinds in one layer: only the WKB encoding holds them all.
    layer = wkb_layer([shapely.to_wkb(shapely.from_wkt(w), flavor="iso") for w in M_GEOMETRIES] + [None])
    if origin != "built":
        path = str(tmp_path / "m.gpkg")
        _gorvex.write_vector(layer, path, driver="GPKG")
        layer = _gorvex.open_vector(path)[0]
    for table in (layer.to_arrow(geometry_encoding="wkb").to_pyarrow(), pa.table(layer)):
        got = [shapely.from_wkb(g) if g is not None else None for g in table.column("geometry").to_pylist()]
        assert got[-1] is None
        for wkt, geom in zip(M_GEOMETRIES, got):
            want = shapely.from_wkt(wkt)
            assert shapely.to_wkt(geom, rounding_precision=-1) == shapely.to_wkt(want, rounding_precision=-1), wkt


def test_to_arrow_wkb_and_geoarrow_give_the_same_measures():
    layer = wkb_layer([shapely.to_wkb(shapely.from_wkt(w), flavor="iso")
                       for w in ("LINESTRING ZM (0 0 1 5, 1 1 2 6)", "LINESTRING ZM (2 2 3 7, 3 3 4 8)")])
    wkb = shapely.from_wkb(layer.to_arrow(geometry_encoding="wkb").to_pyarrow().column("geometry").to_pylist())
    native = layer.to_arrow(geometry_encoding="geoarrow").to_pyarrow().column("geometry").combine_chunks()
    # separated coordinates: one child per ordinate, m last
    coords = native.values
    assert [coords.type.field(i).name for i in range(coords.type.num_fields)] == ["x", "y", "z", "m"]
    assert shapely.get_coordinates(wkb, include_z=True, include_m=True).tolist() == [
        [coords.field(n)[i].as_py() for n in "xyzm"] for i in range(len(coords))]


def test_geopackage_blob_carries_iso_measure_codes(tmp_path):
    # The stored blob: "GP" header, then little-endian ISO WKB with code 2001.
    import sqlite3
    path = str(tmp_path / "m.gpkg")
    _gorvex.write_vector(wkb_layer([struct.pack("<BIddd", 1, 2001, 1.0, 2.0, 7.25)]), path, driver="GPKG")
    with sqlite3.connect(path) as db:
        table = db.execute("SELECT table_name FROM gpkg_contents").fetchone()[0]
        column = db.execute("SELECT column_name FROM gpkg_geometry_columns").fetchone()[0]
        blob = db.execute(f'SELECT "{column}" FROM "{table}"').fetchone()[0]
    assert blob[:2] == b"GP"
    flags = blob[3]
    header = 8 + {0: 0, 1: 32, 2: 48, 3: 48, 4: 64}[(flags >> 1) & 7]
    assert struct.unpack_from("<BIddd", blob, header) == (1, 2001, 1.0, 2.0, 7.25)


@pytest.mark.parametrize("append", [False, True])
def test_geopackage_declares_measures_for_feature_readers(tmp_path, append):
    # GDAL types the layer from the column's declaration (a layer without
    # m drops the blobs' m values when it builds features); pyogrio names the
    # type it read as it converts it.
    path = str(tmp_path / "m.gpkg")
    measured = wkb_layer([shapely.to_wkb(shapely.from_wkt("POINT M (1 2 7.25)"), flavor="iso")])
    if append:
        _gorvex.write_vector(wkb_layer([shapely.to_wkb(shapely.Point(5, 6))]), path, driver="GPKG")
        _gorvex.write_vector(measured, path, driver="GPKG", append=True)
    else:
        _gorvex.write_vector(measured, path, driver="GPKG")
    with pytest.warns(UserWarning, match="Original type 'PointM'"):
        pyogrio.read_info(path)
    _meta, table = pyogrio.read_arrow(path)
    assert shapely.to_wkt(shapely.from_wkb(table.column("geom")[len(table) - 1].as_py())) == "POINT M (1 2 7.25)"


# --- Arrow export with a field named like the geometry ----------------------------------

def test_to_arrow_names_geometry_apart_from_a_geometry_field():
    lyr = _gorvex.Layer.from_geojson(
        {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]},
             "properties": {"geometry": "a text", "wkb_geometry": 5}}]}, name="g", crs="EPSG:4326")
    for table in (lyr.to_arrow().to_pyarrow(), pa.table(lyr)):
        names = table.column_names
        assert len(names) == len(set(names)), names
        assert table.column("geometry").to_pylist() == ["a text"]
        assert table.column("wkb_geometry").to_pylist() == [5]
        geometry = [n for n in names if n not in ("geometry", "wkb_geometry")]
        assert geometry == ["wkb_geometry_2"]
        field = table.schema.field("wkb_geometry_2")
        assert field.metadata[b"ARROW:extension:name"] == b"geoarrow.wkb"
        assert shapely.from_wkb(table.column("wkb_geometry_2")[0].as_py()).equals(shapely.Point(1, 2))
    # The table reads back as a layer with the same field.
    back = _gorvex.from_arrow(lyr.to_arrow())
    assert back.to_arrow().to_pyarrow().column("geometry").to_pylist() == ["a text"]


# Fields keep their names in GeoParquet too; the geometry and its box column
# give way, and the "geo" metadata names them. The library writer has no box
# column and puts the geometry first.
@pytest.mark.parametrize("origin", ["core", "library"])
@pytest.mark.parametrize("fields, geometry, bbox", [
    ({"geometry": "a text"}, "wkb_geometry", "wkb_geometry_bbox"),
    ({"geometry": "a text", "wkb_geometry": 5}, "wkb_geometry_2", "wkb_geometry_2_bbox"),
    ({"geometry_bbox": "b"}, "geometry", "geometry_bbox_2"),
    ({"other": 1}, "geometry", "geometry_bbox"),
])
def test_geoparquet_keeps_a_field_named_like_the_geometry(tmp_path, fields, geometry, bbox, origin):
    import json
    lyr = _gorvex.Layer.from_geojson(
        {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": fields}]},
        name="g", crs="EPSG:4326")
    path = str(tmp_path / "g.parquet")
    if origin == "core":
        _gorvex.write_vector(lyr, path, driver="Parquet")
    else:
        _gorvex._library_write_vector(lyr, path, "GeoParquet")
    table = pq.read_table(path)
    if origin == "core":
        assert table.column_names == list(fields) + [geometry, bbox]
    else:
        assert table.column_names == [geometry] + list(fields)
    for name, value in fields.items():
        assert table.column(name).to_pylist() == [value], name
    geo = json.loads(table.schema.metadata[b"geo"])
    assert geo["primary_column"] == geometry and list(geo["columns"]) == [geometry]
    if origin == "core":
        assert geo["columns"][geometry]["covering"]["bbox"]["xmin"] == [bbox, "xmin"]
    assert shapely.from_wkb(table.column(geometry)[0].as_py()).equals(shapely.Point(1, 2))
    # geopandas takes the geometry and the fields from the metadata (the GDAL
    # build of pyogrio here has no Parquet driver).
    geopandas = pytest.importorskip("geopandas")
    frame = geopandas.read_parquet(path)
    assert frame.geometry.name == geometry and frame.crs.to_epsg() == 4326
    assert frame.geometry.iloc[0].equals(shapely.Point(1, 2))
    for name, value in fields.items():
        assert frame[name].tolist() == [value], name
    # And this library reads it back the same way.
    again = (_gorvex.open_vector(path)[0] if origin == "core"
             else _gorvex._library_open(path, "GeoParquet")[0]).to_arrow().to_pyarrow()
    for name, value in fields.items():
        assert again.column(name).to_pylist() == [value], name


@pytest.mark.parametrize("kwargs", [{"geometry_column": "name"}, {"fid_column": "name"},
                                    {"fid_column": "g2", "geometry_column": "g2"}])
def test_to_arrow_refuses_a_chosen_name_taken_by_a_field(kwargs):
    lyr = _gorvex.Layer.from_geojson(
        {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": None, "properties": {"name": "x"}}]}, name="g")
    with pytest.raises(gerr.InvalidArgumentError, match="choose another name"):
        lyr.to_arrow(**kwargs)


# --- GML: the ids features were read with ---------------------------------------------

GML2 = """<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
  <gml:featureMember><ogr:river fid="river.17"><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>a</ogr:name></ogr:river></gml:featureMember>
  <gml:featureMember><ogr:river fid="river.4"><ogr:geometryProperty><gml:Point><gml:coordinates>3,4</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>b</ogr:name></ogr:river></gml:featureMember>
  <gml:featureMember><ogr:river fid="river.0"><ogr:geometryProperty><gml:Point><gml:coordinates>5,6</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>c</ogr:name></ogr:river></gml:featureMember>
</ogr:FeatureCollection>
"""


@pytest.mark.parametrize("origin", ["core", "library"])
def test_gml2_fids_survive_a_rewrite(tmp_path, origin):
    source = tmp_path / "in.gml"
    source.write_text(GML2)
    # The reference reader takes the GML 2 ids as they stand.
    assert pyogrio.read_dataframe(str(source))["fid"].tolist() == ["river.17", "river.4", "river.0"]
    lyr = _gorvex.open_vector(str(source))[0] if origin == "core" else _gorvex._library_open(str(source), "GML")[0]
    out = str(tmp_path / "out.gml")
    if origin == "core":
        _gorvex.write_vector(lyr, out, driver="GML")
    else:
        _gorvex._library_write_vector(lyr, out, "GML")
    back = pyogrio.read_dataframe(out)
    assert back["gml_id"].tolist() == ["river.17", "river.4", "river.0"]
    assert back["name"].tolist() == ["a", "b", "c"]


@pytest.mark.parametrize("origin", ["core", "library"])
def test_gml_ids_that_cannot_stand_are_numbered_uniquely(tmp_path, origin):
    # Not an XML ID, a repeat, a null and an id equal to another feature's number.
    table = pa.table({"gml_id": pa.array(["1 bad", "t.1", "t.1", None]),
                      "geometry": pa.array([shapely.Point(i, i).wkb for i in range(4)])})
    lyr = _gorvex.from_arrow(table, name="t")
    out = str(tmp_path / "out.gml")
    if origin == "core":
        _gorvex.write_vector(lyr, out, driver="GML")
    else:
        _gorvex._library_write_vector(lyr, out, "GML")
    ids = pyogrio.read_dataframe(out)["gml_id"].tolist()
    assert ids[1] == "t.1"
    assert len(set(ids)) == 4 and all(" " not in i for i in ids), ids


# --- MapInfo ------------------------------------------------------------------------

def test_tab_refuses_collections_and_reads_without_objects(tmp_path):
    lyr = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"a": 1}, "geometry": {"type": "GeometryCollection", "geometries": [
            {"type": "Point", "coordinates": [1, 2]}]}}]}, name="t", crs="EPSG:4326")
    with pytest.raises(gerr.UnsupportedError, match="collection"):
        _gorvex.write_vector(lyr, str(tmp_path / "c.tab"), driver="MapInfo File")
    assert list(tmp_path.iterdir()) == []
    # A table whose features have no geometry opens in GDAL.
    none = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"a": 1}, "geometry": None}]}, name="t", crs="EPSG:4326")
    path = str(tmp_path / "n.tab")
    _gorvex.write_vector(none, path, driver="MapInfo File")
    _meta, table = pyogrio.read_arrow(path)
    assert table.column("a").to_pylist() == [1]
    assert all(g is None for c in table.column_names if c != "a" for g in table.column(c).to_pylist())


# --- a field named "geometry" keeps its name in every writer ---------------------------

def _vector_writers():
    """(label, origin, driver, extension) for every core and library vector writer."""
    # MVT writes a folder of tiles; MBTiles and PMTiles hold the same tiles.
    out = [(d["name"], "core", d["name"], d["extensions"][0]) for d in _gorvex.drivers()
           if d["kind"] == "vector" and d["write"] and d["name"] != "MVT"]
    library = {"FlatGeobuf": "fgb", "GeoJSON": "geojson", "TopoJSON": "topojson", "GeoPackage": "gpkg",
               "GeoParquet": "parquet", "GML": "gml", "GPX": "gpx", "KML": "kml", "KMZ": "kmz", "MapInfo": "mif",
               "Shapefile": "shp"}
    return out + [(f"library {n}", "library", n, ext) for n, ext in library.items()]


def _reference_fields(path, driver):
    """{field: values} as the reference reader reads the file (pyarrow for
    Parquet, GDAL otherwise); the geometry column left out."""
    if driver in ("Parquet", "GeoParquet"):
        import json
        table = pq.read_table(path)
        geometry = json.loads(pq.read_metadata(path).metadata[b"geo"])["primary_column"]
        return {n: table.column(n).to_pylist() for n in table.column_names if n != geometry}
    layers = [n for n, _ in pyogrio.list_layers(path)]
    # GPX files hold waypoints, routes and tracks: the layer with the features.
    layer = next((n for n in layers if pyogrio.read_info(path, layer=n)["features"]), layers[0])
    meta, table = pyogrio.read_arrow(path, layer=layer)
    geometry = meta.get("geometry_name") or "wkb_geometry"
    return {n: table.column(n).to_pylist() for n in table.column_names if n != geometry}


def _by_rid(columns):
    """The columns in the order written (a FlatGeobuf's spatial index
    reorders its features), with GPX's "ogr_" prefix of extension fields
    taken off."""
    columns = {n[4:] if n.startswith("ogr_") else n: v for n, v in columns.items()}
    order = sorted(range(len(columns["rid"])), key=lambda i: int(columns["rid"][i]))
    return {n: [v[i] for i in order] for n, v in columns.items()}


@pytest.mark.parametrize("label, origin, driver, ext", _vector_writers(), ids=[w[0] for w in _vector_writers()])
def test_a_field_named_geometry_keeps_its_name(tmp_path, label, origin, driver, ext):
    # Earlier versions renamed such a field "geometry_2" on write. Files
    # that carry that name keep it on reading: nothing in them says it was
    # renamed, and a field may be named "geometry_2" in its own right.
    lyr = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.5 + i, 2.5 - i]},
         "properties": {"geometry": f"text {i}", "rid": i}} for i in range(2)]}, name="g", crs="EPSG:4326")
    path = str(tmp_path / f"g.{ext}")
    if origin == "core":
        _gorvex.write_vector(lyr, path, driver=driver)
        ours = _gorvex.open_vector(path)
    else:
        _gorvex._library_write_vector(lyr, path, driver)
        ours = _gorvex._library_open(path, driver)
    theirs = _by_rid(_reference_fields(path, driver))
    assert theirs.get("geometry") == ["text 0", "text 1"], sorted(theirs)
    assert not any(n.startswith("geometry_") for n in theirs), sorted(theirs)
    back = _by_rid(next(lay for lay in ours.layers if len(lay)).columns())
    assert back.get("geometry") == ["text 0", "text 1"], sorted(back)


# --- GML: the schema names the layer's geometry kind ----------------------------------

@pytest.mark.parametrize("wkt, declared", [
    ("POINT Z (1 2 3)", "Point Z"),
    ("LINESTRING Z (0 0 1, 1 1 2)", "LineString Z"),
    ("POLYGON Z ((0 0 1, 4 0 1, 4 4 1, 0 0 1))", "Polygon Z"),
    ("MULTIPOINT Z ((1 1 1), (2 2 2))", "MultiPoint Z"),
    ("MULTILINESTRING Z ((0 0 1, 1 1 1), (2 2 2, 3 3 3))", "MultiLineString Z"),
    ("MULTIPOLYGON (((0 0, 4 0, 4 4, 0 0)), ((10 0, 14 0, 14 4, 10 0)))", "MultiPolygon"),
    ("GEOMETRYCOLLECTION Z (POINT Z (1 2 3), LINESTRING Z (0 0 1, 1 1 2))", "GeometryCollection Z"),
])
def test_gml_layers_with_z_read_with_their_kind(tmp_path, wkt, declared):
    # A schema declaring any geometry made GDAL type a layer with z values
    # "3D Unknown", which pyogrio refuses to read.
    path = str(tmp_path / "k.gml")
    want = shapely.from_wkt(wkt)
    _gorvex.write_vector(wkb_layer([shapely.to_wkb(want, flavor="iso")] * 2), path, driver="GML")
    assert pyogrio.read_info(path)["geometry_type"] == declared
    meta, table = pyogrio.read_arrow(path)
    for g in table.column(meta["geometry_name"]).to_pylist():
        got = shapely.from_wkb(g)
        assert got.geom_type == want.geom_type and shapely.equals_exact(got, want, tolerance=0), got
    # Mixed kinds still declare any geometry.
    mixed = wkb_layer([shapely.to_wkb(shapely.Point(1, 2)), shapely.to_wkb(shapely.LineString([(0, 0), (1, 1)]))])
    _gorvex.write_vector(mixed, path, driver="GML")
    assert pyogrio.read_info(path)["geometry_type"] == "Unknown"


# --- `crs` with data that carries its own ------------------------------------------

def _points(crs):
    table = pa.table({"a": [1, 2], "geometry": pa.array([shapely.Point(1, 2).wkb, shapely.Point(3, 4).wkb],
                                                         pa.binary())})
    return _gorvex.from_arrow(table, name="pts", crs=crs)


# Writing never reprojects, so `crs` may only label Layers: one without a CRS
# takes it, an equal one is kept, a different one is refused before a byte is
# written (it used to be ignored without a word).
@pytest.mark.parametrize("wrap", [lambda l: l, lambda l: [l]], ids=["layer", "list"])
@pytest.mark.parametrize("ext", [".gpkg", ".shp"])
@pytest.mark.parametrize("own, asked, written", [(None, "EPSG:3857", "EPSG:3857"),
                                                 ("EPSG:4326", "EPSG:4326", "EPSG:4326"),
                                                 ("EPSG:4326", "EPSG:3857", None)])
def test_crs_labels_layers_without_one_and_refuses_a_different_one(tmp_path, wrap, ext, own, asked, written):
    out = tmp_path / f"o{ext}"
    if written is None:
        with pytest.raises(gerr.InvalidArgumentError, match="differs from the CRS of layer 'pts' .EPSG:4326."):
            _gorvex.write_vector(wrap(_points(own)), str(out), crs=asked)
        assert list(tmp_path.iterdir()) == []
        return
    _gorvex.write_vector(wrap(_points(own)), str(out), crs=asked)
    assert pyogrio.read_info(str(out))["crs"] == written
    assert len(pyogrio.read_dataframe(str(out))) == 2
