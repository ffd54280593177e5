"""XYZ grids whose coordinates were printed from computed positions: values a
few units in the last digit apart (0.30000000000000004, 12.000000000001)
name one column or row, and the grid is placed as rasterio (GDAL) places it."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the reference XYZ reader")

Z = np.arange(12).reshape(3, 4)


def lines(x, y):
    return "".join(f"{x(i, j)!r} {y(i, j)!r} {Z[j, i]}\n" for j in range(3) for i in range(4))


@pytest.mark.parametrize("text", [
    # One point of a column 1e-12 off, one row 1e-12 off.
    lines(lambda i, j: 10.0 + i + (1e-12 if (i, j) == (2, 1) else 0), lambda i, j: 5.0 - j + (1e-12 if j == 1 else 0)),
    # Large coordinates, a column 1e-9 off.
    lines(lambda i, j: 1000.0 + 30 * i + (1e-9 if (i, j) == (2, 1) else 0), lambda i, j: 5.0 - 30 * j),
    # Every row drifts a little further.
    lines(lambda i, j: 0.5 * i + 1e-12 * j, lambda i, j: 5.0 - 0.5 * j),
    # Tenths summed in binary.
    lines(lambda i, j: 0.1 * i, lambda i, j: 1 - 0.1 * j),
], ids=["1e-12 apart", "1e-9 apart at 1000", "drifting rows", "tenths"])
def test_coordinates_a_rounding_apart_are_one_column(tmp_path, text):
    path = tmp_path / "grid.xyz"
    path.write_text(text)
    with rasterio.open(path) as ds:
        values, transform = ds.read(), ds.transform.to_gdal()
    np.testing.assert_array_equal(values[0], Z)
    r = _gorvex.open_raster(str(path))
    np.testing.assert_array_equal(r.read(), values)
    np.testing.assert_allclose(r.transform, transform, rtol=0, atol=1e-12)


def test_points_too_close_for_their_extent_are_still_refused(tmp_path):
    from gorvex.errors import InvalidDataError
    path = tmp_path / "dense.xyz"
    path.write_text("0 0 1\n0.001 0 2\n1000000 0 3\n")
    with pytest.raises(InvalidDataError, match="more than the file can describe"):
        _gorvex.open_raster(str(path))


# Cells that no point reaches hold no data: rasterio masks them by declaring
# nodata 0, unless a genuine 0 is among the values, when it masks nothing;
# we mask the cells without a point and only them.
@pytest.mark.parametrize("text, ours", [
    ("0 1 4\n2 1 6\n0 0 1\n1 0 2\n2 0 3\n", {}),
    ("0 1 4\n1 1 5\n3 1 6\n0 0 1\n1 0 2\n3 0 3\n", {}),
    ("0 1 4\n2 1 0\n0 0 1\n1 0 2\n2 0 3\n", {(0, 1): 0}),
], ids=["a missing point", "a missing column", "a genuine zero beside a gap"])
def test_cells_without_a_point_are_masked_as_rasterio_masks_them(tmp_path, text, ours):
    path = tmp_path / "gaps.xyz"
    path.write_text(text)
    with rasterio.open(path) as ds:
        values, want_mask = ds.read(1), ds.dataset_mask()
    r = _gorvex.open_raster(str(path))
    np.testing.assert_array_equal(r.read()[0], values)
    want_mask = want_mask.copy()
    for cell, v in ours.items():
        want_mask[cell] = v
    np.testing.assert_array_equal(r.dataset_mask(), want_mask)
