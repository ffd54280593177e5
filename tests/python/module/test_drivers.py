"""drivers(): the format registry as Python rows."""
import _gorvex

RASTER = ["GTiff", "COG", "AAIGrid", "AIG", "EHdr", "GRASSASCIIGrid", "GSBG", "GSAG", "GS7BG", "PCRaster",
          "SAGA", "RST", "ERS", "ENVI", "HFA", "GPKG", "JP2", "PNG", "JPEG", "XYZ", "Zarr", "DTED", "SRTMHGT", "netCDF", "VRT",
          "STACIT", "MBTiles", "PMTiles"]
VECTOR = ["GeoJSON", "TopoJSON", "GPKG", "Parquet", "FlatGeobuf", "ESRI Shapefile", "KML", "KMZ", "GML",
          "GPX", "MapInfo File", "OSM", "CSV", "MBTiles", "PMTiles", "MVT"]
POINTCLOUD = ["LAS", "LAZ", "COPC"]

SAMPLE_ROWS = [
    {"name": "GTiff", "long_name": "GeoTIFF", "kind": "raster", "extensions": ["tif", "tiff"],
     "read": True, "write": True},
    {"name": "GRASSASCIIGrid", "long_name": "GRASS ASCII Raster", "kind": "raster", "extensions": [],
     "read": True, "write": True},
    {"name": "HFA", "long_name": "ERDAS Imagine", "kind": "raster", "extensions": ["img"],
     "read": True, "write": False},
    {"name": "STACIT", "long_name": "Spatio-Temporal Asset Catalog Items", "kind": "raster",
     "extensions": [], "read": True, "write": False},
    {"name": "ESRI Shapefile", "long_name": "Esri Shapefile", "kind": "vector", "extensions": ["shp"],
     "read": True, "write": True},
    {"name": "OSM", "long_name": "OpenStreetMap PBF and XML", "kind": "vector", "extensions": ["pbf", "osm"],
     "read": True, "write": False},
    {"name": "COPC", "long_name": "Cloud Optimized Point Cloud", "kind": "pointcloud",
     "extensions": ["copc.laz"], "read": True, "write": True},
]


def test_drivers_lists_47_rows_in_registry_order():
    rows = _gorvex.drivers()
    assert isinstance(rows, list) and len(rows) == 47
    assert [(r["kind"], r["name"]) for r in rows] == (
        [("raster", n) for n in RASTER] + [("vector", n) for n in VECTOR]
        + [("pointcloud", n) for n in POINTCLOUD])
    assert all(list(r) == ["name", "long_name", "kind", "extensions", "read", "write"] for r in rows)
    assert all(isinstance(r["read"], bool) and isinstance(r["write"], bool) for r in rows)
    assert all(isinstance(r["extensions"], list) for r in rows)
    assert not any(r["name"] == "GDAL" for r in rows)


def test_drivers_rows_carry_their_table_values():
    rows = _gorvex.drivers()
    for expected in SAMPLE_ROWS:
        matches = [r for r in rows if r["name"] == expected["name"] and r["kind"] == expected["kind"]]
        assert matches == [expected]


def test_drivers_returns_fresh_objects_and_takes_no_arguments():
    a, b = _gorvex.drivers(), _gorvex.drivers()
    assert a == b and a is not b
    a[0]["name"] = "changed"
    assert _gorvex.drivers()[0]["name"] == "GTiff"
    import pytest
    with pytest.raises(TypeError, match=r"drivers\(\) takes no arguments \(1 given\)"):
        _gorvex.drivers(1)
