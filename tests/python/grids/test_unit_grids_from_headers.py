"""A grid of unit cells at the origin, (0, 1, 0, rows, 0, -1), is also the
grid of an image that has none. Files whose header, world file or boxes state
it must still carry it into a copy, and files that state none must not gain
one: rasterio (GDAL) reads the source and our GeoTIFF copy as the oracle."""
import warnings

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
from rasterio.errors import NotGeoreferencedWarning  # noqa: E402
from rasterio.transform import Affine  # noqa: E402

ROWS, COLS = 3, 4
UNIT = Affine(1, 0, 0, 0, -1, ROWS)

# driver, extension, creation options, sample type
FORMATS = [
    ("AAIGrid", "asc", {}, "float32"),
    ("XYZ", "xyz", {}, "float32"),
    ("GSBG", "grd", {}, "float32"),
    ("SAGA", "sdat", {}, "float32"),
    ("RST", "rst", {}, "float32"),
    ("ENVI", "img", {}, "float32"),
    ("EHdr", "bil", {}, "float32"),
    ("ERS", "ers", {}, "float32"),
    ("HFA", "img", {}, "float32"),
    ("PNG", "png", {"WORLDFILE": "YES"}, "uint8"),
    ("JPEG", "jpg", {"WORLDFILE": "YES"}, "uint8"),
    ("JP2OpenJPEG", "jp2", {}, "uint8"),
    ("GPKG", "gpkg", {}, "uint8"),
]


def georeferencing(path):
    """rasterio's transform, or None when GDAL finds no georeferencing."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", NotGeoreferencedWarning)
        try:
            with rasterio.open(path) as src:
                return src.transform.to_gdal()
        except NotGeoreferencedWarning:
            return None


@pytest.mark.parametrize("placed", [True, False], ids=["unit-grid-stated", "no-grid"])
@pytest.mark.parametrize("driver, ext, options, dtype", FORMATS, ids=[f[0] for f in FORMATS])
def test_a_stated_unit_grid_survives_a_copy_and_none_is_invented(tmp_path, driver, ext, options, dtype, placed):
    if driver == "GPKG" and not placed:
        pytest.skip("a GeoPackage tile matrix always places its tiles")
    a = (np.arange(ROWS * COLS) % 200).reshape(1, ROWS, COLS).astype(dtype)
    src = str(tmp_path / f"src.{ext}")
    profile = dict(driver=driver, width=COLS, height=ROWS, count=1, dtype=dtype, **options)
    if placed:
        profile["transform"] = UNIT
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NotGeoreferencedWarning)
        with rasterio.open(src, "w", **profile) as dst:
            dst.write(a)
    want = georeferencing(src)
    if placed and driver not in ("XYZ", "AAIGrid", "GSBG", "SAGA"):
        assert want == pytest.approx(UNIT.to_gdal()), want
    copy = str(tmp_path / "copy.tif")
    _gorvex.write_raster(_gorvex.open_raster(src), copy)
    got = georeferencing(copy)
    if want is None:
        assert got is None
    else:
        assert got == pytest.approx(want, rel=1e-15, abs=1e-12)
