"""KML and KMZ through open_vector, write_vector and VectorDataset.write:
fastkml parses our documents, zipfile inspects our archives, GDAL (through
pyogrio, as a black box) reads both, and we read archives made by zipfile."""
import io
import zipfile

import pytest

import _gorvex

fastkml = pytest.importorskip("fastkml", reason="fastkml is the KML oracle")

STYLE = "PEN(c:#00FF007F,w:3.000000px);BRUSH(fc:#FF0000FF)"


def bus_stops():
    features = [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [7.5, 50.25]},
         "properties": {"Name": "stop & go", "description": "<b>", "lines": 3, "OGR_STYLE": STYLE}},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]},
         "properties": {"Name": "area", "description": None, "lines": None, "OGR_STYLE": "@missing"}},
    ]
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": features}, crs="EPSG:4326")
    layer.name = "Bus stops #2"
    return layer


def test_kml_styles_both_ways_and_fastkml_parses_ours(tmp_path):
    path = tmp_path / "stops.kml"
    _gorvex.write_vector(bus_stops(), str(path))
    doc = fastkml.KML.from_string(path.read_bytes(), strict=False)
    root = list(doc.features)[0]
    inner = list(root.features)[0]
    assert inner.name == "Bus stops #2"
    marks = list(inner.features)
    assert [m.name for m in marks] == ["stop & go", "area"]
    assert marks[0].geometry.coords[0][:2] == (7.5, 50.25)
    line_style = marks[0].styles[0].styles[0]
    assert line_style.color == "7f00ff00" and line_style.width == 3

    again = _gorvex.open_vector(str(path)).layers
    assert [layer.name for layer in again] == ["Bus stops #2"]
    props = [f["properties"] for f in again[0].to_geojson()["features"]]
    assert [p["OGR_STYLE"] for p in props] == [STYLE, "@missing"]
    assert [p["lines"] for p in props] == [3, None]
    assert props[0]["description"] == "<b>"


def test_kml_reads_stylemaps_and_numbered_layers(tmp_path):
    path = tmp_path / "in.kml"
    path.write_text(
        '<kml xmlns="http://www.opengis.net/kml/2.2"><Document>'
        '<Style id="s0"><LineStyle><color>7f00ff00</color><width>3</width></LineStyle>'
        '<PolyStyle><color>ff0000ff</color></PolyStyle></Style>'
        '<StyleMap id="m"><Pair><key>normal</key><styleUrl>#s0</styleUrl></Pair></StyleMap>'
        '<Folder><name>x</name><Placemark><styleUrl>#m</styleUrl><ExtendedData><Data name="name">'
        '<value>v</value></Data><Data name="description"><value>d</value></Data><Data name="Description">'
        '<value>D</value></Data></ExtendedData><Point><coordinates>1,2</coordinates></Point></Placemark></Folder>'
        '<Folder><name>x</name><Placemark><styleUrl>#missing</styleUrl></Placemark></Folder>'
        '</Document></kml>')
    layers = _gorvex.open_vector(str(path)).layers
    assert [layer.name for layer in layers] == ["x", "x (2)"]
    props = layers[0].to_geojson()["features"][0]["properties"]
    assert props["OGR_STYLE"] == STYLE
    assert (props["name2"], props["description2"], props["Description3"]) == ("v", "d", "D")
    assert layers[1].to_geojson()["features"][0]["properties"]["OGR_STYLE"] == "@missing"


def test_kmz_archive_layout(tmp_path):
    path = tmp_path / "stops.kmz"
    _gorvex.write_vector([bus_stops(), bus_stops()], str(path))
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["doc.kml", "layers/Bus_stops__2.kml", "layers/Bus_stops__2_2.kml"]
        for i in infos:
            assert i.compress_type == zipfile.ZIP_DEFLATED
            assert i.date_time == (1980, 1, 1, 0, 0, 0)
        for i in infos:
            fastkml.KML.from_string(z.read(i.filename), strict=False)
    ds = _gorvex.open_vector(str(path))
    assert [layer.name for layer in ds.layers] == ["Bus stops #2", "Bus stops #2"]
    assert all(len(layer.to_geojson()["features"]) == 2 for layer in ds.layers)
    # The dataset written as one KML: two Documents, numbered when read.
    kml_path = tmp_path / "stops.kml"
    ds.write(str(kml_path))
    again = _gorvex.open_vector(str(kml_path)).layers
    assert [layer.name for layer in again] == ["Bus stops #2", "Bus stops #2 (2)"]
    assert again[1].to_geojson()["features"] == ds.layers[1].to_geojson()["features"]


def test_kmz_made_by_zipfile_reads_linked_documents(tmp_path):
    doc = ('<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>main</name>'
           '<Placemark><name>m</name><Point><coordinates>1,1</coordinates></Point></Placemark>'
           '<NetworkLink><name>Roads</name><Link><href>./layers/roads.kml</href></Link></NetworkLink>'
           '<NetworkLink><Link><href>../escape.kml</href></Link></NetworkLink></Document></kml>')
    roads = ('<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><name>r</name><LineString>'
             '<coordinates>0,0 1,1</coordinates></LineString></Placemark></Document></kml>')
    (tmp_path / "escape.kml").write_text("<kml><Placemark/></kml>")
    path = tmp_path / "sub"
    path.mkdir()
    path = path / "linked.kmz"
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("doc.kml", doc)
        z.writestr("layers/roads.kml", roads)
    path.write_bytes(buf.getvalue())
    layers = _gorvex.open_vector(str(path)).layers
    assert [layer.name for layer in layers] == ["main", "Roads"]
    assert layers[1].to_geojson()["features"][0]["geometry"]["coordinates"] == [[0, 0], [1, 1]]


def test_kmz_errors(tmp_path):
    import gorvex.errors as errors
    empty = tmp_path / "empty.kmz"
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("readme.txt", "no kml here")
    empty.write_bytes(buf.getvalue())
    with pytest.raises(errors.InvalidDataError, match="the KMZ archive holds no KML document"):
        _gorvex.open_vector(str(empty))

    # A document of blanks deflates about 1000:1: refused before it is inflated.
    bomb = tmp_path / "bomb.kmz"
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("doc.kml", "w") as out:
            out.write(b'<kml xmlns="http://www.opengis.net/kml/2.2"><Document>')
            for _ in range(40):
                out.write(b" " * (1 << 20))
            out.write(b"</Document></kml>")
    assert bomb.stat().st_size < 1 << 20
    with pytest.raises(errors.InvalidDataError, match="a KMZ entry is refused: .* more than 200 times as many"):
        _gorvex.open_vector(str(bomb))


def test_gdal_reads_our_kml_and_kmz(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is a KML oracle")
    shapely = pytest.importorskip("shapely", reason="shapely compares geometries")
    for name in ("g.kml", "g.kmz"):
        path = tmp_path / name
        _gorvex.write_vector(bus_stops(), str(path))
        layer = "Bus stops #2"
        meta, _, geoms, values = pyogrio.raw.read(str(path), layer=layer)
        assert len(geoms) == 2, name
        assert shapely.from_wkb(geoms[0]).equals(shapely.Point(7.5, 50.25)), name
        assert shapely.from_wkb(geoms[1]).equals(shapely.Polygon([(0, 0), (1, 0), (1, 1)])), name
        fields = list(meta["fields"])
        assert values[fields.index("Name")][0] == "stop & go", name
        assert int(values[fields.index("lines")][0]) == 3, name


def test_projected_layer_is_written_in_lon_lat(tmp_path):
    pyproj = pytest.importorskip("pyproj", reason="pyproj is the reprojection oracle")
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1113194.9, 6446275.8]},
         "properties": {}}]}, crs="EPSG:3857")
    path = tmp_path / "m.kml"
    _gorvex.write_vector(layer, str(path))
    lon, lat = pyproj.Transformer.from_crs(3857, 4326, always_xy=True).transform(1113194.9, 6446275.8)
    got = _gorvex.open_vector(str(path)).layers[0].to_geojson()["features"][0]["geometry"]["coordinates"]
    assert got == pytest.approx([lon, lat], abs=1e-9)


# A gx:Track without a TimeSpan spans the times of its points: begin and end
# are its first and last `when` (over the tracks of a MultiTrack), as GDAL
# reads them; a TimeSpan, or a track inside a MultiGeometry, is left as is.
def test_track_times_give_begin_and_end_as_gdal_reads_them(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the KML reference reader")
    import pyarrow as pa
    text = """<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2"><Document>
<Placemark><name>T</name><gx:Track><when>2020-01-01T00:00:00Z</when><when> 2020-01-02T00:00:00Z </when>
<when>2020-01-03T10:00:00Z</when><gx:coord>1 2 3</gx:coord><gx:coord>4 5 6</gx:coord><gx:coord>7 8 9</gx:coord>
</gx:Track></Placemark>
<Placemark><name>M</name><gx:MultiTrack><gx:Track><when>2021-01-01T00:00:00Z</when><gx:coord>1 2</gx:coord>
<gx:coord>3 4</gx:coord></gx:Track><gx:Track><when>2021-02-01T00:00:00Z</when><when>2021-03-01T00:00:00Z</when>
<gx:coord>1 2</gx:coord><gx:coord>3 4</gx:coord></gx:Track></gx:MultiTrack></Placemark>
<Placemark><name>S</name><TimeSpan><begin>2019-05-01T00:00:00Z</begin></TimeSpan><gx:Track>
<when>2020-01-01T00:00:00Z</when><gx:coord>1 2 3</gx:coord><gx:coord>1 3 3</gx:coord></gx:Track></Placemark>
<Placemark><name>G</name><MultiGeometry><gx:Track><when>2022-01-01T00:00:00Z</when><gx:coord>1 2 3</gx:coord>
<gx:coord>1 3 3</gx:coord></gx:Track></MultiGeometry></Placemark>
</Document></kml>"""
    path = tmp_path / "tracks.kml"
    path.write_text(text)
    ref = pyogrio.read_dataframe(path, read_geometry=False)
    want = {row.Name: tuple(None if v is None or v != v else v.isoformat().replace("+00:00", "Z")
                            for v in (row.begin, row.end)) for row in ref.itertuples()}
    layer = _gorvex.open_vector(str(path))[0]
    rows = pa.table(layer.to_arrow()).to_pylist()
    got = {r["Name"]: tuple(None if r[k] is None else r[k].strftime("%Y-%m-%dT%H:%M:%SZ") for k in ("begin", "end"))
           for r in rows}
    assert want["T"] == ("2020-01-01T00:00:00Z", "2020-01-03T10:00:00Z")
    assert got == want


# Coordinate texts as writers lay them out: ", " between triples, tuples
# that begin a line with a comma, blanks around commas. GDAL reads every
# tuple of them; none may be dropped or lend its first value as another's z.
COORDINATE_TEXTS = [
    "-122.1,37.4,0, -122.2,37.5,0",
    "1,2,3,4,5,6",
    "1,2,3\n,4,5,6",
    "1,2,3,\n4,5,6 7,8,9",
    "11,21\n   ,,5,6",
    "10 , 20 , 30 1,2",
    "1, 2 3 ,4",
    "1 ,2 ,3\n4 ,5",
    "\n  7.25,50.5,100   7.5,50.75,110\n",
]


@pytest.mark.parametrize("text", COORDINATE_TEXTS)
def test_coordinate_tuples_read_as_gdal_reads_them(tmp_path, text):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the KML reference reader")
    shapely = pytest.importorskip("shapely", reason="reads GDAL's geometries")
    path = tmp_path / "coords.kml"
    path.write_text('<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><name>p</name>'
                    f"<LineString><coordinates>{text}</coordinates></LineString></Placemark></Document></kml>")
    _, _, geoms, _ = pyogrio.raw.read(str(path), driver="KML")
    want = shapely.get_coordinates(shapely.from_wkb(geoms[0]), include_z=True).tolist()
    got = _gorvex.open_vector(str(path))[0].to_geojson()["features"][0]["geometry"]["coordinates"]
    assert [c[:2] for c in got] == [w[:2] for w in want]
    # GDAL gives a tuple without z the z 0 once any tuple has one (NaN: no z at all).
    assert [c[2] if len(c) > 2 else 0 for c in got] == [0 if w[2] != w[2] else w[2] for w in want]


# Texts padded with blanks, tabs and newlines, written plainly, as entities
# or in CDATA: a name, a description and a Data value keep them as GDAL
# reads them; a SimpleData value and a declared number are read trimmed.
# The core's KML driver (.kml) and the library's reader (.xml) agree.
PADDED = [
    ("  lead and trail  ", "\ttab\t", "  x  "),
    ("\n  newline\n", "<![CDATA[  cdata  ]]>", " &amp; "),
    ("&#32;entity&#32;", " <![CDATA[ c ]]> ", "&#9;t&#10;"),
    ("   ", "", "   "),
    ("plain", "no blanks", "v"),
]


def padded_kml(schema):
    # GDAL reads Data values only where the document declares no Schema.
    def extended(i, value):
        if schema:
            return (f'<SchemaData schemaUrl="#s"><SimpleData name="simple"> s{i} </SimpleData>'
                    f'<SimpleData name="number"> {i} </SimpleData></SchemaData>')
        return f'<Data name="data"><value>{value}</value></Data>'
    marks = "".join(
        f'<Placemark id=" p{i} "><name>{name}</name>'
        f"<description>{text}</description>"
        f"<ExtendedData>{extended(i, value)}</ExtendedData><Point><coordinates>{i},1</coordinates></Point></Placemark>"
        for i, (name, text, value) in enumerate(PADDED))
    declared = ('<Schema name="s" id="s"><SimpleField name="simple" type="string"/>'
                '<SimpleField name="number" type="int"/></Schema>') if schema else ""
    return ('<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>'
            f"{declared}{marks}</Document></kml>")


@pytest.mark.parametrize("extension", ["kml", "xml"])
@pytest.mark.parametrize("schema", [True, False])
def test_blanks_around_texts_are_kept_as_gdal_reads_them(tmp_path, extension, schema):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the KML reference reader")
    doc = padded_kml(schema)
    reference = tmp_path / "padded.kml"
    reference.write_text(doc)
    ref = pyogrio.read_dataframe(reference, read_geometry=False)
    path = tmp_path / f"ours.{extension}"
    path.write_text(doc)
    props = [f["properties"] for f in _gorvex.open_vector(str(path))[0].to_geojson()["features"]]
    assert [p["Name"] for p in props] == list(ref["Name"])
    assert [p["id"] for p in props] == list(ref["id"])
    assert [p["description"] for p in props] == list(ref["description"])
    assert list(ref["Name"])[:4] == ["  lead and trail  ", "\n  newline\n", " entity ", "   "]
    if schema:
        assert [p["simple"] for p in props] == list(ref["simple"]) == [f"s{i}" for i in range(len(PADDED))]
        assert [p["number"] for p in props] == list(ref["number"]) == list(range(len(PADDED)))
    else:
        assert [p["data"] for p in props] == list(ref["data"]) == ["  x  ", " & ", "\tt\n", "   ", "v"]
