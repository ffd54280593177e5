"""CRS names with quotes in them: a WKT string writes a quote twice, and info
reports the name with the one quote, in every vector format that stores WKT;
a custom CRS keeps its name through the citation of GeoTIFF's user-defined
keys."""
import pytest

import _gorvex

TM = ('PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],'
      'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]')
GEOG = 'GEOGCS["c",DATUM["d",SPHEROID["s",6378000,300]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]'


def projcs(name):
    return f'PROJCS["{name}",{GEOG},PROJECTION["Transverse_Mercator"],{TM}'


@pytest.mark.parametrize("written,name", [
    ('a""b', 'a"b'),
    ('""quoted""', '"quoted"'),
    ('x""""y', 'x""y'),
    ('tail""', 'tail"'),
    ("plain", "plain"),
])
@pytest.mark.parametrize("ext", ["shp", "gpkg"])
def test_info_reports_a_name_with_quotes_whole(tmp_path, written, name, ext):
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=projcs(written))
    path = str(tmp_path / f"a.{ext}")
    _gorvex.write_vector(layer, path)
    crs = _gorvex.info(path)["layers"][0]["crs"]
    assert crs["name"] == name
    assert f'PROJCS["{written}"' in crs["wkt"]


@pytest.mark.parametrize("written,name", [('My grid', 'My grid'), ('a""b', 'a"b'), ("Custom TM (zone 9)", "Custom TM (zone 9)")])
def test_geotiff_keeps_the_name_of_a_custom_crs(tmp_path, written, name):
    np = pytest.importorskip("numpy")
    r = _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (500000, 1, 0, 10, 0, -1), crs=projcs(written))
    path = str(tmp_path / "a.tif")
    _gorvex.write_raster(r, path)
    back = _gorvex.open_raster(path)
    assert back.crs_wkt.startswith(f'PROJCS["{written}"')
    assert _gorvex.info(path)["crs"]["name"] == name
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the GeoTIFF back")
    pyproj = pytest.importorskip("pyproj", reason="pyproj reads GDAL's CRS text")
    with rasterio.open(path) as ds:
        assert pyproj.CRS(ds.crs.to_wkt()).name == name
