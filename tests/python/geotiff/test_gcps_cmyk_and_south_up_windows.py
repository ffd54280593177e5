"""GeoTIFFs other programs write, read as rasterio (GDAL) reads them: an image
placed only by ground control points has no grid (and our copy of it gains
none), 8-bit CMYK comes back as RGBA, a south-up grid reads the same eagerly,
lazily and window by window, and ellipsoid figures in user-defined projection
keys win over the ellipsoid of the geographic code beside them. rasterio and
tifffile make the files; rasterio is the reference for every expectation."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) makes and checks these files")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes the raw GeoKeys")
pyproj = pytest.importorskip("pyproj", reason="pyproj reads the CRS's ellipsoid")
from rasterio.control import GroundControlPoint as GCP  # noqa: E402
from rasterio.transform import Affine  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::rasterio.errors.NotGeoreferencedWarning")

UNPLACED = (0.0, 1.0, 0.0, None, 0.0, -1.0)  # row 0 at the top, unit cells: no georeferencing


def unplaced(height):
    return UNPLACED[:3] + (float(height),) + UNPLACED[4:]


@pytest.mark.parametrize("crs,gcps", [
    ("EPSG:4326", [GCP(0, 0, 100.0, 50.0), GCP(0, 30, 130.0, 50.0), GCP(20, 0, 100.0, 30.0)]),
    ("EPSG:32633", [GCP(0, 0, 500000.0, 4e6), GCP(0, 30, 500300.0, 4e6), GCP(20, 30, 500300.0, 3999800.0),
                    GCP(20, 0, 500000.0, 3999800.0)]),
])
def test_gcps_only_file_has_no_grid_and_its_copy_gains_none(tmp_path, crs, gcps):
    data = np.arange(20 * 30, dtype="uint8").reshape(1, 20, 30)
    path = str(tmp_path / "gcps.tif")
    with rasterio.open(path, "w", driver="GTiff", width=30, height=20, count=1, dtype="uint8", gcps=gcps,
                       crs=crs) as ds:
        ds.write(data)
    with rasterio.open(path) as ds:
        assert ds.transform.is_identity and ds.crs is None and len(ds.gcps[0]) == len(gcps)
    for lazy in (False, True):
        r = _gorvex.open_raster(path, lazy=lazy)
        assert r.transform == unplaced(20) and r.crs is None, lazy
        np.testing.assert_array_equal(r.read(), data)
    out = str(tmp_path / "copy.tif")
    _gorvex.open_raster(path).write(out)
    with rasterio.open(out) as ds:
        assert ds.transform.is_identity and ds.crs is None
        np.testing.assert_array_equal(ds.read(), data)
    back = _gorvex.open_raster(out)
    assert back.transform == unplaced(20) and back.crs is None


def cmyk_as_rgba(cmyk):
    c, m, y, k = cmyk.astype(np.int64)
    white = 255 - k
    return np.stack([(255 - c) * white // 255, (255 - m) * white // 255, (255 - y) * white // 255,
                     np.full_like(c, 255)]).astype("uint8")


@pytest.mark.parametrize("dtype,options,as_rgba", [
    ("uint8", {}, True),
    ("uint8", {"interleave": "band"}, True),
    ("uint8", {"compress": "lzw", "tiled": True, "blockxsize": 16, "blockysize": 16}, True),
    ("uint16", {}, False),  # the readers keep 16-bit inks as stored
])
def test_cmyk_reads_as_the_reference_reads_it(tmp_path, dtype, options, as_rgba):
    rng = np.random.default_rng(5)
    inks = rng.integers(0, 256, (4, 19, 23)).astype(dtype)
    inks[:, 0, :4] = [[0, 255, 0, 255], [0, 0, 255, 255], [0, 128, 255, 0], [0, 0, 0, 255]]
    path = str(tmp_path / "cmyk.tif")
    with rasterio.open(path, "w", driver="GTiff", width=23, height=19, count=4, dtype=dtype, photometric="CMYK",
                       **options) as ds:
        ds.write(inks)
    with rasterio.open(path) as ds:
        expected = ds.read()
    np.testing.assert_array_equal(expected, cmyk_as_rgba(inks) if as_rgba else inks)
    eager, lazy = _gorvex.open_raster(path), _gorvex.open_raster(path, lazy=True)
    np.testing.assert_array_equal(eager.read(), expected)
    np.testing.assert_array_equal(lazy.read(), expected)
    np.testing.assert_array_equal(lazy.read(band=[4, 2], window=(3, 5, 11, 7)), expected[[3, 1], 5:12, 3:14])


@pytest.mark.parametrize("options", [{}, {"tiled": True, "blockxsize": 16, "blockysize": 16}])
def test_south_up_grid_reads_alike_eagerly_lazily_and_by_window(tmp_path, options):
    rng = np.random.default_rng(11)
    data = rng.integers(0, 60000, (2, 45, 37)).astype("uint16")
    path = str(tmp_path / "south_up.tif")
    with rasterio.open(path, "w", driver="GTiff", width=37, height=45, count=2, dtype="uint16", crs="EPSG:32633",
                       transform=Affine(2.0, 0, 500000.0, 0, 3.0, 4100000.0), **options) as ds:
        ds.write(data)
    eager, lazy = _gorvex.open_raster(path), _gorvex.open_raster(path, lazy=True)
    assert lazy.is_lazy
    north_up = data[:, ::-1, :]
    np.testing.assert_array_equal(eager.read(), north_up)
    assert lazy.transform == eager.transform == (500000.0, 2.0, 0.0, 4100000.0 + 45 * 3.0, 0.0, -3.0)
    np.testing.assert_array_equal(lazy.read(), north_up)
    for col, row, w, h in [(0, 0, 37, 1), (5, 0, 10, 17), (3, 28, 30, 17), (36, 44, 1, 1), (0, 13, 37, 20)]:
        want = north_up[:, row:row + h, col:col + w]
        np.testing.assert_array_equal(lazy.read(window=(col, row, w, h)), want)
        np.testing.assert_array_equal(eager.read(window=(col, row, w, h)), want)
        np.testing.assert_array_equal(lazy.read(band=2, window=(col, row, w, h)), want[1])


# cog.tif of a public sample corpus: Albers keys whose WGS 84 geographic code
# sits beside the figures of another ellipsoid (a = 6378140, 1/f = 298.257).
ALBERS_KEYS = (1, 1, 0, 14, 1024, 0, 1, 1, 1025, 0, 1, 1, 2048, 0, 1, 4326, 2054, 0, 1, 9102,
               2057, 34736, 1, 7, 2059, 34736, 1, 6, 3072, 0, 1, 32767, 3074, 0, 1, 32767, 3075, 0, 1, 11,
               3076, 0, 1, 9001, 3078, 34736, 1, 0, 3079, 34736, 1, 1, 3080, 34736, 1, 3, 3081, 34736, 1, 2)
ALBERS_DOUBLES = (29.5, 45.5, 23.0, -96.0, 0.0, 0.0, 298.2569999999957, 6378140.0)


@pytest.mark.parametrize("keys,doubles,a,rf", [
    (ALBERS_KEYS, ALBERS_DOUBLES, 6378140.0, 298.2569999999957),
    # Figures equal to the code's own ellipsoid change nothing.
    (ALBERS_KEYS, ALBERS_DOUBLES[:6] + (298.257223563, 6378137.0), 6378137.0, 298.257223563),
    # A geographic CRS's code wins over the figures beside it.
    ((1, 1, 0, 4, 1024, 0, 1, 2, 2048, 0, 1, 4326, 2057, 34736, 1, 1, 2059, 34736, 1, 0),
     (298.3, 6378245.0), 6378137.0, 298.257223563),
])
def test_ellipsoid_figures_of_projection_keys_win_over_the_geographic_code(tmp_path, keys, doubles, a, rf):
    path = str(tmp_path / "figures.tif")
    tifffile.imwrite(path, np.zeros((4, 5), dtype="uint8"), extratags=[
        (33550, "d", 3, (30.0, 30.0, 0.0)), (33922, "d", 6, (0, 0, 0, -100000.0, 2e6, 0)),
        (34735, "H", len(keys), keys), (34736, "d", len(doubles), doubles)])
    with rasterio.open(path) as ds:
        theirs = pyproj.CRS(ds.crs.to_wkt()).ellipsoid
    ours = pyproj.CRS(_gorvex.open_raster(path).crs_wkt).ellipsoid
    for e in (theirs, ours):
        assert e.semi_major_metre == pytest.approx(a, abs=1e-6)
        assert e.inverse_flattening == pytest.approx(rf, rel=1e-12)
