"""Lazily opened rasters: only headers at opening, windows, band lists and
overviews read on demand, with tifffile as the independent reader."""
import os
import threading

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexError, GorvexIOError, InvalidArgumentError, NotFoundError

tifffile = pytest.importorskip("tifffile", reason="tifffile is the TIFF oracle of these tests")

TRANSFORM = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)


def pattern(shape, dtype):
    a = (np.arange(np.prod(shape)) * 7919 % 1009).reshape(shape)
    return (a / 4 - 100).astype(dtype) if np.dtype(dtype).kind == "f" else a.astype(dtype)


@pytest.fixture(scope="module")
def cog(tmp_path_factory):
    """A 3-band COG of 700 x 600 in 128-pixel tiles with overviews, written by us."""
    a = pattern((3, 600, 700), "uint16")
    path = str(tmp_path_factory.mktemp("lazy") / "cog.tif")
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633", nodata=7)
    _gorvex.write_raster(r, path, driver="COG", compress="DEFLATE", tile_size=128)
    with tifffile.TiffFile(path) as tf:
        pages = [np.moveaxis(p.asarray(), 2, 0) for p in tf.pages]
    return path, a, pages


def test_lazy_properties_match_the_eager_raster(cog):
    path, a, pages = cog
    lazy = _gorvex.open_raster(path, lazy=True)
    eager = _gorvex.open_raster(path)
    for name in ("width", "height", "count", "shape", "dtype", "nodata", "crs", "transform", "res", "bounds",
                 "driver"):
        assert getattr(lazy, name) == getattr(eager, name), name
    assert lazy.is_lazy and not eager.is_lazy
    assert lazy.overviews == [(p.shape[2], p.shape[1]) for p in pages[1:]]
    assert eager.overviews == []
    assert repr(lazy) == "<gorvex.Raster 3x600x700 uint16 crs=EPSG:32633 driver=GTiff lazy>"
    assert repr(eager) == "<gorvex.Raster 3x600x700 uint16 crs=EPSG:32633 driver=GTiff>"


@pytest.mark.parametrize("window", [None, (0, 0, 1, 1), (699, 599, 1, 1), (100, 120, 600, 480), (127, 127, 2, 2)])
@pytest.mark.parametrize("band,index", [(None, slice(None)), (2, 1), ([3, 1], [2, 0]), ([2, 2], [1, 1]),
                                        ([], slice(None))])
def test_windows_and_bands_equal_slices_of_the_image(cog, window, band, index):
    path, a, _ = cog
    lazy = _gorvex.open_raster(path, lazy=True)
    c, r, w, h = window or (0, 0, 700, 600)
    got = lazy.read(band=band, window=window)
    expected = a[index, r:r + h, c:c + w]
    assert got.dtype == np.uint16
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("k", [0, 1])
def test_overviews_read_as_tifffile_decodes_their_pages(cog, k):
    path, _, pages = cog
    lazy = _gorvex.open_raster(path, lazy=True)
    page = pages[k + 1]
    np.testing.assert_array_equal(lazy.read(overview=k), page)
    # A window is in the pixels of the overview.
    h, w = page.shape[1:]
    np.testing.assert_array_equal(lazy.read(band=[3], window=(w - 5, h - 3, 5, 3), overview=k),
                                  page[[2], h - 3:, w - 5:])


def test_array_protocol_and_write_read_the_whole_raster_and_stay_lazy(cog, tmp_path):
    path, a, _ = cog
    lazy = _gorvex.open_raster(path, lazy=True)
    np.testing.assert_array_equal(np.asarray(lazy), a)
    assert np.asarray(lazy, dtype=np.float32).dtype == np.float32
    out = str(tmp_path / "copy.tif")
    _gorvex.write_raster(lazy, out)
    lazy.write(str(tmp_path / "copy2.tif"), compress="ZSTD")
    assert lazy.is_lazy
    for p in (out, str(tmp_path / "copy2.tif")):
        again = _gorvex.open_raster(p)
        np.testing.assert_array_equal(again.read(), a)
        assert again.nodata == 7.0 and again.crs == "EPSG:32633"
    assert lazy.to_bytes()[:4] == b"II*\x00" and lazy.is_lazy


@pytest.mark.parametrize("kwargs,message", [
    ({"band": 0}, "^no band 0: the raster has 3 band\\(s\\)$"),
    ({"band": [1, 4]}, "^no band 4: the raster has 3 band\\(s\\)$"),
    ({"band": -1}, "^band must be an int or a sequence of ints$"),
    ({"band": "1"}, "^band must be an int or a sequence of ints$"),
    ({"window": (0, 0, 1, 601)}, "^window 1x601 at \\(0, 0\\) is outside the 700x600 image$"),
    ({"window": (1, 0, 700, 1)}, "^window 700x1 at \\(1, 0\\) is outside the 700x600 image$"),
    ({"window": (0, 0, 351, 1), "overview": 0}, "^window 351x1 at \\(0, 0\\) is outside the 350x300 image$"),
    ({"overview": 5}, "^no overview 5: the raster has 3 overview\\(s\\)$"),
    ({"overview": 5, "window": (0, 0, 1, 1)}, "^no overview 5: the raster has 3 overview\\(s\\)$"),
])
def test_bad_reads_raise_and_leave_the_raster_usable(cog, kwargs, message):
    path, a, _ = cog
    lazy = _gorvex.open_raster(path, lazy=True)
    with pytest.raises(InvalidArgumentError, match=message):
        lazy.read(**kwargs)
    np.testing.assert_array_equal(lazy.read(1, window=(699, 599, 1, 1)), a[0, 599:, 699:])


@pytest.mark.parametrize("compress", ["DEFLATE", None])
def test_a_file_truncated_under_a_lazy_raster_gives_an_io_error(tmp_path, compress):
    # The reader maps the file: tiles past the new end must fail the read
    # with an I/O error, not end the process or read as zeros.
    a = pattern((1, 600, 700), "uint16")
    path = str(tmp_path / "cut.tif")
    r = _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633")
    kwargs = {"compress": compress} if compress else {}
    _gorvex.write_raster(r, path, driver="COG", tile_size=128, **kwargs)
    lazy = _gorvex.open_raster(path, lazy=True)
    np.testing.assert_array_equal(lazy.read(1, window=(0, 0, 10, 10)), a[0, :10, :10])
    with tifffile.TiffFile(path) as tf:
        first = min(tf.pages[0].dataoffsets)
    os.truncate(path, first + 64)
    with pytest.raises(GorvexIOError, match="truncated"):
        lazy.read(1, window=(500, 400, 200, 200))


def test_window_as_a_list_is_refused_naming_window(cog):
    lazy = _gorvex.open_raster(cog[0], lazy=True)
    with pytest.raises(TypeError) as info:
        lazy.read(window=[0, 0, 1, 1])
    assert any("window" in note for note in getattr(info.value, "__notes__", []))


def test_planar_stripped_tiff_and_tiff_without_georeferencing(tmp_path):
    # Planar samples in strips, written by tifffile without any geo tags.
    a = pattern((4, 45, 33), "float32")
    path = str(tmp_path / "planar.tif")
    tifffile.imwrite(path, a, planarconfig="separate", photometric="minisblack", rowsperstrip=7,
                     compression="zlib")
    lazy = _gorvex.open_raster(path, lazy=True)
    assert lazy.is_lazy and lazy.count == 4 and lazy.dtype == "float32" and lazy.overviews == []
    assert lazy.transform == (0.0, 1.0, 0.0, 45.0, 0.0, -1.0)
    assert lazy.nodata is None and lazy.crs is None
    np.testing.assert_array_equal(lazy.read([4, 2], window=(30, 40, 3, 5)), a[[3, 1], 40:45, 30:33])


def test_a_tiff_inside_a_zip_archive_reads_lazily_from_a_local_copy(cog, tmp_path):
    import zipfile

    path, a, _ = cog
    archive = tmp_path / "set.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(path, "inner/cog.tif")
    for name in (f"/vsizip/{archive}/inner/cog.tif", f"{archive}!inner/cog.tif"):
        lazy = _gorvex.open_raster(name, lazy=True)
        assert lazy.is_lazy and lazy.shape == (3, 600, 700)
        np.testing.assert_array_equal(lazy.read([2], window=(650, 550, 50, 50)), a[[1], 550:, 650:])


def test_paths_that_are_no_tiff_go_to_the_eager_reader_which_reports_them(tmp_path):
    with pytest.raises(NotFoundError):
        _gorvex.open_raster(str(tmp_path / "missing.tif"), lazy=True)
    with pytest.raises(GorvexError):
        _gorvex.open_raster(str(tmp_path), lazy=True)


def test_sixteen_threads_reading_one_lazy_raster_get_the_serial_result(cog):
    path, a, _ = cog
    lazy = _gorvex.open_raster(path, lazy=True)
    windows = [(c, r, 130, 110) for c in range(0, 560, 70) for r in range(0, 480, 80)]
    serial = [lazy.read(window=w) for w in windows]
    got, errors = {}, []
    start = threading.Barrier(16)

    def reader(k):
        try:
            start.wait()
            for i in range(k, len(windows), 16):
                got[i] = lazy.read(window=windows[i])
                assert lazy.width == 700  # a query between reads of other threads
        except Exception as e:  # noqa: BLE001 -- reported below
            errors.append(e)

    threads = [threading.Thread(target=reader, args=(k,)) for k in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(got) == list(range(len(windows)))
    for i, w in enumerate(windows):
        np.testing.assert_array_equal(got[i], serial[i])
        c, r, ww, hh = w
        np.testing.assert_array_equal(got[i], a[:, r:r + hh, c:c + ww])
    assert lazy.is_lazy


@pytest.mark.parametrize("name,kwargs", [
    ("cog.tif", {"driver": "COG", "compress": "DEFLATE", "tile_size": 128}),
    ("cog16.tif", {"driver": "COG", "compress": "ZSTD", "tile_size": 16}),
    ("plain.tif", {}),
    ("tiled.tif", {"compress": "LZW", "tile_size": 32}),
    ("out.png", {}),
])
def test_writes_from_a_lazy_raster_are_the_bytes_of_the_eager_writes(cog, tmp_path, name, kwargs):
    # A lazy TIFF is written from its rows a few tile rows at a time where the
    # output allows it (a PNG reads it whole first): the files must not tell
    # the two apart, for a georeferenced COG with nodata and for planar strips
    # without georeferencing.
    planar = str(tmp_path / "planar.tif")
    tifffile.imwrite(planar, pattern((3, 45, 33), "uint16"), planarconfig="separate", photometric="minisblack",
                     rowsperstrip=7, compression="zlib")
    for src in (cog[0], planar):
        lazy_out, eager_out = str(tmp_path / ("lazy-" + name)), str(tmp_path / ("eager-" + name))
        _gorvex.open_raster(src, lazy=True).write(lazy_out, **kwargs)
        _gorvex.open_raster(src).write(eager_out, **kwargs)
        with open(lazy_out, "rb") as a, open(eager_out, "rb") as b:
            assert a.read() == b.read(), src
    assert not [p.name for p in tmp_path.iterdir() if "gorvex-tmp" in p.name]


NO_ROT = ("+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.0257905 +k=0.99984 +x_0=0 +y_0=0 +no_rot "
          "+ellps=WGS84 +units=m +no_defs")


@pytest.mark.parametrize("crs", ["EPSG:32633", NO_ROT], ids=["keys", "side-file"])
def test_every_window_written_out_keeps_the_crs_of_the_file(tmp_path, crs):
    # The reader works the CRS out once and hands it to every window; the
    # oblique Mercator without rotation has no GeoTIFF keys and comes from the
    # side file, taken after the reader is opened.
    path = tmp_path / "src.tif"
    _gorvex.write_raster(_gorvex.Raster.from_array(pattern((64, 64), "uint16"), TRANSFORM, crs=crs), str(path))
    assert (tmp_path / "src.tif.aux.xml").exists() == (crs == NO_ROT)
    want = _gorvex.open_raster(str(path)).crs
    assert want is not None
    for k, window in enumerate([(0, 0, 16, 16), (20, 8, 30, 40), (0, 0, 16, 16)]):
        out = tmp_path / f"win{k}.tif"
        _gorvex.convert(str(path), str(out), srcwin=window)
        assert _gorvex.open_raster(str(out)).crs == want
