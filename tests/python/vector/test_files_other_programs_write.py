"""Shapes of files that other programs write and our readers used to misread:
KML written by hand and by editors, XML with a document type line, WKT
surfaces in CSV, JSON that is not GeoJSON, empty and unknown vector tiles, a
feature whose tile geometry does not decode, GeoParquet metadata as Arrow
readers find it. Each case is a small file made here; where a reader exists
both in the core and in the vector library, both are held to it."""
import gzip
import sys

import pytest

import _gorvex
from gorvex.errors import GorvexIOError, InvalidDataError, UnsupportedError

shapely = pytest.importorskip("shapely")
pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "tiles"))


def kml(placemarks, head=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>{head}\n'
            '<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">'
            f'<Document><name>d</name>{placemarks}</Document></kml>')


def placemark(body, name="p", description=None):
    d = f"<description>{description}</description>" if description is not None else ""
    return f"<Placemark><name>{name}</name>{d}{body}</Placemark>"


def both_kml_readers(path):
    """(core layer, library layer) of a KML file."""
    return _gorvex.open_vector(str(path)).layers[0], _gorvex._library_open(str(path), "KML").layers[0]


def rows(layer):
    t = pa.table(layer.to_arrow())
    return [(d, None if g is None else shapely.from_wkb(g))
            for d, g in zip(t["description"].to_pylist(), t["geometry"].to_pylist())]


# (geometry element, the geometry GDAL's KML reader gives)
KML_GEOMETRIES = [
    ("<Point><coordinates> 1.5 , 2.5 </coordinates></Point>", "POINT (1.5 2.5)"),
    ("<Point><coordinates>1,2,3</coordinates></Point>", "POINT Z (1 2 3)"),
    ("<LineString><coordinates>1,2,3\n\t4,5,6</coordinates></LineString>", "LINESTRING Z (1 2 3, 4 5 6)"),
    ("<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0,1 1,0,1 1,1,1 0,0,1</coordinates></LinearRing>"
     "</outerBoundaryIs></Polygon>", "POLYGON Z ((0 0 1, 1 0 1, 1 1 1, 0 0 1))"),
    ("<MultiGeometry><Point><coordinates>1,2</coordinates></Point><LineString><coordinates>1,2 3,4</coordinates>"
     "</LineString></MultiGeometry>", "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (1 2, 3 4))"),
    ("<MultiGeometry><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing>"
     "<LinearRing><coordinates>5,5 6,5 6,6 5,5</coordinates></LinearRing></MultiGeometry>",
     "MULTILINESTRING ((0 0, 1 0, 1 1, 0 0), (5 5, 6 5, 6 6, 5 5))"),
    ("<gx:Track><when>2020-01-01T00:00:00Z</when><when>2020-01-01T00:01:00Z</when><gx:coord>1 2 3</gx:coord>"
     "<gx:coord>4 5 6</gx:coord></gx:Track>", "LINESTRING Z (1 2 3, 4 5 6)"),
    ("<gx:MultiTrack><gx:Track><gx:coord>1 2 3</gx:coord><gx:coord>4 5 6</gx:coord></gx:Track></gx:MultiTrack>",
     "MULTILINESTRING Z ((1 2 3, 4 5 6))"),
    ("<MultiGeometry><gx:Track><gx:coord>1 2</gx:coord><gx:coord>4 5</gx:coord></gx:Track>"
     "<Point><coordinates>1,2</coordinates></Point></MultiGeometry>",
     "GEOMETRYCOLLECTION (LINESTRING (1 2, 4 5), POINT (1 2))"),
]


@pytest.mark.parametrize("element,expected", KML_GEOMETRIES, ids=range(len(KML_GEOMETRIES)))
def test_kml_geometries_read_as_gdal_reads_them(tmp_path, element, expected):
    path = tmp_path / "g.kml"
    path.write_text(kml(placemark(element)))
    for layer in both_kml_readers(path):
        (_, g), = rows(layer)
        assert g is not None and shapely.equals_exact(g, shapely.from_wkt(expected), 0), (layer, g)
        assert g.has_z == shapely.from_wkt(expected).has_z


@pytest.mark.parametrize("written,read", [
    ("Some<br></br>HTML", "Some<br></br>HTML"),
    ("<b>bold</b> &amp; <i>it</i>", "<b>bold</b> & <i>it</i>"),
    ("<p>a<![CDATA[<x>]]></p><!-- note -->", "<p>a<x></p>"),
    ("<![CDATA[<b>cdata</b>]]>", "<b>cdata</b>"),
    ("plain &lt;text&gt;", "plain <text>"),
])
def test_kml_description_keeps_html_as_text(tmp_path, written, read):
    path = tmp_path / "d.kml"
    path.write_text(kml(placemark("<Point><coordinates>1,2</coordinates></Point>", description=written)))
    for layer in both_kml_readers(path):
        (description, _), = rows(layer)
        assert description == read, layer


@pytest.mark.parametrize("head,attribute", [
    ('\n<!DOCTYPE kml>', ""),
    ('\n<!DOCTYPE kml [ <!ENTITY e "x>y"> ]>', ""),
    ("", " id='a>b'"),
])
def test_library_xml_reads_doctype_and_gt_in_attribute_values(tmp_path, head, attribute):
    path = tmp_path / "x.kml"
    path.write_text(kml(f"<Placemark{attribute}><name>p</name><Point><coordinates>1,2</coordinates></Point>"
                        "</Placemark>", head))
    for layer in both_kml_readers(path):
        assert len(layer) == 1
        if attribute:
            assert pa.table(layer.to_arrow())["id"].to_pylist() == ["a>b"]


def test_library_gpx_reads_a_doctype_line(tmp_path):
    path = tmp_path / "w.gpx"
    path.write_text('<?xml version="1.0"?>\n<!DOCTYPE gpx>\n<gpx version="1.1" creator="t" '
                    'xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="2" lon="1"><name>w</name></wpt></gpx>')
    ds = _gorvex._library_open(str(path), "GPX")
    assert sum(len(layer) for layer in ds.layers) == 1


@pytest.mark.parametrize("wkt,expected", [
    ("TIN (((0 0 0, 0 0 1, 0 1 0, 0 0 0)), ((0 0 0, 0 1 0, 1 1 0, 0 0 0)))",
     "MULTIPOLYGON Z (((0 0 0, 0 0 1, 0 1 0, 0 0 0)), ((0 0 0, 0 1 0, 1 1 0, 0 0 0)))"),
    ("TRIANGLE((0 0 0,0 1 0,1 1 0,0 0 0))", "POLYGON Z ((0 0 0, 0 1 0, 1 1 0, 0 0 0))"),
    ("POLYHEDRALSURFACE Z (((0 0 0, 0 1 0, 1 1 0, 0 0 0)))", "MULTIPOLYGON Z (((0 0 0, 0 1 0, 1 1 0, 0 0 0)))"),
    ("GEOMETRYCOLLECTION (TRIANGLE((0 0,0 1,1 1,0 0)))", "GEOMETRYCOLLECTION (POLYGON ((0 0, 0 1, 1 1, 0 0)))"),
])
def test_csv_surface_wkt_reads_as_polygons_of_its_faces(tmp_path, wkt, expected):
    path = tmp_path / "s.csv"
    path.write_text(f'WKT,id\n"{wkt}",1\n')
    layer = _gorvex.open_vector(str(path)).layers[0]
    g = shapely.from_wkb(pa.table(layer.to_arrow(geometry_column="g"))["g"][0].as_py())
    assert shapely.equals_exact(g, shapely.from_wkt(expected), 0), g


def test_json_that_is_not_geojson_is_refused(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text('{"type": "object", "properties": {"version": {"type": "string"}}}')
    with pytest.raises(InvalidDataError, match="not a GeoJSON object type"):
        _gorvex.open_vector(str(path))


def test_topojson_saved_as_json_reads_as_topojson(tmp_path):
    """Tools save topologies as .json: read as TopoJSON, quantized arcs and all."""
    path = tmp_path / "topo.json"
    path.write_text('{"type":"Topology","transform":{"scale":[0.5,0.25],"translate":[10,20]},'
                    '"objects":{"shapes":{"type":"GeometryCollection","geometries":['
                    '{"type":"Polygon","arcs":[[0]],"properties":{"name":"A"}},'
                    '{"type":"LineString","arcs":[-1],"properties":{"name":"B"}}]}},'
                    '"arcs":[[[0,0],[2,0],[0,4],[-2,0],[0,-4]]]}')
    layer = _gorvex.open_vector(str(path)).layers[0]
    t = pa.table(layer.to_arrow(geometry_column="g"))
    assert layer.name == "shapes" and t["name"].to_pylist() == ["A", "B"]
    polygon, line = shapely.from_wkb(t["g"].to_pylist())
    assert polygon.equals(shapely.box(10, 20, 11, 21))
    assert list(line.coords) == [(10, 20), (10, 21), (11, 21), (11, 20), (10, 20)]


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number, payload):
    """A length-delimited protobuf field."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def tile(features, keys=(b"k",), values=(b"v",)):
    layer = varint(15 << 3) + varint(2) + field(1, b"hello")
    layer += b"".join(field(2, f) for f in features)
    layer += b"".join(field(3, k) for k in keys)
    layer += b"".join(field(4, field(1, v)) for v in values)
    layer += varint(5 << 3) + varint(4096)
    return field(3, layer)


def feature(geometry_type, commands, tags=(0, 0)):
    packed = b"".join(varint(t) for t in tags)
    geometry = b"".join(varint(c) for c in commands)
    return varint(1 << 3) + varint(7) + field(2, packed) + varint(3 << 3) + varint(geometry_type) + field(4, geometry)


@pytest.mark.parametrize("geometry_type,commands,wkt", [
    (1, [9, 50, 34], "POINT (25 4079)"),       # decodes: kept as it is
    (0, [9, 50, 34], None),                    # UNKNOWN geometry type: the feature without geometry
    (1, [], None),                             # no commands
    (2, [9, 50, 34], None),                    # a line of one position
])
def test_tile_feature_whose_geometry_does_not_decode_keeps_its_attributes(tmp_path, geometry_type, commands, wkt):
    path = tmp_path / "t.mvt"
    path.write_bytes(tile([feature(geometry_type, commands)]))
    layer = _gorvex.open_vector(str(path)).layers[0]
    t = pa.table(layer.to_arrow(geometry_column="g"))
    assert t["mvt_id"].to_pylist() == [7] and t["k"].to_pylist() == ["v"]
    g = t["g"][0].as_py()
    assert (g is None) if wkt is None else shapely.from_wkb(g).equals(shapely.from_wkt(wkt))


@pytest.mark.parametrize("name,data", [("empty.mvt", b""), ("empty.mvt.gz", gzip.compress(b"", mtime=0))])
def test_empty_tile_is_a_tile_without_layers(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    ds = _gorvex.open_vector(str(path))
    assert ds.driver == "MVT" and len(ds.layers) == 0


def test_empty_pbf_is_not_taken_for_a_tile(tmp_path):
    """An empty .pbf may be anything (an OpenStreetMap extract, say)."""
    path = tmp_path / "empty.pbf"
    path.write_bytes(b"")
    try:
        assert _gorvex.open_vector(str(path)).driver != "MVT"
    except (InvalidDataError, UnsupportedError):
        pass


def test_pmtiles_of_mlt_tiles_is_refused_naming_mlt(tmp_path):
    from tile_fixtures import write_pmtiles
    path = tmp_path / "mlt.pmtiles"
    write_pmtiles(path, {(0, 0, 0): b"\x01\x02\x03"}, 6, (-180, -85, 180, 85), 0, 0)
    with pytest.raises(UnsupportedError, match=r"MapLibre Tiles \(MLT\)"):
        _gorvex.open_vector(str(path))


def test_geoparquet_geo_document_is_in_the_arrow_schema_too(tmp_path):
    """Arrow readers take a Parquet file's schema metadata from its ARROW:schema
    entry alone: the "geo" document must be there as well as in the file's
    key-value pairs, or pyarrow's tables come without it."""
    source = pa.table({"n": pa.array([1, 2], pa.int64()),
                       "geometry": pa.array(shapely.to_wkb(shapely.points([0, 1], [0, 1])), pa.binary())})
    layer = _gorvex.Layer.from_arrow(source)
    path = tmp_path / "g.parquet"
    layer.write(str(path))
    meta = pq.read_table(path).schema.metadata
    assert meta is not None and b"geo" in meta
    assert meta[b"geo"] == pq.ParquetFile(path).metadata.metadata[b"geo"]


def gpkg(path, n):
    """A GeoPackage of n points with a value column, written by GDAL (no
    R-tree: its triggers call functions the stdlib sqlite3 lacks)."""
    pyogrio = pytest.importorskip("pyogrio")
    table = pa.table({"v": pa.array(range(n), pa.int64()),
                      "geometry": pa.array(shapely.to_wkb(shapely.points(range(n), range(n))), pa.binary())})
    pyogrio.write_arrow(table, str(path), layer="pts", driver="GPKG", geometry_name="geom",
                        geometry_type="Point", crs="EPSG:4326", layer_options={"SPATIAL_INDEX": "NO"})


# What another program does to the layer while it keeps the database open in
# WAL mode (an editor, say): its commits sit in the -wal file, not yet
# checkpointed into the database file.
WAL_EDITS = {
    "delete": ["DELETE FROM pts WHERE v >= 100"],
    "update": ["UPDATE pts SET v = v + 1000 WHERE v < 10"],
    "insert": ["INSERT INTO pts (geom, v) SELECT geom, v + 5000 FROM pts WHERE v < 50"],
    "several commits": ["DELETE FROM pts WHERE v % 2 = 0", "UPDATE pts SET v = -v"],
}


@pytest.mark.parametrize("edit", WAL_EDITS, ids=list(WAL_EDITS))
@pytest.mark.parametrize("reader", ["core", "library"])
def test_geopackage_in_wal_mode_reads_the_committed_rows(tmp_path, edit, reader):
    import sqlite3
    path = tmp_path / "wal.gpkg"
    gpkg(path, 2000)
    writer = sqlite3.connect(path)
    try:
        writer.execute("PRAGMA journal_mode=WAL")
        writer.execute("PRAGMA wal_autocheckpoint=0")
        for statement in WAL_EDITS[edit]:
            writer.execute(statement)
            writer.commit()
        assert (tmp_path / "wal.gpkg-wal").stat().st_size > 0
        want = sorted(v for (v,) in writer.execute("SELECT v FROM pts"))
        ds = _gorvex.open_vector(str(path)) if reader == "core" else _gorvex._library_open(str(path), "GPKG")
        got = sorted(pa.table(ds.layers[0].to_arrow(geometry_column="g"))["v"].to_pylist())
        assert got == want
    finally:
        writer.close()


def test_write_ahead_log_of_another_page_size_is_not_applied(tmp_path):
    """A log whose page size is not the database's cannot belong to it: it
    changes nothing."""
    import shutil
    import sqlite3
    a, b = tmp_path / "a.gpkg", tmp_path / "b.gpkg"
    gpkg(a, 300)
    gpkg(b, 300)
    con = sqlite3.connect(a)
    con.execute("PRAGMA page_size=1024")
    con.execute("VACUUM")
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA wal_autocheckpoint=0")
    con.execute("DELETE FROM pts")
    con.commit()
    shutil.copy(tmp_path / "a.gpkg-wal", tmp_path / "b.gpkg-wal")
    con.close()
    assert len(_gorvex.open_vector(str(b)).layers[0]) == 300


@pytest.mark.parametrize("encoding", ["UTF-16le", "UTF-16be"])
@pytest.mark.parametrize("reader", ["core", "library"])
def test_geopackage_in_utf16_reads_its_text(tmp_path, encoding, reader):
    """SQLite keeps every text of a database in the encoding its header names;
    a UTF-16 database made by sqlite3 (its tables and names included) reads
    as the same layer."""
    import sqlite3
    utf8, utf16 = tmp_path / "utf8.gpkg", tmp_path / "utf16.gpkg"
    gpkg(utf8, 5)
    src = sqlite3.connect(utf8)
    con = sqlite3.connect(utf16)
    con.execute(f"PRAGMA encoding = '{encoding}'")
    con.execute(f"PRAGMA application_id = {src.execute('PRAGMA application_id').fetchone()[0]}")
    con.execute(f"PRAGMA user_version = {src.execute('PRAGMA user_version').fetchone()[0]}")
    tables = src.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
    for name, sql in tables.fetchall():
        con.execute(sql)
        rows = src.execute(f'SELECT * FROM "{name}"').fetchall()
        if rows:
            con.executemany(f'INSERT INTO "{name}" VALUES ({",".join("?" * len(rows[0]))})', rows)
    src.close()
    con.execute("ALTER TABLE pts ADD COLUMN label TEXT")
    con.execute("UPDATE pts SET label = 'Zürich ' || v || ' 東京 😀'")
    con.commit()
    assert con.execute("PRAGMA encoding").fetchone()[0] == encoding
    con.close()
    ds = _gorvex.open_vector(str(utf16)) if reader == "core" else _gorvex._library_open(str(utf16), "GPKG")
    assert ds.layers[0].name == "pts"
    t = pa.table(ds.layers[0].to_arrow(geometry_column="g"))
    assert t["label"].to_pylist() == [f"Zürich {v} 東京 😀" for v in range(5)]
    assert t["v"].to_pylist() == list(range(5))


def test_geopackage_with_pending_write_ahead_log_is_not_appended_to(tmp_path):
    """Rewriting the file under a live log would have SQLite replay the log
    onto the new file: the append is refused, and the file left as it was."""
    import sqlite3
    path = tmp_path / "wal.gpkg"
    gpkg(path, 20)
    writer = sqlite3.connect(path)
    try:
        writer.execute("PRAGMA journal_mode=WAL")
        writer.execute("PRAGMA wal_autocheckpoint=0")
        writer.execute("DELETE FROM pts WHERE v >= 10")
        writer.commit()
        before = path.read_bytes()
        extra = _gorvex.open_vector(str(path)).layers[0]
        with pytest.raises(GorvexIOError, match="write-ahead log"):
            _gorvex.write_vector(extra, str(path), append=True)
        assert path.read_bytes() == before
        assert writer.execute("SELECT count(*) FROM pts").fetchone()[0] == 10
    finally:
        writer.close()


CIRCLE_GML = """<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml/3.2" gml:id="c">
 <ogr:featureMember><ogr:t gml:id="t.0"><ogr:geometryProperty><gml:Curve gml:id="g0"
   srsName="urn:ogc:def:crs:EPSG::25832"><gml:segments>{segment}</gml:segments></gml:Curve></ogr:geometryProperty>
   <ogr:name>circle</ogr:name></ogr:t></ogr:featureMember>
 <ogr:featureMember><ogr:t gml:id="t.1"><ogr:geometryProperty><gml:Point gml:id="g1"
   srsName="urn:ogc:def:crs:EPSG::25832"><gml:pos>500000 5000000</gml:pos></gml:Point></ogr:geometryProperty>
   <ogr:name>point</ogr:name></ogr:t></ogr:featureMember>
</ogr:FeatureCollection>
"""


@pytest.mark.parametrize("reader", ["core", "library"])
def test_gml_circle_by_centre_point_reads_as_the_circle(tmp_path, reader):
    """GDAL reads it as the full circle; we read it linearised: every vertex
    on the circle, the ring closed, and the file's other features kept."""
    path = tmp_path / "circle.gml"
    path.write_text(CIRCLE_GML.format(segment='<gml:CircleByCenterPoint numArc="1"><gml:pos>500000 5000000</gml:pos>'
                                              '<gml:radius uom="m">10</gml:radius></gml:CircleByCenterPoint>'))
    ds = _gorvex.open_vector(str(path)) if reader == "core" else _gorvex._library_open(str(path), "GML")
    t = pa.table(ds.layers[0].to_arrow(geometry_column="g"))
    assert t["name"].to_pylist() == ["circle", "point"]
    circle = shapely.from_wkb(t["g"][0].as_py())
    assert circle.is_closed and len(circle.coords) > 16
    distances = shapely.distance(shapely.points(circle.coords), shapely.Point(500000, 5000000))
    assert abs(distances - 10).max() < 1e-6


@pytest.mark.parametrize("segment", [
    '<gml:CircleByCenterPoint numArc="1"><gml:pos>500000 5000000</gml:pos></gml:CircleByCenterPoint>',
    '<gml:CircleByCenterPoint numArc="1"><gml:pos>500000 5000000</gml:pos><gml:radius>-1</gml:radius>'
    '</gml:CircleByCenterPoint>',
])
def test_gml_circle_without_a_usable_radius_is_an_error(tmp_path, segment):
    path = tmp_path / "circle.gml"
    path.write_text(CIRCLE_GML.format(segment=segment))
    with pytest.raises(InvalidDataError, match="CircleByCenterPoint"):
        _gorvex.open_vector(str(path))
