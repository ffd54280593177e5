"""MapInfo tables in the character sets MapInfo names: files written by GDAL
(through pyogrio) in each code page read as pyogrio reads them."""
import pytest

import _gorvex

# Encoding given to the writer, and a text that code page holds.
SETS = {
    "CP1250": "Łódź Świętokrzyskie",
    "CP1251": "Москва Ёж",
    "CP1252": "Café naïve €",
    "CP1253": "Αθήνα",
    "CP1254": "İstanbul ğış",
    "CP1255": "ירושלים",
    "CP1256": "القاهرة",
    "CP1257": "Rīga Šiauliai",
    "CP932": "東京",
    "CP936": "北京",
    "CP949": "서울",
    "CP950": "臺北",
    "ISO-8859-1": "Köln",
    "ISO-8859-2": "Łódź",
    "ISO-8859-5": "Москва",
    "ISO-8859-7": "Αθήνα",
    "ISO-8859-9": "İzmir",
    "CP437": "Zürich ░",
    "CP850": "Besançon",
    "CP852": "Brno Łódź",
    "UTF-8": "Łódź 東京",
}


@pytest.mark.parametrize("fmt", ["MapInfo File", "MIF"])
@pytest.mark.parametrize("encoding", list(SETS))
def test_code_page_tables_read_as_gdal_reads_them(tmp_path, encoding, fmt):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the MapInfo oracle")
    geopandas = pytest.importorskip("geopandas")
    import shapely
    text = SETS[encoding]
    frame = geopandas.GeoDataFrame({"name": [text, "plain"], "n": [1, 2]},
                                   geometry=[shapely.Point(1, 2), shapely.Point(3, 4)], crs="EPSG:4326")
    path = tmp_path / ("t.tab" if fmt == "MapInfo File" else "t.mif")
    options = {"FORMAT": "MIF"} if fmt == "MIF" else {}
    pyogrio.write_dataframe(frame, str(path), driver="MapInfo File", layer_options={"ENCODING": encoding},
                            dataset_options=options)
    want = pyogrio.read_dataframe(str(path))["name"].tolist()
    got = _gorvex.open_vector(str(path)).layers[0].columns()["name"]
    if encoding == "CP1255":
        # GDAL's reading drops a Hebrew letter its converter holds back at
        # the end of a value (waiting for a combining mark); the bytes hold
        # the whole text, which is what is read here.
        assert want == [text[:-1], "plain"]
        want = [text, "plain"]
    assert want[0] == text
    assert got == want
