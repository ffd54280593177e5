"""warp against GDAL (through rasterio, a black box) on the same output
grids, against pyproj for point positions, and against numpy for the area
statistics."""
import hashlib
import os
import subprocess
import sys

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the warp tests")
pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of point positions")
from rasterio.io import MemoryFile  # noqa: E402
from rasterio.transform import Affine, from_origin  # noqa: E402
from rasterio.vrt import WarpedVRT  # noqa: E402
from rasterio.warp import Resampling, calculate_default_transform, reproject  # noqa: E402

NODATA = -9999.0


def field(rows, cols, seed=1):
    """A smooth field with some texture, float32."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols].astype("float64")
    f = 100 + 40 * np.sin(x / 9.0) * np.cos(y / 13.0) + 0.5 * x + 0.3 * y
    return (f + rng.normal(0, 2, f.shape)).astype("float32")


# name: (crs, west, north, res, rows, cols, target)
SOURCES = {
    "utm_to_4326": ("EPSG:32632", 450000, 5100000, 250, 90, 110, "EPSG:4326"),
    "4326_to_3857": ("EPSG:4326", 5, 50, 0.05, 100, 120, "EPSG:3857"),
    "laea_to_4326": ("EPSG:3035", 4200000, 3000000, 1000, 80, 100, "EPSG:4326"),
    "polar_to_4326": ("EPSG:3413", -500000, -800000, 5000, 80, 90, "EPSG:4326"),
}


def source(name):
    crs, west, north, res, rows, cols, target = SOURCES[name]
    arr = field(rows, cols)
    return arr, crs, from_origin(west, north, res, res), target


def ours_from(arr, crs, transform, nodata=NODATA):
    return _gorvex.Raster.from_array(arr, transform=transform.to_gdal(), crs=crs, nodata=nodata)


def gdal_on_grid(arr, crs, transform, dst_crs, dst_transform, width, height, resampling, tolerance):
    with MemoryFile() as mem:
        with mem.open(driver="GTiff", width=arr.shape[1], height=arr.shape[0], count=1, dtype=arr.dtype,
                      crs=crs, transform=transform, nodata=NODATA) as d:
            d.write(arr, 1)
        with mem.open() as d, WarpedVRT(d, crs=dst_crs, transform=dst_transform, width=width, height=height,
                                        resampling=resampling, tolerance=tolerance) as v:
            return v.read(1)


def default_grid(arr, crs, transform, target):
    bounds = rasterio.transform.array_bounds(arr.shape[0], arr.shape[1], transform)
    t, w, h = calculate_default_transform(crs, target, arr.shape[1], arr.shape[0], *bounds)
    return t, w, h


METHODS = ["nearest", "bilinear", "cubic", "cubicspline", "lanczos", "average"]


@pytest.mark.parametrize("name", list(SOURCES))
def test_kernels_match_gdal_on_its_grid(name):
    arr, crs, transform, target = source(name)
    t, w, h = default_grid(arr, crs, transform, target)
    te = (t.c, t.f + h * t.e, t.c + w * t.a, t.f)
    src = ours_from(arr, crs, transform)
    span = float(arr.max() - arr.min())
    for method in METHODS:
        for et, tol in ((0, 1e-9), (0.125, 0.125)):
            ours = _gorvex.warp(src, t_srs=target, te=te, ts=(w, h), resampling=method, et=et)
            assert ours.width == w and ours.height == h
            np.testing.assert_allclose(ours.transform, t.to_gdal(), rtol=1e-9, atol=1e-9)
            mine = ours.read()[0]
            ref = gdal_on_grid(arr, crs, transform, target, t, w, h, getattr(Resampling, {"cubicspline": "cubic_spline"}.get(method, method)), tol)
            valid_ours, valid_ref = mine != NODATA, ref != NODATA
            differ = np.count_nonzero(valid_ours != valid_ref)
            assert differ <= max(2, valid_ref.size // 2000), (method, et, differ)
            if et:
                continue
            both = valid_ours & valid_ref
            limit = (5e-3 if method == "average" else 1e-4) * span
            close = np.abs(mine[both] - ref[both]) <= limit
            assert close.mean() >= 0.995, (method, close.mean())


@pytest.mark.parametrize("name", list(SOURCES))
def test_default_grid_matches_gdal(name):
    arr, crs, transform, target = source(name)
    t, w, h = default_grid(arr, crs, transform, target)
    ours = _gorvex.warp(ours_from(arr, crs, transform), t_srs=target)
    g = ours.transform
    assert abs(g[1] - t.a) <= 1e-6 * abs(t.a)
    assert abs(g[5] - t.e) <= 1e-6 * abs(t.e)
    assert abs(ours.width - w) <= 1 and abs(ours.height - h) <= 1
    assert abs(g[0] - t.c) <= abs(t.a) and abs(g[3] - t.f) <= abs(t.e)


def test_bilinear_of_a_linear_field_is_exact_at_every_interior_centre():
    rows, cols, res, west, north = 60, 80, 100.0, 480000.0, 5050000.0
    y, x = np.mgrid[0:rows, 0:cols].astype("float64")
    cx, cy = west + (x + 0.5) * res, north - (y + 0.5) * res
    values = 1e-3 * (cx - west) + 2e-3 * (cy - north)
    src = _gorvex.Raster.from_array(values, transform=(west, res, 0, north, 0, -res), crs="EPSG:32632")
    # Output pixels smaller than the source's, so the four-sample rule applies.
    out = _gorvex.warp(src, t_srs="EPSG:4326", tr=(0.0005, 0.0005), resampling="bilinear", et=0)
    g, got = out.transform, out.read()[0]
    jj, ii = np.mgrid[0:out.height, 0:out.width].astype("float64")
    lon, lat = g[0] + (ii + 0.5) * g[1], g[3] + (jj + 0.5) * g[5]
    ux, uy = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:32632", always_xy=True).transform(lon, lat)
    px, py = (ux - west) / res, (north - uy) / res
    interior = (px > 1) & (px < cols - 1) & (py > 1) & (py < rows - 1)
    expect = 1e-3 * (ux - west) + 2e-3 * (uy - north)
    assert interior.sum() > 1000
    np.testing.assert_allclose(got[interior], expect[interior], atol=1e-6, rtol=0)


def first_to_reach_max(block):
    counts, best, best_count = {}, None, 0
    for v in block:
        counts[v] = counts.get(v, 0) + 1
        if counts[v] > best_count:
            best, best_count = v, counts[v]
    return best


def test_aligned_downsampling_equals_block_reductions():
    rng = np.random.default_rng(5)
    arr = rng.integers(0, 4, (40, 60)).astype("uint8")
    src = _gorvex.Raster.from_array(arr, transform=(0, 10, 0, 400, 0, -10), crs="EPSG:32632")
    blocks = arr.reshape(20, 2, 30, 2).transpose(0, 2, 1, 3).reshape(20, 30, 4).astype("float64")
    srt = np.sort(blocks, axis=2)
    expect = {
        "average": np.floor(blocks.mean(axis=2) + 0.5), "sum": blocks.sum(axis=2), "min": srt[..., 0],
        "max": srt[..., 3], "med": srt[..., 1], "q1": srt[..., 0], "q3": srt[..., 2],
        "mode": np.array([[first_to_reach_max(list(b)) for b in row] for row in blocks]),
    }
    for method, ref in expect.items():
        out = _gorvex.warp(src, tr=(20, 20), resampling=method, ot="float64" if method == "sum" else None)
        assert out.transform == (0, 20, 0, 400, 0, -20)
        np.testing.assert_array_equal(out.read()[0], ref, err_msg=method)


def test_cutline_square_masks_exactly_its_pixels():
    # GeoJSON is in longitude and latitude: a geographic source of 0.5 degree pixels.
    src = _gorvex.Raster.from_array(np.full((5, 5), 7, "float32"), transform=(10, 0.5, 0, 50, 0, -0.5),
                                    crs="EPSG:4326")
    # Pixel corners (1, 1) and (3, 3).
    ring = [[10.5, 49.5], [11.5, 49.5], [11.5, 48.5], [10.5, 48.5], [10.5, 49.5]]
    cut = {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [ring]}}
    out = _gorvex.warp(src, cutline=cut, dstnodata=0)
    expect = np.zeros((5, 5), "float32")
    expect[1:3, 1:3] = 7
    np.testing.assert_array_equal(out.read()[0], expect)
    cropped = _gorvex.warp(src, cutline=cut, crop_to_cutline=True, dstnodata=0)
    assert cropped.transform == (10.5, 0.5, 0, 49.5, 0, -0.5)
    np.testing.assert_array_equal(cropped.read()[0], np.full((2, 2), 7, "float32"))


def test_tap_and_mercator_clamp():
    src = _gorvex.Raster.from_array(np.ones((50, 100), "float32"), transform=(1000.5, 10, 0, 1500, 0, -10),
                                    crs="EPSG:32632")
    assert _gorvex.warp(src, tr=(30, 30), tap=True).transform[0] == 990
    world = _gorvex.Raster.from_array(np.ones((180, 360), "float32"), transform=(-180, 1, 0, 90, 0, -1),
                                      crs="EPSG:4326")
    out = _gorvex.warp(world, t_srs="EPSG:3857")
    to_geo = pyproj.Transformer.from_crs("EPSG:3857", "EPSG:4326", always_xy=True)
    g = out.transform
    _, top = to_geo.transform(0, g[3])
    _, bottom = to_geo.transform(0, g[3] + out.height * g[5])
    assert top == pytest.approx(85.0511287798066, abs=1e-9)
    assert bottom == pytest.approx(-85.0511287798066, abs=abs(g[5]) / 1e5)


def test_mosaic_across_utm_zones_equals_gdal_warp(tmp_path):
    a = field(60, 60, seed=2)
    b = field(60, 60, seed=3) + 500
    ta, tb = from_origin(780000, 5010000, 200, 200), from_origin(260000, 5008000, 200, 200)
    ra, rb = ours_from(a, "EPSG:32632", ta), ours_from(b, "EPSG:32633", tb)
    out = _gorvex.mosaic([ra, rb])
    assert out.crs in ("EPSG:32632",) or "32632" in str(out.crs)
    g = out.transform
    dst = np.full((out.height, out.width), NODATA, "float32")
    for arr, crs, t in ((a, "EPSG:32632", ta), (b, "EPSG:32633", tb)):
        reproject(arr, dst, src_transform=t, src_crs=crs, src_nodata=NODATA, dst_transform=Affine.from_gdal(*g),
                  dst_crs="EPSG:32632", dst_nodata=NODATA, resampling=Resampling.nearest, init_dest_nodata=False)
    mine = out.read()[0]
    assert (mine == dst).mean() >= 0.995
    # Where b covers a, b wins.
    assert np.count_nonzero((mine > 400) & (mine != NODATA)) > 1000


def test_same_bytes_on_one_core_and_all_cores(tmp_path):
    if not hasattr(os, "sched_setaffinity"):
        pytest.skip("needs CPU affinity")
    script = (
        "import hashlib, numpy as np, _gorvex\n"
        "y, x = np.mgrid[0:300, 0:400]\n"
        "a = (np.sin(x / 7.0) * np.cos(y / 5.0) * 100).astype('float32')\n"
        "r = _gorvex.Raster.from_array(a, transform=(450000, 30, 0, 5100000, 0, -30), crs='EPSG:32632')\n"
        "for m in ('bilinear', 'lanczos', 'average'):\n"
        "    o = _gorvex.warp(r, t_srs='EPSG:4326', resampling=m)\n"
        "    print(hashlib.sha256(o.read().tobytes()).hexdigest())\n"
    )
    env = dict(os.environ)
    one = subprocess.run(["taskset", "-c", "0", sys.executable, "-c", script], capture_output=True, text=True,
                         env=env, timeout=300)
    assert one.returncode == 0, one.stderr
    every = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=300)
    assert every.returncode == 0, every.stderr
    assert one.stdout == every.stdout and len(one.stdout.split()) == 3


def test_dst_is_written(tmp_path):
    src = _gorvex.Raster.from_array(field(30, 40), transform=(450000, 100, 0, 5100000, 0, -100), crs="EPSG:32632")
    path = str(tmp_path / "w.tif")
    out = _gorvex.warp(src, path, t_srs="EPSG:4326")
    with rasterio.open(path) as d:
        np.testing.assert_array_equal(d.read(), out.read())
        assert d.crs.to_epsg() == 4326


@pytest.mark.parametrize("kwargs,message", [
    ({"tap": True}, "tap needs tr"),
    ({"tap": True, "tr": (0, 10)}, "tap needs tr"),
    ({"srcnodata": "1 x"}, "invalid nodata value 'x'"),
    ({"crop_to_cutline": True}, "cropping to the cutline needs a cutline"),
    ({"cutline": {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [0, 0]}}},
     "the cutline has no polygons"),
    ({"resampling": "bogus"}, "unknown resampling method 'bogus'"),
    ({"ts": (3000000000, 3000000000)}, "the output size 3000000000x3000000000 is too large to hold in memory"),
])
def test_bad_requests(kwargs, message):
    src = _gorvex.Raster.from_array(np.ones((4, 4), "float32"), transform=(0, 1, 0, 4, 0, -1), crs="EPSG:32632")
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.warp(src, **kwargs)
    assert str(e.value) == message


def test_tap_error_comes_before_opening_inputs(tmp_path):
    with pytest.raises(InvalidArgumentError, match="^tap needs tr$"):
        _gorvex.warp(str(tmp_path / "missing.tif"), tap=True)


def test_convert_reprojects_rasters(tmp_path):
    src = str(tmp_path / "s.tif")
    arr = field(30, 40)
    with rasterio.open(src, "w", driver="GTiff", width=40, height=30, count=1, dtype="float32", crs="EPSG:32632",
                       transform=from_origin(450000, 5100000, 100, 100)) as d:
        d.write(arr, 1)
    dst = str(tmp_path / "d.tif")
    _gorvex.convert(src, dst, t_srs="EPSG:4326")
    expect = _gorvex.warp(src, t_srs="EPSG:4326")
    with rasterio.open(dst) as d:
        assert d.crs.to_epsg() == 4326
        np.testing.assert_array_equal(d.read(), expect.read())


@pytest.mark.parametrize("dtype,writer", [("float32", "ours_tiled"), ("uint16", "rasterio_striped"),
                                          ("int16", "ours_tiled")])
def test_tiff_paths_and_lazy_rasters_read_by_window_equal_in_memory(tmp_path, dtype, writer):
    # Paths and lazy rasters are decoded window by window as the chunks need
    # them; the result is the same bytes as warping the raster read whole.
    a = np.stack([field(150, 170, seed=4), field(150, 170, seed=5)]).astype(dtype)
    a[:, 10:20, 30:45] = 7
    t = from_origin(450000, 5100000, 100, 100)
    path = str(tmp_path / "src.tif")
    if writer == "ours_tiled":
        r = _gorvex.Raster.from_array(a, transform=t.to_gdal(), crs="EPSG:32632", nodata=7)
        _gorvex.write_raster(r, path, tile_size=32)
    else:
        with rasterio.open(path, "w", driver="GTiff", width=170, height=150, count=2, dtype=dtype,
                           crs="EPSG:32632", transform=t, nodata=7, blockysize=8) as d:
            d.write(a)
    eager = _gorvex.open_raster(path)
    lazy = _gorvex.open_raster(path, lazy=True)
    assert lazy.is_lazy and not eager.is_lazy
    for kw in ({"t_srs": "EPSG:4326", "resampling": "bilinear"},
               {"t_srs": "EPSG:3857", "resampling": "average", "tr": (300, 300)},
               {"te": (455000, 5090000, 460000, 5095000), "resampling": "cubic"}):
        want = _gorvex.warp(eager, **kw).read()
        np.testing.assert_array_equal(_gorvex.warp(path, **kw).read(), want)
        np.testing.assert_array_equal(_gorvex.warp(lazy, **kw).read(), want)
    # One lazy raster given twice shares its reader; it stays usable after.
    np.testing.assert_array_equal(_gorvex.warp([lazy, lazy]).read(), _gorvex.warp([eager, eager]).read())
    np.testing.assert_array_equal(lazy.read(), a)


def test_missing_tiff_path_is_not_found(tmp_path):
    from gorvex.errors import NotFoundError
    with pytest.raises(NotFoundError):
        _gorvex.warp(str(tmp_path / "missing.tif"), t_srs="EPSG:4326")


def test_tiff_path_decodes_only_the_windows_the_output_needs(tmp_path):
    # The last tile of the file is broken: a warp whose output lies over the
    # first tiles never decodes it, while reading the whole file fails.
    tifffile = pytest.importorskip("tifffile", reason="tifffile locates the tile to break")
    a = field(256, 256, seed=6)
    path = str(tmp_path / "src.tif")
    r = _gorvex.Raster.from_array(a, transform=(450000, 10, 0, 5100000, 0, -10), crs="EPSG:32632")
    _gorvex.write_raster(r, path, tile_size=64, compress="DEFLATE")
    with tifffile.TiffFile(path) as tf:
        page = tf.pages[0]
        offset, count = page.dataoffsets[-1], page.databytecounts[-1]
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(b"\xff" * count)
    with pytest.raises(Exception):
        _gorvex.open_raster(path).read()
    out = _gorvex.warp(path, te=(450000, 5099000, 450500, 5099500), tr=(10, 10), resampling="bilinear")
    np.testing.assert_array_equal(out.read()[0], a[50:100, 0:50])


MEMORY_SCRIPT = """
import sys, numpy as np, _gorvex
def status(key):
    with open('/proc/self/status') as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith(key + ':'))
n, dtype = 8192, sys.argv[1]
base = status('VmRSS')
a = np.empty((n, n), dtype)
a[:] = (np.arange(n) % 200).astype(dtype)
r = _gorvex.Raster.from_array(a, transform=(400000.0, 10.0, 0.0, 5600000.0, 0.0, -10.0), crs='EPSG:32632')
del a
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')  # restarts the peak (VmHWM) after the set-up's copy of the input
out = _gorvex.warp(r, t_srs='EPSG:4326')
print(status("VmHWM") - base, n * n * np.dtype(dtype).itemsize,
      out.width * out.height * np.dtype(dtype).itemsize)
"""


@pytest.mark.parametrize("dtype,factor,extra_mib", [
    # Float samples are read where they are: the input plus the output and
    # one chunk's working memory.
    ("float32", 1, 160),
    # Other types are converted one chunk window at a time.
    ("int16", 2, 0),
])
def test_peak_memory_of_an_8192_square_warp(dtype, factor, extra_mib):
    if not sys.platform.startswith("linux"):
        pytest.skip("reads the peak from /proc")
    if os.environ.get("GORVEX_SANITIZER"):
        pytest.skip("the sanitizer build's shadow memory and redzones inflate the peak")
    run = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, dtype], capture_output=True, text=True, timeout=300,
                         env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    peak, inp, out = map(int, run.stdout.split())
    assert peak < factor * (inp + out) + (extra_mib << 20), (peak >> 20, inp >> 20, out >> 20)


def gdal_reproject(arr, crs, transform, dst_crs, dst_transform, width, height, resampling, tolerance=0.125):
    dst = np.full((height, width), NODATA, arr.dtype)
    reproject(arr, dst, src_transform=transform, src_crs=crs, src_nodata=NODATA, dst_transform=dst_transform,
              dst_crs=dst_crs, dst_nodata=NODATA, resampling=resampling, init_dest_nodata=True,
              warp_mem_limit=64, tolerance=tolerance)
    return dst


def utm_to_4326_grid():
    arr, crs, transform, target = source("utm_to_4326")
    t, w, h = default_grid(arr, crs, transform, target)
    return target, t, w, h


# name: (target crs, output grid from the source's) — each output grid covers the whole source.
SUM_GRIDS = {
    "utm_to_4326": lambda t: utm_to_4326_grid(),
    "upsample_2x": lambda t: ("EPSG:32632", from_origin(t.c, t.f, t.a / 2, t.a / 2), 220, 180),
    "downsample_2x": lambda t: ("EPSG:32632", from_origin(t.c, t.f, t.a * 2, t.a * 2), 55, 45),
    # A ratio that is no whole number, from an origin off the source grid.
    "shifted_0.37x": lambda t: ("EPSG:32632", from_origin(t.c - 40, t.f + 55, t.a * 0.37, t.a * 0.37), 320, 265),
}


@pytest.mark.parametrize("grid", list(SUM_GRIDS))
def test_sum_keeps_the_source_total_as_gdal_does(grid):
    arr, crs, transform, _ = source("utm_to_4326")
    target, t, w, h = SUM_GRIDS[grid](transform)
    te = (t.c, t.f + h * t.e, t.c + w * t.a, t.f)
    ours = _gorvex.warp(ours_from(arr, crs, transform), t_srs=target, te=te, ts=(w, h), resampling="sum").read()[0]
    ref = gdal_reproject(arr, crs, transform, target, t, w, h, Resampling.sum)
    total = arr.astype("float64").sum()
    for name, out in (("ours", ours), ("gdal", ref)):
        got = out[out != NODATA].astype("float64").sum()
        assert got == pytest.approx(total, rel=1e-6), (name, got / total)
    # Pixel by pixel too: the same covered shares of the same source pixels.
    both = (ours != NODATA) & (ref != NODATA)
    assert np.count_nonzero((ours != NODATA) != (ref != NODATA)) <= max(2, ref.size // 2000)
    np.testing.assert_allclose(ours[both], ref[both], rtol=2e-3, atol=1e-3 * float(np.abs(ref[both]).max()))


def holed(rows, cols, seed):
    """A field with nodata holes: blocks of several sizes, single pixels and
    a ragged edge."""
    a = field(rows, cols, seed)
    rng = np.random.default_rng(seed)
    a[rng.random(a.shape) < 0.03] = NODATA
    for r, c, hgt, wid in ((10, 12, 6, 9), (40, 60, 1, 14), (55, 20, 12, 2), (70, 80, 9, 9)):
        a[r:r + hgt, c:c + wid] = NODATA
    a[:, :4][rng.random((rows, 4)) < 0.5] = NODATA
    return a


# name: (target crs, grid from the source transform)
HOLE_GRIDS = {
    "utm_to_4326": lambda t: utm_to_4326_grid(),
    "upsample_2.5x": lambda t: ("EPSG:32632", from_origin(t.c + 30, t.f - 20, t.a / 2.5, t.a / 2.5), 260, 210),
    "downsample_1.7x": lambda t: ("EPSG:32632", from_origin(t.c + 30, t.f - 20, t.a * 1.7, t.a * 1.7), 62, 50),
}


@pytest.mark.parametrize("grid", list(HOLE_GRIDS))
@pytest.mark.parametrize("method", ["bilinear", "cubic", "cubicspline", "lanczos"])
def test_interpolation_leaves_nodata_holes_as_gdal_does(grid, method):
    _, crs, transform, _ = source("utm_to_4326")
    arr = holed(90, 110, seed=7)
    target, t, w, h = HOLE_GRIDS[grid](transform)
    te = (t.c, t.f + h * t.e, t.c + w * t.a, t.f)
    # Both with the default approximation error: rasterio does not pass a
    # tolerance of 0 on, so GDAL's positions are the approximated ones.
    ours = _gorvex.warp(ours_from(arr, crs, transform), t_srs=target, te=te, ts=(w, h), resampling=method).read()[0]
    ref = gdal_reproject(arr, crs, transform, target, t, w, h,
                         getattr(Resampling, {"cubicspline": "cubic_spline"}.get(method, method)))
    valid_ours, valid_ref = ours != NODATA, ref != NODATA
    assert valid_ref.sum() > 0.5 * ref.size
    # Equal up to positions that fall on a pixel edge to the last bits.
    assert abs(int(valid_ours.sum()) - int(valid_ref.sum())) <= 3, (valid_ours.sum(), valid_ref.sum())
    assert np.count_nonzero(valid_ours != valid_ref) <= 3


def test_crop_to_cutline_keeps_every_pixel_whose_centre_is_inside():
    import rasterio.mask
    # A pentagon off the pixel grid on every side: flat bottom, upright
    # sides, a roof whose apex still holds a few pixel centres.
    ring = [[10.233, 49.121], [11.247, 49.121], [11.247, 49.7], [10.8, 49.873], [10.233, 49.7], [10.233, 49.121]]
    geometry = {"type": "Polygon", "coordinates": [ring]}
    arr = field(120, 150, seed=8)
    transform = from_origin(10, 50, 0.01, 0.01)
    cut = {"type": "Feature", "properties": {}, "geometry": geometry}
    out = _gorvex.warp(ours_from(arr, "EPSG:4326", transform), cutline=cut, crop_to_cutline=True)
    with MemoryFile() as mem:
        with mem.open(driver="GTiff", width=150, height=120, count=1, dtype="float32", crs="EPSG:4326",
                      transform=transform, nodata=NODATA) as d:
            d.write(arr, 1)
        with mem.open() as d:
            ref, ref_t = rasterio.mask.mask(d, [geometry], crop=True, nodata=NODATA)
    ref = ref[0]
    rows, cols = np.nonzero(ref != NODATA)
    # GDAL's crop window may hold rims of pixels no centre of which is inside;
    # ours is the box of the pixels the mask keeps.
    kept = ref[rows.min():rows.max() + 1, cols.min():cols.max() + 1]
    west, north = ref_t * (cols.min(), rows.min())
    g = out.transform
    assert (out.height, out.width) == kept.shape
    assert g[0] == pytest.approx(west, abs=1e-9) and g[3] == pytest.approx(north, abs=1e-9)
    assert g[1] == pytest.approx(0.01, abs=1e-12) and g[5] == pytest.approx(-0.01, abs=1e-12)
    np.testing.assert_array_equal(out.read()[0], kept)
