"""Rasters whose geotransform is rotated or sheared: read as rasterio reads
them (all six affine terms, values, CRS), windows placed by the window's own
affine, written back to GeoTIFF with the rotation kept, warped as GDAL warps
them, and every operation that works on north-up grids refusing them with
UnsupportedError instead of dropping the rotation."""
import json

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, UnsupportedError

rasterio = pytest.importorskip("rasterio")
from rasterio.transform import Affine  # noqa: E402
from rasterio.windows import Window  # noqa: E402

# (id, affine, dtype, bands, crs, pixel-is-point): positive and negative
# terms, one shear term alone, a quarter turn whose diagonal terms are zero.
CASES = [
    ("turn30", Affine.translation(100, 200) * Affine.rotation(30) * Affine.scale(2, -2), "uint8", 1, None, False),
    ("utm-rotated", Affine(14.25739965507221, 9.25886359525546, 305827.93,
                           9.25886359525546, -14.25739965507221, 5223236.6), "float64", 1, "EPSG:32611", False),
    ("row-shear", Affine(10.0, 3.0, 5000.0, 0.0, -10.0, 7000.0), "int16", 3, "EPSG:32633", False),
    ("column-shear", Affine(10.0, 0.0, -100.0, -2.5, -10.0, 40.0), "float32", 2, "EPSG:4326", False),
    ("turn150", Affine.translation(-50, -60) * Affine.rotation(150) * Affine.scale(0.5, -0.25), "uint16", 1, None,
     False),
    ("quarter-turn", Affine(0.0, 5.0, 1000.0, 5.0, 0.0, 2000.0), "int32", 1, "EPSG:3857", False),
    ("turn30-point", Affine.translation(100, 200) * Affine.rotation(30) * Affine.scale(2, -2), "uint8", 1,
     "EPSG:32611", True),
]


def make_tif(path, affine, dtype, bands, crs, point, width=13, height=9, nodata=None):
    """A rotated GeoTIFF written by rasterio, with distinct values per cell."""
    data = (np.arange(bands * height * width) % 120 + 1).reshape(bands, height, width).astype(dtype)
    with rasterio.open(path, "w", driver="GTiff", width=width, height=height, count=bands, dtype=dtype,
                       transform=affine, crs=crs, nodata=nodata) as dst:
        if point:
            dst.update_tags(AREA_OR_POINT="Point")
        dst.write(data)
    return data


def reference(path):
    with rasterio.open(path) as ds:
        return {"transform": tuple(ds.transform.to_gdal()), "values": ds.read(), "crs": ds.crs,
                "bounds": tuple(ds.bounds), "res": ds.res, "nodata": ds.nodata}


def same_crs(ours, theirs):
    if theirs is None:
        return ours is None
    return ours is not None and rasterio.crs.CRS.from_user_input(ours) == theirs


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("lazy", [False, True], ids=["whole", "lazy"])
def test_reads_as_rasterio_reads(tmp_path, case, lazy):
    _, affine, dtype, bands, crs, point = case
    path = str(tmp_path / "rot.tif")
    make_tif(path, affine, dtype, bands, crs, point)
    ref = reference(path)
    r = _gorvex.open_raster(path, lazy=lazy)
    assert r.transform == ref["transform"]
    assert r.transform[2] != 0 or r.transform[4] != 0
    np.testing.assert_array_equal(r.read(), ref["values"])
    assert r.read().dtype == ref["values"].dtype
    assert same_crs(r.crs, ref["crs"])
    assert r.bounds == pytest.approx(ref["bounds"], rel=1e-12, abs=1e-9)
    assert r.res == pytest.approx(ref["res"], rel=1e-12)


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("options", [{}, {"compress": "DEFLATE", "tile_size": 16}, {"driver": "COG"}],
                         ids=["plain", "tiled-deflate", "cog"])
def test_geotiff_copy_keeps_the_rotation(tmp_path, case, options):
    _, affine, dtype, bands, crs, point = case
    src = str(tmp_path / "rot.tif")
    make_tif(src, affine, dtype, bands, crs, point)
    ref = reference(src)
    out = str(tmp_path / "copy.tif")
    _gorvex.open_raster(src).write(out, **options)
    back = reference(out)
    assert back["transform"] == ref["transform"]
    np.testing.assert_array_equal(back["values"], ref["values"])
    assert back["crs"] == ref["crs"]
    again = _gorvex.open_raster(out)
    assert again.transform == ref["transform"]
    np.testing.assert_array_equal(again.read(), ref["values"])


def test_from_array_with_a_rotated_affine_writes_what_rasterio_reads(tmp_path):
    affine = Affine.translation(300000, 5000000) * Affine.rotation(-20) * Affine.scale(30, -30)
    data = np.arange(2 * 7 * 11, dtype=np.float32).reshape(2, 7, 11)
    r = _gorvex.Raster.from_array(data, affine.to_gdal(), crs="EPSG:32631", nodata=-1.0)
    assert r.transform == affine.to_gdal()
    out = str(tmp_path / "made.tif")
    r.write(out)
    ref = reference(out)
    assert ref["transform"] == affine.to_gdal()
    assert ref["crs"] == rasterio.crs.CRS.from_epsg(32631)
    assert ref["nodata"] == -1.0
    np.testing.assert_array_equal(ref["values"], data)


@pytest.mark.parametrize("transform, text", [
    ((0.0, 1.0, float("nan"), 0.0, 0.5, -1.0), "finite"),
    ((0.0, 2.0, 4.0, 0.0, 1.0, 2.0), "invertible"),  # the two axes are parallel
])
def test_from_array_refuses_a_degenerate_affine(transform, text):
    with pytest.raises(InvalidArgumentError, match=text):
        _gorvex.Raster.from_array(np.zeros((3, 3), np.uint8), transform)


# Windows and overviews, cut by convert, against rasterio's window_transform.
@pytest.mark.parametrize("case", [CASES[0], CASES[3], CASES[5]], ids=[CASES[i][0] for i in (0, 3, 5)])
@pytest.mark.parametrize("srcwin", [(0, 0, 13, 9), (3, 2, 5, 4), (12, 8, 1, 1)], ids=["whole", "inside", "corner"])
def test_window_has_the_windows_affine(tmp_path, case, srcwin):
    _, affine, dtype, bands, crs, point = case
    src = str(tmp_path / "rot.tif")
    data = make_tif(src, affine, dtype, bands, crs, point)
    out = str(tmp_path / "win.tif")
    _gorvex.convert(src, out, srcwin=tuple(srcwin))
    col, row, w, h = srcwin
    with rasterio.open(src) as ds:
        expected = ds.window_transform(Window(col, row, w, h))
    back = reference(out)
    assert back["transform"] == pytest.approx(expected.to_gdal(), rel=1e-15, abs=1e-9)
    np.testing.assert_array_equal(back["values"], data[:, row:row + h, col:col + w])


def test_overview_of_a_rotated_grid_scales_every_term(tmp_path):
    affine = Affine.translation(100, 200) * Affine.rotation(30) * Affine.scale(2, -2)
    src = str(tmp_path / "rot.tif")
    make_tif(src, affine, "uint8", 1, None, False, width=64, height=32)
    with rasterio.open(src, "r+") as ds:
        ds.build_overviews([2])
    r = _gorvex.open_raster(src, lazy=True)
    assert r.overviews == [(32, 16)]
    out = str(tmp_path / "ov.tif")
    _gorvex.convert(src, out, overview=0)
    with rasterio.open(src, overview_level=0) as ov:
        expected, values = ov.transform.to_gdal(), ov.read()
    back = reference(out)
    assert back["transform"] == pytest.approx(expected, rel=1e-15)
    np.testing.assert_array_equal(back["values"], values)


@pytest.mark.parametrize("ext", ["png", "jpg"])
def test_world_file_copy_keeps_the_rotation(tmp_path, ext):
    src = str(tmp_path / "rot.tif")
    data = make_tif(src, CASES[0][1], "uint8", 1, "EPSG:32611", False)
    out = str(tmp_path / f"copy.{ext}")
    _gorvex.open_raster(src).write(out)
    back = reference(out)
    assert back["transform"] == pytest.approx(CASES[0][1].to_gdal(), rel=1e-15, abs=1e-12)
    if ext == "png":
        np.testing.assert_array_equal(back["values"], data)
        assert _gorvex.open_raster(out).transform == back["transform"]


def test_vrt_with_a_rotated_geotransform_reads_as_rasterio_reads(tmp_path):
    import rasterio.shutil
    src = str(tmp_path / "rot.tif")
    make_tif(src, CASES[2][1], "int16", 3, "EPSG:32633", False)
    vrt = str(tmp_path / "rot.vrt")
    rasterio.shutil.copy(src, vrt, driver="VRT")
    ref = reference(vrt)
    r = _gorvex.open_raster(vrt)
    assert r.transform == ref["transform"]
    np.testing.assert_array_equal(r.read(), ref["values"])
    assert same_crs(r.crs, ref["crs"])


def test_info_reports_the_affine_and_the_corners_extent(tmp_path):
    affine = CASES[1][1]
    src = str(tmp_path / "rot.tif")
    make_tif(src, affine, "float64", 1, "EPSG:32611", False)
    ref = reference(src)
    d = _gorvex.info(src)
    assert tuple(d["geo_transform"]) == ref["transform"]
    assert d["extent"] == pytest.approx(list(ref["bounds"]), rel=1e-12)
    assert d["wgs84_extent"] is not None


# Warp takes the source's full affine: the default grid, the values and the
# explicit grids are GDAL's (through rasterio's WarpedVRT and reproject).
@pytest.mark.parametrize("crs", ["EPSG:4326", "EPSG:32631", "EPSG:3857"])
@pytest.mark.parametrize("resampling", ["nearest", "bilinear", "average"])
@pytest.mark.parametrize("lazy", [False, True], ids=["whole", "lazy"])
def test_warp_of_a_rotated_source_is_gdals(tmp_path, crs, resampling, lazy):
    from rasterio.enums import Resampling
    from rasterio.vrt import WarpedVRT
    src = str(tmp_path / "rot.tif")
    make_tif(src, Affine.translation(300000, 5000000) * Affine.rotation(25) * Affine.scale(30, -30), "uint8", 1,
             "EPSG:32631", False, width=50, height=40, nodata=0)
    with rasterio.open(src) as ds, WarpedVRT(ds, crs=crs, resampling=Resampling[resampling]) as vrt:
        expected, values = vrt.transform.to_gdal(), vrt.read()
    r = _gorvex.warp(_gorvex.open_raster(src, lazy=lazy), t_srs=crs, resampling=resampling)
    assert r.transform == pytest.approx(expected, rel=1e-9)
    np.testing.assert_array_equal(r.read(), values)


def test_warp_of_a_rotated_source_onto_a_given_grid(tmp_path):
    from rasterio.enums import Resampling
    from rasterio.warp import reproject
    src = str(tmp_path / "rot.tif")
    data = make_tif(src, CASES[1][1], "float64", 1, "EPSG:32611", False, width=30, height=20)
    te, tr = (305700.0, 5222700.0, 306500.0, 5223300.0), (20.0, 20.0)
    r = _gorvex.warp(src, t_srs="EPSG:32611", te=te, tr=tr, resampling="bilinear", dstnodata=-1)
    w, h = int((te[2] - te[0]) / tr[0]), int((te[3] - te[1]) / tr[1])
    dst_t = Affine(tr[0], 0, te[0], 0, -tr[1], te[3])
    out = np.full((1, h, w), -1.0)
    reproject(data, out, src_transform=CASES[1][1], src_crs="EPSG:32611", dst_transform=dst_t,
              dst_crs="EPSG:32611", resampling=Resampling.bilinear, dst_nodata=-1)
    assert r.transform == dst_t.to_gdal()
    assert (out != -1).sum() > 100  # the grid overlaps the source
    np.testing.assert_allclose(r.read(), out, rtol=1e-12)


# Translate works in pixel space: on a rotated grid the window's origin moves
# along both axes and each axis's steps scale by its size ratio, while the
# samples are those the same pixels give on a north-up grid.
@pytest.mark.parametrize("options", [
    {"srcwin": (3, 2, 8, 5)},
    {"srcwin": (3, 2, 8, 5), "outsize": (4, 10), "resampling": "bilinear"},
    {"outsize": (26, 9), "ot": "float32", "bands": [2]},
], ids=["window", "window-resized", "wider-typed"])
def test_translate_carries_the_affine(tmp_path, options):
    affine = CASES[3][1]
    src = str(tmp_path / "rot.tif")
    data = make_tif(src, affine, "float32", 2, "EPSG:4326", False)
    col, row, w, h = options.get("srcwin", (0, 0, 13, 9))
    ow, oh = options.get("outsize", (w, h))
    expected = rasterio.windows.transform(Window(col, row, w, h), affine) * Affine.scale(w / ow, h / oh)
    r = _gorvex.translate(_gorvex.open_raster(src), **options)
    assert r.transform == pytest.approx(expected.to_gdal(), rel=1e-15, abs=1e-12)
    north_up = _gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, 9.0, 0.0, -1.0))
    np.testing.assert_array_equal(r.read(), _gorvex.translate(north_up, **options).read())
    out = str(tmp_path / "out.tif")
    r.write(out)
    assert reference(out)["transform"] == r.transform


# Every operation that places cells by a north-up grid: its call on a rotated
# raster (in memory or by path), and the output it must not leave behind.
def rotated(tmp_path):
    affine = Affine.translation(300000, 5000000) * Affine.rotation(25) * Affine.scale(30, -30)
    data = (np.arange(12 * 10) % 7).reshape(10, 12).astype(np.uint8)
    r = _gorvex.Raster.from_array(data, affine.to_gdal(), crs="EPSG:32631", nodata=0)
    path = str(tmp_path / "rot.tif")
    r.write(path)
    return r, path


def vector_file(tmp_path):
    path = tmp_path / "shapes.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [{
        "type": "Feature", "properties": {"v": 3},
        "geometry": {"type": "Polygon", "coordinates": [[[300000, 4999800], [300200, 4999800], [300200, 5000000],
                                                         [300000, 4999800]]]}}]}))
    return str(path)


OPERATIONS = [
    ("warp-extent-only", lambda src, tmp: _gorvex.warp(src, str(tmp / "o.tif"), t_srs="EPSG:4326",
                                                        te=(2.0, 45.0, 2.1, 45.1)), "o.tif"),
    ("mosaic", lambda src, tmp: _gorvex.mosaic([src, src]), None),
    ("translate-projwin", lambda src, tmp: _gorvex.translate(src, projwin=(300000, 5000000, 300100, 4999900)),
     None),
    ("translate-tr", lambda src, tmp: _gorvex.translate(src, str(tmp / "o.tif"), tr=(60, 60)), "o.tif"),
    ("polygonize", lambda src, tmp: _gorvex.polygonize(src), None),
    ("hillshade", lambda src, tmp: _gorvex.dem(src, "hillshade"), None),
    ("slope", lambda src, tmp: _gorvex.dem(src, "slope", str(tmp / "o.tif")), "o.tif"),
    ("proximity", lambda src, tmp: _gorvex.proximity(src), None),
    ("sieve", lambda src, tmp: _gorvex.sieve(src, threshold=3), None),
    ("calc", lambda src, tmp: _gorvex.calc("A * 2", A=src), None),
    ("rasterize-like", lambda src, tmp: _gorvex.rasterize(vector_file(tmp), like=src, burn=1), None),
    ("ascii-grid", lambda src, tmp: _gorvex.write_raster(_gorvex.open_raster(src) if isinstance(src, str) else src,
                                                          str(tmp / "o.asc")), "o.asc"),
    ("jpeg-geotiff", lambda src, tmp: _gorvex.write_raster(_gorvex.open_raster(src) if isinstance(src, str) else src,
                                                            str(tmp / "o.tif"), compress="JPEG"), "o.tif"),
    ("mbtiles", lambda src, tmp: _gorvex.write_raster(_gorvex.open_raster(src) if isinstance(src, str) else src,
                                                       str(tmp / "o.mbtiles")), "o.mbtiles"),
]


@pytest.mark.parametrize("name, op, output", OPERATIONS, ids=[o[0] for o in OPERATIONS])
@pytest.mark.parametrize("form", ["raster", "path"])
def test_north_up_operations_refuse_a_rotated_grid(tmp_path, name, op, output, form):
    r, path = rotated(tmp_path)
    src = r if form == "raster" else path
    with pytest.raises(UnsupportedError, match="rotated"):
        op(src, tmp_path)
    if output:
        assert not (tmp_path / output).exists()


def test_lazy_rotated_raster_is_refused_by_operations_too(tmp_path):
    _, path = rotated(tmp_path)
    lazy = _gorvex.open_raster(path, lazy=True)
    assert lazy.is_lazy
    with pytest.raises(UnsupportedError, match="rotated"):
        _gorvex.dem(lazy, "slope")
    with pytest.raises(UnsupportedError, match="rotated"):
        _gorvex.sieve(lazy, threshold=3)


def test_quarter_turn_res_and_bounds():
    # The side lengths of a cell and the box around the four corners, for a
    # grid whose diagonal terms are zero.
    r = _gorvex.Raster.from_array(np.zeros((4, 6), np.uint8), (1000.0, 0.0, 5.0, 2000.0, 5.0, 0.0))
    assert r.res == (5.0, 5.0)
    assert r.bounds == (1000.0, 2000.0, 1020.0, 2030.0)
