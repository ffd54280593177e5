"""Hand-made Surfer text (DSAA) and binary (DSRB) grids through open_raster:
the first stored row is the southern one, blanks read as nodata."""
import struct

import numpy as np
import pytest

import _gorvex

BLANK = 1.70141e38


def dsrb(rows, cols, samples, blank=BLANK):
    head = b"DSRB" + struct.pack("<ii", 4, 2) + b"GRID" + struct.pack("<iii", 72, rows, cols)
    head += struct.pack("<8d", 100.0, 200.0, 10.0, 5.0, 0.0, 0.0, 0.0, blank)
    return head + b"DATA" + struct.pack("<i", len(samples) * 8) + struct.pack(f"<{len(samples)}d", *samples)


def test_text_grid(tmp_path):
    path = tmp_path / "t.grd"
    path.write_text("DSAA\n3 2\n100 130\n200 210\n1 6\n1 2 1.70141e38\n4 5 6\n")
    r = _gorvex.open_raster(str(path))
    got = r.read()[0]
    assert got[0].tolist() == [4, 5, 6]  # the last stored row is the northern one
    assert got[1, :2].tolist() == [1, 2]
    assert r.nodata == pytest.approx(BLANK)
    assert got[1, 2] == r.nodata
    assert r.transform == (100.0, 10.0, 0.0, 210.0, 0.0, -5.0)


def test_binary_grid(tmp_path):
    path = tmp_path / "b.grd"
    path.write_bytes(dsrb(2, 2, [1.0, BLANK, 3.0, 4.0]))
    r = _gorvex.open_raster(str(path))
    got = r.read()[0]
    np.testing.assert_array_equal(got, [[3.0, 4.0], [1.0, BLANK]])
    assert r.nodata == BLANK
    assert r.transform == (100.0, 10.0, 0.0, 210.0, 0.0, -5.0)


def test_truncated_binary_grid_raises(tmp_path):
    path = tmp_path / "short.grd"
    path.write_bytes(dsrb(1, 1, [1.0])[:95])
    with pytest.raises(Exception, match="DSRB file too small for header"):
        _gorvex.open_raster(str(path))
