"""The Layer and VectorDataset classes and the coercion of Python objects
into layers."""
import json

import pytest

import _gorvex
from gorvex.errors import CRSError, InvalidArgumentError, InvalidDataError, UnsupportedError

Layer = _gorvex.Layer
VectorDataset = _gorvex.VectorDataset

MIXED = {
    "type": "FeatureCollection",
    "crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}},
    "features": [
        {"type": "Feature", "id": 7, "geometry": {"type": "Point", "coordinates": [1.5, 2.0]},
         "properties": {"name": "a \u00e9\U0001F600", "pop": 12, "area": 3.25, "ok": True,
                        "day": "2024-05-31", "nested": {"k": [1, 2.5, "s", None]}}},
        {"type": "Feature", "geometry": None,
         "properties": {"name": None, "pop": None, "area": None, "ok": None, "day": None, "nested": None}},
        {"type": "Feature",
         "geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [4, 0], [4, 4], [0, 0]],
                                                               [[1, 1], [2, 1], [2, 2], [1, 1]]]]},
         "properties": {"name": "c", "pop": 3, "area": 1e-7, "ok": False, "day": "2024-06-01",
                        "nested": [True]}},
        {"type": "Feature",
         "geometry": {"type": "GeometryCollection", "geometries": [
             {"type": "LineString", "coordinates": [[0, 0, 1], [1, 1, 2]]},
             {"type": "Point", "coordinates": [5, 6]}]},
         "properties": {"name": "d", "pop": -4, "area": 1e20, "ok": True, "day": None, "nested": {}}},
    ],
}


def mixed():
    return Layer.from_geojson(MIXED)


def test_from_geojson_reads_fields_values_and_default_crs():
    layer = mixed()
    assert layer.name == "layer"
    assert len(layer) == 4
    assert layer.crs == "EPSG:4326"  # the legacy crs member is replaced
    assert layer.crs_wkt.startswith('GEOGCS["WGS 84"')
    assert layer.fields == {"name": "Text", "pop": "Integer", "area": "Float", "ok": "Boolean",
                            "day": "Date", "nested": "Json"}
    # A point, a multipolygon and a collection declare no one type: the name
    # is "Unknown", as other readers of such a layer give it (no " Z" suffix).
    assert layer.geometry_type == "Unknown"
    assert layer.bounds == (0.0, 0.0, 5.0, 6.0)
    cols = layer.columns()
    assert cols["name"] == ["a \u00e9\U0001F600", None, "c", "d"]
    assert cols["pop"] == [12, None, 3, -4]
    assert cols["day"] == ["2024-05-31", None, "2024-06-01", None]
    assert cols["nested"] == ['{"k":[1,2.5,"s",null]}', None, "[true]", "{}"]
    assert cols["ok"] == [True, None, False, True]


def test_geojson_round_trip_through_to_geojson_and_geo_interface():
    first = mixed().to_geojson()
    assert first == mixed().__geo_interface__
    # Every output is plain JSON: it survives a strict encoder and decoder.
    text = json.dumps(first, allow_nan=False)
    again = Layer.from_geojson(json.loads(text)).to_geojson()
    assert again == first
    feats = first["features"]
    assert feats[0]["geometry"] == {"type": "Point", "coordinates": [1.5, 2]}
    assert feats[1]["geometry"] is None
    assert feats[2]["geometry"]["coordinates"] == MIXED["features"][2]["geometry"]["coordinates"]
    assert feats[3]["geometry"]["geometries"][0]["coordinates"] == [[0, 0, 1], [1, 1, 2]]
    assert feats[2]["properties"]["area"] == 1e-7 and feats[3]["properties"]["area"] == 1e20
    assert "id" not in feats[0]


def test_non_finite_numbers_never_reach_the_json_text():
    layer = Layer.from_geojson('{"type":"Feature","geometry":{"type":"Point","coordinates":[1e400,-1e400]},'
                               '"properties":{"v":1e999}}')
    out = layer.to_geojson()
    assert out["features"][0]["geometry"]["coordinates"] == [None, None]
    assert out["features"][0]["properties"]["v"] is None
    # A NaN from Python data is taken as the float it is, and written as null.
    nan_point = Layer.from_geojson({"type": "Point", "coordinates": [float("nan"), 0]})
    assert nan_point.to_geojson()["features"][0]["geometry"]["coordinates"] == [None, 0]


def test_wkb_matches_shapely():
    shapely = pytest.importorskip("shapely")
    from shapely.geometry import shape
    layer = mixed()
    wkb = layer.to_wkb()
    assert wkb[1] is None
    for blob, feature in zip(wkb, MIXED["features"]):
        if blob is not None:
            assert shapely.from_wkb(blob).equals(shape(feature["geometry"]))


def test_to_geopandas_equals_geopandas_reading_the_same_geojson():
    gpd = pytest.importorskip("geopandas")
    pd = pytest.importorskip("pandas")
    ours = mixed().to_geopandas()
    theirs = gpd.GeoDataFrame.from_features(MIXED["features"], crs="EPSG:4326")
    assert list(ours.columns) == ["name", "pop", "area", "ok", "day", "nested", "geometry"]
    assert ours.crs == theirs.crs
    for a, b in zip(ours.geometry, theirs.geometry):
        assert (a is None and b is None) or a.equals(b)
    for col in ["name", "pop", "area", "ok"]:
        assert [None if v != v else v for v in ours[col].tolist()] == \
               [None if v != v else v for v in theirs[col].tolist()], col
    # A Date field comes as datetime64[ms], as pyogrio reads it (from_features keeps the texts).
    assert str(ours["day"].dtype) == "datetime64[ms]"
    assert [None if v is pd.NaT or v != v else v.date().isoformat() for v in ours["day"].tolist()] == \
           [None if v != v else v for v in theirs["day"].tolist()]


def test_to_geopandas_without_geopandas_or_crs():
    gpd = pytest.importorskip("geopandas")
    layer = Layer.from_geojson({"type": "FeatureCollection", "features": []})
    frame = layer.to_geopandas()
    assert len(frame) == 0


def test_empty_layer_conversions():
    layer = Layer.from_geojson({"type": "FeatureCollection", "features": []})
    assert layer.to_wkb() == [] and layer.columns() == {} and layer.bounds is None
    assert layer.geometry_type == "None" and len(layer) == 0
    assert layer.to_geojson() == {"type": "FeatureCollection", "features": []}


def test_name_and_crs_arguments_apply_without_transforming():
    layer = Layer.from_geojson(MIXED, name="roads", crs="EPSG:3857")
    assert layer.name == "roads" and layer.crs == "EPSG:3857"
    assert layer.to_geojson()["features"][0]["geometry"]["coordinates"] == [1.5, 2]
    with pytest.raises(CRSError):
        Layer.from_geojson(MIXED, crs="no such crs")


class GeoThing:
    """An object offering the geo interface, with a crs whose to_wkt behaves as told."""

    def __init__(self, to_wkt):
        self._to_wkt = to_wkt

    @property
    def __geo_interface__(self):
        return {"type": "Point", "coordinates": [3, 4]}

    @property
    def crs(self):
        owner = self

        class Crs:
            def to_wkt(self):
                return owner._to_wkt()
        return Crs()


def test_geo_interface_objects_and_their_crs():
    pyproj = pytest.importorskip("pyproj", reason="pyproj writes the ESRI text")
    # A complete ESRI text is identified; the layer's WKT is then the code's,
    # with the AUTHORITY nodes that let readers name it.
    wkt = pyproj.CRS(32733).to_wkt("WKT1_ESRI")
    layer = Layer.from_geojson(GeoThing(lambda: wkt))
    assert layer.crs == "EPSG:32733"
    assert layer.crs_wkt.endswith('AUTHORITY["EPSG","32733"]]') and pyproj.CRS(layer.crs_wkt).to_epsg() == 32733
    assert layer.to_geojson()["features"][0]["geometry"]["coordinates"] == [3, 4]

    def boom():
        raise RuntimeError("no wkt")
    assert Layer.from_geojson(GeoThing(boom)).crs == "EPSG:4326"
    assert Layer.from_geojson(GeoThing(lambda: 42)).crs == "EPSG:4326"


def test_geo_interface_that_raises_is_raised():
    class Broken:
        @property
        def __geo_interface__(self):
            raise KeyError("broken")
    with pytest.raises(KeyError):
        Layer.from_geojson(Broken())


@pytest.mark.parametrize("data,error,message", [
    ("{\"type\":\"Point\"}", InvalidDataError, "GeoJSON missing required field 'coordinates'"),
    ([], InvalidDataError, "GeoJSON missing required field 'geometry.type'"),
    ({"type": "point", "coordinates": [0, 0]}, InvalidDataError, "Unknown GeoJSON type 'point'"),
    ("[1,", InvalidDataError, "GeoJSON parse error at offset 3: unexpected end of input"),
    ({1, 2}, TypeError, None),
])
def test_from_geojson_errors(data, error, message):
    with pytest.raises(error) as e:
        Layer.from_geojson(data)
    if message:
        assert str(e.value) == message


FC = '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"a":%s},"geometry":null}]}%s'


@pytest.mark.parametrize("text", [FC % ("nul?", ""), FC % ("tru", ""), FC % ("nope", ""), FC % ("1", " trailing"),
                                  FC % ("1", "\n" + FC % ("2", ""))])
def test_from_geojson_text_that_is_no_json_document_is_refused(text):
    # Misspelt literals read as null or true, and text after the document
    # (a second feature collection among them) was silently left unread.
    with pytest.raises(json.JSONDecodeError):
        json.loads(text)
    with pytest.raises(InvalidDataError, match="^GeoJSON parse error at offset"):
        Layer.from_geojson(text)
    assert Layer.from_geojson(FC % ("null", " \n\t")).to_geojson()["features"][0]["properties"] == {"a": None}


def three_layer_dataset():
    a = Layer.from_geojson({"type": "Point", "coordinates": [0, 0]}, name="a")
    b = Layer.from_geojson({"type": "Point", "coordinates": [1, 1]}, name="b", crs="EPSG:3857")
    c = Layer.from_geojson({"type": "Point", "coordinates": [2, 2]}, name="a")
    return VectorDataset._from_layers([a, b, c])


def test_dataset_indexing():
    ds = three_layer_dataset()
    assert len(ds) == 3 and ds.driver == "GeoJSON"
    assert ds[-1] is ds[2] and ds[0] is ds["a"]  # the first of two equal names
    assert ds[1].crs == "EPSG:3857"  # copies keep their own CRS
    assert [l.name for l in ds] == ["a", "b", "a"] == ds.layer_names
    assert all(x is y for x, y in zip(ds.layers, ds))
    for key in [3, -4]:
        with pytest.raises(IndexError) as e:
            ds[key]
        assert str(e.value) == f"layer index {key} out of range"
    with pytest.raises(KeyError) as e:
        ds["zz"]
    assert e.value.args == ("zz",)
    with pytest.raises(InvalidArgumentError, match="^layers are indexed by position or name$"):
        ds[1.5]


def test_renaming_a_held_layer_renames_it_in_the_dataset():
    ds = three_layer_dataset()
    ds[1].name = 'q"\\\t\x01\u00e9'
    assert ds.layer_names[1] == 'q"\\\t\x01\u00e9'
    assert repr(ds) == '<gorvex.VectorDataset driver=GeoJSON layers=["a", "q\\"\\\\\\t\\u{1}\u00e9", "a"]>'
    with pytest.raises(TypeError):
        ds[0].name = 5
    with pytest.raises(TypeError):
        del ds[0].name


def test_layer_repr():
    layer = Layer.from_geojson(
        {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, "properties": {}},
            {"type": "Feature", "geometry": {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]]]},
             "properties": {}}]}, name="roads")
    # Lines and multi-lines together are named by the multi kind.
    assert repr(layer) == "<gorvex.Layer 'roads' 2 features, MultiLineString crs=EPSG:4326>"
    assert repr(Layer.from_geojson({"type": "Point", "coordinates": [0, 0, 1]})) == \
        "<gorvex.Layer 'layer' 1 features, Point Z crs=EPSG:4326>"


def test_coercion_of_layer_lists():
    a = Layer.from_geojson({"type": "Point", "coordinates": [0, 0]}, name="a")
    b = Layer.from_geojson({"type": "Point", "coordinates": [1, 1]}, name="b", crs="EPSG:3857")
    ds = VectorDataset._from_layers((a, b))
    assert ds.layer_names == ["a", "b"] and ds[0] is not a
    ds2 = VectorDataset._from_layers(ds)
    assert ds2.layer_names == ["a", "b"]
    assert VectorDataset._from_layers(a).layer_names == ["a"]
    with pytest.raises(TypeError):
        VectorDataset._from_layers([a, {"type": "Point", "coordinates": [0, 0]}])


def test_to_crs_same_crs_and_bad_targets():
    layer = mixed()
    same = layer.to_crs("EPSG:4326")
    assert same is not layer and same.to_geojson() == layer.to_geojson() and same.crs == layer.crs
    with pytest.raises(CRSError, match="^coordinate reference system: cannot parse 'no such crs'$"):
        layer.to_crs("no such crs")
    bare = Layer.from_geojson({"type": "Point", "coordinates": [1, 2]}, name="bare")
    outside = Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [10, 50]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [10, 95]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [10, 99]}},
    ]}, name="far")
    # Points past the pole have no finite place: the first of them is named and no layer comes back.
    with pytest.raises(CRSError, match=r"failed to reproject feature 1 of layer 'far': point \(10, 95\) "
                                       r"has no finite position in the target CRS"):
        outside.to_crs("EPSG:32633")
    assert bare.to_crs("EPSG:4326").crs == "EPSG:4326"


@pytest.mark.parametrize("target", ["EPSG:32633", "EPSG:3857", "EPSG:27700"])
def test_to_crs_agrees_with_pyproj(target):
    pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of the transformation")
    # Points inside the target's area of use, in every geometry kind.
    lon0, lat0 = (-2.0, 53.0) if target == "EPSG:27700" else (14.0, 48.0)
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"k": 1},
         "geometry": {"type": "Point", "coordinates": [lon0, lat0, 250.0]}},
        {"type": "Feature", "properties": {"k": 2},
         "geometry": {"type": "MultiPolygon", "coordinates": [[[[lon0, lat0], [lon0 + 1, lat0], [lon0 + 1, lat0 + 1],
                                                                 [lon0, lat0]]]]}},
        {"type": "Feature", "properties": {"k": 3},
         "geometry": {"type": "GeometryCollection", "geometries": [
             {"type": "LineString", "coordinates": [[lon0 - 0.5, lat0 - 0.25], [lon0 + 0.75, lat0 + 0.5]]}]}},
        {"type": "Feature", "properties": {"k": 4}, "geometry": None},
    ]}
    out = Layer.from_geojson(doc).to_crs(target)
    assert out.crs == target
    got = out.to_geojson()
    oracle = pyproj.Transformer.from_crs("EPSG:4326", target, always_xy=True)

    def walk(a, b):
        if isinstance(a, list) and a and isinstance(a[0], (int, float)):
            x, y = oracle.transform(a[0], a[1])
            assert b[0] == pytest.approx(x, abs=1e-3) and b[1] == pytest.approx(y, abs=1e-3)
            assert b[2:] == a[2:]  # heights are kept
        elif isinstance(a, list):
            assert len(a) == len(b)
            for p, q in zip(a, b):
                walk(p, q)

    for src, dst in zip(doc["features"], got["features"]):
        assert dst["properties"] == src["properties"]
        if src["geometry"] is None:
            assert dst["geometry"] is None
            continue
        geoms_src = src["geometry"].get("geometries", [src["geometry"]])
        geoms_dst = dst["geometry"].get("geometries", [dst["geometry"]])
        for g, h in zip(geoms_src, geoms_dst):
            walk(g["coordinates"], h["coordinates"])
    back = out.to_crs("EPSG:4326")
    assert back.crs == "EPSG:4326"
    pt = back.to_geojson()["features"][0]["geometry"]["coordinates"]
    # A Helmert datum shift and its inverse agree to a few millimetres.
    assert pt[0] == pytest.approx(lon0, abs=1e-7) and pt[1] == pytest.approx(lat0, abs=1e-7)


def test_an_unknown_driver_is_an_invalid_argument():
    layer = mixed()
    with pytest.raises(InvalidArgumentError, match="^unknown vector format 'nope'$"):
        layer.write("/nonexistent/x.geojson", driver="nope")


def test_classes_cannot_be_instantiated():
    for cls in (Layer, VectorDataset):
        with pytest.raises(TypeError):
            cls()
    assert Layer.from_geojson.__text_signature__ == "(data, name=None, crs=None)"
    assert Layer.to_arrow.__text_signature__ == \
        '($self, geometry_encoding="wkb", coordinates="separated", geometry_column="geometry", fid_column=None)'


def test_geodataframes_go_through_geojson_with_their_crs():
    gpd = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")
    frame = gpd.GeoDataFrame({"a": [1, 2]}, geometry=[shapely.Point(1, 2), shapely.Point(3, 4)], crs="EPSG:32633")
    layer = Layer.from_geojson(frame, name="pts")
    assert (layer.name, layer.crs, len(layer)) == ("pts", "EPSG:32633", 2)
    assert layer.crs_wkt == frame.crs.to_wkt()
    assert layer.columns() == {"a": [1, 2]}
    # Offering the Arrow protocol too, a GeoDataFrame is still read as GeoJSON.
    assert VectorDataset._from_layers(frame).layer_names == ["layer"]
    bare = gpd.GeoDataFrame({"a": [1]}, geometry=[shapely.Point(1, 2)])
    assert Layer.from_geojson(bare).crs == "EPSG:4326"
    # Back again: the same frame.
    again = layer.to_geopandas()
    assert again.crs == frame.crs
    assert again.geometry.equals(frame.geometry)


def test_geodataframes_are_written_and_read_through_arrow(tmp_path):
    # A GeoDataFrame's __geo_interface__ builds a dict of every feature: a
    # frame is taken through its Arrow export and that property never read.
    gpd = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")

    class Frame(gpd.GeoDataFrame):
        @property
        def _constructor(self):
            return Frame

        @property
        def __geo_interface__(self):
            raise AssertionError("__geo_interface__ evaluated")

    frame = Frame({"a": [1, 2], "s": ["x", "y"]}, geometry=[shapely.Point(1, 2), shapely.Point(3, 4)],
                  crs="EPSG:32633")
    out = tmp_path / "f.gpkg"
    _gorvex.write_vector(frame, str(out))
    assert _gorvex.from_arrow(frame).columns() == {"a": [1, 2], "s": ["x", "y"]}
    back = _gorvex.open_vector(str(out)).layers[0].to_geopandas()
    assert back.crs == frame.crs and list(back["a"]) == [1, 2]
    assert list(back.index) == [1, 2]  # the rows' ids in the file
    assert back.geometry.reset_index(drop=True).equals(gpd.GeoSeries(frame.geometry.values, crs=frame.crs))
