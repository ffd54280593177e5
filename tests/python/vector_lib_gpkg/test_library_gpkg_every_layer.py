"""The vector library's GeoPackage reader gives every feature table of a
file, as GDAL (pyogrio, a black box) lists them: GDAL writes the file, its
layer list, row counts, CRSs and geometries are the expected ones."""
import warnings

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes and lists the GeoPackage")
shapely = pytest.importorskip("shapely")
np = pytest.importorskip("numpy")
pyproj = pytest.importorskip("pyproj")

LAYERS = {
    "stops": ([shapely.Point(7.5, 50.25), shapely.Point(8, 51)], "EPSG:4326", "Point"),
    "roads": ([shapely.LineString([(500000, 5500000), (500100, 5500050)])], "EPSG:32632", "LineString"),
    "parcels": ([shapely.Polygon([(0, 0), (10, 0), (10, 10)]), shapely.Polygon([(20, 0), (30, 0), (30, 5)]),
                 shapely.Polygon([(40, 0), (50, 0), (50, 5)])], "EPSG:3857", "Polygon"),
}


@pytest.mark.parametrize("name", ["three.gpkg", "three.sqlite"])
def test_every_feature_table_is_a_layer(tmp_path, name):
    path = str(tmp_path / name)
    for layer, (geoms, crs, kind) in LAYERS.items():
        wkb = np.array([shapely.to_wkb(g) for g in geoms], dtype=object)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pyogrio.raw.write(path, wkb, [np.arange(len(geoms), dtype=np.int64)], ["n"], driver="GPKG", crs=crs,
                              geometry_type=kind, layer=layer, append=layer != "stops")
    want = [n for n, _ in pyogrio.list_layers(path)]
    ours = _gorvex._library_open(path, "GPKG").layers
    assert [layer.name for layer in ours] == want
    for layer in ours:
        frame = pyogrio.read_dataframe(path, layer=layer.name)
        features = layer.to_geojson()["features"]
        assert [f["properties"]["n"] for f in features] == frame["n"].tolist()
        got = [shapely.geometry.shape(f["geometry"]) for f in features]
        assert all(shapely.equals_exact(a, b, 1e-9) for a, b in zip(got, frame.geometry))
        assert pyproj.CRS(layer.crs) == pyproj.CRS(pyogrio.read_info(path, layer=layer.name)["crs"])
