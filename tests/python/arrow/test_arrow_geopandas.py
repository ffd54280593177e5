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
