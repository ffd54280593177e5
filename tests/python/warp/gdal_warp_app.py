"""GDAL's gdalwarp, called through the C API of the libgdal that rasterio
loads (a black box): the one warp entry point rasterio does not wrap, the
output grid gdalwarp chooses for a target extent alone."""
import ctypes
import pathlib

import pytest

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")


def _libgdal():
    # The library rasterio itself loaded: a wheel's bundled copy or the system's.
    for line in pathlib.Path("/proc/self/maps").read_text().splitlines():
        path = line.split()[-1]
        if "/libgdal" in path and ".so" in path:
            lib = ctypes.CDLL(path)
            vp, cp = ctypes.c_void_p, ctypes.c_char_p
            lib.GDALOpen.restype, lib.GDALOpen.argtypes = vp, [cp, ctypes.c_int]
            lib.GDALClose.argtypes = [vp]
            lib.GDALWarpAppOptionsNew.restype = vp
            lib.GDALWarpAppOptionsNew.argtypes = [ctypes.POINTER(cp), vp]
            lib.GDALWarpAppOptionsFree.argtypes = [vp]
            lib.GDALWarp.restype = vp
            lib.GDALWarp.argtypes = [cp, vp, ctypes.c_int, ctypes.POINTER(vp), vp, ctypes.POINTER(ctypes.c_int)]
            return lib
    pytest.skip("rasterio's libgdal is not among the loaded libraries")


def gdalwarp(src, dst, args):
    """Runs gdalwarp with `args` from the file `src` into the GeoTIFF `dst`."""
    import rasterio._base  # noqa: F401  (loads libgdal)
    lib = _libgdal()
    argv = (ctypes.c_char_p * (len(args) + 1))(*[str(a).encode() for a in args], None)
    ds = lib.GDALOpen(str(src).encode(), 0)
    assert ds, f"GDAL cannot open {src}"
    options = lib.GDALWarpAppOptionsNew(argv, None)
    assert options, f"gdalwarp refuses {args}"
    try:
        out = lib.GDALWarp(str(dst).encode(), None, 1, (ctypes.c_void_p * 1)(ds), options, None)
        assert out, f"gdalwarp failed on {args}"
        lib.GDALClose(out)
    finally:
        lib.GDALWarpAppOptionsFree(options)
        lib.GDALClose(ds)
