"""KML, GPX and GML documents in UTF-16 (with and without a byte-order mark),
ISO-8859-1 and windows-1252, written by lxml: every feature and every text
comes back as GDAL (pyogrio, a black box) reads the same document. GDAL does
not read every encoding of every format (no UTF-16 GPX, no windows-1252
KML), so the oracle reads the same tree written as UTF-8 and, where it can,
the encoded file too. Both readers are covered: the drivers (by extension)
and the vector library (the same documents saved as .xml)."""
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError

etree = pytest.importorskip("lxml.etree", reason="lxml writes the documents")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the reading oracle")
import pyogrio.raw  # noqa: E402

KML = "http://www.opengis.net/kml/2.2"
GPX = "http://www.topografix.com/GPX/1/1"
# Characters of windows-1252's 0x80-0x9F range, of ISO-8859-1's upper half
# and (written as references in the single-byte encodings) beyond both.
PLACES = [("Pr\u00eat \u20ac", "\u201cquoted\u201d \u2013 \u0160koda \u2018\u2019 \u0192"),
          ("\u017d\u00fcrich \u0178", "\u2122 \u2026 \u2030 \u02c6\u02dc \u203a\u2039 \u00ff"),
          ("\u65e5\u672c \U0001F600", "\u0153\u0152 \u2020\u2021 \u201a\u201e \u2022 \u2014")]
ENCODINGS = ["UTF-16", "UTF-16LE", "UTF-16BE", "windows-1252", "ISO-8859-1"]


def kml_tree():
    root = etree.Element(f"{{{KML}}}kml", nsmap={None: KML})
    doc = etree.SubElement(root, f"{{{KML}}}Document")
    etree.SubElement(doc, f"{{{KML}}}name").text = "Caf\u00e9s \u20ac"
    for i, (name, text) in enumerate(PLACES):
        mark = etree.SubElement(doc, f"{{{KML}}}Placemark")
        etree.SubElement(mark, f"{{{KML}}}name").text = name
        etree.SubElement(mark, f"{{{KML}}}description").text = text
        data = etree.SubElement(etree.SubElement(mark, f"{{{KML}}}ExtendedData"), f"{{{KML}}}Data", name="note")
        etree.SubElement(data, f"{{{KML}}}value").text = f"\u00e0 \u0152uvre {i}"
        point = etree.SubElement(mark, f"{{{KML}}}Point")
        etree.SubElement(point, f"{{{KML}}}coordinates").text = f"{i}.5,{40 + i}.25"
    return etree.ElementTree(root)


def gpx_tree():
    root = etree.Element(f"{{{GPX}}}gpx", nsmap={None: GPX}, version="1.1", creator="lxml")
    for i, (name, text) in enumerate(PLACES):
        wpt = etree.SubElement(root, f"{{{GPX}}}wpt", lat=str(40 + i), lon=f"{i}.5")
        etree.SubElement(wpt, f"{{{GPX}}}name").text = name
        etree.SubElement(wpt, f"{{{GPX}}}desc").text = text
    trk = etree.SubElement(root, f"{{{GPX}}}trk")
    etree.SubElement(trk, f"{{{GPX}}}name").text = "\u0152 trail \u20ac"
    seg = etree.SubElement(trk, f"{{{GPX}}}trkseg")
    for i in range(3):
        etree.SubElement(seg, f"{{{GPX}}}trkpt", lat=str(i), lon=str(i))
    return etree.ElementTree(root)


def write(path, tree, encoding):
    path.write_bytes(etree.tostring(tree, encoding=encoding, xml_declaration=True))
    return str(path)


def text_fields(fields, values):
    return {name: list(column) for name, column in zip(fields, values)
            if len(column) and all(v is None or isinstance(v, str) for v in column)}


def gdal_layers(path):
    out = {}
    for name, _ in pyogrio.list_layers(path):
        meta, _, geometry, values = pyogrio.raw.read(path, layer=name)
        out[name] = (len(geometry), text_fields(meta["fields"], values))
    return out


def our_layers(path):
    out = {}
    for layer in _gorvex.open_vector(path).layers:
        features = layer.to_geojson()["features"]
        names = {k for f in features for k in f["properties"]}
        columns = {k: [f["properties"].get(k) for f in features] for k in sorted(names)}
        out[layer.name] = (len(features), text_fields(columns.keys(), columns.values()))
    return out


def assert_same(ours, gdal):
    assert ours.keys() == gdal.keys()
    for name, (count, texts) in gdal.items():
        assert ours[name][0] == count, name
        for field, values in texts.items():
            if any(v is not None for v in values):
                assert ours[name][1].get(field) == values, (name, field)


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("fmt, tree", [("kml", kml_tree), ("gpx", gpx_tree)])
def test_encoded_documents_read_as_gdal_reads_them(tmp_path, fmt, tree, encoding):
    want = gdal_layers(write(tmp_path / f"utf8.{fmt}", tree(), "UTF-8"))
    assert sum(count for count, _ in want.values()) > 0
    path = write(tmp_path / f"doc.{fmt}", tree(), encoding)
    try:
        direct = gdal_layers(path)
    except pyogrio.errors.DataSourceError:
        direct = None  # GDAL reads no UTF-16 GPX and no windows-1252 KML
    if direct is not None:
        assert direct == want
    got = our_layers(path)
    assert_same(got, want)
    flat = repr(got)
    for name, text in PLACES:
        assert name in flat and text in flat


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_vector_library_reads_encoded_documents_saved_as_xml(tmp_path, encoding):
    want = our_layers(write(tmp_path / "utf8.xml", kml_tree(), "UTF-8"))
    assert want == our_layers(write(tmp_path / "doc.xml", kml_tree(), encoding))
    assert PLACES[0][0] in repr(want)
    # A GPX layer is named after its file.
    gpx = our_layers(write(tmp_path / "doc_gpx.xml", gpx_tree(), encoding))
    want = our_layers(write(tmp_path / "utf8_gpx.xml", gpx_tree(), "UTF-8"))
    assert list(gpx.values()) == list(want.values())
    assert PLACES[2][1] in repr(want)


GML = ('<?xml version="1.0" encoding="{}"?>\n<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml" '
       'xmlns:ogr="http://ogr.maptools.org/"><gml:featureMember><ogr:p fid="p.0"><ogr:geometryProperty><gml:Point>'
       '<gml:coordinates>1,2</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:label>{}</ogr:label>'
       '</ogr:p></gml:featureMember></gml:FeatureCollection>\n')


@pytest.mark.parametrize("encoding", ["UTF-16", "windows-1252", "ISO-8859-1"])
@pytest.mark.parametrize("suffix", ["gml", "xml"])
def test_gml_label_survives_its_encoding(tmp_path, encoding, suffix):
    label = "\u00e9t\u00e9 \u00ff" if encoding == "ISO-8859-1" else "\u20ac \u201cok\u201d \u0160"
    path = tmp_path / f"p.{suffix}"
    path.write_bytes(GML.format(encoding, label).encode(encoding))
    features = _gorvex.open_vector(str(path)).layers[0].to_geojson()["features"]
    assert [f["properties"]["label"] for f in features] == [label]
    if suffix == "gml" and encoding != "UTF-16":  # GDAL does not recognise UTF-16 GML
        _, _, _, values = pyogrio.raw.read(str(path))
        assert list(values[-1]) == [label]


@pytest.mark.parametrize("fmt", ["kml", "gpx", "gml", "osm", "xml"])
@pytest.mark.parametrize("declared, error, message", [
    ("Shift_JIS", UnsupportedError, "XML encoding 'Shift_JIS' is not supported"),
    ("UTF-16", InvalidDataError, "declaration says UTF-16 but the document is written in single bytes"),
])
def test_other_encodings_are_refused_naming_them(tmp_path, fmt, declared, error, message):
    root = {"kml": "kml", "gpx": "gpx", "gml": "gml:FeatureCollection", "osm": "osm", "xml": "kml"}[fmt]
    path = tmp_path / f"doc.{fmt}"
    path.write_bytes(f'<?xml version="1.0" encoding="{declared}"?>\n<{root}></{root}>\n'.encode())
    with pytest.raises(error, match=message):
        _gorvex.open_vector(str(path))


def test_broken_utf16_is_refused(tmp_path):
    doc = '<?xml version="1.0" encoding="UTF-16"?><kml><Document><name>x</name></Document></kml>'
    path = tmp_path / "odd.kml"
    path.write_bytes(doc.encode("utf-16")[:-1])
    with pytest.raises(InvalidDataError, match="UTF-16LE text ends inside a character"):
        _gorvex.open_vector(str(path))
