"""Tables without a .cpg are decoded in the code page their dBase language
driver id (header byte 29) names, as GDAL (pyogrio) decodes them."""
import os

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the Shapefile reference")
gpd = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely")

CASES = [
    # language driver id, code page the bytes are in, text
    (0xC9, "CP1251", "жук ёж Ъ"),
    (0x65, "CP866", "жук ёж Ъ"),
    (0x26, "CP866", "Москва"),
    (0xC8, "CP1250", "Łódź žluťoučký"),
    (0xCB, "CP1253", "Αθήνα"),
    (0x7D, "CP1255", "שלום"),
    (0x02, "CP850", "Zürich Ñandú"),
    (0x4D, "CP936", "北京市"),
    (0x57, "ISO-8859-1", "Zürich"),  # "ANSI": read as without declaration
    (0x00, "ISO-8859-1", "Zürich"),
]


@pytest.mark.parametrize("ldid, encoding, text", CASES, ids=[f"{c[0]:#04x}-{c[1]}" for c in CASES])
def test_language_driver_id_decodes_as_gdal_decodes_it(tmp_path, ldid, encoding, text):
    path = str(tmp_path / "t.shp")
    frame = gpd.GeoDataFrame({"name": [text, None]}, geometry=[shapely.Point(0, 0), shapely.Point(1, 1)], crs=4326)
    pyogrio.write_dataframe(frame, path, encoding=encoding)
    os.remove(path[:-3] + "cpg")
    with open(path[:-3] + "dbf", "r+b") as f:
        f.seek(29)
        f.write(bytes([ldid]))
    want = list(pyogrio.read_dataframe(path)["name"])
    # The oracle decodes it, but for Windows-1255: the converter of the GDAL
    # wheel here reads it as Latin-1 (GDAL's id table names 1255 for 0x7D);
    # Python's own codec, which wrote the bytes, is the reference there.
    assert want[0] == text or encoding == "CP1255"
    got = [f["properties"]["name"] for f in _gorvex.open_vector(path).layers[0].to_geojson()["features"]]
    assert got == [text, None]


def test_cpg_wins_over_the_language_driver_id(tmp_path):
    path = str(tmp_path / "t.shp")
    frame = gpd.GeoDataFrame({"name": ["Zürich"]}, geometry=[shapely.Point(0, 0)], crs=4326)
    pyogrio.write_dataframe(frame, path, encoding="UTF-8")
    with open(path[:-3] + "dbf", "r+b") as f:
        f.seek(29)
        f.write(bytes([0xC9]))
    assert pyogrio.read_dataframe(path)["name"][0] == "Zürich"
    assert _gorvex.open_vector(path).layers[0].to_geojson()["features"][0]["properties"]["name"] == "Zürich"
