"""rasterize against rasterio.features.rasterize (GDAL, a black box) on
north-up grids, and the grid computation and error tables."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import _gorvex as g
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio")
shapely = pytest.importorskip("shapely")
from rasterio.features import rasterize as rio_rasterize  # noqa: E402
from rasterio.transform import from_origin  # noqa: E402
from shapely.geometry import mapping, shape  # noqa: E402

W, H = 73, 61
ORIGIN = (1000.0, 2000.0)
RES = 1.5


def random_ring(rnd, cx, cy, r, n, clockwise):
    angles = np.sort(rnd.uniform(0, 2 * np.pi, n))
    if clockwise:
        angles = angles[::-1]
    radii = rnd.uniform(0.4 * r, r, n)
    pts = [(cx + rr * np.cos(a), cy + rr * np.sin(a)) for a, rr in zip(angles, radii)]
    return pts + [pts[0]]


def random_geometries(seed, count=40):
    rnd = np.random.default_rng(seed)
    x0, y1 = ORIGIN
    x1, y0 = x0 + W * RES, y1 - H * RES
    geoms = []
    for k in range(count):
        cx, cy = rnd.uniform(x0 - 5, x1 + 5), rnd.uniform(y0 - 5, y1 + 5)
        kind = k % 6
        if kind == 0:
            outer = random_ring(rnd, cx, cy, rnd.uniform(3, 25), rnd.integers(5, 12), rnd.random() < 0.5)
            hole = random_ring(rnd, cx, cy, rnd.uniform(0.5, 2), 6, rnd.random() < 0.5)
            geoms.append({"type": "Polygon", "coordinates": [outer, hole]})
        elif kind == 1:
            geoms.append({"type": "MultiPolygon", "coordinates": [
                [random_ring(rnd, cx, cy, 6, 7, False)],
                [random_ring(rnd, cx + 20, cy - 10, 5, 5, True)]]})
        elif kind == 2:
            geoms.append({"type": "LineString", "coordinates": [
                [float(v) for v in p] for p in rnd.uniform([x0 - 5, y0 - 5], [x1 + 5, y1 + 5], (rnd.integers(2, 6), 2))]})
        elif kind == 3:
            geoms.append({"type": "MultiLineString", "coordinates": [
                [[float(v) for v in p] for p in rnd.uniform([x0, y0], [x1, y1], (3, 2))] for _ in range(2)]})
        elif kind == 4:
            geoms.append({"type": "Point", "coordinates": [float(cx), float(cy)]})
        else:
            geoms.append({"type": "MultiPoint", "coordinates": [
                [float(v) for v in p] for p in rnd.uniform([x0, y0], [x1, y1], (4, 2))]})
    return geoms


def feature_collection(geoms, values):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": gm, "properties": {"v": v}} for gm, v in zip(geoms, values)]}


def oracle(geoms, values, dtype, all_touched=False, add=False, fill=0):
    transform = from_origin(ORIGIN[0], ORIGIN[1], RES, RES)
    shapes = [(shape(gm), v) for gm, v in zip(geoms, values)]
    return rio_rasterize(shapes, out_shape=(H, W), transform=transform, fill=fill, dtype=dtype,
                         all_touched=all_touched, merge_alg=rasterio.enums.MergeAlg.add if add else rasterio.enums.MergeAlg.replace)


def ours(geoms, values, ot, **kw):
    te = (ORIGIN[0], ORIGIN[1] - H * RES, ORIGIN[0] + W * RES, ORIGIN[1])
    return g.rasterize(feature_collection(geoms, values), attribute="v", te=te, ts=(W, H), ot=ot, **kw).read()[0]


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("all_touched", [False, True])
def test_replace_mode_equals_gdal(seed, all_touched):
    geoms = random_geometries(seed)
    values = list(range(1, len(geoms) + 1))
    want = oracle(geoms, values, "float64", all_touched=all_touched)
    got = ours(geoms, values, "float64", all_touched=all_touched)
    assert np.array_equal(got, want), np.argwhere(got != want)[:10]


@pytest.mark.parametrize("seed", [4, 5])
@pytest.mark.parametrize("all_touched", [False, True])
def test_add_mode_equals_gdal(seed, all_touched):
    geoms = random_geometries(seed)
    values = [1.0] * len(geoms)
    want = oracle(geoms, values, "float64", all_touched=all_touched, add=True)
    got = ours(geoms, values, "float64", all_touched=all_touched, add=True)
    assert np.array_equal(got, want), np.argwhere(got != want)[:10]


def square(x0, y0, x1, y1):
    return {"type": "Polygon", "coordinates": [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]]}


def collection(*members):
    return {"type": "GeometryCollection", "geometries": list(members)}


# Collections whose members are points, lines and overlapping polygons, in
# grid units from the origin (east, south): each member burns by its kind.
COLLECTIONS = {
    "point and multipoint": collection({"type": "Point", "coordinates": [1.5, 1.5]},
                                       {"type": "MultiPoint", "coordinates": [[3.5, 3.5], [3.6, 3.6]]}),
    "lone line": collection({"type": "LineString", "coordinates": [[0.5, 2.5], [9.5, 2.5]]}),
    "polygon and line": collection(square(1, 1, 8, 8), {"type": "LineString", "coordinates": [[0, 4.5], [12, 4.5]]}),
    "two lines crossing": collection({"type": "LineString", "coordinates": [[0, 4.5], [12, 4.5]]},
                                     {"type": "LineString", "coordinates": [[5.5, 0], [5.5, 10]]}),
    "overlapping polygons": collection(square(1, 1, 6, 6), square(3, 3, 9, 9)),
    "multipolygon member": collection({"type": "MultiPolygon", "coordinates": [
        square(1, 1, 4, 4)["coordinates"], square(6, 2, 9, 5)["coordinates"]]}),
}


def in_grid(geom):
    """The geometry moved from grid units onto the test grid."""
    def move(c):
        return [ORIGIN[0] + c[0] * RES, ORIGIN[1] - c[1] * RES] if isinstance(c[0], (int, float)) else [move(p) for p in c]
    if geom["type"] == "GeometryCollection":
        return collection(*[in_grid(m) for m in geom["geometries"]])
    return {"type": geom["type"], "coordinates": move(geom["coordinates"])}


@pytest.mark.parametrize("name", sorted(COLLECTIONS))
@pytest.mark.parametrize("all_touched", [False, True])
@pytest.mark.parametrize("add", [False, True])
def test_collection_members_burn_by_their_kind_in_both_modes(name, all_touched, add):
    geoms = [in_grid(COLLECTIONS[name])]
    want = oracle(geoms, [3], "int32", all_touched=all_touched, add=add)
    got = ours(geoms, [3], "int32", all_touched=all_touched, add=add)
    assert want.any()
    assert np.array_equal(got, want), np.argwhere(got != want)[:10]


@pytest.mark.parametrize("ot, dtype, value", [
    ("uint8", "uint8", 300.0), ("int8", "int8", -2.5), ("uint16", "uint16", -5.0), ("int16", "int16", 2.5),
    ("uint32", "uint32", 1e12), ("int32", "int32", -1e12), ("float32", "float32", 0.1), ("float64", "float64", 0.1),
])
def test_output_types_saturate(ot, dtype, value):
    geoms = [{"type": "Polygon", "coordinates": [[[1005, 1995], [1050, 1995], [1050, 1950], [1005, 1950], [1005, 1995]]]}]
    got = ours(geoms, [value], ot)
    assert got.dtype == np.dtype(dtype)
    if np.issubdtype(got.dtype, np.integer):
        info = np.iinfo(got.dtype)
        r = np.sign(value) * np.floor(abs(value) + 0.5)
        expected = np.clip(r, info.min, info.max)
    else:
        expected = np.asarray(value, dtype=dtype)
    assert got[10, 10] == expected
    assert got[0, 0] == 0


# The polygons of an invalid multipolygon that overlap each add their value
# where they overlap, as GDAL adds it; one even-odd fill over all rings left
# the overlap with nothing at all.
@pytest.mark.parametrize("all_touched", [False, True])
def test_add_mode_overlapping_multipolygon_parts_each_add(all_touched):
    def box(x0, y0, x1, y1):
        return [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]]
    geoms = [{"type": "MultiPolygon", "coordinates": [box(1010.2, 1930.4, 1060.7, 1990.1),
                                                      box(1040.3, 1910.6, 1090.9, 1970.2)]},
             {"type": "Polygon", "coordinates": box(1045.2, 1940.1, 1055.3, 1960.4)}]
    want = oracle(geoms, [1.0, 2.0], "float64", all_touched=all_touched, add=True)
    got = ours(geoms, [1.0, 2.0], "float64", all_touched=all_touched, add=True)
    assert want.max() == 4  # both parts of the multipolygon and the polygon
    if all_touched:
        # The outline pixels of one part inside the other are burned once
        # per shape here (GDAL adds them per part): every covered pixel is
        # burned, none left empty.
        np.testing.assert_array_equal(got > 0, want > 0)
        assert got.max() == 4
    else:
        np.testing.assert_array_equal(got, want)


# A value that rounds to one past a signed type's maximum (127.5 into int8)
# saturates to the maximum, as GDAL stores it, in both merge modes; it never
# wraps round to the minimum.
@pytest.mark.parametrize("add", [False, True])
@pytest.mark.parametrize("dtype, value", [
    ("int8", 127.5), ("int8", -128.5), ("int16", 32767.5), ("int16", -32768.5), ("int32", 2147483647.5),
    ("int64", 9.3e18), ("uint8", 255.5), ("uint16", 65535.5), ("uint32", 4294967295.5),
])
def test_values_rounding_past_the_top_saturate_as_gdal_does(dtype, value, add):
    geoms = [{"type": "Polygon", "coordinates": [[[1005, 1995], [1050, 1995], [1050, 1950], [1005, 1950], [1005, 1995]]]}]
    want = oracle(geoms, [value], dtype, add=add)
    got = ours(geoms, [value], dtype, add=add)
    assert got.dtype == np.dtype(dtype)
    assert want[10, 10] in (np.iinfo(dtype).min, np.iinfo(dtype).max)
    np.testing.assert_array_equal(got, want)


def test_numeric_text_attributes_and_burn_bands():
    geoms = [{"type": "Point", "coordinates": [1000.5, 1999.5]}, {"type": "Point", "coordinates": [1002.5, 1999.5]},
             {"type": "Point", "coordinates": [1004.5, 1999.5]}]
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": gm, "properties": {"v": v}} for gm, v in zip(geoms, [" 42.5 ", "abc", "7"])]}
    r = g.rasterize(fc, attribute="v", tr=(1.0, 1.0), te=(1000, 1990, 1010, 2000))
    assert list(r.read()[0, 0, :5]) == [42.5, 0, 0, 0, 7]
    three = g.rasterize(fc, burn=[1, 2, 3], init=[9, 8], tr=(1.0, 1.0), te=(1000, 1990, 1010, 2000), nodata=8)
    a = three.read()
    assert a.shape == (3, 10, 10)
    assert [a[b, 0, 0] for b in range(3)] == [1, 2, 3]
    assert [a[b, 5, 5] for b in range(3)] == [9, 8, 8]
    assert three.nodata == 8


@pytest.mark.parametrize("res", [0.7, 0.09])
@pytest.mark.parametrize("all_touched, add", [(True, True), (True, False), (False, True), (False, False)])
def test_output_does_not_depend_on_the_thread_count(tmp_path, all_touched, add, res):
    # Row bands walk only the segments that reach their rows; long lines
    # crossing every band, both ways, and short ones ending at band edges.
    geoms = random_geometries(9, 60)
    rnd = np.random.default_rng(4)
    x0, y1 = ORIGIN
    for _ in range(12):
        pts = rnd.uniform([x0 - 3, y1 - H * RES - 3], [x0 + W * RES + 3, y1 + 3], (rnd.integers(2, 40), 2))
        geoms.append({"type": "LineString", "coordinates": pts.tolist()})
    geoms.append({"type": "LineString", "coordinates": [[x0 + 1, y1 - 0.2], [x0 + W * RES - 1, y1 - H * RES + 0.3]]})
    geoms.append({"type": "LineString", "coordinates": [[x0 + 2.5, y1 - H * RES], [x0 + 2.5, y1]]})
    src = tmp_path / "g.geojson"
    src.write_text(json.dumps(feature_collection(geoms, list(range(len(geoms))))))
    code = (f"import sys, _gorvex as g; r = g.rasterize(sys.argv[1], attribute='v', tr=({res}, {res}), "
            f"all_touched={all_touched}, add={add}, ot='int32'); sys.stdout.buffer.write(r.read().tobytes())")
    env = dict(os.environ)
    outs = []
    # One, two and every core: at 0.09 the grid (about 1200 x 1000) has row
    # bands of many sizes and all-touched pieces that cross them.
    for cpus in (["taskset", "-c", "0"], ["taskset", "-c", "0,1"], []):
        outs.append(subprocess.run(cpus + [sys.executable, "-c", code, str(src)], env=env, capture_output=True,
                                   check=True, timeout=120).stdout)
    assert outs[0] == outs[1] == outs[2] and len(outs[0]) > 0


POINTS = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, y]}, "properties": {}}
    for x, y in ((0, 0), (10, 5))]}
ONE_POINT = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 1]}, "properties": {}}]}
WIDE = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1000, 250]]}, "properties": {}}]}


@pytest.mark.parametrize("src, kw, size, transform", [
    (WIDE, {"ts": (100, 0)}, (100, 25), (0, 10, 0, 250, 0, -10)),
    (WIDE, {"ts": (100, 0), "te": (0, 0, 500, 500)}, (100, 25), (0, 5, 0, 500, 0, -20)),
    (POINTS, {"tr": (1.0, 1.0)}, (11, 6), (-0.5, 1, 0, 5.5, 0, -1)),
    (POINTS, {"tr": (1.0, 1.0), "tap": True}, (10, 5), (0, 1, 0, 5, 0, -1)),
    (POINTS, {"tr": (10.0, 10.0), "tap": True, "te": (3, 3, 27, 27)}, (3, 3), (0, 10, 0, 30, 0, -10)),
])
def test_grid_table(src, kw, size, transform):
    r = g.rasterize(src, burn=1, **kw)
    assert (r.width, r.height) == size
    assert tuple(r.transform) == pytest.approx(transform)


def test_like_wins_over_the_grid_keywords():
    like = g.Raster.from_array(np.zeros((7, 9), np.uint8), transform=(5, 2, 0, 50, 0, -2), crs="EPSG:32633")
    r = g.rasterize(POINTS, burn=1, like=like, tr=(1.0, 1.0), ts=(3, 3), te=(0, 0, 1, 1), a_srs="EPSG:4326")
    assert (r.width, r.height) == (9, 7)
    assert tuple(r.transform) == (5, 2, 0, 50, 0, -2)
    assert r.crs == "EPSG:32633"


@pytest.mark.parametrize("src, kw, message", [
    (POINTS, {}, "give burn or attribute"),
    (POINTS, {"burn": 1, "attribute": "v", "tr": (1.0, 1.0)}, "give burn values or an attribute, not both"),
    (ONE_POINT, {"burn": 1, "ts": (10, 0)}, "cannot calculate size from layer extent"),
    (POINTS, {"burn": 1}, "give the output size or resolution"),
    (POINTS, {"burn": 1, "tr": (1.0, 0.0)}, "could not determine the resolution"),
    (POINTS, {"burn": 1, "tr": (1.0, 1.0), "te": (0, 0, 0.4, 0.4)}, "invalid computed output raster size: 0.9 x 0.9"),
    (POINTS, {"burn": 1, "ot": "complex64", "tr": (1.0, 1.0)}, "unknown data type 'complex64'"),
    (POINTS, {"burn": 1, "ts": (4000000, 4000000), "te": (0, 0, 1, 1)}, "the output raster is too large (4000000x4000000, 1 bands)"),
    (POINTS, {"attribute": "nope", "tr": (1.0, 1.0)}, "failed to find field nope on layer layer"),
    (POINTS, {"burn": 1, "where": "x >", "tr": (1.0, 1.0)}, "SQL: unexpected end of expression"),
])
def test_rasterize_errors(src, kw, message):
    with pytest.raises(InvalidArgumentError) as e:
        g.rasterize(src, **kw)
    assert str(e.value) == message


def test_argument_types():
    with pytest.raises(TypeError, match="a str cannot be taken as a sequence"):
        g.rasterize(POINTS, burn="1", tr=(1.0, 1.0))
    with pytest.raises(TypeError, match="a str cannot be taken as a sequence"):
        g.rasterize(POINTS, burn=1, init="0", tr=(1.0, 1.0))
    with pytest.raises(TypeError):
        g.rasterize(POINTS, burn=1, tr=[1.0, 1.0])


def test_layer_choice_and_sql(tmp_path):
    pts, wide = g.Layer.from_geojson(POINTS), g.Layer.from_geojson(WIDE)
    pts.name, wide.name = "pts", "wide"
    ds = g.VectorDataset._from_layers([pts, wide])
    with pytest.raises(InvalidArgumentError, match=r"^the dataset has 2 layers: choose with layers or sql \(.*\)$"):
        g.rasterize(ds, burn=1, tr=(1.0, 1.0))
    # A SELECT picks the layer: its name, in any case.
    r = g.rasterize(ds, sql="SELECT * FROM WIDE", burn=1, tr=(100.0, 100.0))
    assert (r.width, r.height) == (11, 4)
    r = g.rasterize(ds, layers=["pts"], burn=1, tr=(1.0, 1.0))
    assert (r.width, r.height) == (11, 6)


def test_dst_is_written(tmp_path):
    out = str(tmp_path / "r.tif")
    r = g.rasterize(POINTS, dst=out, burn=5, tr=(1.0, 1.0), ot="uint8", compress="deflate")
    assert np.array_equal(g.open_raster(out).read(), r.read())
    with pytest.raises(InvalidArgumentError, match="^unknown raster format 'NOPE'$"):
        g.rasterize(POINTS, dst=str(tmp_path / "x.tif"), burn=5, tr=(1.0, 1.0), format="NOPE")
    assert not os.path.exists(tmp_path / "x.tif")


# Countries as boxes and wedges in EPSG:4326, and an Antarctica whose ring
# runs along latitude -90: web mercator cannot place that ring.
WORLD = [
    ("Antarctica", [[-180, -90], [-180, -63.2], [-57.3, -63.1], [0.7, -69.8], [75.4, -67.9], [180, -65.4], [180, -90],
                    [-180, -90]]),
    ("Brazilish", [[-73.1, -33.4], [-34.9, -7.3], [-51.2, 4.1], [-70.3, 2.2], [-73.1, -33.4]]),
    ("Africaish", [[-17.3, 14.7], [11.2, 37.1], [32.6, 31.2], [51.1, 11.8], [19.9, -34.6], [12.1, -5.9], [-17.3, 14.7]]),
    ("Siberiaish", [[60.3, 55.1], [179.2, 64.7], [178.9, 71.3], [104.1, 77.6], [60.3, 69.4], [60.3, 55.1]]),
    ("Greenlandish", [[-72.7, 77.9], [-21.4, 83.4], [-18.2, 76.1], [-43.3, 59.8], [-72.7, 77.9]]),
]


def test_rasterize_onto_web_mercator_filters_before_reprojecting():
    from rasterio.warp import transform_geom
    half = 20037508.342789244
    n = 180
    like = g.Raster.from_array(np.zeros((n, n), np.uint8), transform=(-half, 2 * half / n, 0, half, 0, -2 * half / n),
                               crs="EPSG:3857")
    src = g.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [ring]}, "properties": {"name": name, "v": i + 1}}
        for i, (name, ring) in enumerate(WORLD)]}, crs="EPSG:4326")
    got = g.rasterize(src, like=like, attribute="v", where="name <> 'Antarctica'", ot="uint8").read()[0]

    shapes = [(shape(transform_geom("EPSG:4326", "EPSG:3857", {"type": "Polygon", "coordinates": [ring]})), i + 1)
              for i, (name, ring) in enumerate(WORLD) if name != "Antarctica"]
    want = rio_rasterize(shapes, out_shape=(n, n), transform=rasterio.Affine.from_gdal(*like.transform), fill=0,
                         dtype="uint8")
    assert set(np.unique(got)) == {0, 2, 3, 4, 5}
    # Both reprojections place vertices to well under a millimetre; a pixel
    # centre that close to an edge may go either way.
    assert np.count_nonzero(got != want) <= 2, np.argwhere(got != want)


# Without nodata= the raster declares none, as GDAL's rasterizing into a new
# raster does: a burn of the fill value is a valid pixel, in memory and in
# every file written. With nodata= the value is declared and its pixels are
# invalid.
@pytest.mark.parametrize("ext", ["tif", "asc", "bil", "nc", "png", "gpkg"])
@pytest.mark.parametrize("nodata", [None, 0])
def test_no_nodata_is_declared_unless_given(tmp_path, ext, nodata):
    square = [[[1003, 1997], [1030, 1997], [1030, 1970], [1003, 1970], [1003, 1997]]]
    geoms = [{"type": "Polygon", "coordinates": square},
             {"type": "Polygon", "coordinates": [[[x + 40, y] for x, y in square[0]]]}]
    want = oracle(geoms, [0, 5], "uint8", fill=0)
    assert (want == 0).any() and (want == 5).any()
    out = str(tmp_path / f"r.{ext}")
    kw = {} if nodata is None else {"nodata": nodata}
    te = (ORIGIN[0], ORIGIN[1] - H * RES, ORIGIN[0] + W * RES, ORIGIN[1])
    r = g.rasterize(feature_collection(geoms, [0, 5]), attribute="v", te=te, ts=(W, H), ot="uint8", dst=out, **kw)
    valid = np.full(want.shape, 255, np.uint8) if nodata is None else np.where(want == 0, 0, 255).astype(np.uint8)
    assert r.nodata == nodata
    np.testing.assert_array_equal(r.read()[0], want)
    np.testing.assert_array_equal(r.read_masks()[0], valid)
    with rasterio.open(out) as d:
        assert d.nodata == nodata
        np.testing.assert_array_equal(d.read(1), want)
        np.testing.assert_array_equal(d.read_masks(1), valid)
