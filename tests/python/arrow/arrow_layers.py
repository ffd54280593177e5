"""Layers for the Arrow tests, made from GeoJSON-like geometries."""
import json

import _gorvex as g

GEOMETRIES = {
    "point": [{"type": "Point", "coordinates": [1.5, 2.5]}, {"type": "Point", "coordinates": [-3, 4]}],
    "linestring": [{"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0]]},
                   {"type": "LineString", "coordinates": [[5, 5], [6, 7]]}],
    "polygon": [{"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]],
                                                    [[1, 1], [1, 2], [2, 2], [2, 1], [1, 1]]]},
                {"type": "Polygon", "coordinates": [[[10, 10], [11, 10], [11, 11], [10, 10]]]}],
    "multipoint": [{"type": "MultiPoint", "coordinates": [[1, 2], [3, 4]]},
                   {"type": "MultiPoint", "coordinates": [[5, 6]]}],
    "multilinestring": [{"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[2, 2], [3, 3], [4, 2]]]},
                        {"type": "MultiLineString", "coordinates": [[[9, 9], [8, 8]]]}],
    "multipolygon": [{"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]],
                                                              [[[5, 5], [6, 5], [6, 6], [5, 6], [5, 5]]]]},
                     {"type": "MultiPolygon", "coordinates": [[[[2, 2], [3, 2], [3, 3], [2, 2]]]]}],
}


def make_layer(geometries, crs="EPSG:4326", name="layer", with_missing=True):
    features = []
    for i, geom in enumerate(geometries + ([None] if with_missing else [])):
        features.append({"type": "Feature", "geometry": geom,
                         "properties": {"id": i, "name": f"n{i}", "ratio": i / 4, "ok": i % 2 == 0}})
    return g.Layer.from_geojson(json.dumps({"type": "FeatureCollection", "features": features}),
                                name=name, crs=crs)


def layers():
    return {kind: make_layer(geoms) for kind, geoms in GEOMETRIES.items()}


# --- a hand-made producer --------------------------------------------------------
# pyarrow validates what it builds, so arrays with broken offsets are made here
# directly as Arrow C structures; the release callback counts its calls.
import ctypes


class CArray(ctypes.Structure):
    pass


RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(CArray))
CArray._fields_ = [
    ("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)), ("children", ctypes.POINTER(ctypes.POINTER(CArray))),
    ("dictionary", ctypes.POINTER(CArray)), ("release", RELEASE), ("private_data", ctypes.c_void_p),
]

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


class RawListBatch:
    """A record batch of one list<double> column "v", exported through
    __arrow_c_array__ with the offsets exactly as given."""

    def __init__(self, offsets, values):
        import pyarrow as pa
        self.releases = 0
        self._values = (ctypes.c_double * max(len(values), 1))(*values)
        self._offsets = (ctypes.c_int32 * len(offsets))(*offsets)
        self._schema = pa.schema([pa.field("v", pa.list_(pa.float64()))])
        self._release = RELEASE(self._on_release)
        n = len(offsets) - 1
        self._child_buffers = (ctypes.c_void_p * 2)(None, ctypes.addressof(self._values))
        self._child = CArray(len(values), 0, 0, 2, 0, self._child_buffers, None, None, RELEASE(), None)
        self._list_buffers = (ctypes.c_void_p * 2)(None, ctypes.addressof(self._offsets))
        self._list_children = (ctypes.POINTER(CArray) * 1)(ctypes.pointer(self._child))
        self._list = CArray(n, 0, 0, 2, 1, self._list_buffers, self._list_children, None, RELEASE(), None)
        self._root_buffers = (ctypes.c_void_p * 1)(None)
        self._root_children = (ctypes.POINTER(CArray) * 1)(ctypes.pointer(self._list))
        self._root = CArray(n, 0, 0, 1, 1, self._root_buffers, self._root_children, None, self._release, None)

    def _on_release(self, array):
        self.releases += 1
        array.contents.release = RELEASE()

    def __arrow_c_array__(self, requested_schema=None):
        return (self._schema.__arrow_c_schema__(),
                _capsule_new(ctypes.addressof(self._root), b"arrow_array", None))
