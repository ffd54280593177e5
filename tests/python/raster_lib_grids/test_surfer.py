"""Hand-made Surfer text (DSAA) and binary (DSRB) grids through open_raster:
the first stored row is the southern one, blanks read as nodata, and the
header places nodes (cell centres), not cell edges."""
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
    # Nodes 100..130 and 200..210: three columns 15 apart, two rows 10 apart.
    assert r.transform == (92.5, 15.0, 0.0, 215.0, 0.0, -10.0)
    assert r.driver == "GSAG"


def test_binary_grid(tmp_path):
    path = tmp_path / "b.grd"
    path.write_bytes(dsrb(2, 2, [1.0, BLANK, 3.0, 4.0]))
    r = _gorvex.open_raster(str(path))
    got = r.read()[0]
    np.testing.assert_array_equal(got, [[3.0, 4.0], [1.0, BLANK]])
    assert r.nodata == BLANK
    # The south-west node at (100, 200), nodes 10 by 5 apart.
    assert r.transform == (95.0, 10.0, 0.0, 207.5, 0.0, -5.0)
    assert r.driver == "GS7BG"


def test_truncated_binary_grid_raises(tmp_path):
    path = tmp_path / "short.grd"
    path.write_bytes(dsrb(1, 1, [1.0])[:95])
    with pytest.raises(Exception, match="DSRB file too small for header"):
        _gorvex.open_raster(str(path))
