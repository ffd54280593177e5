"""Every JSON text the module produces is JSON for Python's own reader, with
the same strings back, whatever characters the data holds: all of
U+0000-U+001F must be escaped inside a JSON string (RFC 8259, section 7)."""
import json

import pytest

import _gorvex
from _gorvex import Layer

CONTROL = "".join(chr(c) for c in range(0x20))
# Control characters among ordinary text, DEL and non-ASCII beside them.
TEXTS = [CONTROL, "a\x01b", "\x00", "tab\tnl\nquote\"back\\slash", "del\x7f é ✓ \x1f"]
WGS84_NAMED = ('GEOGCS["{}",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
               'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')


def layer_with(text):
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.5, 50.25]},
         "properties": {"value": text, text or "k": 1, "other": "plain"}}]}
    return Layer.from_geojson(json.dumps(doc), name="n" + text)


def properties(doc):
    return doc["features"][0]["properties"]


def check_properties(props, text):
    assert props["value"] == text
    assert props[text or "k"] == 1
    assert props["other"] == "plain"


@pytest.mark.parametrize("text", TEXTS, ids=range(len(TEXTS)))
def test_layer_json_views_keep_every_character(text):
    layer = layer_with(text)
    check_properties(properties(layer.to_geojson()), text)
    check_properties(properties(layer.__geo_interface__), text)
    check_properties(properties(layer.to_crs("EPSG:3857").to_geojson()), text)


@pytest.mark.parametrize("text", TEXTS, ids=range(len(TEXTS)))
@pytest.mark.parametrize("filename", ["t.geojson", "t.topojson"])
def test_json_files_parse_with_the_same_strings(tmp_path, filename, text):
    layer = layer_with(text)
    doc = json.loads(layer.to_bytes(filename))
    if filename.endswith(".topojson"):
        (obj,) = doc["objects"].values()
        props = obj["geometries"][0]["properties"]
    else:
        props = properties(doc)
    check_properties(props, text)

    path = tmp_path / filename
    layer.write(str(path))
    assert json.loads(path.read_bytes()) == doc
    back = _gorvex.open_vector(str(path)).layers[0]
    check_properties(properties(back.to_geojson()), text)


@pytest.mark.parametrize("text", TEXTS, ids=range(len(TEXTS)))
def test_info_keeps_layer_and_crs_names(tmp_path, text):
    name = text.replace('"', "'")
    layer = Layer.from_geojson(layer_with(text).to_geojson(), name="n" + text, crs=WGS84_NAMED.format(name))
    layer.write(str(tmp_path / "named.geojson"))
    assert _gorvex.info(str(tmp_path / "named.geojson"))["layers"][0]["name"] == "n" + text
    layer.write(str(tmp_path / "named.shp"))
    crs = _gorvex.info(str(tmp_path / "named.shp"))["layers"][0]["crs"]
    assert f'GEOGCS["{name}",' in crs["wkt"]
