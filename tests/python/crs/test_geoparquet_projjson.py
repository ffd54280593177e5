"""The PROJJSON GeoParquet files carry, read by pyproj: CRSs in grads on the
Paris meridian keep their unit and their prime meridian (27572 landed 601 km
off with its grads labelled degrees), and read back by us alike."""
import json

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow reads the GeoParquet metadata")

# A grid in grads on the Paris meridian without any authority node.
CUSTOM_PARIS = ('PROJCS["custom Lambert",GEOGCS["NTF (Paris)",DATUM["Nouvelle_Triangulation_Francaise_Paris",'
                'SPHEROID["Clarke 1880 (IGN)",6378249.2,293.4660212936269],TOWGS84[-168,-60,320,0,0,0,0]],'
                'PRIMEM["Paris",2.33722917],UNIT["grad",0.01570796326794897]],'
                'PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",51],'
                'PARAMETER["central_meridian",0.5],PARAMETER["scale_factor",0.9998],'
                'PARAMETER["false_easting",500000],PARAMETER["false_northing",1000000],UNIT["metre",1]]')

CASES = [("EPSG:27572", (2.5, 47.0)), ("EPSG:27571", (3.0, 49.5)), ("EPSG:4807", (2.5, 47.0)),
         ("EPSG:2154", (2.5, 47.0)), (CUSTOM_PARIS, (3.0, 46.0))]


@pytest.mark.parametrize("crs, point", CASES, ids=["27572", "27571", "4807", "2154", "custom-paris-grads"])
def test_projjson_places_points_as_the_crs_does(tmp_path, crs, point):
    want = pyproj.CRS(crs)
    to_want = pyproj.Transformer.from_crs(4326, want, always_xy=True)
    x, y = to_want.transform(*point)
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, y]}, "properties": {}}]}, crs=crs)
    path = str(tmp_path / "p.parquet")
    _gorvex.write_vector(layer, path)
    meta = json.loads(pq.read_metadata(path).metadata[b"geo"])
    got = pyproj.CRS.from_json_dict(meta["columns"]["geometry"]["crs"])
    gx, gy = pyproj.Transformer.from_crs(4326, got, always_xy=True).transform(*point)
    assert np.hypot(gx - x, gy - y) < 0.01


@pytest.mark.parametrize("crs, point", CASES, ids=["27572", "27571", "4807", "2154", "custom-paris-grads"])
def test_projjson_reads_back_at_the_same_place(tmp_path, crs, point):
    x, y = pyproj.Transformer.from_crs(4326, pyproj.CRS(crs), always_xy=True).transform(*point)
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, y]}, "properties": {}}]}, crs=crs)
    path = str(tmp_path / "p.parquet")
    _gorvex.write_vector(layer, path)
    back = _gorvex.open_vector(path).layers[0].crs
    bx, by = _gorvex.transform_points([point[0]], [point[1]], "EPSG:4326", back)
    assert np.hypot(bx[0] - x, by[0] - y) < 0.01
