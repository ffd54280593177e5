"""GeoTIFF and COG through open_raster and write_raster, with tifffile as the
independent reader and writer."""
import math

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError

tifffile = pytest.importorskip("tifffile", reason="tifffile is the TIFF oracle of these tests")

TRANSFORM = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)


def sample(shape, dtype):
    a = (np.arange(np.prod(shape)) * 7919 % 1009).reshape(shape)
    return (a / 4 - 100).astype(dtype) if np.dtype(dtype).kind == "f" else a.astype(dtype)


@pytest.mark.parametrize("compress", [None, "NONE", "LZW", "DEFLATE", "ZIP", "PACKBITS", "ZSTD"])
@pytest.mark.parametrize("driver", ["GTiff", "COG"])
def test_written_files_read_back_identically_in_tifffile(tmp_path, compress, driver):
    a = sample((700, 600), "uint16")
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633")
    path = str(tmp_path / "out.tif")
    _gorvex.write_raster(r, path, driver=driver, compress=compress)
    with tifffile.TiffFile(path) as tf:
        page = tf.pages[0]
        np.testing.assert_array_equal(page.asarray(), a)
        codes = {None: 5 if driver == "COG" else 1, "NONE": 1, "LZW": 5, "DEFLATE": 8, "ZIP": 8,
                 "PACKBITS": 32773, "ZSTD": 50000}
        assert page.tags["Compression"].value == codes[compress]
        if driver == "COG":
            assert page.is_tiled and page.tilewidth == 512
            assert [p.shape for p in tf.pages] == [(700, 600), (350, 300)]
        else:
            assert not page.is_tiled and len(tf.pages) == 1
        keys = page.tags["GeoKeyDirectoryTag"].value
        assert tuple(keys[-4:]) == (3072, 0, 1, 32633)


@pytest.mark.parametrize("nodata", [-9999.0, float("nan"), 0.0])
def test_round_trip_keeps_transform_crs_and_nodata(tmp_path, nodata):
    a = sample((50, 40), "float32")
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:4326", nodata=nodata)
    path = str(tmp_path / "rt.tif")
    _gorvex.write_raster(r, path, driver="COG", compress="DEFLATE", tile_size=16)
    back = _gorvex.open_raster(path)
    assert back.transform == TRANSFORM
    assert back.crs == "EPSG:4326"
    assert (math.isnan(back.nodata) and math.isnan(nodata)) or back.nodata == nodata
    np.testing.assert_array_equal(back.read()[0], a)
    assert tifffile.TiffFile(path).pages[0].tags["GDAL_NODATA"].value == \
        {-9999.0: "-9999", 0.0: "0"}.get(nodata, "nan")


@pytest.mark.parametrize("dtype", ["uint8", "int8", "uint16", "int16", "uint32", "int32",
                                   "uint64", "int64", "float16", "float32", "float64"])
def test_tifffile_files_open_with_their_samples(tmp_path, dtype):
    a = sample((3, 37, 45), dtype)
    path = str(tmp_path / f"{dtype}.tif")
    tifffile.imwrite(path, a, photometric="minisblack", planarconfig="separate", tile=(16, 16),
                     compression="zlib", predictor=3 if a.dtype.kind == "f" else 2)
    got = _gorvex.open_raster(path).read()
    want = a.astype("float32") if dtype == "float16" else a
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


def test_bad_tile_size_and_broken_files_raise(tmp_path):
    r = _gorvex.Raster.from_array(sample((10, 10), "uint8"), TRANSFORM)
    with pytest.raises(InvalidArgumentError, match="the tile size must be a multiple of 16, not 20"):
        _gorvex.write_raster(r, str(tmp_path / "t.tif"), tile_size=20)
    assert not (tmp_path / "t.tif").exists()
    good = str(tmp_path / "good.tif")
    tifffile.imwrite(good, sample((64, 64), "uint16"), tile=(16, 16), compression="zlib")
    data = open(good, "rb").read()
    broken = tmp_path / "broken.tif"
    broken.write_bytes(data[: len(data) - 200])
    with pytest.raises(InvalidDataError):
        _gorvex.open_raster(str(broken)).read()


def test_custom_wkt_round_trips_to_an_equivalent_crs(tmp_path):
    pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
    wkt = ('PROJCS["Custom TM",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
           'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
           'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",13.5],'
           'PARAMETER["scale_factor",0.9999],PARAMETER["false_easting",200000],'
           'PARAMETER["false_northing",0],UNIT["metre",1]]')
    r = _gorvex.Raster.from_array(sample((8, 8), "int16"), TRANSFORM, crs=wkt)
    path = str(tmp_path / "custom.tif")
    _gorvex.write_raster(r, path)
    keys = tifffile.TiffFile(path).pages[0].tags["GeoKeyDirectoryTag"].value
    assert (3072, 0, 1, 32767) in [tuple(keys[i:i + 4]) for i in range(4, len(keys), 4)]
    back = _gorvex.open_raster(path)
    src = pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS.from_wkt(wkt), always_xy=True)
    dst = pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS.from_wkt(back.crs_wkt), always_xy=True)
    for lon, lat in [(13.5, 0.0), (15.0, 47.0), (11.0, -30.0)]:
        a, b = src.transform(lon, lat), dst.transform(lon, lat)
        assert abs(a[0] - b[0]) < 1e-3 and abs(a[1] - b[1]) < 1e-3


def test_custom_geographic_crs_is_written_user_defined(tmp_path):
    # No registry CRS sits on this ellipsoid, so no EPSG code may stand for it.
    wkt = ('GEOGCS["custom",DATUM["custom",SPHEROID["custom",6378000,300]],PRIMEM["Greenwich",0],'
           'UNIT["degree",0.0174532925199433]]')
    r = _gorvex.Raster.from_array(sample((8, 8), "int16"), (10.0, 0.1, 0.0, 50.0, 0.0, -0.1), crs=wkt)
    path = str(tmp_path / "custom_geog.tif")
    _gorvex.write_raster(r, path)
    keys = tifffile.TiffFile(path).pages[0].tags["GeoKeyDirectoryTag"].value
    entries = {keys[i]: tuple(keys[i + 1:i + 4]) for i in range(4, len(keys), 4)}
    assert entries[1024] == (0, 1, 2)  # geographic model
    assert entries[2048] == (0, 1, 32767)  # user-defined geographic CRS
    assert 2057 in entries and 2059 in entries  # its ellipsoid is written out
    # Read back, it keeps its own figure rather than turning into a registry
    # code on another ellipsoid.
    back = _gorvex.open_raster(path)
    assert not back.crs.startswith("EPSG:")
    assert "6378000" in back.crs_wkt and "300" in back.crs_wkt


def tiny_tiles_of_a_huge_image(path, samples=2000):
    """A tiled deflate TIFF of 520 x 600 pixels with `samples` 16-bit samples
    each (1.25 GB for 2000), whose nine tiles hold a few coded bytes each,
    padded so that the file's size alone does not refuse the image."""
    import struct
    import zlib
    tile = zlib.compress(bytes(1000))
    entries = [(256, 4, [520]), (257, 4, [600]), (258, 3, [16] * samples), (259, 3, [8]), (262, 3, [1]),
               (277, 3, [samples]), (284, 3, [1]), (322, 4, [256]), (323, 4, [256]), (324, 4, [0] * 9),
               (325, 4, [len(tile)] * 9)]
    header_size = 8 + 2 + 12 * len(entries) + 4
    tiles_at = header_size + 2 * samples + 8 * 9 + 16
    tile_offsets = [tiles_at + k * len(tile) for k in range(9)]
    entries[9] = (324, 4, tile_offsets)
    body = b""
    out_entries = []
    for tag, typ, values in entries:
        fmt = "<" + ("H" if typ == 3 else "I") * len(values)
        raw = struct.pack(fmt, *values)
        if len(raw) <= 4:
            out_entries.append(struct.pack("<HHI", tag, typ, len(values)) + raw.ljust(4, b"\0"))
        else:
            out_entries.append(struct.pack("<HHII", tag, typ, len(values), header_size + len(body)))
            body += raw
    data = struct.pack("<2sHI", b"II", 42, 8) + struct.pack("<H", len(entries)) + b"".join(out_entries) + \
        struct.pack("<I", 0) + body
    data = data.ljust(tiles_at, b"\0") + tile * 9
    with open(path, "wb") as f:
        f.write(data.ljust(40 << 10, b"\0"))


def test_a_huge_image_of_tiny_tiles_is_refused_before_it_is_allocated(tmp_path):
    import os
    import subprocess
    import sys
    path = str(tmp_path / "huge.tif")
    tiny_tiles_of_a_huge_image(path)
    script = ("import sys, _gorvex, gorvex.errors\n"
              "path = sys.argv[1]\n"
              "data = open(path, 'rb').read()\n"
              "steps = [lambda: _gorvex.open(path).read(), lambda: _gorvex.open_bytes(data, 'huge.tif').read(),\n"
              "         lambda: _gorvex.info(path, stats=True),\n"
              "         lambda: _gorvex.open_bytes(data, 'huge.tif', lazy=True).read()]\n"
              "for step in steps:\n"
              "    try:\n        step()\n        print('read')\n"
              "    except gorvex.errors.InvalidDataError as e:\n        print('cannot unpack' in str(e))\n"
              "hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
              "print(int(hwm.split()[1]) // 1024)\n")
    out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    *answers, peak_mb = out.stdout.split()
    assert answers == ["True"] * 4, out.stdout
    if not os.environ.get("GORVEX_SANITIZER"):
        assert int(peak_mb) < 300, f"peak {peak_mb} MB"


@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_cog_overview_of_nan_blocks_stays_nan_as_gdal_builds_it(tmp_path, dtype):
    # Float blocks that hold only NaN, without a nodata value: GDAL's average
    # overview keeps them NaN; a valid 0 there would be invented data. Blocks
    # without NaN must match GDAL's means as well (GDAL sums float32 in
    # float32: a few units of the last place apart).
    width = 64
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the reference COG")
    rng = np.random.default_rng(5)
    data = rng.uniform(-50, 50, size=(1, 64, width)).astype(dtype)
    data[0, :8, :] = np.nan
    data[0, 20:24, width - 1] = np.nan
    ours, ref = str(tmp_path / "ours.tif"), str(tmp_path / "gdal.tif")
    _gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633").write(ours, driver="COG", tile_size=16)
    with rasterio.open(ref, "w", driver="COG", width=width, height=64, count=1, dtype=dtype,
                       blocksize=16, overview_resampling="average", crs="EPSG:32633") as d:
        d.write(data)
    for level in range(2):
        with rasterio.open(ours, overview_level=level) as a, rasterio.open(ref, overview_level=level) as b:
            got, want = a.read(1), b.read(1)
        assert got.shape == want.shape
        top = want.shape[0] // 8  # the rows made of NaN blocks only
        assert np.isnan(want[:top]).all() and np.isnan(got[:top]).all()
        both = ~np.isnan(want)
        np.testing.assert_allclose(got[both], want[both], rtol=1e-6, atol=1e-5)


# (width, height, tile): odd sides at every level, a side that reaches 1,
# sides that halve exactly.
COG_SHAPES = [(67, 45, 16), (45, 67, 16), (130, 3, 16), (64, 64, 16), (33, 33, 32)]


@pytest.mark.parametrize("width,height,tile", COG_SHAPES)
@pytest.mark.parametrize("dtype,nodata,resampling", [
    ("uint8", None, "average"), ("uint8", 0, "average"), ("int16", -9999, "average"), ("uint8", None, "nearest"),
    ("float32", None, "average"),
])
@pytest.mark.parametrize("lazy", [False, True], ids=["eager", "streamed"])
def test_cog_overview_sizes_and_values_equal_gdals_cog(tmp_path, width, height, tile, dtype, nodata, resampling,
                                                      lazy):
    # GDAL's COG driver halves each side rounding down and, where a side is
    # odd, averages the cells each window covers by the share it covers
    # (nearest: the cell at floor(x * n / m + 1/2)).
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the reference COG")
    rng = np.random.default_rng(width * 100 + height)
    data = rng.integers(0, 200, size=(1, height, width)).astype(dtype)
    if nodata is not None:
        data[rng.random(data.shape) < 0.3] = nodata
    if dtype == "float32":
        data += np.float32(0.25)
    ours, ref, source = str(tmp_path / "ours.tif"), str(tmp_path / "gdal.tif"), str(tmp_path / "src.tif")
    raster = _gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633", nodata=nodata)
    if lazy:
        raster.write(source, driver="GTiff")
        raster = _gorvex.open_raster(source, lazy=True)
    raster.write(ours, driver="COG", tile_size=tile, options={"OVERVIEW_RESAMPLING": resampling})
    with rasterio.open(ref, "w", driver="COG", width=width, height=height, count=1, dtype=dtype, nodata=nodata,
                       blocksize=tile, overview_resampling=resampling, crs="EPSG:32633") as d:
        d.write(data)
    with rasterio.open(ours) as a, rasterio.open(ref) as b:
        assert a.overviews(1) == b.overviews(1)
        levels = len(b.overviews(1))
    for level in range(levels):
        with rasterio.open(ours, overview_level=level) as a, rasterio.open(ref, overview_level=level) as b:
            got, want = a.read(1), b.read(1)
        assert got.shape == want.shape, level
        if dtype == "float32":
            # GDAL sums float32 in float32: a few units of the last place.
            np.testing.assert_allclose(got, want, rtol=1e-6, atol=1e-5)
        else:
            np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("dtype,values,nodata", [
    ("uint8", [4, 5, 6], 5),
    ("uint16", [0, 1, 2], 1),
])
def test_cog_overview_means_never_turn_valid_unsigned_blocks_into_nodata(tmp_path, dtype, values, nodata):
    # Blocks of 8- or 16-bit unsigned samples whose valid samples average to
    # the nodata value: GDAL's average overview moves such a mean off the
    # nodata value (the next value up), so the block stays data.
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the reference COG")
    rng = np.random.default_rng(3)
    data = rng.choice(np.array(values, dtype=dtype), size=(1, 64, 64))
    ours, ref = str(tmp_path / "ours.tif"), str(tmp_path / "gdal.tif")
    _gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633", nodata=nodata).write(ours, driver="COG", tile_size=16)
    with rasterio.open(ref, "w", driver="COG", width=64, height=64, count=1, dtype=dtype, nodata=nodata,
                       blocksize=16, overview_resampling="average", crs="EPSG:32633") as d:
        d.write(data)
    for level in range(2):
        with rasterio.open(ours, overview_level=level) as a, rasterio.open(ref, overview_level=level) as b:
            np.testing.assert_array_equal(a.read(), b.read())
            np.testing.assert_array_equal(a.read_masks(), b.read_masks())
