"""The decoding paths of whole-image and window reads (codecs, predictors,
sample layouts, many chunks decoded on several threads) against tifffile
decoding the same files."""
import numpy as np
import pytest

import _gorvex

tifffile = pytest.importorskip("tifffile", reason="tifffile is the TIFF oracle of these tests")
pytest.importorskip("imagecodecs", reason="tifffile needs imagecodecs to write compressed files")


def noisy(bands, dtype, seed):
    """Bands of 168 x 200: a smooth surface with noise, which gives long and
    short LZW strings and real predictor work."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:168, 0:200]
    base = 200 + 80 * np.sin(x / 23.0) * np.cos(y / 17.0)
    a = base + rng.normal(0, 3, (bands, 168, 200))
    if np.dtype(dtype).kind == "f":
        a[:, 5, 7] = np.nan
        a[:, 6, 8] = -np.inf
        return a.astype(dtype)
    return np.clip(a, np.iinfo(dtype).min, np.iinfo(dtype).max).astype(dtype)


# name, dtype, samples (0: single band), planar, writer arguments. Tiles of 32
# over 200 x 168 pixels: 42 chunks per plane with cut edge tiles.
CASES = [
    ("u8 lzw", "uint8", 0, False, dict(compression="lzw")),
    ("u16 deflate predictor 2", "uint16", 0, False, dict(compression="zlib", predictor=2)),
    ("i32 zstd predictor 2", "int32", 0, False, dict(compression="zstd", predictor=2)),
    ("f16 deflate predictor 3", "float16", 0, False, dict(compression="zlib", predictor=3)),
    ("f32 zstd predictor 3", "float32", 0, False, dict(compression="zstd", predictor=3)),
    ("f64 lzw predictor 3", "float64", 0, False, dict(compression="lzw", predictor=3)),
    ("rgb u8 deflate", "uint8", 3, False, dict(compression="zlib", photometric="rgb")),
    ("rgb u8 predictor 2", "uint8", 3, False, dict(compression="lzw", predictor=2, photometric="rgb")),
    ("rgba u16 zstd", "uint16", 4, False, dict(compression="zstd", photometric="rgb", extrasamples=[2])),
    ("2 x f32 predictor 3", "float32", 2, False, dict(compression="zlib", predictor=3, photometric="minisblack")),
    ("planar 3 x i16 predictor 2", "int16", 3, True, dict(compression="zlib", predictor=2, photometric="minisblack")),
    ("big-endian u16 predictor 2", "uint16", 0, False, dict(compression="lzw", predictor=2, byteorder=">")),
    ("big-endian f32 predictor 3", "float32", 0, False, dict(compression="zlib", predictor=3, byteorder=">")),
    ("strips u16 uncompressed", "uint16", 0, False, dict(rowsperstrip=7)),
]


def make(tmp_path, dtype, samples, planar, kwargs):
    bands = noisy(max(samples, 1), dtype, samples)
    if samples == 0:
        a = bands[0]
    elif planar:
        a = bands
    else:
        a = np.ascontiguousarray(np.moveaxis(bands, 0, -1))
    kwargs = dict(kwargs)
    if "rowsperstrip" not in kwargs:
        kwargs["tile"] = (32, 32)
    if planar:
        kwargs["planarconfig"] = "separate"
    elif samples:
        kwargs["planarconfig"] = "contig"
    if samples == 0:
        kwargs.setdefault("photometric", "minisblack")
    path = str(tmp_path / "f.tif")
    tifffile.imwrite(path, a, **kwargs)
    # The oracle decodes what was written.
    np.testing.assert_array_equal(tifffile.imread(path), a)
    return path, np.ascontiguousarray(bands)


@pytest.mark.parametrize("name,dtype,samples,planar,kwargs", CASES, ids=[c[0] for c in CASES])
def test_whole_and_window_reads_equal_tifffile(tmp_path, name, dtype, samples, planar, kwargs):
    path, want = make(tmp_path, dtype, samples, planar, kwargs)
    if want.dtype == np.float16:
        want = want.astype(np.float32)  # half floats are read widened

    got = np.asarray(_gorvex.open_raster(path).read())
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)

    # A window across chunk edges, with every band in reverse order.
    lazy = _gorvex.open_raster(path, lazy=True)
    order = list(range(want.shape[0], 0, -1))
    win = np.asarray(lazy.read(band=order, window=(13, 29, 150, 101)))
    np.testing.assert_array_equal(win, want[[b - 1 for b in order], 29:130, 13:163])


NBITS_LAYOUTS = {
    "strips_pixel": dict(count=3, interleave="pixel"),
    "tiles_band": dict(count=2, interleave="band", tiled=True, blockxsize=16, blockysize=16),
    "tiles_deflate": dict(count=1, tiled=True, blockxsize=32, blockysize=16, compress="deflate"),
}


@pytest.mark.parametrize("dtype,nbits", [("uint8", 1), ("uint8", 3), ("uint8", 7), ("uint16", 9), ("uint16", 12),
                                         ("uint16", 15), ("uint32", 20), ("uint32", 24), ("uint32", 31)])
@pytest.mark.parametrize("layout", NBITS_LAYOUTS)
def test_packed_sample_depths_read_as_rasterio_reads_them(tmp_path, dtype, nbits, layout):
    # Samples of any depth below 32 bits (GDAL's NBITS): packed most
    # significant bit first, read into the next byte-sized type.
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes and reads the packed files")
    options = dict(NBITS_LAYOUTS[layout])
    count = options.pop("count")
    data = np.random.default_rng(nbits).integers(0, 2 ** nbits, (count, 37, 45)).astype(dtype)
    data[:, 0, 0] = 2 ** nbits - 1
    path = str(tmp_path / "packed.tif")
    with rasterio.open(path, "w", driver="GTiff", width=45, height=37, count=count, dtype=dtype, nbits=nbits,
                       **options) as d:
        d.write(data)
    with rasterio.open(path) as d:
        want = d.read()
    np.testing.assert_array_equal(want, data)
    for lazy in (False, True):
        got = _gorvex.open_raster(path, lazy=lazy).read()
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got, want)
    window = _gorvex.open_raster(path, lazy=True).read(band=list(range(count, 0, -1)), window=(7, 5, 30, 25))
    np.testing.assert_array_equal(window, want[::-1, 5:30, 7:37])
