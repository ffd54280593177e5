"""Zarr stores made by zarr-python and numcodecs, used as black boxes."""
import json
import os

import numpy as np
import pytest

zarr = pytest.importorskip("zarr", minversion="3")
numcodecs = pytest.importorskip("numcodecs")
from zarr import codecs as zc  # noqa: E402

DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64", "float32", "float64"]


def sample(dtype, shape, seed=0):
    """Values that use the whole width of the type, with runs that compress."""
    rng = np.random.default_rng(seed)
    target = np.dtype(dtype)
    dt = target.newbyteorder("=")
    n = int(np.prod(shape))
    if dt.kind == "f":
        v = rng.normal(0, 1e3, n).astype(dt)
        v[::7] = 0
    else:
        info = np.iinfo(dt)
        v = rng.integers(info.min, info.max, n, dtype=dt, endpoint=True)
        v[: n // 3] = np.arange(n // 3) % 5
    return v.astype(target).reshape(shape)


def v2_compressor(name):
    return {
        None: None,
        "zlib": numcodecs.Zlib(level=5),
        "gzip": numcodecs.GZip(level=5),
        "zstd": numcodecs.Zstd(level=3),
        "lz4": numcodecs.LZ4(),
        "blosc": numcodecs.Blosc(cname="zstd", clevel=5, shuffle=numcodecs.Blosc.SHUFFLE),
    }[name]


def v3_compressor(name):
    return {
        None: None,
        "gzip": zc.GzipCodec(level=5),
        "zstd": zc.ZstdCodec(level=3),
        "blosc": zc.BloscCodec(cname="lz4", clevel=5, shuffle="bitshuffle"),
    }[name]


def write_v2(path, data, chunks, compressor=None, fill_value=None, order="C", **kw):
    z = zarr.create_array(str(path), shape=data.shape, chunks=chunks, dtype=data.dtype, zarr_format=2,
                          compressors=compressor, fill_value=fill_value, order=order, **kw)
    z[...] = data
    return z


def write_v3(path, data, chunks, **kw):
    z = zarr.create_array(str(path), shape=data.shape, chunks=chunks, dtype=data.dtype, zarr_format=3, **kw)
    z[...] = data
    return z


def edit_json(path, fn):
    with open(path) as f:
        doc = json.load(f)
    fn(doc)
    with open(path, "w") as f:
        json.dump(doc, f)


def chunk_files(root):
    out = []
    for d, _, files in os.walk(root):
        out += [os.path.join(d, f) for f in files if not f.startswith(".") and f != "zarr.json"]
    return sorted(out)
