"""mosaic in memory and as a virtual mosaic, against rasterio's merge and
GDAL's reading of the VRTs we write."""
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, UnsupportedError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
from rasterio.merge import merge  # noqa: E402


@pytest.fixture
def tiles(make_tif):
    """Overlapping, adjacent, 10 m and 30 m sources, with and without nodata."""
    rng = np.random.default_rng(3)
    a = make_tif("a.tif", rng.random((2, 60, 80)).astype("float32") * 100, 500000, 5000000, 10)
    b = make_tif("b.tif", rng.random((2, 60, 80)).astype("float32") * 100, 500800, 5000000, 10)
    holes = rng.random((2, 50, 50)).astype("float32") * 100
    holes[:, 10:20, 10:30] = -1
    c = make_tif("c.tif", holes, 500300, 4999800, 10, nodata=-1)
    coarse = make_tif("d.tif", rng.random((2, 20, 20)).astype("float32") * 100, 500600, 4999900, 30)
    return a, b, c, coarse


def gdal_read(path):
    with rasterio.open(path) as d:
        return d.read(), d.transform, d.nodata


# Resampled cases use the sources without nodata: how masked pixels weigh
# in a kernel is our own rule (valid weights renormalised).
@pytest.mark.parametrize("picks,kwargs", [
    ("abcd", {}), ("abcd", {"separate": True}), ("abcd", {"bands": [2]}), ("abcd", {"nodata": 0}),
    ("abcd", {"srcnodata": "none", "dstnodata": -5}), ("abcd", {"resolution": "highest"}),
    ("abcd", {"resolution": "lowest"}), ("abcd", {"te": (500125, 4999400, 501300, 4999950)}),
    ("abd", {"tr": (7, 7), "resampling": "bilinear"}), ("abd", {"tr": (20, 20), "tap": True}),
    ("ab", {"tr": (20, 20), "tap": True, "resampling": "average"}),
])
def test_our_vrts_read_in_gdal_as_in_memory(tiles, tmp_path, picks, kwargs):
    srcs = [tiles["abcd".index(p)] for p in picks]
    vrt = str(tmp_path / "m.vrt")
    assert _gorvex.mosaic(srcs, vrt, **kwargs) is None
    ref, transform, nodata = gdal_read(vrt)
    ours = _gorvex.open_raster(vrt)
    mem = _gorvex.mosaic(srcs, **kwargs)
    assert ours.transform == tuple(transform)[:6] or ours.transform == transform.to_gdal()
    np.testing.assert_allclose(ours.read(), ref, rtol=1e-6)
    np.testing.assert_array_equal(ours.read(), mem.read())
    assert mem.transform == ours.transform
    assert (mem.nodata is None and nodata is None) or mem.nodata == nodata


def test_in_memory_mosaic_equals_merge_last(tiles):
    with rasterio.Env():
        srcs = [rasterio.open(p) for p in tiles[:3]]
        # The output nodata is the first declared one (c's), which merge takes from the first source.
        ref, transform = merge(srcs, method="last", nodata=-1)
        for s in srcs:
            s.close()
    m = _gorvex.mosaic(list(tiles[:3]))
    assert m.transform == transform.to_gdal()
    np.testing.assert_array_equal(m.read(), ref)


def test_resolution_strategies(tiles):
    a, _, _, coarse = tiles
    for strategy, res in (("average", 20), ("highest", 10), ("lowest", 30), ("AVERAGE", 20)):
        assert _gorvex.mosaic([a, coarse], resolution=strategy).transform[1] == res
    assert _gorvex.mosaic([a, coarse], tr=(15, 15), resolution="bogus").transform[1] == 15


def test_vrt_paths_relative_under_its_folder_and_upper_case_extension(tiles, tmp_path, make_tif):
    sub = tmp_path / "out"
    sub.mkdir()
    inner = make_tif("out/inner.tif", np.ones((10, 10), "uint8"), 500000, 5000000, 10)
    dst = str(sub / "m.VRT")
    assert _gorvex.mosaic([inner, tiles[0]], dst, compress="LZW") is None
    text = open(dst).read()
    assert '<SourceFilename relativeToVRT="1">inner.tif</SourceFilename>' in text
    assert f'<SourceFilename relativeToVRT="0">{os.path.abspath(tiles[0])}</SourceFilename>' in text
    ref, _, _ = gdal_read(dst)
    np.testing.assert_array_equal(_gorvex.open_raster(dst).read(), ref)
    raster = _gorvex.open_raster(tiles[0])
    with pytest.raises(InvalidArgumentError, match="^a .vrt mosaic references its sources: give them as paths$"):
        _gorvex.mosaic([tiles[1], raster], str(tmp_path / "r.vrt"))
    assert not (tmp_path / "r.vrt").exists()


def test_rasters_dst_and_input_names(tiles, tmp_path):
    a = _gorvex.open_raster(tiles[0])
    dst = str(tmp_path / "m.tif")
    m = _gorvex.mosaic([a, tiles[1]], dst, format="GTiff")
    ref, _, _ = gdal_read(dst)
    np.testing.assert_array_equal(m.read(), ref)
    with pytest.raises(InvalidArgumentError, match="^no input rasters$"):
        _gorvex.mosaic([])
    with pytest.raises(InvalidArgumentError, match="^expected a path, a gorvex.Raster, or a sequence of them$"):
        _gorvex.mosaic(5)
    with pytest.raises(InvalidArgumentError, match="^expected a path or a gorvex.Raster$"):
        _gorvex.mosaic([tiles[0], 5])


@pytest.mark.parametrize("kwargs,error,message", [
    ({"resolution": "bogus"}, InvalidArgumentError, "unknown resolution strategy 'bogus' (highest, lowest, average)"),
    ({"nodata": "abc"}, InvalidArgumentError, "invalid nodata value 'abc'"),
    ({"nodata": ""}, InvalidArgumentError, "empty nodata value"),
    ({"nodata": {}}, InvalidArgumentError, "nodata is a number, a list of numbers or 'none'"),
    ({"bands": [3]}, InvalidArgumentError, "a source lacks one of the requested bands"),
    ({"tr": (0, 10)}, InvalidArgumentError, "the mosaic resolution (0, 10) must be positive"),
    ({"tr": (1e-6, 1e-6)}, InvalidArgumentError, "the mosaic size 1600000000x700000000 is too large to hold in memory"),
    ({"separate": True, "te": (0, 0, 10, 10)}, InvalidArgumentError, "no source lies inside the mosaic extent"),
])
def test_messages(tiles, kwargs, error, message):
    with pytest.raises(error) as e:
        _gorvex.mosaic(list(tiles[:3]), **kwargs)
    if message:
        assert str(e.value) == message


def test_sources_in_other_crs(make_tif, tiles):
    other = make_tif("o.tif", np.ones((2, 10, 10), "float32"), 300000, 5000000, 10, crs="EPSG:32633")
    with pytest.raises(UnsupportedError, match="--separate with sources in different CRSs is not supported"):
        _gorvex.mosaic([tiles[0], other], separate=True)
    # Without separate the sources are warped into the first one's CRS.
    out = _gorvex.mosaic([tiles[0], other])
    assert "32632" in str(out.crs) and out.read().shape[0] == 2
