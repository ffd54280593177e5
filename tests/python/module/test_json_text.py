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


@pytest.mark.parametrize("text", TEXTS, ids=range(len(TEXTS)))
def test_crs_named_in_projjson_keeps_its_name_in_info(tmp_path, text):
    # The name goes PROJJSON -> WKT -> info's JSON; quotes are left out as in
    # the WKT case above. The ellipsoid is no EPSG one, so no code renames it.
    name = text.replace('"', "'")
    projjson = {"type": "GeographicCRS", "name": name,
                "datum": {"type": "GeodeticReferenceFrame", "name": "Local",
                          "ellipsoid": {"name": "Local", "semi_major_axis": 6378000, "inverse_flattening": 300}}}
    layer = Layer.from_geojson(layer_with(text).to_geojson(), crs=json.dumps(projjson))
    layer.write(str(tmp_path / "p.shp"))
    crs = _gorvex.info(str(tmp_path / "p.shp"))["layers"][0]["crs"]
    assert crs["name"] == name
    assert f'GEOGCS["{name}",' in crs["wkt"]


@pytest.mark.parametrize("text", TEXTS, ids=range(len(TEXTS)))
def test_metadata_read_from_files_keeps_every_character(tmp_path, text):
    # ENVI band names come out in info's metadata list: braces and commas are
    # the list's own syntax and surrounding blanks are trimmed, so the name
    # carries the text between two letters.
    name = "b" + text.replace(",", ";").replace("{", "(").replace("}", ")").replace("\n", "\x0b") + "e"
    (tmp_path / "s.dat").write_bytes(bytes(12))
    (tmp_path / "s.hdr").write_bytes(b"ENVI\nsamples = 2\nlines = 3\nbands = 2\ndata type = 1\n"
                                     b"band names = {" + name.encode() + b", two}\n")
    metadata = _gorvex.info(str(tmp_path / "s.dat"))["metadata"]
    assert metadata == [["band_1_name", name], ["band_2_name", "two"]]

    # The LAS header's free-text fields (32 bytes, NUL padded) in the header dict.
    cloud = _gorvex.PointCloud.from_dict({"x": [1.0], "y": [2.0], "z": [3.0]})
    data = bytearray(cloud.to_bytes("las"))
    field = text.replace("\x00", "").encode()[:31]
    data[26:58] = field.ljust(32, b"\0")
    header = _gorvex.read_points_bytes(bytes(data)).header
    assert header["system_identifier"] == field.decode()
