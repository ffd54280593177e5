"""GeoJSON-like Python data becomes the layer its json.dumps text would give:
the same features, values and field types, and the same error where the text
is refused, for the shapes data arrives in (tuples, NumPy floats, unicode,
integers at and past 64 bits, nesting, subclasses, lone surrogates)."""
import collections
import json

import numpy as np
import pytest

import _gorvex


class GeoThing:
    def __init__(self, geo):
        self.__geo_interface__ = geo


def feature(geometry, **properties):
    return {"type": "Feature", "geometry": geometry, "properties": properties}


def deep(levels):
    v = 1
    for _ in range(levels):
        v = [v]
    return v


POLYGON = {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 3], [0, 0]], [[1, 1], [2, 1], [2, 2], [1, 1]]]}
CASES = {
    "property types": {"type": "FeatureCollection", "features": [
        feature(POLYGON, i=3, f=2.0, small=5e-324, big=1e16, neg0=-0.0, b=True, s="x", n=None),
        feature({"type": "Point", "coordinates": [1.5, -2.25]}, i=-4, f=0.1, small=1e-7, big=1.7976931348623157e308,
                neg0=0.0, b=False, s=None, n=7)]},
    "integers at 64 bits and past": {"type": "FeatureCollection", "features": [
        feature(None, a=2**63 - 1, b=-2**63, c=2**53 + 1), feature(None, a=1, b=2, c=2**70)]},
    "unicode and control characters": feature({"type": "Point", "coordinates": [0, 0]},
                                              name="Zürich \U0001d11e \x00\n\t\x7f\"\\/", **{"clé é": "v"}),
    "nested properties": feature(None, nested={"a": [1, 2.5, {"b": None}], "c": True}, empty={}, lst=[]),
    "tuples and numpy floats": {"type": "FeatureCollection", "features": (
        feature({"type": "LineString", "coordinates": ((np.float64(1.25), 2.0), (3, np.float64(-4.5)))},
                v=np.float64(0.3)),)},
    "ids": {"type": "FeatureCollection", "features": [
        dict(feature(None, a=1), id=17), dict(feature(None, a=2), id="x")]},
    "bare geometry": {"type": "MultiPolygon", "coordinates": [POLYGON["coordinates"]]},
    "geometry collection": {"type": "GeometryCollection", "geometries": [POLYGON, {"type": "Point",
                                                                                  "coordinates": [1, 2, 3]}]},
    "ordered dict": collections.OrderedDict(type="Feature", properties={"z": 1, "a": 2},
                                            geometry={"type": "Point", "coordinates": [5, 6]}),
    "non-str keys": feature(None, **{"k": {1: "one", None: "none", 2.5: "x"}}),
    "lone surrogate": feature(None, s="a\ud800b"),
    "NaN coordinate": feature({"type": "Point", "coordinates": [float("nan"), 1.0]}),
    "infinite property": feature(None, v=float("inf")),
    "nested too deep": feature(None, v=deep(600)),
    "missing features": {"type": "FeatureCollection"},
    "unknown type": {"type": "Circle", "coordinates": [0, 0]},
    "geo interface": GeoThing(feature({"type": "Point", "coordinates": [7, 8]}, a=1)),
}


class SubList(list):
    pass


def collection(*geometries):
    return {"type": "FeatureCollection", "features": [feature(g, k=i) for i, g in enumerate(geometries)]}


def geometry(kind, coordinates, **more):
    return {"type": kind, "coordinates": coordinates, **more}


RING = [[0, 0], [4.5, 0], [4.5, 3], [0, 0]]
# A collection's geometries are built beside the value tree where they are
# plain kinds of numbers in exact lists or tuples; every other form takes the tree.
CASES.update({
    "collection of every plain kind": collection(
        geometry("Point", [1.5, 2]), geometry("Point", (1, 2, 3)), geometry("Point", [1.0, 2.0, 3.0, 4.0]),
        geometry("LineString", [[0, 0], [1, 1]]), geometry("LineString", []), geometry("MultiPoint", ((0, 1), [2, 3])),
        geometry("Polygon", [RING, [[1, 1], [2, 1], [2, 2]]]), geometry("Polygon", [[[0, 0], [0, 0]], [[5, 5]]]),
        geometry("MultiLineString", [[[0, 0], [1, 2, 3]], []]), geometry("MultiPolygon", [[RING], [RING, RING]]),
        geometry("MultiPolygon", []), geometry("Polygon", [[[0, 0, 1], [1, 0, 2], [1, 1, 3], [0, 0, 9]]])),
    "collection, tree geometry first": collection(
        None, {"type": "GeometryCollection", "geometries": [geometry("Point", [0, 0])]},
        geometry("Polygon", [RING])),
    "collection, geometries with more members": collection(
        geometry("Point", [1, 2], bbox=[1, 2, 1, 2]), geometry("Polygon", [RING], crs=None)),
    "collection, numpy and big numbers": collection(
        geometry("Point", [np.float64(0.1), 2**62]), geometry("LineString", [[0, 2**63 - 1], [-2**63, 1e308]])),
    "collection, integer past 64 bits": collection(geometry("Point", [0, 2**64])),
    "collection, boolean coordinate": collection(geometry("Point", [True, 1.0])),
    "collection, one number": collection(geometry("Point", [1.0])),
    "collection, text in a coordinate": collection(geometry("Point", [1.0, 2.0, "z"]),
                                                   geometry("Point", [1.0, "y"])),
    "collection, NaN in a ring": collection(geometry("Polygon", [[[0, 0], [1, float("nan")], [1, 1]]])),
    "collection, polygon without rings": collection(geometry("Polygon", [])),
    "collection, unknown kind": collection(geometry("Circle", [0, 0])),
    "collection, kind not a str": collection({"type": 3, "coordinates": [0, 0]}),
    "collection, list subclass": collection(geometry("LineString", [[0, 0], SubList([1, 1])])),
    "collection, tuple of features": {"type": "FeatureCollection",
                                      "features": (feature(geometry("Point", [0, 1])),)},
})


def outcome(data):
    try:
        layer = _gorvex.Layer.from_geojson(data)
    except Exception as e:  # noqa: BLE001 - the class and text are what is compared
        return ("error", type(e).__name__, str(e))
    import pyarrow as pa
    return ("ok", layer.to_geojson(), layer.geometry_type,
            pa.RecordBatchReader.from_stream(layer).schema.to_string())


@pytest.mark.parametrize("name", CASES)
def test_data_gives_what_its_json_text_gives(name):
    data = CASES[name]
    geo = getattr(data, "__geo_interface__", data)
    pytest.importorskip("pyarrow")
    assert outcome(data) == outcome(json.dumps(geo))


def test_what_json_cannot_write_fails_as_json_dumps_does():
    data = feature({"type": "Point", "coordinates": [np.int64(1), 2]})
    with pytest.raises(TypeError) as ours:
        _gorvex.Layer.from_geojson(data)
    with pytest.raises(TypeError) as theirs:
        json.dumps(data)
    assert str(ours.value) == str(theirs.value)
    cyclic = feature(None)
    cyclic["properties"]["self"] = cyclic
    with pytest.raises(ValueError, match="Circular reference"):
        _gorvex.Layer.from_geojson(cyclic)


def test_rasterize_of_a_dict_burns_what_its_text_burns():
    rng = np.random.default_rng(4)
    features = []
    for k in range(300):
        cx, cy = rng.random(2) * 100
        ring = [[float(cx + 3 * np.cos(t)), float(cy + 2 * np.sin(t))] for t in np.linspace(0, 2 * np.pi, 9)]
        features.append(feature({"type": "Polygon", "coordinates": [ring]}, v=k % 7 + 0.5))
    fc = {"type": "FeatureCollection", "features": features}
    kw = dict(attribute="v", ts=(257, 199), te=(-5, -5, 105, 105), ot="float32")
    ours = _gorvex.rasterize(fc, **kw).read()
    text = _gorvex.rasterize(_gorvex.Layer.from_geojson(json.dumps(fc)), **kw).read()
    assert ours.tobytes() == text.tobytes()
    assert np.count_nonzero(ours) > 1000
