"""Short CRS references as users and services write them (OGC URNs and URLs
with or without a dataset version, the GML 2 epsg.xml form) name the code
pyproj reads from them, not the first figure of the version."""
import warnings

import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj reads the references")

ONE_POINT = {"type": "FeatureCollection",
             "features": [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}, "properties": {}}]}

REFERENCES = [
    "urn:ogc:def:crs:EPSG::4326",
    "urn:ogc:def:crs:EPSG:6.6:4326",
    "urn:ogc:def:crs:EPSG:6.18.3:32633",
    "urn:x-ogc:def:crs:EPSG:6.6:4326",
    "urn:ogc:def:crs:EPSG:0:4326",
    "http://www.opengis.net/def/crs/EPSG/0/4326",
    "http://www.opengis.net/def/crs/EPSG/8.5/4326",
    "http://www.opengis.net/def/crs/EPSG/9.9.1/32633",
    "EPSG:27700",
]


@pytest.mark.parametrize("ref", REFERENCES)
def test_reference_names_the_code_pyproj_reads(ref):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        code = pyproj.CRS(ref).to_epsg()
    assert _gorvex.Layer.from_geojson(ONE_POINT, crs=ref).crs == f"EPSG:{code}"


def test_gml2_epsg_xml_form_names_its_code():
    # pyproj does not read this form; GDAL's GML reader does, as 4326.
    ref = "http://www.opengis.net/gml/srs/epsg.xml#4326"
    assert _gorvex.Layer.from_geojson(ONE_POINT, crs=ref).crs == "EPSG:4326"
