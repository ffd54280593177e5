"""Zarr stores written by zarr-python read equal through open_raster: data
types, byte orders, codecs (our own Blosc), transposes, shards, fill values
and the documented errors."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError

from zarr_fixtures import (DTYPES, chunk_files, edit_json, numcodecs, sample, v2_compressor, v3_compressor, write_v2,
                           write_v3, zc, zarr)

SHAPE = (37, 53)  # edge chunks are clipped in both directions
CHUNKS = (16, 24)


def read_2d(path):
    r = _gorvex.open_raster(str(path))
    return r, r.read()[0]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("fmt, codec", [(2, None), (2, "zlib"), (2, "gzip"), (2, "zstd"), (2, "lz4"), (2, "blosc"),
                                        (3, None), (3, "gzip"), (3, "zstd"), (3, "blosc")])
def test_every_type_and_codec_reads_equal(tmp_path, dtype, fmt, codec):
    data = sample(dtype, SHAPE)
    path = tmp_path / "a.zarr"
    if fmt == 2:
        write_v2(path, data, CHUNKS, compressor=v2_compressor(codec))
    else:
        comp = v3_compressor(codec)
        write_v3(path, data, CHUNKS, compressors=[comp] if comp else None)
    r, got = read_2d(path)
    assert got.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(got, data)
    assert r.driver == "Zarr"


@pytest.mark.parametrize("cname", ["blosclz", "lz4", "lz4hc", "zlib", "zstd"])
def test_blosc_every_cname_shuffle_and_typesize(tmp_path, cname):
    # One byte array whose single chunk is a Blosc container made by c-blosc
    # with each shuffle and element size; 20001 bytes in 4 KiB blocks give
    # split, unsplit and leftover blocks.
    rng = np.random.default_rng(1)
    raw = np.concatenate([rng.integers(0, 4, 12000), rng.integers(0, 256, 8001)]).astype("u1")
    raw[::3] = 7
    path = tmp_path / "b.zarr"
    write_v2(path, raw.reshape(1, -1), (1, raw.size), compressor=numcodecs.Blosc())
    chunk = path / "0.0"
    for shuffle in (numcodecs.Blosc.NOSHUFFLE, numcodecs.Blosc.SHUFFLE, numcodecs.Blosc.BITSHUFFLE):
        for typesize in range(1, 9):
            for clevel, blocksize in ((5, 4096), (0, 0)):
                codec = numcodecs.Blosc(cname=cname, clevel=clevel, shuffle=shuffle, blocksize=blocksize,
                                        typesize=typesize)
                chunk.write_bytes(codec.encode(raw.tobytes()))
                _, got = read_2d(path)
                assert got.tobytes() == raw.tobytes(), (shuffle, typesize, clevel)


@pytest.mark.parametrize("dtype", [">u2", ">i4", ">f4", ">f8", ">i8"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_v2_big_endian_and_fortran_order(tmp_path, dtype, order):
    data = sample(dtype, SHAPE, seed=2)
    path = tmp_path / "be.zarr"
    write_v2(path, data, CHUNKS, compressor=v2_compressor("zlib"), order=order)
    assert json.loads((path / ".zarray").read_text())["dtype"] == dtype
    _, got = read_2d(path)
    np.testing.assert_array_equal(got, data)


def test_v3_transpose_big_endian_gzip_crc32c(tmp_path):
    data = sample("int16", (3, 37, 53), seed=3)
    path = tmp_path / "t.zarr"
    write_v3(path, data, (2, 16, 24), filters=[zc.TransposeCodec(order=(2, 0, 1))],
             serializer=zc.BytesCodec(endian="big"), compressors=[zc.GzipCodec(level=1), zc.Crc32cCodec()])
    got = _gorvex.open_raster(str(path)).read()
    np.testing.assert_array_equal(got, data)


@pytest.mark.parametrize("layout", ["chunk", "shard index"])
def test_a_damaged_crc32c_chunk_is_refused_as_zarr_refuses_it(tmp_path, layout):
    data = sample("int16", (8, 8), seed=5)
    path = tmp_path / "crc.zarr"
    if layout == "chunk":
        write_v3(path, data, (4, 4), serializer=zc.BytesCodec(), compressors=[zc.Crc32cCodec()])
        flip = 2  # a data byte of the first chunk
    else:
        z = zarr.create_array(str(path), shape=(8, 8), chunks=(4, 4), shards=(8, 8), dtype="int16", zarr_format=3,
                              compressors=None, fill_value=0)
        z[:] = data
        flip = -6  # the index, at the end of the shard, before its checksum
    np.testing.assert_array_equal(_gorvex.open_raster(str(path)).read()[0], data)
    chunk = path / "c" / "0" / "0"
    damaged = bytearray(chunk.read_bytes())
    damaged[flip] ^= 0x10
    chunk.write_bytes(bytes(damaged))
    with pytest.raises(ValueError, match="checksum"):
        zarr.open_array(str(path), mode="r")[:]
    with pytest.raises(InvalidDataError, match="chunk c/0/0: Zarr: crc32c: the stored checksum does not match"):
        _gorvex.open_raster(str(path)).read()


@pytest.mark.parametrize("index_location", ["start", "end"])
@pytest.mark.parametrize("nested", [False, True])
def test_shards_with_the_index_at_either_end_and_nested(tmp_path, index_location, nested):
    data = sample("float32", (70, 90), seed=4)
    inner = [zc.BytesCodec(), zc.ZstdCodec(level=1)]
    if nested:
        inner = [zc.ShardingCodec(chunk_shape=(5, 5), codecs=[zc.BytesCodec(), zc.GzipCodec()],
                                  index_location=index_location)]
    shard = zc.ShardingCodec(chunk_shape=(10, 15), codecs=inner, index_location=index_location)
    path = tmp_path / "s.zarr"
    # Shards of 20 x 30 (of which the last ones reach past the array).
    zarr_array = zarr.create_array(str(path), shape=data.shape, chunks=(20, 30), dtype=data.dtype, zarr_format=3,
                                   serializer=shard, compressors=None, fill_value=-5.0)
    zarr_array[:60, :] = data[:60, :]  # the last row of shards stays unwritten
    expected = data.copy()
    expected[60:, :] = -5.0
    r, got = read_2d(path)
    np.testing.assert_array_equal(got, expected)
    assert r.nodata == -5.0


@pytest.mark.parametrize("fmt", [2, 3])
@pytest.mark.parametrize("dtype, fill, expected_fill", [("float32", np.nan, np.nan), ("int16", -9999, -9999),
                                                        ("uint8", 0, 0), ("float64", -np.inf, -np.inf)])
def test_missing_chunks_read_as_the_fill_value(tmp_path, fmt, dtype, fill, expected_fill):
    data = sample(dtype, SHAPE, seed=5)
    path = tmp_path / "m.zarr"
    writer = write_v2 if fmt == 2 else write_v3
    z = writer(path, data, CHUNKS, fill_value=fill)
    # Remove two chunks.
    files = chunk_files(path)
    for f in files[:2]:
        os.remove(f)
    expected = np.asarray(z[...]).copy()
    expected[:16, :48] = expected_fill
    r, got = read_2d(path)
    np.testing.assert_array_equal(got, expected)
    if np.isnan(expected_fill):
        assert np.isnan(r.nodata)
    else:
        assert r.nodata == expected_fill


def test_three_dimensional_array_gives_bands(tmp_path):
    data = sample("uint16", (2, 3, 4))
    write_v2(tmp_path / "c.zarr", data, (1, 3, 4))
    r = _gorvex.open_raster(str(tmp_path / "c.zarr"))
    assert (r.count, r.height, r.width) == (2, 3, 4)
    np.testing.assert_array_equal(r.read(), data)


def test_dimension_names_choose_the_axes(tmp_path):
    data = sample("int32", (4, 3, 5))  # lon, time, lat
    z = write_v3(tmp_path / "n.zarr", data, (4, 3, 5), dimension_names=["lon", "time", "lat"])
    del z
    r = _gorvex.open_raster(str(tmp_path / "n.zarr"))
    assert (r.count, r.height, r.width) == (3, 5, 4)
    np.testing.assert_array_equal(r.read(), data.transpose(1, 2, 0))


def test_store_root_reads_its_first_2d_array_by_name(tmp_path):
    root = zarr.open_group(str(tmp_path / "g.zarr"), mode="w", zarr_format=2)
    root.create_array("0", shape=(5,), dtype="u1")
    for name, value in (("b", 2), ("a", 1)):
        root.create_array(name, shape=(3, 4), dtype="u1", fill_value=value)
    _, got = read_2d(tmp_path / "g.zarr")
    assert (got == 1).all()


def test_multiscale_store_opens_lazily_with_its_overviews(tmp_path):
    root = zarr.open_group(str(tmp_path / "p.zarr"), mode="w", zarr_format=3)
    base = sample("uint16", (64, 64), seed=6)
    root.create_array("full", shape=base.shape, chunks=(32, 32), dtype="u2")[...] = base
    for name, n in (("half", 32), ("quarter", 16)):
        root.create_group(name).create_array("full", shape=(n, n), chunks=(16, 16), dtype="u2")[...] = base[::64 // n, ::64 // n]
    root.attrs["multiscales"] = {"layout": [{"asset": "full"}, {"asset": "quarter"}, {"asset": "half"},
                                            {"asset": "../outside"}, {"asset": "/etc"}]}
    lazy = _gorvex.open_raster(str(tmp_path / "p.zarr"), lazy=True)
    assert lazy.overviews == [(32, 32), (16, 16)]
    np.testing.assert_array_equal(lazy.read(overview=1)[0], base[::4, ::4])
    np.testing.assert_array_equal(lazy.read()[0], base)
    info = _gorvex.info(str(tmp_path / "p.zarr"))
    assert [tuple(o) for o in info["overviews"]] == [(32, 32), (16, 16)]


def lazy_windows_equal_eager(path, windows):
    whole = _gorvex.open_raster(str(path)).read()
    lazy = _gorvex.open_raster(str(path), lazy=True)
    assert lazy.is_lazy and lazy.overviews == []
    assert (lazy.count, lazy.height, lazy.width) == whole.shape
    for (x, y, w, h), bands in windows:
        got = lazy.read(band=bands, window=(x, y, w, h))
        want = whole[[b - 1 for b in bands]] if bands else whole
        np.testing.assert_array_equal(got, want[:, y:y + h, x:x + w], err_msg=str(((x, y, w, h), bands)))


def bottom_up(path, data, chunks):
    # Rows stored south to north: a positive row step.
    write_v2(path, data, chunks, compressor=v2_compressor("zstd"),
             attributes={"spatial:transform": [10.0, 0.0, 1000.0, 0.0, 10.0, 2000.0]})


# Stores of one level read lazily: each window from the chunks it meets,
# equal to the same window of the store read whole, across chunk edges, in
# every store layout the reader places samples for.
LAZY_STORES = {
    "v2_zlib": lambda p: write_v2(p, sample("int16", SHAPE, 7), CHUNKS, compressor=v2_compressor("zlib")),
    "v2_fortran_big_endian": lambda p: write_v2(p, sample(">f4", SHAPE, 7), CHUNKS, order="F"),
    "v3_transpose_bands": lambda p: write_v3(p, sample("uint16", (3, 37, 53), 7), (2, 16, 24),
                                             filters=[zc.TransposeCodec(order=(2, 0, 1))]),
    "v3_shards_with_missing": lambda p: zarr.create_array(
        str(p), shape=(70, 90), chunks=(20, 30), dtype="float32", zarr_format=3, fill_value=-5.0,
        serializer=zc.ShardingCodec(chunk_shape=(10, 15), codecs=[zc.BytesCodec(), zc.ZstdCodec(level=1)]),
        compressors=None).__setitem__((slice(0, 40), slice(None)), sample("float32", (40, 90), 7)),
    "names_put_bands_last": lambda p: write_v3(p, sample("int32", (37, 53, 2), 7), (16, 24, 2),
                                               dimension_names=["y", "x", "band"]),
    "bottom_up": lambda p: bottom_up(p, sample("uint8", SHAPE, 7), CHUNKS),
}


@pytest.mark.parametrize("store", sorted(LAZY_STORES))
def test_lazy_windows_read_only_their_chunks_and_equal_the_whole_read(tmp_path, store):
    path = tmp_path / "l.zarr"
    LAZY_STORES[store](path)
    count = _gorvex.open_raster(str(path)).count
    last = [count, 1] if count > 1 else None
    lazy_windows_equal_eager(path, [((0, 0, 53, 37), None), ((5, 3, 1, 1), None), ((20, 10, 30, 20), last),
                                    ((23, 15, 2, 2), [count]), ((0, 36, 53, 1), None)])


@pytest.mark.parametrize("side", [40000, 100000, 2000000000])
def test_a_huge_claim_stays_lazy_and_info_allocates_nothing(tmp_path, side):
    # A side x side store with one chunk written: 1.6 GB and more if read whole.
    if not os.path.exists("/proc/self/status"):
        pytest.skip("reads the peak memory from /proc")
    path = tmp_path / "big.zarr"
    z = zarr.create_array(str(path), shape=(side, side), chunks=(512, 512), dtype="uint8", zarr_format=2,
                          fill_value=3)
    z[512:1024, 0:512] = 7
    script = (
        "import sys, _gorvex\n"
        "path, side = sys.argv[1], int(sys.argv[2])\n"
        "r = _gorvex.open_raster(path, lazy=True)\n"
        "assert r.is_lazy and (r.width, r.height) == (side, side), r\n"
        "w = r.read(band=1, window=(500, 1020, 20, 8))\n"
        "assert (w[:4, :12] == 7).all() and (w[4:] == 3).all() and (w[:4, 12:] == 3).all(), w\n"
        "info = _gorvex.info(path)\n"
        "assert info['size'] == [side, side], info\n"
        "if side > 10 ** 6:  # read whole: more than any memory, refused before allocating\n"
        "    from gorvex.errors import InvalidDataError\n"
        "    try:\n"
        "        _gorvex.open_raster(path)\n"
        "        raise SystemExit('read whole')\n"
        "    except InvalidDataError as e:\n"
        "        assert 'does not fit in memory' in str(e), e\n"
        "    try:\n"
        "        _gorvex.info(path, stats=True)\n"
        "        raise SystemExit('statistics of every claimed cell')\n"
        "    except InvalidDataError as e:\n"
        "        assert 'does not fit in memory' in str(e), e\n"
        # This process's own peak: ru_maxrss would keep the forking parent's.
        "print(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))\n")
    run = subprocess.run([sys.executable, "-c", script, str(path), str(side)], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stderr
    if not os.environ.get("GORVEX_SANITIZER"):  # shadow memory and redzones inflate the peak there
        assert int(run.stdout) < 100 * 1024, f"peak {int(run.stdout) >> 10} MiB"


# --- errors ---------------------------------------------------------------


def test_unsupported_compressor_dtype_and_filters_are_refused(tmp_path):
    data = sample("uint8", (4, 4))
    cases = [
        (lambda d: d.update(compressor={"id": "bz2"}), UnsupportedError, "Zarr compressor 'bz2' is not supported"),
        (lambda d: d.update(dtype="<c8"), UnsupportedError, "Zarr data type 'c8' is not supported"),
        (lambda d: d.update(filters=[{"id": "delta"}]), UnsupportedError, "Zarr filters are not supported"),
        (lambda d: d.update(dimension_separator="/../"), UnsupportedError,
         "Zarr chunk key separator '/../' is not supported"),
    ]
    for i, (edit, error, message) in enumerate(cases):
        path = tmp_path / f"e{i}.zarr"
        write_v2(path, data, (4, 4))
        edit_json(path / ".zarray", edit)
        with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
            _gorvex.open_raster(str(path))


def test_short_chunk_and_unreadable_chunk_are_errors_not_fill(tmp_path):
    path = tmp_path / "s.zarr"
    write_v2(path, np.ones((4, 4), "u1"), (4, 4), fill_value=9)
    (path / "0.0").write_bytes(b"\1" * 15)
    with pytest.raises(InvalidDataError, match=r"^Zarr: chunk 0\.0: Zarr: holds 15 bytes, expected 16$"):
        _gorvex.open_raster(str(path))
    # A directory in place of a chunk is a read failure, not a missing chunk.
    os.remove(path / "0.0")
    os.mkdir(path / "0.0")
    with pytest.raises(InvalidDataError, match=r"^Zarr: chunk 0\.0: "):
        _gorvex.open_raster(str(path))
    # So is a FIFO, which must not block the read.
    os.rmdir(path / "0.0")
    os.mkfifo(path / "0.0")
    with pytest.raises(InvalidDataError, match=r"^Zarr: chunk 0\.0: not a regular file$"):
        _gorvex.open_raster(str(path))


def test_the_lowest_failing_chunk_is_reported(tmp_path):
    # Chunks decode in parallel; the error is that of the first bad chunk in
    # grid order, whichever thread meets it first.
    path = tmp_path / "w.zarr"
    write_v2(path, np.ones((40, 40), "u1"), (4, 4), compressor=numcodecs.Zlib())
    for key in ("9.9", "3.7", "5.0"):
        (path / key).write_bytes(b"not zlib")
    for _ in range(5):
        with pytest.raises(InvalidDataError, match=r"^Zarr: chunk 3\.7: "):
            _gorvex.open_raster(str(path))


@pytest.mark.parametrize("codec", ["lz4", "zlib", "gzip", "zstd", "blosc"])
def test_crafted_sizes_are_refused_without_allocating_them(tmp_path, codec):
    # Chunks of a 4 x 4 byte array that decode to far more than 16 bytes.
    path = tmp_path / "l.zarr"
    compressor = {"lz4": numcodecs.LZ4(), "zlib": numcodecs.Zlib(), "gzip": numcodecs.GZip(),
                  "zstd": numcodecs.Zstd(), "blosc": numcodecs.Blosc()}[codec]
    write_v2(path, np.ones((4, 4), "u1"), (4, 4), compressor=compressor)
    if codec == "lz4":
        bomb = b"\xff\xff\xff\x7f" + b"\0" * 8  # claims 2 GiB
    else:
        bomb = compressor.encode(bytes(1 << 24))
    (path / "0.0").write_bytes(bomb)
    with pytest.raises(InvalidDataError, match=r"^Zarr: chunk 0\.0: Zarr: decoded data exceed 16 bytes$"):
        _gorvex.open_raster(str(path))


def test_shapes_beyond_memory_are_refused(tmp_path):
    path = tmp_path / "h.zarr"
    write_v2(path, np.ones((4, 4), "u1"), (4, 4))
    for shape, chunks in (([2**40, 2**40], [1, 1]), ([2**20, 2**20], [1, 1]), ([4, 4], [2**31, 2**31])):
        edit_json(path / ".zarray", lambda d: d.update(shape=shape, chunks=chunks))
        with pytest.raises(InvalidDataError, match="^Zarr: .*(too large|does not fit|do not fit)"):
            _gorvex.open_raster(str(path))


def test_one_and_four_dimensional_arrays_are_refused(tmp_path):
    write_v2(tmp_path / "one.zarr", np.ones(5, "u1"), (5,))
    with pytest.raises(InvalidDataError, match="no array of two or more dimensions"):
        # A 1-D array opened at its group has no 2-D array to offer...
        zarr.open_group(str(tmp_path / "grp"), mode="w", zarr_format=2).create_array("x", shape=(3,), dtype="u1")
        _gorvex.open_raster(str(tmp_path / "grp"))
    with pytest.raises(UnsupportedError, match="Zarr arrays of 1 dimensions are not supported as rasters"):
        _gorvex.open_raster(str(tmp_path / "one.zarr"))
    write_v2(tmp_path / "four.zarr", np.ones((1, 2, 3, 4), "u1"), (1, 2, 3, 4))
    with pytest.raises(UnsupportedError, match="Zarr arrays of 4 dimensions"):
        _gorvex.open_raster(str(tmp_path / "four.zarr"))
