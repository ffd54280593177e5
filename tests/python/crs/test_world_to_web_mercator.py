"""A world layer (Natural Earth, as pyogrio ships it for its own tests) taken to
Web Mercator through every path a user meets: Layer.to_crs, convert with
t_srs, and rasterize onto a 3857 grid. Antarctica's ring runs along -90, where
Mercator is far out but finite; the result must be geopandas' one."""
import os

import numpy as np
import pytest

import _gorvex

gpd = pytest.importorskip("geopandas", reason="geopandas is the oracle of the layer reprojection")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio ships the Natural Earth fixture")
shapely = pytest.importorskip("shapely", reason="shapely reads the oracle's coordinates")

WORLD = os.path.join(os.path.dirname(pyogrio.__file__), "tests", "fixtures", "naturalearth_lowres",
                     "naturalearth_lowres.shp")


@pytest.fixture(scope="module")
def expected():
    if not os.path.exists(WORLD):
        pytest.skip("the installed pyogrio has no Natural Earth fixture")
    return gpd.read_file(WORLD, engine="pyogrio").to_crs("EPSG:3857")


def assert_same_layer(got, want):
    assert len(got) == len(want)
    assert list(got["name"]) == list(want["name"])
    for i, (g, w) in enumerate(zip(got.geometry, want.geometry)):
        assert g.geom_type == w.geom_type, i
        gc, wc = shapely.get_coordinates(g), shapely.get_coordinates(w)
        assert gc.shape == wc.shape, i
        finite = np.isfinite(wc)
        np.testing.assert_array_equal(np.isfinite(gc), finite, err_msg=f"feature {i}")
        np.testing.assert_allclose(gc[finite], wc[finite], rtol=0, atol=1e-3, err_msg=f"feature {i}")
    # The pole is in the layer, where pyproj puts it.
    assert np.nanmin(shapely.get_coordinates(want.geometry)[:, 1]) < -2e8


def test_to_crs_matches_geopandas(expected):
    layer = _gorvex.open_vector(WORLD)[0].to_crs("EPSG:3857")
    assert layer.crs == "EPSG:3857"
    assert_same_layer(layer.to_geopandas(), expected)


def test_convert_with_t_srs_matches_geopandas(expected, tmp_path):
    out = tmp_path / "world.gpkg"
    _gorvex.convert(WORLD, str(out), t_srs="EPSG:3857")
    assert_same_layer(gpd.read_file(out, engine="pyogrio"), expected)


def test_rasterize_onto_a_web_mercator_grid_burns_the_reprojected_layer(expected, tmp_path):
    rasterio = pytest.importorskip("rasterio", reason="rasterio writes the 3857 grid")
    from rasterio.transform import from_bounds

    half = 20037508.342789244
    grid = tmp_path / "grid.tif"
    with rasterio.open(grid, "w", driver="GTiff", width=360, height=360, count=1, dtype="uint8", crs="EPSG:3857",
                       transform=from_bounds(-half, -half, half, half, 360, 360)) as dst:
        dst.write(np.zeros((1, 360, 360), "uint8"))
    burnt = _gorvex.rasterize(WORLD, like=str(grid), burn=1, ot="uint8").read()[0]
    # The same burn of geopandas' own 3857 layer: the reprojection inside
    # rasterize is the one under test.
    theirs = _gorvex.Layer.from_geojson(expected, crs="EPSG:3857")
    want = _gorvex.rasterize(theirs, like=str(grid), burn=1, ot="uint8").read()[0]
    np.testing.assert_array_equal(burnt, want)
    # Antarctica reaches the bottom row of the square.
    assert burnt[-1].mean() > 0.5 and 0.2 < burnt.mean() < 0.5
