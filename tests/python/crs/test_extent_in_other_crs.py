"""Extents given in another CRS (warp's te with te_srs, translate's projwin
with projwin_srs) cover what rasterio.warp.transform_bounds gives for the
box: its edges densified (21 points each) and a pole inside the box taken
in, so a polar box reaches the pole and spans every longitude."""
import warnings

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of transformed bounds")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.warp import transform_bounds  # noqa: E402


def _raster(path, crs, transform, cols, rows):
    with rasterio.open(path, "w", driver="GTiff", width=cols, height=rows, count=1, dtype="uint8", crs=crs,
                       transform=transform) as d:
        d.write(np.ones((1, rows, cols), "uint8"))
    return _gorvex.open_raster(path)


def _bounds(r):
    gt = r.transform
    return gt[0], gt[3] + r.height * gt[5], gt[0] + r.width * gt[1], gt[3]


# (box CRS, box, target CRS): a box around the north and the south pole, a
# box whose top edge bulges between its corners, one across the antimeridian.
WARP_CASES = [
    ("EPSG:3413", (-1e6, -1e6, 1e6, 1e6), "EPSG:4326"),
    ("EPSG:3031", (-2e6, -1e6, 1e6, 2e6), "EPSG:4326"),
    ("EPSG:4326", (-120.0, 30.0, -60.0, 50.0), "EPSG:5070"),
    ("EPSG:3832", (2e6, -1e6, 4e6, 1e6), "EPSG:4326"),
]


@pytest.mark.parametrize("box_crs, box, target", WARP_CASES, ids=["north-pole", "south-pole", "bulge", "antimeridian"])
def test_warp_extent_in_another_crs_is_transform_bounds(tmp_path, box_crs, box, target):
    src = _raster(str(tmp_path / "src.tif"), "EPSG:4326", from_origin(-180, 90, 1, 1), 360, 180)
    west, south, east, north = transform_bounds(box_crs, target, *box, densify_pts=21)
    if east < west:  # across the antimeridian: the grid runs on eastwards
        east += 360
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = _gorvex.warp(src, t_srs=target, te=box, te_srs=box_crs, ts=(40, 20))
    got = _bounds(out)
    scale = max(abs(east - west), abs(north - south))
    assert got == pytest.approx((west, south, east, north), abs=1e-9 * scale)


@pytest.mark.parametrize("box_crs, box", [("EPSG:3413", (-1e6, -1e6, 1e6, 1e6)), ("EPSG:3995", (-5e5, -8e5, 9e5, 6e5))],
                         ids=["centred", "off-centre"])
def test_translate_projwin_around_a_pole_reaches_it(tmp_path, box_crs, box):
    src = _raster(str(tmp_path / "src.tif"), "EPSG:4326", from_origin(-180, 90, 0.5, 0.5), 720, 360)
    west, south, east, north = transform_bounds(box_crs, "EPSG:4326", *box, densify_pts=21)
    assert north == 90
    out = _gorvex.translate(src, projwin=(box[0], box[3], box[2], box[1]), projwin_srs=box_crs)
    got = _bounds(out)
    # Whole source pixels: the window snaps outwards to the half-degree grid.
    assert got[3] == 90 and got[0] == -180 and got[2] == 180
    assert got[1] == pytest.approx(np.floor(south * 2) / 2, abs=0.5)
