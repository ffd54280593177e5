"""Geographic grids across the antimeridian (170..190 degrees, 0..360) warped
to and from other grids: the same pixels and values as GDAL's warper
(rasterio, a black box)."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
from rasterio.transform import Affine, array_bounds, from_origin  # noqa: E402
from rasterio.warp import Resampling, calculate_default_transform, reproject  # noqa: E402

NODATA = -9999.0


def field(rows, cols):
    # A plane with a ripple along x: a sample taken from the wrong side of
    # the antimeridian, or from a neighbour, shows.
    r, c = np.mgrid[0:rows, 0:cols].astype("float64")
    return (100 + 0.1 * c + 0.2 * r + 5 * np.sin(c / 7.0)).astype("float32")


def gdal(arr, crs, transform, dst_crs, dst_transform, width, height, method):
    out = np.full((height, width), NODATA, "float32")
    reproject(arr, out, src_transform=transform, src_crs=crs, dst_transform=dst_transform, dst_crs=dst_crs,
              src_nodata=NODATA, dst_nodata=NODATA, resampling=getattr(Resampling, method))
    return out


# name: (source crs, west, north, resolution, rows, cols, target crs,
#        target extent and resolution, or None for the default grid)
CASES = {
    "170_190_to_utm_1": ("EPSG:4326", 170, 60, 0.05, 400, 400, "EPSG:32601", None),
    "0_360_to_-180_180": ("EPSG:4326", 0, 90, 1, 180, 360, "EPSG:4326", ((-180, -90, 180, 90), (1, 1))),
    "-180_180_to_0_360": ("EPSG:4326", -180, 90, 1, 180, 360, "EPSG:4326", ((0, -90, 360, 90), (1, 1))),
    "0_360_to_utm_60": ("EPSG:4326", 0, 80, 0.5, 160, 720, "EPSG:32660",
                        ((-400000, 5000000, 1400000, 6000000), (5000, 5000))),
    "0_360_to_mercator": ("EPSG:4326", 0, 85, 1, 170, 360, "EPSG:3857", None),
    "mercator_to_0_360": ("EPSG:3857", -20037508.342789244, 20037508.342789244, 100000, 400, 400, "EPSG:4326",
                          ((0, -80, 360, 80), (1, 1))),
}


@pytest.mark.parametrize("name", list(CASES))
@pytest.mark.parametrize("method", ["nearest", "bilinear", "cubic"])
def test_grids_across_the_antimeridian_match_gdal(name, method):
    crs, west, north, res, rows, cols, target, grid = CASES[name]
    arr = field(rows, cols)
    transform = from_origin(west, north, res, res)
    src = _gorvex.Raster.from_array(arr, transform=transform.to_gdal(), crs=crs, nodata=NODATA)
    if grid is None:
        # The default grid is GDAL's.
        t, w, h = calculate_default_transform(crs, target, cols, rows, *array_bounds(rows, cols, transform))
        out = _gorvex.warp(src, t_srs=target, resampling=method)
        assert (out.width, out.height) == (w, h)
        np.testing.assert_allclose(out.transform, t.to_gdal(), rtol=1e-9, atol=1e-6 * t.a)
    else:
        (x0, y0, x1, y1), (tx, ty) = grid
        w, h = round((x1 - x0) / tx), round((y1 - y0) / ty)
        t = Affine(tx, 0, x0, 0, -ty, y1)
        out = _gorvex.warp(src, t_srs=target, te=(x0, y0, x1, y1), tr=(tx, ty), resampling=method)
        assert (out.width, out.height) == (w, h)
    ref = gdal(arr, crs, transform, target, t, w, h, method)
    mine = out.read()[0]

    valid, ours_valid = ref != NODATA, mine != NODATA
    if target == "EPSG:4326" and crs == "EPSG:4326":
        assert valid.all() and ours_valid.all()  # every pixel of the world filled
    assert valid.sum() > w  # the region across 180 degrees is covered
    assert abs(int(ours_valid.sum()) - int(valid.sum())) <= valid.sum() * 0.005
    both = valid & ours_valid
    # Kernels: float32 sums. Over Mercator's stretched rows our kernel scale
    # differs slightly from GDAL's, with or without the antimeridian (up to
    # 0.02 on a -180..180 or 10..170 grid as well): a wrong wrap would be
    # tens of units off.
    tolerance = 0 if method == "nearest" else 0.05 if crs == "EPSG:3857" else 1e-3
    np.testing.assert_allclose(mine[both], ref[both], rtol=0, atol=tolerance)
