"""A GeoTIFF's mask (a mask image of the dataset or one per band, or a .msk
side file) is the raster's validity: it is read as rasterio reads it, left out
of statistics, kept invalid by translate, warp and calc, and written back as a
mask (GeoTIFF, COG) or as nodata where the format has no mask. rasterio
(GDAL) writes the fixtures and judges every output."""
import struct

import numpy as np
import pytest

import _gorvex
import gorvex.errors

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of raster masks")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.windows import Window  # noqa: E402

H, W = 29, 37
TRANSFORM = from_origin(500000, 4000000, 30, 30)


def samples(dtype, count, seed):
    """Smooth valid values from 10 up (no kernel overshoots to 0): a 0 in an
    output is a masked pixel let through."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[:H, :W]
    ramp = 10 + 100 * (xx + 2 * yy) / (W + 2 * H)
    a = np.stack([ramp + 5 * b + rng.uniform(0, 2, (H, W)) for b in range(count)])
    return a.astype(dtype) if np.dtype(dtype).kind == "f" else np.round(a).astype(dtype)


def hole_mask():
    """A round hole and a masked west edge."""
    m = np.full((H, W), 255, np.uint8)
    yy, xx = np.mgrid[:H, :W]
    m[(yy - 14) ** 2 + (xx - 20) ** 2 < 60] = 0
    m[:, :3] = 0
    return m


def write_gdal(path, dtype="uint8", count=3, tiled=False, compress=None, internal=True, seed=0, full_range=False):
    """rasterio's write_mask: a mask of the dataset, inside the file or in a .msk.
    With `full_range`, the valid pixels hold every value of the type (no value
    is free to stand for the masked ones)."""
    data = samples(dtype, count, seed)
    if full_range:
        data = (np.arange(data.size) % 256).astype(dtype).reshape(data.shape)
    mask = hole_mask()
    data[:, mask == 0] = 0  # masked imagery is black underneath
    profile = dict(driver="GTiff", width=W, height=H, count=count, dtype=dtype, crs="EPSG:32631",
                   transform=TRANSFORM)
    if tiled:
        profile.update(tiled=True, blockxsize=16, blockysize=16)
    if compress:
        profile["compress"] = compress
    with rasterio.Env(GDAL_TIFF_INTERNAL_MASK=internal):
        with rasterio.open(path, "w", **profile) as d:
            d.write(data)
            d.write_mask(mask)
    return path


def write_per_band(path):
    """A mask image with one plane per band (1-bit, planes stored apart). GDAL
    reads such files but rasterio cannot write them, so tifffile writes the
    images and the mask's NewSubfileType and PhotometricInterpretation are
    set to 4 (mask) in place."""
    tifffile = pytest.importorskip("tifffile", reason="tifffile writes the per-band mask fixture")
    data = samples("uint8", 3, 7)
    masks = np.full((3, H, W), 255, np.uint8)
    masks[0, :5] = 0
    masks[1, :, :4] = 0
    masks[2, 10:15, 10:20] = 0
    data[masks == 0] = 0
    with tifffile.TiffWriter(path) as t:
        t.write(data, photometric="minisblack", planarconfig="separate")
        t.write((masks > 0).astype(np.uint8), photometric="minisblack", planarconfig="separate", subfiletype=2,
                bitspersample=1)
    with tifffile.TiffFile(path) as t:
        tags = t.pages[1].tags
        at = [(tags["NewSubfileType"].valueoffset, "<I"), (tags["PhotometricInterpretation"].valueoffset, "<H")]
    with open(path, "r+b") as f:
        for offset, form in at:
            f.seek(offset)
            f.write(struct.pack(form, 4))
    with rasterio.open(path, "r+") as d:  # georeferenced by GDAL itself
        d.crs = "EPSG:32631"
        d.transform = TRANSFORM
    return path


FIXTURES = {
    "striped": dict(),
    "tiled_deflate": dict(tiled=True, compress="deflate"),
    "int16_lzw": dict(dtype="int16", compress="lzw"),
    "float32_tiled": dict(dtype="float32", count=2, tiled=True, compress="deflate"),
    "one_band": dict(count=1, compress="deflate"),
    "external_msk": dict(internal=False, compress="deflate"),
    "per_band": None,
    "full_range": dict(full_range=True, tiled=True),
}


def fixture(tmp_path, name):
    path = str(tmp_path / f"{name}.tif")
    return write_per_band(path) if FIXTURES[name] is None else write_gdal(path, **FIXTURES[name])


def oracle_masks(path):
    with rasterio.open(path) as d:
        return d.read_masks(), d.dataset_mask(), d.read()


OPENS = {
    "eager": lambda p: _gorvex.open_raster(p),
    "lazy": lambda p: _gorvex.open_raster(p, lazy=True),
}


@pytest.mark.parametrize("name", FIXTURES)
@pytest.mark.parametrize("form", OPENS)
def test_validity_is_the_masks_rasterio_reads(tmp_path, name, form):
    path = fixture(tmp_path, name)
    masks, dmask, values = oracle_masks(path)
    assert (masks == 0).any()  # the fixture does have a mask
    r = OPENS[form](path)
    np.testing.assert_array_equal(r.read_masks(), masks)
    np.testing.assert_array_equal(r.dataset_mask(), dmask)
    # The samples under the mask stay as stored.
    np.testing.assert_array_equal(r.read(), values)
    assert r.mask_flags == (("per_band",) * 3 if name == "per_band" else ("per_dataset",) * r.count)
    # Windows, one band and several, as rasterio cuts them.
    with rasterio.open(path) as d:
        win = Window(5, 4, 20, 17)
        np.testing.assert_array_equal(r.read_masks(band=r.count, window=(5, 4, 20, 17)),
                                      d.read_masks(d.count, window=win))
        np.testing.assert_array_equal(r.dataset_mask(window=(5, 4, 20, 17)), d.dataset_mask(window=win))
        np.testing.assert_array_equal(r.read_masks(band=[1], window=(0, 0, 1, 1)),
                                      d.read_masks([1], window=Window(0, 0, 1, 1)))


def test_validity_without_a_mask_follows_nodata(tmp_path):
    # No mask: nodata decides (NaN matching NaN), else every pixel is valid.
    path = str(tmp_path / "nd.tif")
    data = samples("float32", 2, 3)
    data[0, 2, 3] = np.nan
    data[1, 5, 6] = -1
    with rasterio.open(path, "w", driver="GTiff", width=W, height=H, count=2, dtype="float32", nodata=-1,
                       transform=TRANSFORM) as d:
        d.write(data)
    with rasterio.open(path) as d:
        want, dwant = d.read_masks(), d.dataset_mask()
    for r in (_gorvex.open_raster(path), _gorvex.open_raster(path, lazy=True)):
        np.testing.assert_array_equal(r.read_masks(), want)
        np.testing.assert_array_equal(r.dataset_mask(), dwant)
        assert r.mask_flags == ("nodata", "nodata")
    plain = _gorvex.Raster.from_array(np.ones((3, 4), "uint8"), (0, 1, 0, 3, 0, -1))
    assert plain.read_masks().tolist() == [[[255] * 4] * 3] and plain.mask_flags == ("all_valid",)


def test_mask_accessors_refuse_windows_and_bands_outside(tmp_path):
    r = _gorvex.open_raster(fixture(tmp_path, "striped"))
    with pytest.raises(gorvex.errors.InvalidArgumentError):
        r.read_masks(band=4)
    with pytest.raises(gorvex.errors.InvalidArgumentError):
        r.dataset_mask(window=(30, 0, 10, 5))


@pytest.mark.parametrize("name", ["striped", "int16_lzw", "float32_tiled", "external_msk", "per_band"])
@pytest.mark.parametrize("lazy", [False, True])
def test_statistics_leave_masked_pixels_out(tmp_path, name, lazy):
    path = fixture(tmp_path, name)
    got = _gorvex.info(path, stats=True)["bands"] if lazy else None
    if not lazy:
        # A Raster held in memory, written and summarised: the mask goes along.
        out = str(tmp_path / "held.tif")
        _gorvex.open_raster(path).write(out)
        got = _gorvex.info(out, stats=True)["bands"]
    with rasterio.open(path) as d:
        for b, band in enumerate(got, start=1):
            a = d.read(b, masked=True).astype("float64")
            s = band["statistics"]
            assert s["valid_count"] == a.count()
            assert s["min"] == pytest.approx(a.min()) and s["max"] == pytest.approx(a.max())
            assert s["mean"] == pytest.approx(a.mean(), rel=1e-9)
            assert s["std_dev"] == pytest.approx(a.std(), rel=1e-9)


# Each operation, and how its output's validity relates to the source's:
# "same" (the same grid: the source's masks), or "some" (resampled: no valid
# output pixel may hold the masked black, and about as many pixels are masked).
OPERATIONS = {
    "translate": (lambda s, o: _gorvex.translate(s, o), "same"),
    "translate_raster": (lambda s, o: _gorvex.translate(_gorvex.open_raster(s, lazy=True), o), "same"),
    "translate_window": (lambda s, o: _gorvex.translate(s, o, srcwin=(2, 3, 30, 20)), "window"),
    "translate_bilinear": (lambda s, o: _gorvex.translate(s, o, outsize=(50, 40), resampling="bilinear"), "some"),
    "warp_same_grid": (lambda s, o: _gorvex.warp(s, o), "same"),
    "warp_4326": (lambda s, o: _gorvex.warp(s, o, t_srs="EPSG:4326"), "some"),
    "warp_cubic": (lambda s, o: _gorvex.warp(s, o, t_srs="EPSG:32632", resampling="cubic"), "some"),
}


@pytest.mark.parametrize("name", ["striped", "tiled_deflate", "int16_lzw", "float32_tiled", "external_msk",
                                  "per_band", "full_range"])
@pytest.mark.parametrize("op", OPERATIONS)
def test_operations_keep_masked_pixels_invalid(tmp_path, name, op):
    if name == "full_range" and OPERATIONS[op][1] == "some":
        pytest.skip("a valid 0 is no leak when the valid pixels hold every value")
    path = fixture(tmp_path, name)
    masks, dmask, values = oracle_masks(path)
    out = str(tmp_path / "out.tif")
    run, relation = OPERATIONS[op]
    run(path, out)
    with rasterio.open(out) as d:
        got_masks, got = d.read_masks(), d.read()
    if relation in ("same", "window"):
        if relation == "window":
            masks, values = masks[:, 3:23, 2:32], values[:, 3:23, 2:32]
        np.testing.assert_array_equal(got_masks, masks)
        np.testing.assert_array_equal(np.where(got_masks > 0, got, 0), np.where(masks > 0, values, 0))
        return
    # Resampled: masked black never becomes data, and (on the source's
    # footprint) about as large a share is masked.
    assert not (got[got_masks > 0] == 0).any()
    assert (got_masks == 0).any()
    if op == "translate_bilinear":
        share = (masks == 0).mean()
        assert abs((got_masks == 0).mean() - share) < 0.5 * share


@pytest.mark.parametrize("name", ["striped", "float32_tiled", "per_band"])
def test_calc_leaves_masked_pixels_out(tmp_path, name):
    path = fixture(tmp_path, name)
    masks, _, values = oracle_masks(path)
    r = _gorvex.calc("A * 2", A=path)
    out = str(tmp_path / "calc.tif")
    r.write(out)
    with rasterio.open(out) as d:
        a = d.read(1, masked=True)
    np.testing.assert_array_equal(a.mask, masks[0] == 0)
    np.testing.assert_allclose(a.compressed(), (values[0][masks[0] > 0].astype("float64") * 2), rtol=1e-6)


# Writers, and how the written file states the validity: as a mask (rasterio
# reads the same masks), or as nodata or an alpha band (the same dataset mask).
WRITERS = {
    "gtiff": (lambda r, o: r.write(o), "tif", "mask"),
    "gtiff_lazy": (None, "tif", "mask"),
    "gtiff_tiled_zstd": (lambda r, o: _gorvex.write_raster(r, o, compress="ZSTD", tile_size=16), "tif", "mask"),
    "cog": (lambda r, o: r.write(o, driver="COG"), "tif", "mask"),
    "to_bytes": (lambda r, o: open(o, "wb").write(r.to_bytes()), "tif", "mask"),
    "png": (lambda r, o: r.write(o), "png", "nodata"),
    "envi": (lambda r, o: r.write(o), "envi", "nodata"),
}


@pytest.mark.parametrize("name", ["striped", "one_band", "int16_lzw", "external_msk", "per_band"])
@pytest.mark.parametrize("writer", WRITERS)
def test_written_masks_read_back_by_rasterio(tmp_path, name, writer):
    write, ext, kind = WRITERS[writer]
    if ext == "png" and name == "int16_lzw":
        pytest.skip("PNG holds 8 and 16-bit unsigned samples")
    path = fixture(tmp_path, name)
    masks, dmask, values = oracle_masks(path)
    out = str(tmp_path / f"out.{ext}")
    if write is None:
        _gorvex.open_raster(path, lazy=True).write(out)
    else:
        write(_gorvex.open_raster(path), out)
    with rasterio.open(out) as d:
        got_masks, got_dmask, got = d.read_masks(), d.dataset_mask(), d.read()
        flags = d.mask_flag_enums
    if kind == "mask":
        np.testing.assert_array_equal(got_masks, masks)
        np.testing.assert_array_equal(got_dmask, dmask)
        np.testing.assert_array_equal(got, values)
        if name != "per_band":
            assert all(f == [rasterio.enums.MaskFlags.per_dataset] for f in flags)
        # And our own reader of our own file.
        np.testing.assert_array_equal(_gorvex.open_raster(out, lazy=True).read_masks(), masks)
    else:
        # Nodata (one value the valid pixels leave free), or for a colour PNG
        # an alpha band: the same dataset mask either way.
        np.testing.assert_array_equal(got_dmask, dmask)
        n = values.shape[0]
        np.testing.assert_array_equal(np.where(masks > 0, got[:n], 0), np.where(masks > 0, values, 0))
        if got.shape[0] == n:
            np.testing.assert_array_equal(got_masks, masks)
        else:
            assert ext == "png" and got.shape[0] == n + 1
            np.testing.assert_array_equal(got[n], dmask)
