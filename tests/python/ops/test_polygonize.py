"""polygonize: regions against scipy.ndimage.label, each polygon burnt back
by rasterio (GDAL, a black box) equal to its region's pixels, areas,
orientation and the argument table."""
import numpy as np
import pytest

import _gorvex as g
from gorvex.errors import InvalidArgumentError, UnsupportedError

ndimage = pytest.importorskip("scipy.ndimage")
rasterio = pytest.importorskip("rasterio")
shapely = pytest.importorskip("shapely")
from rasterio.features import rasterize as rio_rasterize  # noqa: E402
from rasterio.transform import from_origin  # noqa: E402
from shapely.geometry import shape  # noqa: E402

ORIGIN = (500.0, 800.0)
CELL = 2.0


def class_raster(seed, shape_=(40, 50), classes=4, dtype=np.int16):
    rnd = np.random.default_rng(seed)
    small = rnd.integers(0, classes, (shape_[0] // 4 + 1, shape_[1] // 4 + 1))
    a = np.kron(small, np.ones((4, 4), dtype=np.int64))[: shape_[0], : shape_[1]]
    noise = rnd.random(shape_) < 0.08
    a[noise] = rnd.integers(0, classes, noise.sum())
    return a.astype(dtype)


def regions(values, valid, eight):
    """Regions of equal value among valid pixels, numbered in raster order of first pixel."""
    structure = np.ones((3, 3)) if eight else None
    out = np.full(values.shape, -1, np.int64)
    firsts = []
    for v in np.unique(values[valid]):
        lab, n = ndimage.label(valid & (values == v), structure=structure)
        for k in range(1, n + 1):
            m = lab == k
            first = np.flatnonzero(m.ravel())[0]
            firsts.append((first, v, m))
    firsts.sort(key=lambda t: t[0])
    return [(v, m) for _, v, m in firsts]


def check_layer(layer, values, valid, eight):
    want = regions(values, valid, eight)
    feats = layer.to_geojson()["features"]
    assert len(feats) == len(want)
    transform = from_origin(ORIGIN[0], ORIGIN[1], CELL, CELL)
    for f, (v, m) in zip(feats, want):
        assert f["properties"]["DN"] == v
        poly = shape(f["geometry"])
        burnt = rio_rasterize([(poly, 1)], out_shape=values.shape, transform=transform, fill=0, dtype="uint8")
        assert np.array_equal(burnt.astype(bool), m)
        assert poly.area == pytest.approx(m.sum() * CELL * CELL)
        coords = f["geometry"]["coordinates"]
        assert shapely.geometry.LinearRing(coords[0]).is_ccw
        for hole in coords[1:]:
            assert not shapely.geometry.LinearRing(hole).is_ccw


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("connectedness", [4, 8])
def test_int16_with_nodata(seed, connectedness):
    a = class_raster(seed)
    r = g.Raster.from_array(a, transform=(ORIGIN[0], CELL, 0, ORIGIN[1], 0, -CELL), nodata=0)
    layer = g.polygonize(r, connectedness=connectedness)
    check_layer(layer, a, a != 0, connectedness == 8)
    assert layer.fields == {"DN": "Integer"}


@pytest.mark.parametrize("connectedness", [4, 8])
def test_float32_with_nan_and_signed_zeros(connectedness):
    a = class_raster(3).astype(np.float32)
    a[a == 1] = -0.0
    a[a == 2] = np.nan
    r = g.Raster.from_array(a, transform=(ORIGIN[0], CELL, 0, ORIGIN[1], 0, -CELL))
    layer = g.polygonize(r, connectedness=connectedness)
    assert layer.fields == {"DN": "Float"}
    values = np.where(np.isnan(a), 0, a) + 0.0  # -0.0 and 0.0 are one value
    check_layer(layer, values, ~np.isnan(a), connectedness == 8)


@pytest.mark.parametrize("connectedness", [4, 8])
def test_checkerboard_and_mask(connectedness):
    a = (np.indices((12, 14)).sum(axis=0) % 2).astype(np.uint8) + 1
    mask = np.ones_like(a)
    mask[3:6, 4:9] = 0
    r = g.Raster.from_array(a, transform=(ORIGIN[0], CELL, 0, ORIGIN[1], 0, -CELL))
    m = g.Raster.from_array(mask, transform=(ORIGIN[0], CELL, 0, ORIGIN[1], 0, -CELL))
    layer = g.polygonize(r, connectedness=connectedness, mask=m)
    check_layer(layer, a, mask != 0, connectedness == 8)


def test_nomask_keeps_nodata_pixels():
    a = class_raster(4)
    r = g.Raster.from_array(a, transform=(ORIGIN[0], CELL, 0, ORIGIN[1], 0, -CELL), nodata=0)
    check_layer(g.polygonize(r, nomask=True), a, np.ones(a.shape, bool), False)


def test_diagonal_pair_and_single_pixel():
    a = np.array([[1, 0], [0, 1]], np.uint8)
    r = g.Raster.from_array(a, transform=(0, 1, 0, 2, 0, -1), nodata=0)
    four = g.polygonize(r, connectedness=4)
    eight = g.polygonize(r, connectedness=8)
    f4 = four.to_geojson()["features"]
    f8 = eight.to_geojson()["features"]
    assert [len(f["geometry"]["coordinates"][0]) for f in f4] == [5, 5]
    assert len(f8) == 1 and len(f8[0]["geometry"]["coordinates"][0]) == 9
    one = g.polygonize(g.Raster.from_array(np.ones((1, 1), np.uint8), transform=(10, 3, 0, 20, 0, -2)))
    assert one.to_geojson()["features"][0]["geometry"]["coordinates"][0] == [[10, 20], [10, 18], [13, 18], [13, 20], [10, 20]]


def test_names_writing_and_errors(tmp_path):
    r = g.Raster.from_array(np.ones((3, 3), np.uint8), transform=(0, 1, 0, 3, 0, -1), crs="EPSG:32633")
    out = str(tmp_path / "regions.geojson")
    layer = g.polygonize(r, dst=out, field="class")
    assert layer.name == "regions"
    assert layer.crs == "EPSG:32633"
    assert g.open_vector(out).layers[0].fields
    assert g.polygonize(r).name == "polygonized"
    assert g.polygonize(r, layer_name="x").name == "x"
    for kw, message in [({"band": 0}, "bands are numbered from 1"), ({"connectedness": 6}, "connectedness is 4 or 8"),
                        ({"band": 2}, "band 2 does not exist (the raster has 1)"),
                        ({"append": True, "overwrite": True}, "append and overwrite exclude each other"),
                        ({"mask": g.Raster.from_array(np.ones((2, 2), np.uint8), transform=(0, 1, 0, 2, 0, -1))},
                         "the mask raster must have the size of the input")]:
        with pytest.raises(InvalidArgumentError) as e:
            g.polygonize(r, **kw)
        assert str(e.value) == message


# rasterio's shapes refuses 64-bit bands, so regions come from the exact
# integers: neighbours past 2^53 share a double and must stay apart.
WIDE_CASES = [
    ("int64", [2 ** 53, 2 ** 53 + 1, 2 ** 53 + 2], None),
    ("int64", [-(2 ** 62) - 1, -(2 ** 62), 2 ** 63 - 1], -(2 ** 62)),
    ("uint64", [2 ** 53, 2 ** 53 + 1, 2 ** 60 + 3], 2 ** 53),
    ("uint64", [2 ** 63 - 2, 2 ** 63 - 1, 0], 0),
]


@pytest.mark.parametrize("dtype, classes, nodata", WIDE_CASES)
@pytest.mark.parametrize("connectedness", [4, 8])
def test_64_bit_integers_keep_neighbouring_values_apart(dtype, classes, nodata, connectedness):
    a = np.array(classes, dtype=dtype)[class_raster(5, (16, 20), classes=3, dtype=np.int64)]
    r = g.Raster.from_array(a, transform=(ORIGIN[0], CELL, 0, ORIGIN[1], 0, -CELL), nodata=nodata)
    layer = g.polygonize(r, connectedness=connectedness)
    assert layer.fields == {"DN": "Integer"}
    valid = np.ones(a.shape, bool) if nodata is None else a != np.array(nodata, dtype=dtype)
    check_layer(layer, a, valid, connectedness == 8)


def test_unsigned_64_bit_value_past_the_signed_field_is_refused():
    a = np.array([[1, 2 ** 63 + 5]], dtype="uint64")
    r = g.Raster.from_array(a, transform=(0, 1, 0, 1, 0, -1))
    with pytest.raises(UnsupportedError, match="9223372036854775813 does not fit"):
        g.polygonize(r)
