"""GeoTIFF and COG creation options: predictors, codec levels, JPEG quality
and YCbCr coding. GDAL (through rasterio) and tifffile read what we write, and
GDAL writing the same array with the same options gives a file of about the
same size."""
import hashlib
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the creation options")
tifffile = pytest.importorskip("tifffile", reason="tifffile is the second TIFF oracle")
pytest.importorskip("imagecodecs", reason="tifffile needs imagecodecs for ZSTD, predictors and JPEG")

import rasterio.shutil  # noqa: E402
from rasterio.transform import Affine  # noqa: E402

TRANSFORM = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)


def terrain(dtype, bands=1, height=700, width=600):
    """A smooth surface with a little noise: what predictors are made for."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    rng = np.random.default_rng(3)
    planes = []
    for k in range(bands):
        v = 100 + 80 * np.sin(x / (57.0 + 9 * k)) * np.cos(y / 41.0) + rng.normal(0, 1.5, (height, width))
        planes.append(v)
    a = np.stack(planes)
    if np.dtype(dtype).kind in "ui":
        info = np.iinfo(dtype)
        scale = 1 if info.max < 1000 else 100
        a = np.clip(np.round(a * scale), info.min, info.max)
        if info.min < 0:
            a -= 50 * scale
    return a.astype(dtype)


def ours(tmp_path, a, driver, name="ours.tif", **options):
    path = str(tmp_path / name)
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633")
    r.write(path, driver=driver, options={k.upper(): str(v) for k, v in options.items()})
    return path


def gdal(tmp_path, a, driver, name="gdal.tif", **options):
    path = str(tmp_path / name)
    profile = dict(driver="GTiff", width=a.shape[2], height=a.shape[1], count=a.shape[0], dtype=a.dtype,
                   crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM))
    with rasterio.MemoryFile() as mem:
        with mem.open(**profile) as tmp:
            tmp.write(a)
        with mem.open() as tmp:
            rasterio.shutil.copy(tmp, path, driver=driver, **options)
    return path


def gdal_read(path):
    with rasterio.open(path) as src:
        return src.read()


# dtype, bands, predictor, compress, driver, layout
LOSSLESS = [
    ("uint8", 3, 2, "ZSTD", "COG", None),
    ("uint8", 1, 2, "LZW", "GTiff", None),
    ("int16", 1, 2, "DEFLATE", "GTiff", 256),
    ("uint16", 2, 2, "ZSTD", "GTiff", None),
    ("int32", 1, 2, "LZW", "COG", None),
    ("float32", 1, 2, "DEFLATE", "COG", None),
    ("float32", 1, 3, "ZSTD", "COG", None),
    ("float32", 2, 3, "LZW", "GTiff", None),
    ("float64", 1, 3, "DEFLATE", "GTiff", 256),
    ("float64", 1, 2, "ZSTD", "GTiff", None),
]


@pytest.mark.parametrize("dtype,bands,predictor,compress,driver,tile", LOSSLESS,
                         ids=[f"{d}x{b}-p{p}-{c}-{v}" + ("-tiled" if t else "") for d, b, p, c, v, t in LOSSLESS])
def test_predictor_files_read_back_exactly(tmp_path, dtype, bands, predictor, compress, driver, tile):
    a = terrain(dtype, bands)
    opts = dict(compress=compress, predictor=predictor)
    if tile:
        opts["blocksize" if driver == "COG" else "blockxsize"] = tile
    path = ours(tmp_path, a, driver, **opts)
    np.testing.assert_array_equal(gdal_read(path), a)
    with tifffile.TiffFile(path) as tf:
        page = tf.pages[0]
        assert page.tags["Predictor"].value == predictor
        got = page.asarray()
        np.testing.assert_array_equal(got[None] if bands == 1 else np.moveaxis(got, -1, 0), a)
        if driver == "COG":
            # Overviews carry the predictor too, and decode.
            assert all(p.tags["Predictor"].value == predictor for p in tf.pages[1:])
            assert all(p.asarray().size for p in tf.pages[1:])
    back = np.asarray(_gorvex.open_raster(path).read())
    np.testing.assert_array_equal(back.reshape(a.shape), a)


# What GDAL writes for the same array and options is within 10% of our size.
SIZES = [
    ("uint16", 1, "COG", dict(compress="ZSTD", predictor=2)),
    ("uint8", 3, "COG", dict(compress="DEFLATE", predictor=2)),
    ("float32", 1, "COG", dict(compress="ZSTD", predictor=3)),
    ("float32", 1, "COG", dict(compress="DEFLATE", predictor=3, level=9)),
    ("int16", 1, "GTiff", dict(compress="LZW", predictor=2, tiled="YES")),
    ("float32", 1, "GTiff", dict(compress="ZSTD", predictor=3, zstd_level=15, tiled="YES")),
    ("uint8", 3, "COG", dict(compress="JPEG")),
    ("uint8", 3, "COG", dict(compress="JPEG", quality=90)),
    ("uint8", 3, "GTiff", dict(compress="JPEG", photometric="YCBCR", tiled="YES")),
]


@pytest.mark.parametrize("dtype,bands,driver,options", SIZES,
                         ids=[f"{d}x{b}-{v}-" + "-".join(f"{k}{w}" for k, w in o.items()) for d, b, v, o in SIZES])
def test_file_sizes_match_gdal_with_the_same_options(tmp_path, dtype, bands, driver, options):
    a = terrain(dtype, bands, 1024, 1024)
    mine = os.path.getsize(ours(tmp_path, a, driver, **options))
    theirs = os.path.getsize(gdal(tmp_path, a, driver, **options))
    assert abs(mine - theirs) <= 0.10 * theirs, (mine, theirs)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse) if mse else np.inf


@pytest.mark.parametrize("driver,tile", [("COG", None), ("GTiff", None), ("GTiff", 256)],
                         ids=["cog", "strips", "tiles"])
def test_jpeg_rgb_is_ycbcr_and_reads_in_the_right_colours(tmp_path, driver, tile):
    a = terrain("uint8", 3, 600, 520)
    # Distinct hues: a channel swap or a missing colour transform shows at once.
    a[0, :100, :100], a[1, :100, :100], a[2, :100, :100] = 230, 40, 20
    opts = {"compress": "JPEG"}
    if tile:
        opts["blockxsize"] = tile
    path = ours(tmp_path, a, driver, **opts)
    with tifffile.TiffFile(path) as tf:
        tags = tf.pages[0].tags
        assert tags["PhotometricInterpretation"].value == 6
        assert tuple(tags["YCbCrSubSampling"].value) == (2, 2)
        got = np.moveaxis(tf.pages[0].asarray(), -1, 0)
    assert psnr(got, a) >= 30
    theirs = gdal_read(path)
    assert psnr(theirs, a) >= 30
    assert np.abs(theirs[:, 10:90, 10:90].astype(int) - [[[230]], [[40]], [[20]]]).max() <= 12
    back = np.asarray(_gorvex.open_raster(path).read())
    assert psnr(back, a) >= 30
    # PHOTOMETRIC=RGB keeps the components as R, G, B.
    rgb = ours(tmp_path, a, driver, name="rgb.tif", photometric="RGB", **opts)
    assert tifffile.TiffFile(rgb).pages[0].tags["PhotometricInterpretation"].value == 2
    assert psnr(gdal_read(rgb), a) >= 30


def test_quality_and_levels_steer_the_codecs(tmp_path):
    rgb = terrain("uint8", 3, 512, 512)
    sizes = [os.path.getsize(ours(tmp_path, rgb, "COG", name=f"q{q}.tif", compress="JPEG", quality=q))
             for q in (30, 75, 95)]
    assert sizes[0] < sizes[1] < sizes[2]
    # No QUALITY is 75.
    assert open(ours(tmp_path, rgb, "COG", name="q.tif", compress="JPEG"), "rb").read() == \
        open(str(tmp_path / "q75.tif"), "rb").read()
    f = terrain("float32", 1, 512, 512)
    # The defaults are DEFLATE 6 and ZSTD 9, the same bytes as asking for them.
    for compress, key, default, other in (("DEFLATE", "zlevel", 6, 1), ("ZSTD", "zstd_level", 9, 1)):
        plain = open(ours(tmp_path, f, "GTiff", name="a.tif", compress=compress), "rb").read()
        same = open(ours(tmp_path, f, "GTiff", name="b.tif", compress=compress, **{key: default}), "rb").read()
        fast = open(ours(tmp_path, f, "GTiff", name="c.tif", compress=compress, level=other), "rb").read()
        assert plain == same and fast != plain


@pytest.mark.parametrize("options,message", [
    ({"PREDICTOR": "3"}, "PREDICTOR=3 \\(floating point\\) needs floating-point samples"),
    ({"PREDICTOR": "4"}, "invalid value '4' for the creation option PREDICTOR"),
    ({"ZLEVEL": "13"}, "invalid value '13' for the creation option ZLEVEL \\(1 to 12\\)"),
    ({"COMPRESS": "DEFLATE", "LEVEL": "20"}, "the DEFLATE level must be 1 to 12, not 20"),
    ({"QUALITY": "0"}, "invalid value '0' for the creation option QUALITY"),
    ({"BLOCKXSIZE": "256", "BLOCKYSIZE": "128"}, "tiles are square"),
    ({"INTERLEAVE": "BAND"}, "creation option INTERLEAVE"),
])
def test_bad_options_are_refused_before_anything_is_written(tmp_path, options, message):
    r = _gorvex.Raster.from_array(terrain("int16", 1, 40, 40), TRANSFORM)
    path = tmp_path / "x.tif"
    with pytest.raises(InvalidArgumentError, match=message):
        r.write(str(path), driver="COG", options=options)
    assert list(tmp_path.iterdir()) == []


def test_predictor_is_left_out_where_the_codec_takes_none(tmp_path):
    a = terrain("uint16", 1, 64, 64)
    for compress in ("NONE", "PACKBITS"):
        path = ours(tmp_path, a, "GTiff", name=f"{compress}.tif", compress=compress, predictor="YES")
        assert 317 not in tifffile.TiffFile(path).pages[0].tags
        np.testing.assert_array_equal(gdal_read(path), a)
    # YES picks by type: horizontal for integers, floating point for floats.
    path = ours(tmp_path, a, "GTiff", name="i.tif", compress="LZW", predictor="YES")
    assert tifffile.TiffFile(path).pages[0].tags["Predictor"].value == 2
    path = ours(tmp_path, a.astype("float32"), "GTiff", name="f.tif", compress="LZW", predictor="YES")
    assert tifffile.TiffFile(path).pages[0].tags["Predictor"].value == 3


# Writes that no option touches keep their bytes: these hashes (SHA-256,
# first 32 hex digits) were taken before the creation options existed.
GOLDEN = {
    ("float32", "GTiff", None, None): "de1563a5016dc3619d2faf7211cd2439",
    ("float32", "GTiff", None, 64): "b7937258f59779cf48c094181bc58656",
    ("float32", "GTiff", 'LZW', None): "8a81b65b28a68e9c15387ee4a2600fdc",
    ("float32", "GTiff", 'LZW', 64): "30e15f65ef478816c8973376298165c3",
    ("float32", "GTiff", 'DEFLATE', None): "65615e850caaadb26718b4dd1b2455a0",
    ("float32", "GTiff", 'DEFLATE', 64): "616270bd2d4e4b3d640cf163cdec8e11",
    ("float32", "GTiff", 'ZSTD', None): "9525f6729028f315da4a37a2fdaf9e3e",
    ("float32", "GTiff", 'ZSTD', 64): "64919f6dec9de9233887df8e9d9dad08",
    ("float32", "GTiff", 'PACKBITS', None): "b4da5098f0a89021bdb8019ffd0cbd7a",
    ("float32", "GTiff", 'PACKBITS', 64): "9d9f3fe15e61ac52b574972b291af3b0",
    ("float32", "COG", None, None): "c43938885cfeb562f60aa84b58a63f14",
    ("float32", "COG", None, 64): "e32eeada0453addc4e8e7aa4458fa32b",
    ("float32", "COG", 'LZW', None): "c43938885cfeb562f60aa84b58a63f14",
    ("float32", "COG", 'LZW', 64): "e32eeada0453addc4e8e7aa4458fa32b",
    ("float32", "COG", 'DEFLATE', None): "bbe916fcbbd50df157cbe16c88e57adf",
    ("float32", "COG", 'DEFLATE', 64): "a558dbfd647b6483f0959e08eab112ec",
    ("float32", "COG", 'ZSTD', None): "424929089381c84848f368c62a7444e1",
    ("float32", "COG", 'ZSTD', 64): "f471dea9a90cffddcf0965793ca5152d",
    ("float32", "COG", 'PACKBITS', None): "3175e301f597e7e51e983177997ccf94",
    ("float32", "COG", 'PACKBITS', 64): "a1fe89f6b2568c1981c0d568156f98aa",
    ("uint8", "GTiff", None, None): "a566411d0012dbb6607c56ffdef29d81",
    ("uint8", "GTiff", None, 64): "b9336cfe38c23ea384f7aba9c98c3b64",
    ("uint8", "GTiff", 'LZW', None): "84a75840f1b985abb6e048d935cbf3ff",
    ("uint8", "GTiff", 'LZW', 64): "1cb685cfe463ba9536583abbff5e002e",
    ("uint8", "GTiff", 'DEFLATE', None): "9ade188a6fc391c3c28b60fcb7a4d58c",
    ("uint8", "GTiff", 'DEFLATE', 64): "5ef61dadefdb7c9378508d7ada4be259",
    ("uint8", "GTiff", 'ZSTD', None): "9a6e6cd98f1b3d27faa067f931e15c3d",
    ("uint8", "GTiff", 'ZSTD', 64): "d151b782085641b53294e50a0e759bce",
    ("uint8", "GTiff", 'PACKBITS', None): "4086c66084335d341dc5a07ccc26e21a",
    ("uint8", "GTiff", 'PACKBITS', 64): "026958262396964fb5651f04238a4283",
    ("uint8", "COG", None, None): "50d331f05ddbdbbf492f9c429fb2d55a",
    ("uint8", "COG", None, 64): "465c0418836b7cafd5df96694dfb874c",
    ("uint8", "COG", 'LZW', None): "50d331f05ddbdbbf492f9c429fb2d55a",
    ("uint8", "COG", 'LZW', 64): "465c0418836b7cafd5df96694dfb874c",
    ("uint8", "COG", 'DEFLATE', None): "919de4c3f4df53408430794d82f5aae7",
    ("uint8", "COG", 'DEFLATE', 64): "4548881df1790a8ae81dabfe97185b27",
    ("uint8", "COG", 'ZSTD', None): "9af126923579617a45c748e75099c215",
    ("uint8", "COG", 'ZSTD', 64): "b343a9bc9be692b014581c98cf3a3e82",
    ("uint8", "COG", 'PACKBITS', None): "2a18577b27c7d5ea20bd203a3b43a5f0",
    ("uint8", "COG", 'PACKBITS', 64): "c678e8df367632dc3342be9ca23c68b4",
    ("int16", "GTiff", None, None): "0760ec625d926153fa3a5efbe0f25e82",
    ("int16", "GTiff", None, 64): "5c7c68df3ccaaf359638403f56a97374",
    ("int16", "GTiff", 'LZW', None): "72753748dac675c8f4bf47f2b4585aac",
    ("int16", "GTiff", 'LZW', 64): "b9b209b3d387c0fab054a2339d0480fa",
    ("int16", "GTiff", 'DEFLATE', None): "b1de8eda1196a7bbd3844ac7ec655580",
    ("int16", "GTiff", 'DEFLATE', 64): "4efbcb735f5033238a3b99ab5884c490",
    ("int16", "GTiff", 'ZSTD', None): "74a8f111a58771b50ba10ef3c27d5efe",
    ("int16", "GTiff", 'ZSTD', 64): "3474755b7b8ded52f7261c95c978c3da",
    ("int16", "GTiff", 'PACKBITS', None): "c184ef7c72291601e66b76d1563e6ba8",
    ("int16", "GTiff", 'PACKBITS', 64): "840be71363af13d9f59c1f3eb1f50e45",
    ("int16", "COG", None, None): "30ae476f313639ade659f5aa0e18d5a0",
    ("int16", "COG", None, 64): "b235478e7868d2c9d86d2249794bba4e",
    ("int16", "COG", 'LZW', None): "30ae476f313639ade659f5aa0e18d5a0",
    ("int16", "COG", 'LZW', 64): "b235478e7868d2c9d86d2249794bba4e",
    ("int16", "COG", 'DEFLATE', None): "3ab0db0631637967272500f33aeb201b",
    ("int16", "COG", 'DEFLATE', 64): "fe0313c23912f9edb5a86f1f16247628",
    ("int16", "COG", 'ZSTD', None): "e12676ff379fd9d300b62a8659082758",
    ("int16", "COG", 'ZSTD', 64): "7d14840da021fdb6033ffce4f13e290a",
    ("int16", "COG", 'PACKBITS', None): "371fa8b06dfd1c9d851098714875ec48",
    ("int16", "COG", 'PACKBITS', 64): "89a8cdd38702666bd4d0178fb9c8f2b1",
}


def golden_rasters():
    rng = np.random.default_rng(11)
    yield "float32", _gorvex.Raster.from_array(rng.normal(100, 20, (2, 300, 280)).astype("float32"), TRANSFORM,
                                               crs="EPSG:32633", nodata=0)
    yield "uint8", _gorvex.Raster.from_array(rng.integers(0, 255, (3, 300, 280)).astype("uint8"), TRANSFORM,
                                             crs="EPSG:32633")
    yield "int16", _gorvex.Raster.from_array(rng.integers(-300, 300, (1, 300, 280)).astype("int16"), TRANSFORM,
                                             crs="EPSG:32633", nodata=-1)


def test_writes_without_options_keep_their_bytes(tmp_path):
    path = str(tmp_path / "x.tif")
    got = {}
    for name, r in golden_rasters():
        for (dtype, driver, compress, tile) in [k for k in GOLDEN if k[0] == name]:
            _gorvex.write_raster(r, path, driver=driver, compress=compress, tile_size=tile)
            got[(dtype, driver, compress, tile)] = hashlib.sha256(open(path, "rb").read()).hexdigest()[:32]
    assert got == GOLDEN
