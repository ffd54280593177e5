"""Rotated and sheared grids of the header formats as GDAL (rasterio, black
box) writes them: an ENVI map info with a rotation angle, and a PAM side
file holding the affine that an EHdr header cannot state. We read the affine
rasterio reads, and the samples in their stored order."""
import warnings

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
from rasterio.transform import Affine  # noqa: E402

BASE = Affine.translation(500000, 4100000)
TRANSFORMS = {
    "turned-30": BASE * Affine.rotation(30) * Affine.scale(30, -30),
    "turned-minus-30": BASE * Affine.rotation(-30) * Affine.scale(30, -30),
    "turned-100": BASE * Affine.rotation(100) * Affine.scale(30, -30),
    "turned-oblong": BASE * Affine.rotation(30) * Affine.scale(30, -20),
    "sheared": Affine(30, 2, 500000, 7, -30, 4100000),
}


@pytest.mark.parametrize("name", sorted(TRANSFORMS))
@pytest.mark.parametrize("driver, ext", [("ENVI", "img"), ("EHdr", "bil")])
def test_rotated_grids_read_as_rasterio_reads_them(tmp_path, driver, ext, name):
    a = (np.arange(2 * 5 * 7) % 97).reshape(2, 5, 7).astype("int16")
    path = str(tmp_path / f"r.{ext}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver=driver, width=7, height=5, count=2, dtype="int16",
                           crs="EPSG:32633", transform=TRANSFORMS[name]) as dst:
            dst.write(a)
        with rasterio.open(path) as src:
            want, want_transform = src.read(), src.transform.to_gdal()
    r = _gorvex.open_raster(path)
    assert r.transform == pytest.approx(want_transform, rel=1e-12, abs=1e-6)
    np.testing.assert_array_equal(r.read(), want)
