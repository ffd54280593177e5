"""Statistics that grid writers store beside the cells (an ArcInfo grid's
sta.adf) are those of the real cells: NaN cells are missing whatever the
nodata value, as numpy's nan-aware statistics and GDAL's own statistics of the
written grid leave them out."""
import struct

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio")

TRANSFORM = (1000.0, 10.0, 0.0, 2000.0, 0.0, -5.0)


def cells(dtype):
    a = (np.linspace(-1, 1, 6 * 9).reshape(6, 9) * 40 + 100).astype(dtype)
    a[1, 1] = a[4, 7] = np.nan
    return a


@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("nodata", [None, -9999.0, float("nan")], ids=["none", "-9999", "nan"])
def test_aig_statistics_leave_nan_cells_out(tmp_path, dtype, nodata):
    # float32 values: the grid keeps float32 cells and refuses what they cannot hold.
    a = cells("float32").astype(dtype)
    grid = tmp_path / "grid"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=nodata), str(grid), driver="AIG")
    # The grid stores float32 cells; the statistics may be taken before or
    # after that narrowing, which moves them by float32 rounding at most.
    stored = a.astype("float32").astype("float64")
    want = (np.nanmin(stored), np.nanmax(stored), np.nanmean(stored), np.nanstd(stored))
    got = struct.unpack(">4d", (grid / "sta.adf").read_bytes())
    assert got == pytest.approx(want, rel=1e-6)
    # GDAL's statistics of the stored (float32) cells.
    with rasterio.open(grid) as ref:
        theirs = ref.statistics(1, approx=False)
    assert (theirs.min, theirs.max, theirs.mean, theirs.std) == pytest.approx(got, rel=1e-6)
