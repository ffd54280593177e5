"""GML layers of mixed geometry kinds with z values: the files open in GDAL
(through pyogrio) with every geometry and field as written. GDAL's own
writer makes such a layer "3D Unknown", which pyogrio cannot open."""
import datetime

import pytest

import _gorvex

CASES = {
    "point and line, both with z": ["POINT Z (1 2 3)", "LINESTRING Z (0 0 1, 1 1 2)"],
    "z on one kind only": ["POINT (1 2)", "POLYGON Z ((0 0 1, 1 0 1, 1 1 1, 0 0 1))"],
    "three kinds and a gap": ["POINT Z (1 2 3)", None, "MULTIPOINT Z ((0 0 1), (1 1 2))",
                              "LINESTRING (0 0, 5 5)"],
}


@pytest.mark.parametrize("case", list(CASES))
def test_mixed_kinds_with_z_open_in_gdal(tmp_path, case):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GML oracle")
    shapely = pytest.importorskip("shapely")
    wkts = CASES[case]
    features = []
    for i, w in enumerate(wkts):
        props = {"i": i, "big": 2 ** 40 + i, "f": i + 0.5, "s": f"s{i}", "b": i % 2 == 0,
                 "d": f"2020-01-0{i + 1}", "dt": f"2020-01-0{i + 1}T03:04:05"}
        geometry = None if w is None else shapely.geometry.mapping(shapely.from_wkt(w))
        features.append({"type": "Feature", "properties": props, "geometry": geometry})
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": features})
    path = tmp_path / "mixed.gml"
    _gorvex.write_vector(layer, str(path))
    frame = pyogrio.read_dataframe(str(path))
    assert frame["i"].tolist() == list(range(len(wkts)))
    assert frame["big"].tolist() == [2 ** 40 + i for i in range(len(wkts))]
    assert frame["f"].tolist() == [i + 0.5 for i in range(len(wkts))]
    assert frame["s"].tolist() == [f"s{i}" for i in range(len(wkts))]
    assert frame["b"].tolist() == [i % 2 == 0 for i in range(len(wkts))]
    assert [t.date() for t in frame["d"]] == [datetime.date(2020, 1, i + 1) for i in range(len(wkts))]
    assert [str(t) for t in frame["dt"]] == [f"2020-01-0{i + 1} 03:04:05" for i in range(len(wkts))]
    got = [None if g is None else shapely.to_wkt(g, rounding_precision=-1) for g in frame.geometry]
    want = [None if w is None else shapely.to_wkt(shapely.from_wkt(w), rounding_precision=-1) for w in wkts]
    assert got == want
    assert pyogrio.read_info(str(path))["crs"] == "EPSG:4326"


def test_a_later_single_kind_layer_drops_the_old_feature_class_file(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the GML oracle")
    path = tmp_path / "t.gml"
    mixed = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"a": 1}, "geometry": {"type": "Point", "coordinates": [1, 2, 3]}},
        {"type": "Feature", "properties": {"a": 2}, "geometry": {"type": "LineString", "coordinates": [[0, 0, 1], [1, 1, 1]]}}]}
    _gorvex.write_vector(_gorvex.Layer.from_geojson(mixed), str(path))
    assert (tmp_path / "t.gfs").exists()
    points = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"name": "x"}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}
    _gorvex.write_vector(_gorvex.Layer.from_geojson(points), str(path), overwrite=True)
    assert not (tmp_path / "t.gfs").exists()
    assert pyogrio.read_dataframe(str(path))["name"].tolist() == ["x"]
