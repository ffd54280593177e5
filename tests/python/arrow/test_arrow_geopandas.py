"""GeoPandas reads our Arrow export and we read its: both directions through
the PyCapsule interface, compared with the layer's own GeoDataFrame."""
import pytest

import _gorvex as g

from arrow_layers import GEOMETRIES, make_layer

gpd = pytest.importorskip("geopandas")
pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")


def assert_frames_equal(a, b):
    assert list(a.columns) == list(b.columns)
    assert a.crs == b.crs
    for col in a.columns:
        if col == a.geometry.name:
            for x, y in zip(a[col], b[col]):
                assert (x is None and y is None) or x.equals(y)
        else:
            assert a[col].tolist() == b[col].tolist()


@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
def test_geopandas_reads_native_export(kind):
    layer = make_layer(GEOMETRIES[kind], crs="EPSG:32633")
    frame = gpd.GeoDataFrame.from_arrow(layer.to_arrow(geometry_encoding="geoarrow"))
    assert frame.crs.to_epsg() == 32633
    assert_frames_equal(frame, layer.to_geopandas())


@pytest.mark.parametrize("encoding", ["WKB", "geoarrow"])
@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
def test_geopandas_exports_read_back(kind, encoding):
    layer = make_layer(GEOMETRIES[kind], crs="EPSG:3857", with_missing=False)
    frame = layer.to_geopandas()
    back = g.from_arrow(frame.to_arrow(geometry_encoding=encoding))
    assert back.crs == "EPSG:3857"
    assert_frames_equal(back.to_geopandas(), frame)


def test_a_geodataframe_is_read_through_its_arrow_export():
    frame = gpd.GeoDataFrame({"a": [1, 2]}, geometry=[shapely.Point(1, 2), None], crs="EPSG:32631")

    class Spy(gpd.GeoDataFrame):
        @property
        def _constructor(self):
            return Spy

        @property
        def __geo_interface__(self):
            # Present (as on every GeoDataFrame) but unusable: reading it would fail.
            return {"type": "FeatureCollection", "features": "not features"}

    layer = g.from_arrow(Spy(frame), name="spy")
    assert (layer.name, layer.crs, len(layer)) == ("spy", "EPSG:32631", 2)
    assert layer.columns() == {"a": [1, 2]}


@pytest.mark.parametrize("interleaved", [False, True])
@pytest.mark.parametrize("wkts", [
    ["POLYGON ((0 0, 1 0, 1 1, 0 0))", "POLYGON EMPTY", None],
    ["LINESTRING (0 0, 1 1)", "LINESTRING EMPTY", None],
    ["MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))", "MULTIPOLYGON EMPTY", None],
    ["MULTILINESTRING ((0 0, 1 1))", "MULTILINESTRING EMPTY", None],
])
def test_native_empty_geometries_stay_empty_not_missing(wkts, interleaved):
    # A native GeoArrow entry without rings or coordinates is the empty
    # geometry (as geopandas reads it), a null entry the missing one.
    frame = gpd.GeoDataFrame({"a": [1, 2, 3]}, geometry=[shapely.from_wkt(w) if w else None for w in wkts],
                             crs="EPSG:4326")
    back = g.from_arrow(frame.to_arrow(geometry_encoding="geoarrow", interleaved=interleaved)).to_geopandas()
    want = [x.wkt if x is not None else None for x in gpd.GeoDataFrame.from_arrow(
        frame.to_arrow(geometry_encoding="geoarrow", interleaved=interleaved)).geometry]
    assert [x.wkt if x is not None else None for x in back.geometry] == want == wkts
