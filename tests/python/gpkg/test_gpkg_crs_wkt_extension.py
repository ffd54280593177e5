"""CRSs that WKT1 cannot hold (3D geographic, compound) reach a GeoPackage
through the CRS WKT extension: GDAL (pyogrio) stores "undefined" as the
definition and the WKT2 text in definition_12_063; the layer read keeps that
CRS as GDAL reads it."""
import sqlite3

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio writes the GeoPackages")
pyproj = pytest.importorskip("pyproj", reason="pyproj compares the CRSs")
gpd = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely")


@pytest.mark.parametrize("code, undefined", [(4979, True), (9518, True), (6697, True), (7415, False), (32633, False)])
def test_crs_of_the_wkt_extension_reads_as_gdal_reads_it(tmp_path, code, undefined):
    path = str(tmp_path / "c.gpkg")
    frame = gpd.GeoDataFrame({"a": [1]}, geometry=[shapely.Point(10, 50, 100)], crs=f"EPSG:{code}")
    pyogrio.write_dataframe(frame, path)
    with sqlite3.connect(path) as con:
        definition = con.execute("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = ?", (code,)).fetchone()[0]
    assert (definition == "undefined") == undefined  # the shape of file this test is about
    want = pyproj.CRS(pyogrio.read_info(path)["crs"])
    layer = _gorvex.open_vector(path).layers[0]
    assert pyproj.CRS(layer.crs_wkt or layer.crs).equals(want), (layer.crs, layer.crs_wkt)
    # The summary reads the same rows.
    crs = _gorvex.info(path)["layers"][0]["crs"]
    assert crs and pyproj.CRS(crs["wkt"]).equals(want)
