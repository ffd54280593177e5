"""write_raster with JPEG and WebP tiles and strips, GeoTIFF and COG, classic
and BigTIFF: tifffile (with imagecodecs) and Pillow's libtiff decode what we
write, and the files carry the tags and layout the writers promise."""
import math
import struct

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError

tifffile = pytest.importorskip("tifffile", reason="tifffile is the TIFF oracle of these tests")
pytest.importorskip("imagecodecs", reason="tifffile needs imagecodecs to decode JPEG and WebP chunks")

TRANSFORM = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)


def smooth(bands, height=300, width=280):
    """A smooth picture (band-first); a fourth band is an alpha ramp with
    values below 255."""
    y, x = np.mgrid[0:height, 0:width]
    planes = [128 + 100 * np.sin(x / 23) * np.cos(y / 17), 128 + 90 * np.cos(x / 31), 100 + 50 * np.sin(y / 11)]
    a = np.stack(planes[: min(bands, 3)]).astype("uint8")
    if bands == 4:
        a = np.concatenate([a, (np.arange(width)[None, None, :] % 256 + 0 * y[None]).astype("uint8")])
    return a


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse) if mse else np.inf


def pixels(band_first):
    return band_first[0] if band_first.shape[0] == 1 else np.moveaxis(band_first, 0, -1)


def block_mean(a, levels):
    """The writers' overview: means of 2 x 2 blocks rounded half up, level after level."""
    for _ in range(levels):
        h, w = a.shape[-2:]
        p = np.pad(a.astype(np.float64), [(0, 0), (0, h % 2), (0, w % 2)], mode="edge")
        a = np.floor((p[:, 0::2, 0::2] + p[:, 1::2, 0::2] + p[:, 0::2, 1::2] + p[:, 1::2, 1::2]) / 4 + 0.5)
    return a.astype("uint8")


# bands, compression: JPEG takes grey, RGB and four bands, WebP RGB and RGBA.
CODECS = [(1, "JPEG"), (3, "JPEG"), (4, "JPEG"), (3, "WEBP"), (4, "WEBP")]
# driver, tile size (None: strips)
LAYOUTS = [("GTiff", None), ("GTiff", 64), ("COG", 128)]


def write(tmp_path, a, compress, driver, tile, bigtiff, **kw):
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633", **kw)
    path = str(tmp_path / "out.tif")
    _gorvex.write_raster(r, path, driver=driver, compress=compress, tile_size=tile, bigtiff=bigtiff)
    return path


@pytest.mark.parametrize("bigtiff", [False, True], ids=["classic", "bigtiff"])
@pytest.mark.parametrize("driver,tile", LAYOUTS, ids=["strips", "tiles", "cog"])
@pytest.mark.parametrize("bands,compress", CODECS, ids=[f"{c}{b}" for b, c in CODECS])
def test_every_page_decodes_in_tifffile(tmp_path, bands, compress, driver, tile, bigtiff):
    src = smooth(bands)
    path = write(tmp_path, src, compress, driver, tile, bigtiff)
    with tifffile.TiffFile(path) as tf:
        assert tf.is_bigtiff == bigtiff
        # 280 x 300 in tiles of 128: overviews of factor 2 and 4 (70 x 75 fits one tile).
        assert len(tf.pages) == (3 if driver == "COG" else 1)
        for level, page in enumerate(tf.pages):
            assert page.compression == {"JPEG": 7, "WEBP": 50001}[compress]
            assert page.is_tiled == (tile is not None)
            want = pixels(block_mean(src, level))
            got = page.asarray()
            assert got.shape == want.shape
            if compress == "WEBP" and bands == 4:
                np.testing.assert_array_equal(got, want)  # alpha below 255: lossless
            else:
                assert psnr(got, want) >= 30
    # The file reads back through open_raster too.
    back = np.asarray(_gorvex.open_raster(path).read())
    assert back.shape == src.shape and psnr(back, src) >= 30


# Four-band JPEG files as GDAL writes them: colour and alpha, four grey
# bands, tiles, one plane per band. Odd sizes cut the edge blocks.
GDAL_FOUR_BAND = {
    "rgba strips": dict(photometric="RGB", alpha="YES"),
    "minisblack tiles": dict(photometric="MINISBLACK", tiled=True, blockxsize=32, blockysize=32),
    "default": {},
    "band planes": dict(interleave="band"),
}


@pytest.mark.parametrize("layout", GDAL_FOUR_BAND)
def test_gdal_four_band_jpeg_reads_as_gdal_decodes_it(tmp_path, layout):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes and decodes the reference files")
    src = smooth(4, 83, 71)
    path = str(tmp_path / "g.tif")
    with rasterio.open(path, "w", driver="GTiff", width=71, height=83, count=4, dtype="uint8", compress="jpeg",
                       **GDAL_FOUR_BAND[layout]) as dst:
        dst.write(src)
    with rasterio.open(path) as ref:
        want = ref.read()
    for lazy in (False, True):
        got = _gorvex.open_raster(path, lazy=lazy).read()
        assert np.array_equal(got, want), f"lazy={lazy}: by up to {np.abs(got.astype(int) - want).max()}"


@pytest.mark.parametrize("driver,tile", LAYOUTS, ids=["strips", "tiles", "cog"])
def test_four_band_jpeg_we_write_reads_in_gdal(tmp_path, driver, tile):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the reference reader")
    src = smooth(4, 83, 71)
    path = write(tmp_path, src, "JPEG", driver, tile, False)
    with rasterio.open(path) as ref:
        assert ref.count == 4 and ref.compression.name == "jpeg"
        theirs = ref.read()
    ours = _gorvex.open_raster(path).read()
    assert np.array_equal(ours, theirs)
    assert psnr(theirs, src) >= 30


@pytest.mark.parametrize("bigtiff", [False, True], ids=["classic", "bigtiff"])
@pytest.mark.parametrize("tile", [None, 64], ids=["strips", "tiles"])
@pytest.mark.parametrize("bands", [1, 3])
def test_pillow_libtiff_decodes_the_jpeg_files(tmp_path, bands, tile, bigtiff):
    Image = pytest.importorskip("PIL.Image", reason="Pillow's libtiff is the second JPEG-in-TIFF oracle")
    src = smooth(bands)
    path = write(tmp_path, src, "JPEG", "GTiff", tile, bigtiff)
    with Image.open(path) as im:
        got = np.asarray(im)
    assert got.shape == pixels(src).shape
    assert psnr(got, pixels(src)) >= 30


def test_webp_tiles_are_lossless_only_where_alpha_is_below_255(tmp_path):
    src = smooth(4)
    src[3] = 255
    path = write(tmp_path, src, "WEBP", "GTiff", 64, False)
    got = tifffile.imread(path)
    assert (got[..., 3] == 255).all() and psnr(got[..., :3], pixels(src[:3])) >= 30
    src[3, 10, 10] = 254  # one translucent pixel: its tile is lossless, the others stay lossy
    path = write(tmp_path, src, "WEBP", "GTiff", 64, False)
    got = tifffile.imread(path)
    np.testing.assert_array_equal(got[:64, :64], pixels(src)[:64, :64])
    assert not np.array_equal(got[64:128, :64, :3], pixels(src)[64:128, :64, :3])


# Tags of a plain GeoTIFF from the GeoTIFF library: the tag list, Software
# "tarnwick", 72/1 resolutions, photometric by codec (RGB JPEG as YCbCr with
# its subsampling), ExtraSamples only for 4-band WebP.
@pytest.mark.parametrize("bands,compress,photometric", [(1, "JPEG", 1), (3, "JPEG", 6), (3, "WEBP", 2), (4, "WEBP", 2)])
@pytest.mark.parametrize("tile", [None, 64], ids=["strips", "tiles"])
def test_geotiff_tags(tmp_path, bands, compress, photometric, tile):
    path = write(tmp_path, smooth(bands), compress, "GTiff", tile, False, nodata=7)
    page = tifffile.TiffFile(path).pages[0]
    t = page.tags
    layout = {322, 323, 324, 325} if tile else {273, 278, 279}
    extra = {338} if bands == 4 else {530} if photometric == 6 else set()
    assert set(t.keys()) == {256, 257, 258, 259, 262, 277, 282, 283, 284, 305, 339, 33550, 33922, 34735,
                             42113} | layout | extra
    assert t["Software"].value == "tarnwick"
    assert t["XResolution"].value == (72, 1) and t["YResolution"].value == (72, 1)
    assert t["PhotometricInterpretation"].value == photometric
    assert t["PlanarConfiguration"].value == 1
    assert t["SampleFormat"].count == 1 and t["SampleFormat"].value == 1
    assert t["BitsPerSample"].count == bands
    if bands == 4:
        assert tuple(t["ExtraSamples"].value) == (2,)
    if tile is None:
        assert t["RowsPerStrip"].value == 256
    assert t["GDAL_NODATA"].value == "7"
    assert t["ModelPixelScaleTag"].value == (30.0, 30.0, 0.0)
    assert t["ModelTiepointTag"].value == (0.0, 0.0, 0.0, 500000.0, 4100000.0, 0.0)
    assert tuple(t["GeoKeyDirectoryTag"].value) == (1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633)
    # Tags in ascending order, values at even offsets.
    codes = list(t.keys())
    assert codes == sorted(codes)
    assert all(tag.valueoffset % 2 == 0 for tag in t.values() if tag.valueoffset > page.offset + 14)


@pytest.mark.parametrize("compress", ["JPEG", "WEBP"])
def test_cog_page_order_tags_and_ghost_text(tmp_path, compress):
    src = smooth(3, height=600, width=1000)
    path = write(tmp_path, src, compress, "COG", 256, False, nodata=0)
    data = open(path, "rb").read()
    # The ghost area of every COG we write: the size line counts the bytes after it.
    line_end = data.index(b"\n", 8) + 1
    line = data[8:line_end].decode()
    assert line == "GDAL_STRUCTURAL_METADATA_SIZE=000140 bytes\n"
    body = data[line_end:line_end + 140].decode()
    assert body.startswith("LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n")
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(path) as ds:
        assert ds.tags(ns="IMAGE_STRUCTURE")["LAYOUT"] == "COG"
        # Three-band JPEG tiles are YCbCr, which GDAL names in the compression.
        assert ds.tags(ns="IMAGE_STRUCTURE")["COMPRESSION"] == ("YCbCr JPEG" if compress == "JPEG" else compress)
    with tifffile.TiffFile(path) as tf:
        pages = list(tf.pages)
        # Directories from full resolution down; the first right after the ghost text.
        assert [p.shape[:2] for p in pages] == [(600, 1000), (300, 500), (150, 250)]
        assert pages[0].offset == struct.unpack("<I", data[4:8])[0] == line_end + 140 + 1  # one pad byte
        # Each tile is framed by its size before it and its last 4 bytes after it.
        for page in pages:
            for at, n in zip(page.dataoffsets, page.databytecounts):
                assert struct.unpack("<I", data[at - 4:at])[0] == n
                assert data[at + n:at + n + 4] == data[at + n - 4:at + n]
        assert pages[0].offset < pages[1].offset < pages[2].offset < min(pages[2].dataoffsets)
        # Tile data from the smallest overview up to full resolution.
        assert max(pages[2].dataoffsets) < min(pages[1].dataoffsets)
        assert max(pages[1].dataoffsets) < min(pages[0].dataoffsets)
        ycbcr = {530} if compress == "JPEG" else set()
        full = set(pages[0].tags.keys()) - {317, 338}
        assert full == {256, 257, 258, 259, 262, 277, 284, 322, 323, 324, 325, 339, 33550, 33922, 34735, 42113} | ycbcr
        for p in pages[1:]:
            assert set(p.tags.keys()) - {317, 338} == {254, 256, 257, 258, 259, 262, 277, 284, 322, 323, 324, 325,
                                                       339} | ycbcr
            assert p.tags["NewSubfileType"].value == 1


def test_cog_overviews_leave_nodata_out_of_the_means(tmp_path):
    src = smooth(1, height=256, width=256)
    src[0, :, ::2] = 0  # every other column is nodata
    path = write(tmp_path, src, "JPEG", "COG", 128, False, nodata=0)
    with tifffile.TiffFile(path) as tf:
        overview = tf.pages[1].asarray().astype(int)
    want = src[0, 0::2, 1::2].astype(int) // 2 + src[0, 1::2, 1::2].astype(int) // 2
    assert np.abs(overview - want).mean() < 3  # a mean of zeros would be about half as bright


def test_tag_lists_of_the_two_writers(tmp_path):
    """The core's GeoTIFF writer (Deflate) and the GeoTIFF library's (JPEG)
    write different tag lists for the same raster."""
    r = _gorvex.Raster.from_array(smooth(1), TRANSFORM, crs="EPSG:32633", nodata=7)
    core, lib = str(tmp_path / "core.tif"), str(tmp_path / "lib.tif")
    _gorvex.write_raster(r, core, compress="DEFLATE")
    _gorvex.write_raster(r, lib, compress="JPEG")
    core_tags = set(tifffile.TiffFile(core).pages[0].tags.keys())
    lib_tags = set(tifffile.TiffFile(lib).pages[0].tags.keys())
    assert lib_tags - core_tags == {282, 283, 305}  # resolutions and Software
    assert core_tags - lib_tags == set()


def test_nodata_is_written_only_when_declared(tmp_path):
    declared = write(tmp_path, smooth(1), "JPEG", "GTiff", None, False, nodata=250)
    assert tifffile.TiffFile(declared).pages[0].tags["GDAL_NODATA"].value == "250"
    undeclared = write(tmp_path, smooth(1), "JPEG", "GTiff", None, False)
    assert 42113 not in tifffile.TiffFile(undeclared).pages[0].tags
    assert _gorvex.open_raster(undeclared).nodata is None


@pytest.mark.parametrize("crs", [
    "EPSG:4326",
    "EPSG:32633",
    # A WKT with no EPSG code: the library's EPSG-only keys would drop it.
    'PROJCS["custom",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
    'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
    'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",14],PARAMETER["scale_factor",0.9996],'
    'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]',
])
def test_crs_survives_the_write(tmp_path, crs):
    r = _gorvex.Raster.from_array(smooth(3), TRANSFORM, crs=crs)
    path = str(tmp_path / "crs.tif")
    _gorvex.write_raster(r, path, compress="WEBP", tile_size=64)
    back = _gorvex.open_raster(path)
    assert back.crs is not None
    pyproj = pytest.importorskip("pyproj", reason="pyproj compares the CRSs")
    assert pyproj.CRS.from_user_input(back.crs).equals(pyproj.CRS.from_user_input(crs), ignore_axis_order=True)


def test_projected_code_in_the_geographic_range_stays_projected(tmp_path):
    """EPSG:4087 (World Equidistant Cylindrical) is projected although its
    code lies among the geographic ones."""
    r = _gorvex.Raster.from_array(smooth(1), TRANSFORM, crs="EPSG:4087")
    path = str(tmp_path / "eqc.tif")
    _gorvex.write_raster(r, path, compress="JPEG")
    keys = tuple(tifffile.TiffFile(path).pages[0].tags["GeoKeyDirectoryTag"].value)
    entries = {keys[i]: keys[i + 3] for i in range(4, len(keys), 4)}
    assert entries[1024] == 1 and entries[3072] == 4087 and 2048 not in entries
    assert _gorvex.open_raster(path).crs == "EPSG:4087"


@pytest.mark.parametrize("driver", ["GTiff", "COG"])
def test_refused_writes_leave_the_old_file(tmp_path, driver):
    path = tmp_path / "keep.tif"
    path.write_bytes(b"old contents")
    f32 = _gorvex.Raster.from_array(smooth(1).astype("float32"), TRANSFORM)
    with pytest.raises(InvalidDataError,
                       match=f"^JPEG compression of a {driver} takes uint8 samples; '.*keep.tif' would hold float32"):
        _gorvex.write_raster(f32, str(path), driver=driver, compress="JPEG")
    two = _gorvex.Raster.from_array(smooth(3)[:2], TRANSFORM)
    with pytest.raises(InvalidDataError, match="Unsupported tag value for SamplesPerPixel: 2$"):
        _gorvex.write_raster(two, str(path), driver=driver, compress="WEBP")
    assert path.read_bytes() == b"old contents"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.tif"]
    with pytest.raises(InvalidArgumentError, match="the tile size must be a multiple of 16, not 20"):
        _gorvex.write_raster(two, str(path), driver=driver, compress="JPEG", tile_size=20)
    new = tmp_path / "new.tif"
    with pytest.raises(InvalidDataError):
        _gorvex.write_raster(f32, str(new), driver=driver, compress="JPEG")
    assert not new.exists()


@pytest.mark.parametrize("size", [(600, 600), (300, 258)])
def test_cog_average_overview_equals_gdals(tmp_path, size):
    """The GeoTIFF library's COG writer (WebP, lossless below full alpha)
    averages overview blocks as GDAL's average overviews do: rounded, not
    truncated. GDAL builds its overview of the same pixels."""
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) builds the reference overview")
    from rasterio.enums import Resampling
    h, w = size
    a = np.random.default_rng(7).integers(0, 256, (4, h, w)).astype("uint8")
    a[3] = 254  # alpha below 255: WebP stores the tiles losslessly
    path = str(tmp_path / "ours.tif")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633"), path, driver="COG",
                         compress="WEBP", tile_size=128)
    ref = str(tmp_path / "gdal.tif")
    with rasterio.open(ref, "w", driver="GTiff", width=w, height=h, count=3, dtype="uint8") as d:
        d.write(a[:3])
    with rasterio.open(ref, "r+") as d:
        d.build_overviews([2], Resampling.average)
    with rasterio.open(path) as ours_full:
        np.testing.assert_array_equal(ours_full.read(), a)
    with rasterio.open(path, OVERVIEW_LEVEL=0) as ours, rasterio.open(ref, OVERVIEW_LEVEL=0) as theirs:
        np.testing.assert_array_equal(ours.read([1, 2, 3]), theirs.read())
