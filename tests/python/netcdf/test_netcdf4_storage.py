"""netCDF-4 (HDF5) files: values read straight from contiguous datasets in
either byte order equal those of chunked and compressed ones, and damaged
global heap collections are refused before libhdf5 reads them (it loops for
ever or copies past its buffer on them)."""
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import _gorvex

netCDF4 = pytest.importorskip("netCDF4")

TYPES = ["i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8"]


def sample(dtype, shape, seed):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return rng.normal(size=shape).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)


@pytest.mark.parametrize("endian", ["little", "big"])
@pytest.mark.parametrize("storage", ["contiguous", "chunked", "deflate"])
def test_every_type_reads_equal_in_every_storage_and_byte_order(tmp_path, endian, storage):
    path = str(tmp_path / "s.nc")
    wants = {}
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", 67)
        ds.createDimension("x", 45)
        for i, t in enumerate(TYPES):
            kw = {"contiguous": True} if storage == "contiguous" else {"chunksizes": (16, 16)}
            dtype = np.dtype(t).newbyteorder("<" if endian == "little" else ">")
            v = ds.createVariable(f"v_{t}", dtype, ("y", "x"), endian=endian, zlib=storage == "deflate", **kw)
            v.set_auto_maskandscale(False)
            wants[t] = sample(t, (67, 45), i)
            v[:] = wants[t]
    for t, want in wants.items():
        got = _gorvex.open_raster(f'NETCDF:"{path}":v_{t}').read()[0]
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got, want, err_msg=t)


def test_unwritten_contiguous_variable_reads_its_fill_values(tmp_path):
    path = str(tmp_path / "f.nc")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", 3)
        ds.createDimension("x", 4)
        ds.createVariable("a", "i2", ("y", "x"), contiguous=True, fill_value=-7)
    np.testing.assert_array_equal(_gorvex.open_raster(path).read()[0], np.full((3, 4), -7, dtype="i2"))


def heap_file(path):
    """A netCDF-4 file whose dimension lists and string attributes live in
    the global heap; returns the offsets of its collections."""
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", 6)
        ds.createDimension("x", 5)
        ds.setncattr_string("names", ["alpha", "beta", "gamma"])
        v = ds.createVariable("v", "f4", ("y", "x"), contiguous=True)
        v[:] = np.arange(30, dtype="f4").reshape(6, 5)
        v.long_name = "GCOL\x01 in a text is no collection"
    data = open(path, "rb").read()
    return data, [i for i in range(len(data)) if data[i:i + 5] == b"GCOL\x01"]


def objects(data, at):
    """(offset, index, size) of each object of the collection at `at`."""
    size = struct.unpack_from("<Q", data, at + 8)[0]
    p, out = at + 16, []
    while p + 16 <= at + size:
        index, _, _, osize = struct.unpack_from("<HHIQ", data, p)
        out.append((p, index, osize))
        p += osize if index == 0 else 16 + (osize + 7) // 8 * 8
    return out


def open_in_child(path):
    """open_raster in a child process, so that a hang or crash of the
    library fails the test instead of the test run."""
    code = ("import sys, _gorvex\n"
            "try:\n    _gorvex.open_raster(sys.argv[1]).read()\n    print('read')\n"
            "except Exception as e:\n    print(type(e).__name__, e)\n")
    r = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ))
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout.strip()


def test_sound_heap_and_signature_bytes_in_text_and_values_are_accepted(tmp_path):
    path = str(tmp_path / "h.nc")
    _, collections = heap_file(path)
    assert collections
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read()[0], np.arange(30, dtype="f4").reshape(6, 5))
    # The signature inside a contiguous variable's values is data.
    with netCDF4.Dataset(path, "a") as ds:
        ds.createVariable("raw", "u1", ("y", "x"), contiguous=True)[:] = np.frombuffer(
            (b"GCOL\x01\0\0\0" + struct.pack("<Q", 4096) + b"\0" * 14), dtype="u1").reshape(6, 5)
    assert _gorvex.open_raster(f'NETCDF:"{path}":raw').read()[0].tobytes().startswith(b"GCOL\x01")


@pytest.mark.parametrize("damage, message", [
    ("free space of size 0", "free space of 0 bytes"),
    ("object larger than its collection", "an object runs past the collection"),
])
def test_damaged_global_heap_is_refused_before_the_library_reads_it(tmp_path, damage, message):
    path = tmp_path / "h.nc"
    data, collections = heap_file(str(path))
    at = collections[0]
    obj = objects(data, at)
    data = bytearray(data)
    if damage == "free space of size 0":
        (p, _, _), = [o for o in obj if o[1] == 0]
        struct.pack_into("<Q", data, p + 8, 0)
    else:
        p = obj[0][0]
        struct.pack_into("<Q", data, p + 8, 1 << 40)
    path.write_bytes(bytes(data))
    assert open_in_child(str(path)) == (f"InvalidDataError {path}: damaged HDF5 global heap collection at byte {at}: "
                                        f"{message} (object at byte {p})")


def test_unreadable_string_attribute_is_refused_before_libnetcdf_keeps_it(tmp_path):
    # libnetcdf keeps a string attribute it failed to read and frees its
    # unset pointers on close; here the heap collection holding the strings
    # has lost its signature, so HDF5 cannot read them.
    path = tmp_path / "s.nc"
    data, collections = heap_file(str(path))
    data = bytearray(data)
    for at in collections:
        data[at + 2] = 0x80
    path.write_bytes(bytes(data))
    assert open_in_child(str(path)) == f"InvalidDataError {path}: the string attribute 'names' cannot be read"


CHUNKED_CASES = {
    # name: (dtype, shape, createVariable keywords, rows written (None: all))
    "edge chunks, shuffle, deflate, fletcher32": ("f4", (37, 53), dict(chunksizes=(16, 16), zlib=True, shuffle=True,
                                                                       fletcher32=True), None),
    "whole-row chunks, big-endian": ("i4", (37, 53), dict(chunksizes=(8, 53), endian="big"), None),
    "bands over a leading dimension": ("f8", (3, 37, 53), dict(chunksizes=(2, 16, 20), zlib=True), None),
    "never written chunks read the fill value": ("i2", (37, 53), dict(chunksizes=(8, 16), zlib=True,
                                                                      fill_value=-99), 10),
    "never written chunks, big-endian fill": ("f4", (37, 53), dict(chunksizes=(8, 16), endian="big",
                                                                   fill_value=-1.5), 9),
    "never written at all, default fill": ("u2", (20, 30), dict(chunksizes=(7, 7)), 0),
    # More chunks than are listed at open: their bytes come through the library.
    "many small chunks": ("u1", (120, 130), dict(chunksizes=(4, 4), zlib=True, shuffle=True), None),
}


@pytest.mark.parametrize("case", list(CHUNKED_CASES))
def test_chunked_variables_read_equal_to_netcdf4(tmp_path, case):
    dtype, shape, kw, rows = CHUNKED_CASES[case]
    path = str(tmp_path / "c.nc")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        dims = [f"d{i}" for i in range(len(shape))]
        for d, n in zip(dims, shape):
            ds.createDimension(d, n)
        stored = np.dtype(dtype).newbyteorder(">" if kw.get("endian") == "big" else "=")
        v = ds.createVariable("v", stored, dims, **kw)
        v.set_auto_maskandscale(False)
        values = sample(dtype, shape, 3)
        if rows is None:
            v[:] = values
        elif rows:
            v[:rows] = values[:rows]
    with netCDF4.Dataset(path) as ds:
        ds["v"].set_auto_maskandscale(False)
        want = ds["v"][:]
    got = _gorvex.open_raster(path).read()
    np.testing.assert_array_equal(got, want.reshape((-1,) + shape[-2:]))


def test_record_variable_shorter_than_its_dimension_reads_fill_beyond_its_records(tmp_path):
    # "a" stores 2 records, "b" 5: the library fills a's 3 missing records.
    path = str(tmp_path / "u.nc")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("t", None)
        ds.createDimension("x", 6)
        a = ds.createVariable("a", "i4", ("t", "x"), chunksizes=(1, 6), fill_value=-5)
        b = ds.createVariable("b", "i4", ("t", "x"), chunksizes=(1, 6))
        a[0:2] = np.arange(12, dtype="i4").reshape(2, 6)
        b[0:5] = np.ones((5, 6), dtype="i4")
    want = np.full((5, 6), -5, dtype="i4")
    want[:2] = np.arange(12).reshape(2, 6)
    np.testing.assert_array_equal(_gorvex.open_raster(f'NETCDF:"{path}":a').read()[0], want)


def test_damaged_chunk_gives_the_library_error(tmp_path):
    path = tmp_path / "d.nc"
    with netCDF4.Dataset(str(path), "w", format="NETCDF4") as ds:
        ds.createDimension("y", 40)
        ds.createDimension("x", 40)
        ds.createVariable("v", "f4", ("y", "x"), chunksizes=(20, 20), zlib=True, fletcher32=True)[:] = \
            sample("f4", (40, 40), 5)
    h5py = pytest.importorskip("h5py")
    with h5py.File(str(path), "r") as f:
        info = f["v"].id.get_chunk_info(3)
    data = bytearray(path.read_bytes())
    data[info.byte_offset + info.size // 2] ^= 0x10
    path.write_bytes(bytes(data))
    out = open_in_child(str(path))
    assert out.startswith(f"InvalidDataError {path}: "), out


@pytest.mark.parametrize("filters", [dict(zlib=True), dict(zlib=True, shuffle=True, fletcher32=True)])
def test_chunk_stored_short_without_its_filters_is_refused(tmp_path, filters):
    # libhdf5 takes a chunk whose filter mask skips every filter as raw values
    # and copies a whole chunk out of it, past the stored bytes when fewer.
    h5py = pytest.importorskip("h5py")
    path = tmp_path / "short.nc"
    with netCDF4.Dataset(str(path), "w", format="NETCDF4") as ds:
        ds.createDimension("y", 10)
        ds.createDimension("x", 14)
        ds.createVariable("v", "f4", ("y", "x"), chunksizes=(5, 7), **filters)[:] = sample("f4", (10, 14), 7)
    with h5py.File(str(path), "r+") as f:
        f["v"].id.write_direct_chunk((5, 7), b"\0" * 53, filter_mask=0xFF)
    out = open_in_child(str(path))
    assert out.startswith(f"InvalidDataError {path}: ") and "shorter than a chunk" in out, out


def test_coordinate_chunk_stored_short_without_its_filters_never_reaches_the_library(tmp_path):
    # The same damage in a compressed coordinate variable: its values are read
    # through the checked path too, so the grid opens without those
    # coordinates instead of libhdf5 copying past the stored bytes.
    h5py = pytest.importorskip("h5py")
    path = tmp_path / "coord.nc"
    with netCDF4.Dataset(str(path), "w", format="NETCDF4") as ds:
        ds.createDimension("y", 10)
        ds.createDimension("x", 14)
        ds.createVariable("x", "f8", ("x",), zlib=True, chunksizes=(14,))[:] = np.arange(14) * 0.5 + 10
        ds.createVariable("y", "f8", ("y",), zlib=True, chunksizes=(10,))[:] = 50 - np.arange(10) * 0.5
        ds.createVariable("v", "f4", ("y", "x"))[:] = sample("f4", (10, 14), 7)
    with h5py.File(str(path), "r+") as f:
        f["x"].id.write_direct_chunk((0,), b"\0" * 13, filter_mask=0xFF)
    code = ("import sys, _gorvex\n"
            "r = _gorvex.open_raster(sys.argv[1])\n"
            "print(r.transform)\n")
    r = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    # Without readable x values the grid falls back to pixel coordinates.
    assert r.stdout.strip() == "(0.0, 1.0, 0.0, 10.0, 0.0, -1.0)", r.stdout
