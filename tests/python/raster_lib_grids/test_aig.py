"""Binary grid directories from Python: write_raster with driver "AIG",
open_raster of the directory; numpy reads the big-endian cells."""
import numpy as np
import pytest

import _gorvex

TRANSFORM = (1000.0, 10.0, 0.0, 2000.0, 0.0, -10.0)


def test_aig_round_trip_and_raw_cells(tmp_path):
    a = np.array([[1.5, -2.0, 3.25], [0.0, -9999.0, 7.0]], dtype="float32")
    grid = tmp_path / "grid"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=-9999.0), str(grid), driver="AIG")
    raw = (grid / "w001001.adf").read_bytes()
    assert raw[:8] == bytes([0x00, 0x00, 0x27, 0x0A, 0xFF, 0xFF, 0xFB, 0xF8])
    np.testing.assert_array_equal(np.frombuffer(raw, ">f4", 6, 8).reshape(2, 3), a)
    hdr = (grid / "hdr.adf").read_bytes()
    assert np.frombuffer(hdr, ">i4", 2, 16).tolist() == [3, 2]
    assert np.frombuffer(hdr, ">f8", 1, 40)[0] == -9999.0 and hdr[48] == 1
    assert np.frombuffer((grid / "dblbnd.adf").read_bytes(), ">f8").tolist() == [1000.0, 1980.0, 1030.0, 2000.0]

    back = _gorvex.open_raster(str(grid))
    np.testing.assert_array_equal(back.read()[0], a)
    assert back.transform == TRANSFORM
    assert back.nodata == -9999.0


def test_missing_grid_directory_raises(tmp_path):
    with pytest.raises(Exception):
        _gorvex.open_raster(str(tmp_path / "nothing" / "hdr.adf"))
