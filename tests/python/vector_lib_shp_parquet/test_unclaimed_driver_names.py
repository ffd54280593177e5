"""Files that no driver claims by name are read by the vector library's own
readers, recognised by content; the dataset names the format that was
found. The files come from pyogrio (GDAL) and pyarrow."""
import json
import shutil

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")
np = pytest.importorskip("numpy")


def ogr_file(tmp_path, driver, ext):
    path = tmp_path / f"made.{ext}"
    geometry = np.array([shapely.to_wkb(shapely.Point(1.5, 2.5)), shapely.to_wkb(shapely.Point(3, 4))],
                        dtype=object)
    pyogrio.raw.write(str(path), geometry, [np.array(["a", "b"], dtype=object)], ["name"],
                      geometry_type="Point", crs="EPSG:4326", driver=driver)
    return path


def flatgeobuf(tmp_path):
    path = tmp_path / "points.data"
    shutil.copy(ogr_file(tmp_path, "FlatGeobuf", "fgb"), path)
    return path


def shapefile(tmp_path):
    ogr_file(tmp_path, "ESRI Shapefile", "shp")
    path = tmp_path / "made"  # the base path of the set, a file of its own
    path.write_bytes(b"")
    return path


def parquet(tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    table = pa.table({"name": ["a", "b"],
                      "geometry": [shapely.to_wkb(shapely.Point(1.5, 2.5)), shapely.to_wkb(shapely.Point(3, 4))]})
    geo = {"version": "1.1.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}}
    path = tmp_path / "points.pq"
    pq.write_table(table.replace_schema_metadata({"geo": json.dumps(geo)}), path)
    return path


def geopackage(tmp_path):
    path = tmp_path / "points.data"
    shutil.copy(ogr_file(tmp_path, "GPKG", "gpkg"), path)
    return path


@pytest.mark.parametrize("make, driver", [(flatgeobuf, "FlatGeobuf"), (shapefile, "ESRI Shapefile"),
                                          (parquet, "Parquet"), (geopackage, "GPKG")])
def test_unclaimed_files_report_their_own_driver(tmp_path, make, driver):
    path = make(tmp_path)
    ds = _gorvex.open_vector(str(path))
    assert ds.driver == driver
    features = ds.layers[0].to_geojson()["features"]
    # GDAL's FlatGeobuf writer orders features along its spatial index.
    got = sorted((f["properties"]["name"], f["geometry"]["coordinates"][:2]) for f in features)
    assert got == [("a", [1.5, 2.5]), ("b", [3.0, 4.0])]
