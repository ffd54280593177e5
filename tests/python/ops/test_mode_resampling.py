"""Mode resampling against GDAL (through rasterio, a black box): the values a
float band holds are its classes as they are, and a float source warped into
a small integer type is counted by the integers it is stored as."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the resampling tests")
from rasterio.enums import Resampling  # noqa: E402
from rasterio.io import MemoryFile  # noqa: E402
from rasterio.transform import from_origin  # noqa: E402
from rasterio.warp import reproject  # noqa: E402

SRC = from_origin(0, 400, 10, 10)


@pytest.mark.parametrize("dtype, offset", [("float32", 0.6), ("float64", -1.25), ("uint8", 0), ("int16", -2)])
@pytest.mark.parametrize("shape", [(20, 30), (17, 23), (13, 20)])
def test_translate_mode_equals_rasterio_reads(dtype, offset, shape):
    classes = np.random.default_rng(1).integers(0, 4, (40, 60))
    a = (classes + offset).astype(dtype)
    with MemoryFile() as mem:
        with mem.open(driver="GTiff", width=60, height=40, count=1, dtype=dtype, crs="EPSG:32632", transform=SRC) as d:
            d.write(a, 1)
        with mem.open() as d:
            ref = d.read(1, out_shape=shape, resampling=Resampling.mode)
    src = _gorvex.Raster.from_array(a, transform=SRC.to_gdal(), crs="EPSG:32632")
    ours = _gorvex.translate(src, outsize=(shape[1], shape[0]), resampling="mode").read()[0]
    np.testing.assert_array_equal(ours, ref)


@pytest.mark.parametrize("ot", ["uint8", "int16"])
def test_warp_mode_into_small_integers_counts_the_stored_integers(ot):
    # Blocks of 5 x 5 pixels, one output pixel over four blocks: the stored
    # integers of 2.6, 2.7, 3.2 are all 3; 0.7 rounds to 1 on its own.
    for values in ([[2.6, 2.7], [3.2, 1.0]], [[0.7, 0.7], [0.7, 0.7]], [[2.9999999, 2.0], [2.9999999, 5.0]],
                   [[250.6, 1], [250.6, 1]]):
        a = np.array(values).repeat(5, 0).repeat(5, 1)
        t = from_origin(0, 100, 10, 10)
        ours = _gorvex.warp(_gorvex.Raster.from_array(a, transform=t.to_gdal(), crs="EPSG:32632"), tr=(100, 100),
                            ot=ot, resampling="mode").read()[0]
        ref = np.zeros((1, 1), ot)
        reproject(a, ref, src_transform=t, src_crs="EPSG:32632", dst_transform=from_origin(0, 100, 100, 100),
                  dst_crs="EPSG:32632", resampling=Resampling.mode)
        assert ours.tolist() == ref.tolist(), values
