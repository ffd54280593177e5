"""The library's GeoParquet writer declares the geometry types of its column
as geopandas does for the same geometries: a " Z" suffix for those with z,
which readers take the column's dimension from."""
import json

import pytest

import _gorvex

pq = pytest.importorskip("pyarrow.parquet")
shapely = pytest.importorskip("shapely")
gpd = pytest.importorskip("geopandas")


@pytest.mark.parametrize("wkts", [
    ["POINT Z (1 2 3)", None, "POINT Z (4 5 6)"],
    ["POINT (1 2)", "POINT Z (1 2 3)"],
    ["LINESTRING Z (0 0 1, 1 1 2)", "POLYGON ((0 0, 1 0, 1 1, 0 0))", "POINT (1 1)"],
    ["MULTIPOLYGON Z (((0 0 1, 1 0 1, 1 1 1, 0 0 1)))"],
])
def test_geometry_types_name_the_z_dimension_as_geopandas_does(tmp_path, wkts):
    geoms = [None if w is None else shapely.from_wkt(w) for w in wkts]
    peer = tmp_path / "peer.parquet"
    gpd.GeoDataFrame({"k": range(len(geoms))}, geometry=geoms, crs="EPSG:4326").to_parquet(peer)
    want = json.loads(pq.read_schema(peer).metadata[b"geo"])["columns"]["geometry"]["geometry_types"]
    features = [{"type": "Feature", "properties": {"k": k},
                 "geometry": None if g is None else json.loads(shapely.to_geojson(g))} for k, g in enumerate(geoms)]
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": features}, crs="EPSG:4326")
    out = tmp_path / "ours.parquet"
    _gorvex._library_write_vector(layer, str(out), "GeoParquet")
    got = json.loads(pq.read_schema(out).metadata[b"geo"])["columns"]["geometry"]["geometry_types"]
    assert sorted(got) == sorted(want)
