"""Every raster path keeps what the bands mean: GeoTIFFs of every sample type,
written by GDAL (through rasterio) with scales, offsets, descriptions and
dataset and band metadata items, go through the eager and the lazy open,
translate, warp, and every writer that can store these; what comes out is
compared with what rasterio reads from the source. calc makes new values,
so its result carries none of the source's attributes."""
import itertools

import numpy as np
import pytest

import _gorvex
from sweep_support import sweep_stride

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the raster path sweep")
from rasterio.transform import from_origin  # noqa: E402

DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64", "float32", "float64"]

# In-memory paths: the source path -> a gorvex Raster, and the source bands
# (from 1) the result's bands come from.
MEMORY_PATHS = {
    "eager": (lambda p: _gorvex.open_raster(p), [1, 2]),
    "lazy": (lambda p: _gorvex.open_raster(p, lazy=True), [1, 2]),
    "translate": (lambda p: _gorvex.translate(p), [1, 2]),
    "translate_bands": (lambda p: _gorvex.translate(p, bands=[2, 1]), [2, 1]),
    "translate_window": (lambda p: _gorvex.translate(p, srcwin=(1, 1, 4, 3)), [1, 2]),
    "warp": (lambda p: _gorvex.warp(p), [1, 2]),
    "warp_lazy": (lambda p: _gorvex.warp(_gorvex.open_raster(p, lazy=True)), [1, 2]),
}


def write_each(p, out, how):
    if how == "write":
        _gorvex.open_raster(p).write(out)
    elif how == "write_lazy":
        _gorvex.open_raster(p, lazy=True).write(out)
    elif how == "write_cog":
        _gorvex.open_raster(p).write(out, driver="COG")
    elif how == "write_deflate":
        _gorvex.write_raster(_gorvex.open_raster(p), out, compress="DEFLATE")
    elif how == "translate":
        _gorvex.translate(p, out)
    elif how == "warp":
        _gorvex.warp(p, out)
    elif how == "convert":
        _gorvex.convert(p, out)
    elif how == "envi":
        _gorvex.open_raster(p).write(out)
    elif how == "translate_envi":
        _gorvex.translate(p, out, bands=[2, 1])
    elif how == "to_bytes":
        with open(out, "wb") as f:
            f.write(_gorvex.open_raster(p).to_bytes())
    else:
        raise AssertionError(how)


FILE_PATHS = ["write", "write_lazy", "write_cog", "write_deflate", "translate", "warp", "convert", "to_bytes",
              "envi", "translate_envi"]
# ENVI headers hold band names, gains and offsets; metadata items would go to
# a side file, which is not written here.
ENVI_KEYS = ("scales", "offsets", "descriptions")


def make_source(tmp_path, dtype, seed):
    """A 2-band 6x5 GeoTIFF with every per-band attribute GDAL stores."""
    rng = np.random.default_rng(seed)
    info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else None
    lo, hi = (max(info.min, -1000), min(info.max, 1000)) if info else (-1e6, 1e6)
    a = rng.uniform(lo, hi, (2, 5, 6)).astype(dtype)
    if info:
        a[0, 0, 0], a[1, 0, 1] = info.min, info.max  # the type's edges
    path = str(tmp_path / f"src_{dtype}.tif")
    scale = 0.5 + seed % 7 * 0.25
    with rasterio.open(path, "w", driver="GTiff", width=6, height=5, count=2, dtype=dtype, crs="EPSG:32631",
                       transform=from_origin(500000, 4000000, 30, 30), nodata=None) as d:
        d.write(a)
        d.scales = (scale, 1e-3)
        d.offsets = (-273.15, 0.0)
        d.descriptions = (f"temperature {dtype}", "reflectance & <noise>")
        d.update_tags(product="sweep", seed=str(seed), note='quote " and <tag>')
        d.update_tags(1, unit="K", source="sensor")
        d.update_tags(2, quality="good")
    return path


def reference(path):
    with rasterio.open(path) as d:
        return {
            "values": d.read(),
            "scales": d.scales,
            "offsets": d.offsets,
            "descriptions": d.descriptions,
            "tags": {k: v for k, v in d.tags().items() if k != "AREA_OR_POINT"},
            "band_tags": [d.tags(b) for b in range(1, d.count + 1)],
        }


def pick(ref, bands):
    return {
        "scales": tuple(ref["scales"][b - 1] for b in bands),
        "offsets": tuple(ref["offsets"][b - 1] for b in bands),
        "descriptions": tuple(ref["descriptions"][b - 1] for b in bands),
        "tags": ref["tags"],
        "band_tags": [ref["band_tags"][b - 1] for b in bands],
    }


# ENVI has no int8 (it is stored as int16, a change the writers' sweep covers).
CASES = [(d, p) for d, p in itertools.product(DTYPES, list(MEMORY_PATHS) + [f"file:{f}" for f in FILE_PATHS])
         if not (d == "int8" and "envi" in p)]


@pytest.mark.parametrize("dtype,path", CASES[::sweep_stride(3)])
def test_attributes_survive_the_path(tmp_path, dtype, path):
    seed = DTYPES.index(dtype) * 31 + len(path)
    src = make_source(tmp_path, dtype, seed)
    ref = reference(src)
    if path.startswith("file:"):
        how = path[5:]
        envi = "envi" in how
        out = str(tmp_path / ("out.envi" if envi else "out.tif"))
        bands = [2, 1] if how == "translate_envi" else [1, 2]
        write_each(src, out, how)
        got = reference(out)
        want = pick(ref, bands)
        if envi:
            want = {k: want[k] for k in ENVI_KEYS}
        np.testing.assert_array_equal(got["values"], ref["values"][[b - 1 for b in bands]])
        assert got["values"].dtype == ref["values"].dtype
        for key in want:
            assert got[key] == want[key], key
        # Our own reader of our own file, eager and lazy, and its summary.
        for r in (_gorvex.open_raster(out), _gorvex.open_raster(out, lazy=True)):
            assert r.scales == want["scales"] and r.offsets == want["offsets"]
        bands = _gorvex.info(out)["bands"]
        assert [b.get("scale") for b in bands] == list(want["scales"])
        return
    make, bands = MEMORY_PATHS[path]
    r = make(src)
    want = pick(ref, bands)
    assert r.scales == want["scales"]
    assert r.offsets == want["offsets"]
    assert r.descriptions == want["descriptions"]
    assert r.metadata == want["tags"]
    assert list(r.band_metadata) == want["band_tags"]
    values = ref["values"][[b - 1 for b in bands]]
    if path == "translate_window":
        values = values[:, 1:4, 1:5]
    np.testing.assert_array_equal(r.read(), values)


@pytest.mark.parametrize("lazy", [False, True])
def test_info_shows_band_attributes_and_metadata(tmp_path, lazy):
    src = make_source(tmp_path, "int16", 5)
    ref = reference(src)
    d = _gorvex.info(src) if not lazy else _gorvex.info(src, stats=True)
    assert dict(d["metadata"]) == ref["tags"]
    for i, band in enumerate(d["bands"]):
        assert band["scale"] == ref["scales"][i]
        assert band["offset"] == ref["offsets"][i]
        assert band["description"] == ref["descriptions"][i]
        assert dict(band["metadata"]) == ref["band_tags"][i]


def test_bands_without_attributes_add_no_keys(tmp_path):
    # A plain file's summary keeps its shape: no empty scale or description keys.
    path = str(tmp_path / "plain.tif")
    with rasterio.open(path, "w", driver="GTiff", width=2, height=2, count=1, dtype="uint8") as d:
        d.write(np.zeros((1, 2, 2), "uint8"))
    assert _gorvex.info(path)["bands"] == [{"band": 1, "data_type": "Byte", "nodata": None, "statistics": None}]
    r = _gorvex.open_raster(path)
    assert r.scales == (1.0,) and r.offsets == (0.0,) and r.descriptions == (None,)
    assert r.band_metadata == ({},)


@pytest.mark.parametrize("dtype", ["int16", "float32"])
def test_calc_makes_new_values_without_the_sources_attributes(tmp_path, dtype):
    src = make_source(tmp_path, dtype, 9)
    ref = reference(src)
    r = _gorvex.calc("A * 1", A=src)
    np.testing.assert_array_equal(r.read()[0], ref["values"][0].astype(r.read().dtype))
    assert r.scales == (1.0,) and r.offsets == (0.0,) and r.descriptions == (None,)
