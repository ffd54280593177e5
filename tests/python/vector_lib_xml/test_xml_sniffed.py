"""XML vector files the core's drivers do not claim by extension (.xml, no
extension) and KMZ archives without one: the vector library reads them, KML
and GML as one layer, GPX as the five layers other readers give it. gpxpy
writes the GPX fixture; zipfile builds the KMZ."""
import io
import zipfile

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

KML = """<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>Roads</name>
<Placemark><name>Main</name><ExtendedData><Data name="lanes"><value> 2 </value></Data>
<Data name="open"><value>yes</value></Data><Data name="since"><value>2024-05-01</value></Data></ExtendedData>
<LineString><coordinates>0,0 1.5,2,7</coordinates></LineString></Placemark>
<Placemark><name>Side</name><ExtendedData><Data name="lanes"><value>3</value></Data>
<Data name="open"><value>No</value></Data></ExtendedData>
<LineString><coordinates>1,1 2,2</coordinates></LineString></Placemark>
</Document></kml>
"""

GML = """<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml" xmlns:gv="x">
<gml:featureMember><gv:feature fid="1"><gv:geometry><gml:Point><gml:pos>1.5 2</gml:pos></gml:Point></gv:geometry>
<gv:attr name="pop" type="Integer">12</gv:attr><gv:attr name="rate" type="Float">3</gv:attr><gv:attr name="city" type="Text">A &amp; B</gv:attr>
</gv:feature></gml:featureMember>
<gml:featureMember><gv:feature fid="2"><gv:the_geom><gml:Point><gml:pos>3 4</gml:pos></gml:Point></gv:the_geom>
<gv:attr name="pop" type="Integer"/><gv:when>2020-01-31</gv:when></gv:feature></gml:featureMember>
</gml:FeatureCollection>
"""


KML_FIXED = {"id": "Text", "Name": "Text", "description": "Text", "timestamp": "DateTime", "begin": "DateTime",
             "end": "DateTime", "altitudeMode": "Text", "tessellate": "Integer", "extrude": "Integer",
             "visibility": "Integer", "drawOrder": "Integer", "icon": "Text"}


def features(layer):
    return layer.to_geojson()["features"]


def test_kml_and_gml_saved_as_xml_open_as_one_layer(tmp_path):
    kml = tmp_path / "roads.xml"
    kml.write_text(KML)
    ds = _gorvex.open_vector(str(kml))
    assert len(ds.layers) == 1
    layer = ds.layers[0]
    assert layer.name == "Roads"
    assert layer.crs == "EPSG:4326"
    # The fixed KML fields first, as the core's driver gives them; untyped
    # <Data> is typed by its values.
    assert layer.fields == {**KML_FIXED, "lanes": "Integer", "open": "Boolean", "since": "Date"}
    fs = features(layer)
    assert [f["properties"]["Name"] for f in fs] == ["Main", "Side"]
    assert [f["properties"]["lanes"] for f in fs] == [2, 3]
    assert [f["properties"]["open"] for f in fs] == [True, False]
    assert fs[0]["geometry"]["coordinates"][1] == [1.5, 2, 7]

    gml = tmp_path / "cities.xml"
    gml.write_text(GML)
    layer = _gorvex.open(str(gml)).layers[0]
    # Named after its feature type, with the feature ids first, as GDAL reads it.
    assert layer.name == "feature"
    assert layer.fields == {"gml_id": "Text", "pop": "Integer", "rate": "Float", "city": "Text", "when": "Date"}
    fs = features(layer)
    assert [f["geometry"]["coordinates"] for f in fs] == [[1.5, 2], [3, 4]]
    assert fs[0]["properties"] == {"gml_id": "1", "pop": 12, "rate": 3.0, "city": "A & B", "when": None}
    assert fs[1]["properties"]["pop"] is None


def test_gpxpy_gpx_without_extension_reads_as_five_layers(tmp_path):
    gpxpy = pytest.importorskip("gpxpy", reason="gpxpy writes the GPX fixture")
    import gpxpy.gpx as g
    doc = g.GPX()
    for i in range(3):
        doc.waypoints.append(g.GPXWaypoint(latitude=50 + i / 8, longitude=7 - i / 4, elevation=100 + i, name=f"w{i}"))
    route = g.GPXRoute(name="r")
    for i in range(4):
        route.points.append(g.GPXRoutePoint(latitude=1 + i, longitude=2 + i / 16))
    doc.routes.append(route)
    track = g.GPXTrack(name="t")
    for s in range(2):
        seg = g.GPXTrackSegment()
        for i in range(3):
            seg.points.append(g.GPXTrackPoint(latitude=40 + s + i / 1024, longitude=5 + i / 4, elevation=float(i)))
        track.segments.append(seg)
    doc.tracks.append(track)
    path = tmp_path / "outing"
    path.write_text(doc.to_xml(version="1.1"))

    ds = _gorvex.open_vector(str(path))
    layers = {layer.name: layer for layer in ds.layers}
    assert list(layers) == ["waypoints", "routes", "tracks", "route_points", "track_points"]
    assert {layer.crs for layer in ds.layers} == {"EPSG:4326"}
    wpt = features(layers["waypoints"])
    assert [f["geometry"]["coordinates"] for f in wpt] == [[w.longitude, w.latitude] for w in doc.waypoints]
    assert [(f["properties"]["name"], f["properties"]["ele"]) for f in wpt] == \
        [(w.name, w.elevation) for w in doc.waypoints]
    (rte,) = features(layers["routes"])
    assert rte["properties"]["name"] == "r"
    assert rte["geometry"] == {"type": "LineString", "coordinates": [[p.longitude, p.latitude] for p in route.points]}
    (trk,) = features(layers["tracks"])
    assert trk["geometry"] == {"type": "MultiLineString", "coordinates": [
        [[p.longitude, p.latitude] for p in s.points] for s in track.segments]}
    points = features(layers["track_points"])
    assert [(f["properties"]["track_seg_id"], f["properties"]["ele"]) for f in points] == \
        [(s, p.elevation) for s, seg in enumerate(track.segments) for p in seg.points]
    only = _gorvex.open_vector(str(path), layers=["tracks"])
    assert [layer.name for layer in only.layers] == ["tracks"]


def test_kmz_without_extension(tmp_path):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("images/a.png", b"\x89PNG")
        z.writestr("doc.kml", KML)
    path = tmp_path / "archive"
    path.write_bytes(buf.getvalue())
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.name == "Roads"
    assert len(features(layer)) == 2
    assert layer.fields["lanes"] == "Integer"


def test_malformed_xml_reports_message_and_offset(tmp_path):
    path = tmp_path / "broken.xml"
    path.write_text("<kml><Document></kml>")
    with pytest.raises(InvalidDataError, match=r"GML parse error at offset 15: mismatched end tag: expected </Document>"):
        _gorvex.open_vector(str(path))


def test_library_reader_is_stricter_than_the_core_kml_driver(tmp_path):
    # The same text: the core's KML driver closes the open Document at </kml>,
    # the library's own reader names the mismatch. One tokenizer each, on
    # purpose: their end-tag rules and messages differ.
    text = "<kml><Document><Placemark><name>a</name></Placemark></kml>"
    (tmp_path / "a.kml").write_text(text)
    (tmp_path / "a.xml").write_text(text)
    core = _gorvex.open_vector(str(tmp_path / "a.kml"))
    assert sum(len(features(layer)) for layer in core.layers) == 1
    with pytest.raises(InvalidDataError, match="mismatched end tag: expected </Document>"):
        _gorvex.open_vector(str(tmp_path / "a.xml"))
