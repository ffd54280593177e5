"""GML geometry elements as GDAL (pyogrio, a black box) reads them, through
both of our readers: the core's GML driver (a .gml file) and the vector
library's (the same bytes read with _library_open). One feature per file;
the case table holds the geometry element, GDAL's reading is the expected
value. Cases GDAL refuses are elsewhere."""
import warnings

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the GML oracle")
shapely = pytest.importorskip("shapely", reason="shapely compares geometries")

HEAD = ('<?xml version="1.0"?><ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" '
        'xmlns:gml="http://www.opengis.net/gml">')


def ring(coords):
    return f"<gml:LinearRing><gml:posList>{coords}</gml:posList></gml:LinearRing>"


CASES = {
    # A Surface of several patches is all of them, not the first.
    "surface of two patches": (
        "<gml:Surface><gml:patches>"
        f"<gml:PolygonPatch><gml:exterior>{ring('0 0 1 0 1 1 0 0')}</gml:exterior></gml:PolygonPatch>"
        f"<gml:PolygonPatch><gml:exterior>{ring('5 5 6 5 6 6 5 5')}</gml:exterior></gml:PolygonPatch>"
        "</gml:patches></gml:Surface>"),
    "surface of one patch": (
        "<gml:Surface><gml:patches>"
        f"<gml:PolygonPatch><gml:exterior>{ring('0 0 1 0 1 1 0 0')}</gml:exterior></gml:PolygonPatch>"
        "</gml:patches></gml:Surface>"),
    # Two numbers under a 3D srsDimension are a 2D position.
    "2D pos under srsDimension 3": '<gml:Point srsDimension="3"><gml:pos>1 2</gml:pos></gml:Point>',
    "3D pos under srsDimension 3": '<gml:Point srsDimension="3"><gml:pos>1 2 3</gml:pos></gml:Point>',
    # A Ring of curve members joins them at their shared points.
    "Ring of two curve members": (
        "<gml:Polygon><gml:exterior><gml:Ring>"
        "<gml:curveMember><gml:LineString><gml:posList>0 0 1 0 1 1</gml:posList></gml:LineString></gml:curveMember>"
        "<gml:curveMember><gml:LineString><gml:posList>1 1 0 0</gml:posList></gml:LineString></gml:curveMember>"
        "</gml:Ring></gml:exterior></gml:Polygon>"),
    "OrientableCurve": (
        '<gml:OrientableCurve orientation="+"><gml:baseCurve><gml:LineString>'
        "<gml:posList>0 0 1 1 2 0</gml:posList></gml:LineString></gml:baseCurve></gml:OrientableCurve>"),
    "Curve of two segments": (
        "<gml:Curve><gml:segments>"
        "<gml:LineStringSegment><gml:posList>0 0 1 1</gml:posList></gml:LineStringSegment>"
        "<gml:LineStringSegment><gml:posList>1 1 2 0</gml:posList></gml:LineStringSegment>"
        "</gml:segments></gml:Curve>"),
    "MultiSurface of a Polygon and a MultiPolygon": (
        "<gml:MultiSurface><gml:surfaceMember><gml:Polygon><gml:exterior>"
        f"{ring('0 0 1 0 1 1 0 0')}</gml:exterior></gml:Polygon></gml:surfaceMember>"
        "<gml:surfaceMember><gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs>"
        "<gml:LinearRing><gml:coordinates>5,5 6,5 6,6 5,5</gml:coordinates></gml:LinearRing>"
        "</gml:outerBoundaryIs></gml:Polygon></gml:polygonMember></gml:MultiPolygon></gml:surfaceMember>"
        "</gml:MultiSurface>"),
    "pointMembers": ("<gml:MultiPoint><gml:pointMembers><gml:Point><gml:pos>1 2</gml:pos></gml:Point>"
                     "<gml:Point><gml:pos>3 4</gml:pos></gml:Point></gml:pointMembers></gml:MultiPoint>"),
    "coordinates with its own separators": (
        '<gml:LineString><gml:coordinates cs=";" ts="|" decimal=",">1,5;2,5|3,5;4,5</gml:coordinates>'
        "</gml:LineString>"),
    "coord with Z": "<gml:Point><gml:coord><gml:X>1</gml:X><gml:Y>2</gml:Y><gml:Z>3</gml:Z></gml:coord></gml:Point>",
}


def document(geometry):
    return (HEAD + '<gml:featureMember><ogr:f gml:id="f.0"><ogr:geometryProperty>' + geometry +
            "</ogr:geometryProperty><ogr:a>1</ogr:a></ogr:f></gml:featureMember></ogr:FeatureCollection>")


def wkt_of(geojson_geometry):
    return shapely.to_wkt(shapely.geometry.shape(geojson_geometry), rounding_precision=-1)


@pytest.mark.parametrize("reader", ["core", "library"])
@pytest.mark.parametrize("case", list(CASES))
def test_geometry_reads_as_gdal_reads_it(tmp_path, case, reader):
    path = tmp_path / "one.gml"
    path.write_text(document(CASES[case]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = shapely.to_wkt(pyogrio.read_dataframe(str(path)).geometry.iloc[0], rounding_precision=-1)
    for side in path.parent.glob("one.gfs"):
        side.unlink()
    ds = _gorvex.open_vector(str(path)) if reader == "core" else _gorvex._library_open(str(path), "GML")
    (feature,) = ds.layers[0].to_geojson()["features"]
    assert wkt_of(feature["geometry"]) == want


XSD_BOOLEAN = """<?xml version="1.0" encoding="UTF-8"?>
<xs:schema targetNamespace="http://ogr.maptools.org/" xmlns:ogr="http://ogr.maptools.org/"
 xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:gml="http://www.opengis.net/gml" elementFormDefault="qualified">
<xs:import namespace="http://www.opengis.net/gml" schemaLocation="http://schemas.opengis.net/gml/3.1.1/base/gml.xsd"/>
<xs:element name="FeatureCollection" type="ogr:FeatureCollectionType" substitutionGroup="gml:_FeatureCollection"/>
<xs:complexType name="FeatureCollectionType"><xs:complexContent><xs:extension base="gml:AbstractFeatureCollectionType">
</xs:extension></xs:complexContent></xs:complexType>
<xs:element name="f" type="ogr:f_Type" substitutionGroup="gml:_Feature"/>
<xs:complexType name="f_Type"><xs:complexContent><xs:extension base="gml:AbstractFeatureType"><xs:sequence>
<xs:element name="geometryProperty" type="gml:PointPropertyType" nillable="true" minOccurs="0" maxOccurs="1"/>
<xs:element name="b" nillable="true" minOccurs="0" maxOccurs="1"><xs:simpleType>
<xs:restriction base="xs:boolean"></xs:restriction></xs:simpleType></xs:element>
</xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:schema>"""


def test_schema_booleans_read_as_gdal_reads_them(tmp_path):
    """A field the .xsd types xs:boolean: true, 1 and capitalised True are
    true; false and 0 are false."""
    values = ["true", "1", "True", "TRUE", "false", "0", "False"]
    members = "".join(
        f'<gml:featureMember><ogr:f gml:id="f.{i}"><ogr:geometryProperty><gml:Point><gml:pos>1 2</gml:pos>'
        f"</gml:Point></ogr:geometryProperty><ogr:b>{v}</ogr:b></ogr:f></gml:featureMember>"
        for i, v in enumerate(values))
    path = tmp_path / "flags.gml"
    path.write_text(HEAD + members + "</ogr:FeatureCollection>")
    (tmp_path / "flags.xsd").write_text(XSD_BOOLEAN)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = [bool(v) for v in pyogrio.read_dataframe(str(path))["b"]]
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.fields["b"] == "Boolean"
    assert [f["properties"]["b"] for f in layer.to_geojson()["features"]] == want


MEMBERS = {
    "two features in one featureMember": ('<gml:featureMember><ogr:f gml:id="f.0"><ogr:a>1</ogr:a></ogr:f>'
                                          '<ogr:f gml:id="f.1"><ogr:a>2</ogr:a></ogr:f></gml:featureMember>'),
    "featureMembers": ('<gml:featureMembers><ogr:f gml:id="f.0"><ogr:a>1</ogr:a></ogr:f>'
                       '<ogr:f gml:id="f.1"><ogr:a>2</ogr:a></ogr:f></gml:featureMembers>'),
    "one feature per member": ('<gml:featureMember><ogr:f gml:id="f.0"><ogr:a>1</ogr:a></ogr:f></gml:featureMember>'
                               '<gml:featureMember><ogr:f gml:id="f.1"><ogr:a>2</ogr:a></ogr:f></gml:featureMember>'),
}


@pytest.mark.parametrize("reader", ["core", "library"])
@pytest.mark.parametrize("case", list(MEMBERS))
def test_every_member_feature_is_read_as_gdal_reads_it(tmp_path, case, reader):
    path = tmp_path / "members.gml"
    path.write_text(HEAD + MEMBERS[case] + "</ogr:FeatureCollection>")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame = pyogrio.read_dataframe(str(path))
    for side in tmp_path.glob("members.gfs"):
        side.unlink()
    ds = _gorvex.open_vector(str(path)) if reader == "core" else _gorvex._library_open(str(path), "GML")
    got = [(f["properties"]["gml_id"], f["properties"]["a"]) for f in ds.layers[0].to_geojson()["features"]]
    assert got == list(zip(frame["gml_id"], frame["a"]))


SRS_NAMES = ["urn:ogc:def:crs:EPSG::4258", "http://www.opengis.net/def/crs/EPSG/0/4258",
             "http://www.opengis.net/gml/srs/epsg.xml#4258", "EPSG:4258", "urn:ogc:def:crs:EPSG:6.6:4326",
             "urn:x-ogc:def:crs:EPSG:4326", "urn:ogc:def:crs:EPSG::25832", "urn:ogc:def:crs:EPSG::3035",
             "urn:ogc:def:crs:EPSG::31468"]


@pytest.mark.parametrize("reader", ["core", "library"])
@pytest.mark.parametrize("srs", SRS_NAMES)
def test_srs_name_gives_the_crs_and_axis_order_gdal_gives(tmp_path, srs, reader):
    """The EPSG code of each srsName form, and the coordinate order it states:
    the registry's (latitude or northing first) for URN/URI forms."""
    pyproj = pytest.importorskip("pyproj")
    path = tmp_path / "axes.gml"
    path.write_text(HEAD + f'<gml:featureMember><ogr:f gml:id="f.0"><ogr:g><gml:Point srsName="{srs}">'
                    "<gml:pos>50 7</gml:pos></gml:Point></ogr:g></ogr:f></gml:featureMember></ogr:FeatureCollection>")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = shapely.to_wkt(pyogrio.read_dataframe(str(path)).geometry.iloc[0], rounding_precision=-1)
        want_crs = pyproj.CRS(pyogrio.read_info(str(path))["crs"])
    for side in tmp_path.glob("axes.gfs"):
        side.unlink()
    ds = _gorvex.open_vector(str(path)) if reader == "core" else _gorvex._library_open(str(path), "GML")
    layer = ds.layers[0]
    assert wkt_of(layer.to_geojson()["features"][0]["geometry"]) == want
    assert pyproj.CRS(layer.crs).to_epsg() == want_crs.to_epsg()


@pytest.mark.parametrize("writer", ["core", "library"])
@pytest.mark.parametrize("code", [4326, 3035, 31468, 25832])
def test_written_coordinates_read_back_in_gdal(tmp_path, code, writer):
    """Under the URN/URI our writers give, GDAL reads our coordinates where we
    put them, for CRSs counted latitude or northing first too."""
    coords = [[7.0, 50.0], [8.5, 51.25]] if code == 4326 else [[4321000.5, 3210000.25], [4321010.5, 3210020.25]]
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"a": 1}, "geometry": {"type": "LineString", "coordinates": coords}}]},
        crs=f"EPSG:{code}")
    path = str(tmp_path / "out.gml")
    if writer == "core":
        _gorvex.write_vector(layer, path)
    else:
        _gorvex._library_write_vector(layer, path, "GML")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = pyogrio.read_dataframe(path).geometry.iloc[0]
    assert [list(c) for c in got.coords] == coords
