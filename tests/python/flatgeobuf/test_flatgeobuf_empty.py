"""Empty geometries in FlatGeobuf are written as GDAL writes them (as no
geometry), so GDAL reads the file, and every other feature, whole."""
import pytest

import _gorvex

# Each case: the layer's geometries as WKT; None is a feature without one.
CASES = {
    "one empty line among lines": ["LINESTRING EMPTY", "LINESTRING (0 0, 1 1)", "LINESTRING (2 2, 3 4)"],
    "only empty lines": ["LINESTRING EMPTY", "LINESTRING EMPTY"],
    "empty polygon": ["POLYGON ((0 0, 1 0, 1 1, 0 0))", "POLYGON EMPTY"],
    "empty multi line": ["MULTILINESTRING EMPTY", "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))"],
    "empty with z": ["LINESTRING Z EMPTY", "LINESTRING Z (0 0 1, 1 1 2)"],
    "empty and missing": ["LINESTRING EMPTY", None, "LINESTRING (0 0, 1 1)"],
}


@pytest.mark.parametrize("case", list(CASES))
def test_empty_geometries_read_back_as_gdal_writes_them(tmp_path, case):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the FlatGeobuf oracle")
    shapely = pytest.importorskip("shapely")
    wkts = CASES[case]
    geoms = [None if w is None else shapely.from_wkt(w) for w in wkts]
    pa = pytest.importorskip("pyarrow")
    wkb = [None if g is None else shapely.to_wkb(g) for g in geoms]
    table = pa.table({"n": list(range(len(geoms))), "geometry": pa.array(wkb, pa.binary())})
    table = table.replace_schema_metadata({b"geo": b'{"primary_column":"geometry","version":"1.0.0",'
                                                    b'"columns":{"geometry":{"encoding":"WKB"}}}'})
    layer = _gorvex.Layer.from_arrow(table)
    ours = tmp_path / "ours.fgb"
    _gorvex.write_vector(layer, str(ours))
    theirs = tmp_path / "theirs.fgb"
    geopandas = pytest.importorskip("geopandas")
    frame = geopandas.GeoDataFrame({"n": list(range(len(geoms)))}, geometry=geoms, crs="EPSG:4326")
    # GDAL writes an empty geometry only without the spatial index.
    pyogrio.write_dataframe(frame, str(theirs), layer_options={"SPATIAL_INDEX": "NO"})
    a = pyogrio.read_dataframe(str(ours)).sort_values("n")
    b = pyogrio.read_dataframe(str(theirs)).sort_values("n")
    assert a["n"].tolist() == b["n"].tolist()
    assert [None if g is None else g.wkt for g in a.geometry] == [None if g is None else g.wkt for g in b.geometry]
    # And our own reader agrees.
    back = _gorvex.open_vector(str(ours)).layers[0]
    assert len(back) == len(geoms)
