"""Windows at the edges of what Raster.read takes: windows without area read
as empty arrays shaped as the reference reader shapes them, and values no
pixel offset can have are refused as invalid arguments."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio")
from rasterio.windows import Window  # noqa: E402


@pytest.fixture(params=["in_memory", "lazy"])
def pair(request, tmp_path):
    """The same 2-band 10x8 raster opened by us and by the reference reader."""
    data = np.arange(160, dtype=np.int16).reshape(2, 8, 10)
    r = _gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, 8.0, 0.0, -1.0), crs="EPSG:32631")
    path = tmp_path / "a.tif"
    r.write(str(path))
    ours = r if request.param == "in_memory" else _gorvex.open_raster(str(path), lazy=True)
    with rasterio.open(path) as theirs:
        yield ours, theirs


# (col_off, row_off, width, height): inside, at the far corner, beyond it,
# and with one side inside the image.
EMPTY_WINDOWS = [(0, 0, 0, 0), (5, 5, 0, 3), (5, 5, 3, 0), (10, 8, 0, 0), (20, 20, 0, 0), (11, 0, 0, 5),
                 (0, 6, 0, 5), (3, 0, 20, 0)]


@pytest.mark.parametrize("window", EMPTY_WINDOWS)
def test_window_without_area_reads_as_the_reference_reader_reads_it(pair, window):
    ours, theirs = pair
    for band in (None, 2):
        got = ours.read(band=band, window=window)
        expected = theirs.read(band, window=Window(*window)) if band else theirs.read(window=Window(*window))
        assert got.shape == expected.shape
        assert got.dtype == expected.dtype


def test_window_without_area_still_checks_the_band(pair):
    ours, _ = pair
    with pytest.raises(InvalidArgumentError, match="band"):
        ours.read(band=3, window=(0, 0, 0, 0))


@pytest.mark.parametrize("window", [(2**64, 0, 1, 1), (0, 2**63, 1, 1), (0, 0, 2**70, 1), (0, 0, 1, -2**64)])
def test_window_beyond_any_pixel_count_is_an_invalid_argument(pair, window):
    ours, _ = pair
    with pytest.raises(InvalidArgumentError, match="window"):
        ours.read(window=window)
