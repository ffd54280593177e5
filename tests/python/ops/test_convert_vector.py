"""convert on vector inputs: filters, geometry options, CRS options, write
modes, and the option errors of the function."""
import json

import numpy as np
import pytest

import _gorvex as g
from gorvex.errors import CRSError, InvalidArgumentError

shapely = pytest.importorskip("shapely")
from shapely.geometry import box, shape  # noqa: E402

pyproj = pytest.importorskip("pyproj")


def write_geojson(path, geoms, props=None, crs=None):
    feats = []
    for k, geom in enumerate(geoms):
        feats.append({"type": "Feature", "geometry": geom,
                      "properties": (props[k] if props else {"k": k})})
    doc = {"type": "FeatureCollection", "features": feats}
    if crs:
        doc["crs"] = {"type": "name", "properties": {"name": crs}}
    path.write_text(json.dumps(doc))
    return str(path)


def read_features(path):
    return json.loads(open(path).read())["features"]


def layer_properties(path):
    return g.open_vector(path).layers[0].to_geojson()


GEOMS = [
    {"type": "Point", "coordinates": [0, 0]},             # on the rectangle's corner
    {"type": "Point", "coordinates": [5, 0]},             # on its edge
    {"type": "Point", "coordinates": [5, 5]},             # inside
    {"type": "Point", "coordinates": [20, 20]},           # outside
    {"type": "LineString", "coordinates": [[-5, 5], [15, 5]]},   # crosses, no vertex inside
    {"type": "LineString", "coordinates": [[-5, 10], [0, 15]]},  # touches nothing
    {"type": "LineString", "coordinates": [[-5, 15], [10, 10], [15, 15]]},  # touches at one vertex
    {"type": "Polygon", "coordinates": [[[-50, -50], [50, -50], [50, 50], [-50, 50], [-50, -50]]]},  # contains it
    {"type": "Polygon", "coordinates": [[[-50, -50], [50, -50], [50, 50], [-50, 50], [-50, -50]],
                                        [[-20, -20], [30, -20], [30, 30], [-20, 30], [-20, -20]]]},  # in a hole
    {"type": "Polygon", "coordinates": [[[-50, -50], [50, -50], [50, 50], [-50, 50], [-50, -50]],
                                        [[2, 2], [30, 2], [30, 30], [2, 30], [2, 2]]]},  # hole crosses it
    {"type": "Polygon", "coordinates": [[[8, 8], [12, 8], [12, 12], [8, 12]]]},  # open ring
    {"type": "MultiPoint", "coordinates": [[20, 20], [9, 9]]},
    {"type": "MultiPolygon", "coordinates": [[[[30, 30], [40, 30], [40, 40], [30, 30]]]]},
    {"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [30, 30]},
                                                  {"type": "Point", "coordinates": [1, 1]}]},
    {"type": "MultiLineString", "coordinates": []},
    None,
]


def test_spat_keeps_what_shapely_intersects(tmp_path):
    src = write_geojson(tmp_path / "g.geojson", GEOMS)
    dst = str(tmp_path / "out.geojson")
    g.convert(src, dst, spat=(0.0, 0.0, 10.0, 10.0))
    got = [f["properties"]["k"] for f in read_features(dst)]
    rect = box(0, 0, 10, 10)
    want = [k for k, geom in enumerate(GEOMS)
            if geom is not None and not shape(geom).is_empty and shape(geom).intersects(rect)]
    assert got == want


def test_spat_in_another_crs_follows_the_curved_outline(tmp_path):
    # Points just inside and outside a UTM rectangle's reprojected outline,
    # all within its lon/lat box.
    utm = pyproj.Transformer.from_crs(32633, 4326, always_xy=True)
    x0, y0, x1, y1 = 400000.0, 5000000.0, 600000.0, 5300000.0
    pts, expected = [], []
    for t in np.linspace(0.05, 0.95, 9):
        x = x0 + t * (x1 - x0)
        for dy, inside in ((-200.0, True), (200.0, False)):
            lon, lat = utm.transform(x, y1 + dy)
            pts.append({"type": "Point", "coordinates": [lon, lat]})
            expected.append(inside)
    src = write_geojson(tmp_path / "p.geojson", pts, crs="EPSG:4326")
    dst = str(tmp_path / "out.geojson")
    g.convert(src, dst, spat=(x0, y0, x1, y1), spat_srs="EPSG:32633")
    got = [f["properties"]["k"] for f in read_features(dst)]
    assert got == [k for k, inside in enumerate(expected) if inside]


@pytest.mark.parametrize("nlt, geom, want", [
    ("POINT", {"type": "MultiPoint", "coordinates": [[1, 2]]}, "POINT (1 2)"),
    ("point", {"type": "MultiPoint", "coordinates": [[1, 2], [3, 4]]}, "MULTIPOINT ((1 2), (3 4))"),
    ("LINESTRING", {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]},
     "LINESTRING (0 0, 1 0, 1 1, 0 0)"),
    ("LINESTRING", {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 0]], [[1, 0], [2, 2]]]},
     "LINESTRING (0 0, 1 0, 2 2)"),
    ("LINESTRING", {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 0]], [[5, 0], [2, 2]]]},
     "MULTILINESTRING ((0 0, 1 0), (5 0, 2 2))"),
    ("POLYGON", {"type": "MultiPolygon", "coordinates": [[[[0, 0], [9, 0], [9, 9], [0, 0]]],
                                                         [[[1, 1], [2, 1], [2, 2], [1, 1]]]]},
     "POLYGON ((0 0, 9 0, 9 9, 0 0), (1 1, 2 1, 2 2, 1 1))"),
    ("MULTIPOINT", {"type": "GeometryCollection", "geometries": [
        {"type": "Point", "coordinates": [1, 1]}, {"type": "MultiPoint", "coordinates": [[2, 2], [3, 3]]}]},
     "MULTIPOINT ((1 1), (2 2), (3 3))"),
    ("MULTILINESTRING", {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]],
                                                           [[1, 1], [2, 1], [2, 2]]]},
     "MULTILINESTRING ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))"),
    ("PROMOTE_TO_MULTI", {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]},
     "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))"),
    ("GEOMETRYCOLLECTION", {"type": "Point", "coordinates": [1, 1]}, "GEOMETRYCOLLECTION (POINT (1 1))"),
    (" multipolygon z ", {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]},
     "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))"),
])
def test_nlt_conversions(tmp_path, nlt, geom, want):
    src = write_geojson(tmp_path / "g.geojson", [geom])
    dst = str(tmp_path / "out.geojson")
    g.convert(src, dst, nlt=nlt)
    got = shape(read_features(dst)[0]["geometry"])
    assert got.equals_exact(shapely.from_wkt(want), 0) or got.wkt == want


@pytest.mark.parametrize("text", ["", "   ", "CURVE", "POINTS", " Point Q "])
def test_nlt_refusals_keep_the_callers_text(tmp_path, text):
    src = write_geojson(tmp_path / "g.geojson", [GEOMS[2]])
    with pytest.raises(InvalidArgumentError) as e:
        g.convert(src, str(tmp_path / "o.geojson"), nlt=text)
    assert str(e.value) == f"unknown geometry type '{text}'"


def test_explode_limit_select_and_nln(tmp_path):
    geoms = [{"type": "MultiPoint", "coordinates": [[0, 0], [1, 1], [2, 2]]},
             {"type": "MultiPoint", "coordinates": [[5, 5]]}]
    props = [{"a": 1, "b": "x", "c": 1.5}, {"a": 2, "b": None, "c": 2.5}]
    src = write_geojson(tmp_path / "m.geojson", geoms, props)
    dst = str(tmp_path / "out.geojson")
    g.convert(src, dst, explodecollections=True, limit=1, select=[" b ", "a", "A"], nln="parts")
    doc = json.loads(open(dst).read())
    assert doc["name"] == "parts"
    assert [f["geometry"]["coordinates"] for f in doc["features"]] == [[0, 0], [1, 1], [2, 2]]
    assert [list(f["properties"].items()) for f in doc["features"]] == [[("b", "x"), ("a", 1)]] * 3
    g.convert(src, dst, limit=0)
    assert read_features(dst) == []


@pytest.mark.parametrize("nlt", [None, "PROMOTE_TO_MULTI"])
def test_explode_keeps_features_without_parts(tmp_path, nlt):
    # A feature whose geometry has no part (an empty multi-geometry or
    # collection) or no geometry at all is written once, as the reference
    # translator writes it; every other feature once per part (shapely's).
    import shapely
    geoms = [{"type": "MultiPoint", "coordinates": [[0, 0], [1, 1]]},
             {"type": "MultiPoint", "coordinates": []},
             {"type": "GeometryCollection", "geometries": []},
             {"type": "MultiPolygon", "coordinates": []},
             {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[2, 2], [3, 3]]]},
             None,
             {"type": "Point", "coordinates": [4, 4]}]
    src = write_geojson(tmp_path / "e.geojson", geoms)
    dst = str(tmp_path / "out.geojson")
    g.convert(src, dst, explodecollections=True, nlt=nlt)
    got = [f["properties"]["k"] for f in read_features(dst)]
    want = []
    for k, geom in enumerate(geoms):
        parts = shapely.get_parts(shape(geom)) if geom else []
        want += [k] * max(1, len([p for p in parts if not p.is_empty]))
    assert got == want


def test_crs_options_against_pyproj(tmp_path):
    pts = [{"type": "Point", "coordinates": [500000.0 + 1000 * k, 6000000.0]} for k in range(3)]
    src = write_geojson(tmp_path / "utm.geojson", pts, crs="EPSG:32632")
    dst = str(tmp_path / "out.geojson")
    # s_srs overrides what the file declares; t_srs reprojects from it.
    g.convert(src, dst, s_srs="EPSG:32633", t_srs="EPSG:4326")
    tr = pyproj.Transformer.from_crs(32633, 4326, always_xy=True)
    for f, p in zip(read_features(dst), pts):
        want = tr.transform(*p["coordinates"])
        assert f["geometry"]["coordinates"] == pytest.approx(list(want), abs=1e-9)
    # a_srs labels without moving.
    g.convert(src, str(tmp_path / "a.shp"), a_srs="EPSG:32631")
    assert g.open_vector(str(tmp_path / "a.shp")).layers[0].crs == "EPSG:32631"
    with pytest.raises(CRSError):
        g.convert(src, dst, t_srs="EPSG:0")


def test_append_and_overwrite(tmp_path):
    first = write_geojson(tmp_path / "first.geojson", [GEOMS[2]] * 3,
                          [{"NAME": "a", "v": 1}, {"NAME": "b", "v": 2}, {"NAME": "c", "v": 3}])
    second = write_geojson(tmp_path / "second.geojson", [GEOMS[1]] * 2,
                           [{"name": "d", "extra": 1}, {"name": "e", "extra": 2}])
    out = str(tmp_path / "out.shp")
    g.convert(first, out, append=True)  # a missing output is created
    g.convert(second, out, append=True)
    doc = layer_properties(out)
    props = [f["properties"] for f in doc["features"]]
    assert [p["NAME"] for p in props] == ["a", "b", "c", "d", "e"]
    assert [p["v"] for p in props] == [1, 2, 3, None, None]
    assert "extra" not in props[0]
    g.convert(second, out, overwrite=True)
    doc = layer_properties(out)
    assert [f["properties"]["name"] for f in doc["features"]] == ["d", "e"]


def test_appended_features_take_the_destination_crs(tmp_path):
    dest = write_geojson(tmp_path / "dest.geojson", [{"type": "Point", "coordinates": [0.0, 0.0]}], crs="EPSG:3857")
    out = str(tmp_path / "out.shp")
    g.convert(dest, out, a_srs="EPSG:3857")
    src = write_geojson(tmp_path / "src.geojson", [{"type": "Point", "coordinates": [10.0, 50.0]}], crs="EPSG:4326")
    g.convert(src, out, append=True)
    doc = layer_properties(out)
    want = pyproj.Transformer.from_crs(4326, 3857, always_xy=True).transform(10.0, 50.0)
    assert doc["features"][1]["geometry"]["coordinates"] == pytest.approx(list(want), abs=1e-6)


def test_option_errors(tmp_path):
    src = write_geojson(tmp_path / "g.geojson", [GEOMS[2]])
    with pytest.raises(InvalidArgumentError, match="^append and overwrite exclude each other$"):
        g.convert(str(tmp_path / "missing.geojson"), str(tmp_path / "o.geojson"), append=True, overwrite=True)
    with pytest.raises(InvalidArgumentError, match="^unknown vector format 'GTiff'$"):
        g.convert(src, str(tmp_path / "o.tif"), format="GTiff")
    with pytest.raises(TypeError):
        g.convert(src, str(tmp_path / "o.geojson"), spat=[0, 0, 1, 1])
    with pytest.raises(ValueError):
        g.convert(src, str(tmp_path / "o.geojson"), spat=(0, 0, 1))
    with pytest.raises(TypeError):
        g.convert(src, str(tmp_path / "o.geojson"), select="a")
    with pytest.raises(InvalidArgumentError, match="finite"):
        g.convert(src, str(tmp_path / "o.geojson"), spat=(0, 0, float("inf"), 1), spat_srs="EPSG:3857")
    assert g.convert(src, str(tmp_path / "ok.geojson"), compress="deflate") is None


def test_raster_road(tmp_path):
    arr = np.arange(64 * 48, dtype=np.uint16).reshape(1, 48, 64)
    r = g.Raster.from_array(arr, transform=(0, 1, 0, 48, 0, -1), crs="EPSG:32633")
    src = str(tmp_path / "r.tif")
    g.write_raster(r, src)
    out = str(tmp_path / "w.tif")
    g.convert(src, out, srcwin=(8, 4, 16, 10), spat_srs="EPSG:4326")
    assert np.array_equal(g.open_raster(out).read(), arr[:, 4:14, 8:24])
    with pytest.raises(InvalidArgumentError, match="^the vector options apply to vector inputs only$"):
        g.convert(src, out, where="x = 1")
    with pytest.raises(InvalidArgumentError, match="^the vector options apply to vector inputs only$"):
        g.convert(src, out, overwrite=True)
    with pytest.raises(InvalidArgumentError, match="^unknown raster format 'ESRI Shapefile'$"):
        g.convert(src, out, format="ESRI Shapefile")
    with pytest.raises(InvalidArgumentError, match=r"^no overview 0: the raster has 0 overview\(s\)$"):
        g.convert(src, out, overview=0)
