"""Validity beyond a mask of the full image: an alpha band (TIFF ExtraSamples,
PNG alpha) is the mask of the other bands as rasterio reports it, lossy
GeoTIFFs (JPEG, WebP) store a mask image instead of a nodata value, the .msk
of a south-up image turns with the image, and the terrain, proximity, sieve
and polygonize operations leave masked pixels out. rasterio (GDAL) makes the
fixtures and is the expected value; where no rasterio function does the same
operation, the same raster with an explicit nodata value is."""
import warnings

import numpy as np
import pytest

import _gorvex
import gorvex.errors

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of raster masks")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes the ExtraSamples fixtures GDAL cannot")
import rasterio.features  # noqa: E402
import rasterio.shutil  # noqa: E402
from rasterio.enums import ColorInterp as C, MaskFlags  # noqa: E402
from rasterio.transform import Affine, from_origin  # noqa: E402

H, W = 23, 31
TRANSFORM = from_origin(500000, 4000000, 30, 30)

FLAG_NAMES = {
    frozenset([MaskFlags.all_valid]): "all_valid",
    frozenset([MaskFlags.per_dataset]): "per_dataset",
    frozenset([MaskFlags.nodata]): "nodata",
    frozenset([MaskFlags.per_dataset, MaskFlags.alpha]): "per_dataset|alpha",
}


def opacity(dtype):
    """Every kind of opacity: none, full, and values between (for UInt16
    the ones that scale to 0, 1 and 254 in bytes)."""
    top = np.iinfo(dtype).max
    row = np.array([0, 1, 2, 128, 256, 257, 300, 513, 514, top // 2, top - 1, top], "int64")
    a = np.resize(row, (H, W)).astype(dtype)
    a[5:9, 4:20] = 0
    return a


def colour(dtype, count, seed=0):
    rng = np.random.default_rng(seed)
    return rng.integers(1, 200, (count, H, W)).astype(dtype)


def gdal_alpha(path, dtype="uint8", interp=(C.red, C.green, C.blue, C.alpha), nodata=None, mask=False):
    """rasterio marks the alpha band through the colour interpretation, which
    GDAL stores in ExtraSamples."""
    count = len(interp)
    data = colour(dtype, count)
    data[-1] = opacity(dtype)
    with rasterio.open(path, "w", driver="GTiff", width=W, height=H, count=count, dtype=dtype, crs="EPSG:32631",
                       transform=TRANSFORM, nodata=nodata) as d:
        d.write(data)
        d.colorinterp = list(interp)
        if mask:
            m = np.full((H, W), 255, np.uint8)
            m[:, :4] = 0
            d.write_mask(m)
    return path


def tiff_alpha(path, dtype, count, extrasamples, photometric, planar="separate"):
    """ExtraSamples as other writers set them: associated alpha, grey-alpha,
    pixel-interleaved samples."""
    data = colour(dtype, count, 1)
    data[-1] = opacity(dtype)
    if planar == "separate":
        tifffile.imwrite(path, data, photometric=photometric, planarconfig="separate", extrasamples=extrasamples)
    else:
        tifffile.imwrite(path, np.moveaxis(data, 0, -1), photometric=photometric, extrasamples=extrasamples)
    return path


ALPHA_FIXTURES = {
    "rgba_byte": lambda p: gdal_alpha(p),
    "rgba_uint16": lambda p: gdal_alpha(p, "uint16"),
    "rgba_associated": lambda p: tiff_alpha(p, "uint8", 4, [1], "rgb"),
    "rgba_interleaved": lambda p: tiff_alpha(p, "uint8", 4, [2], "rgb", planar="contig"),
    "grey_alpha_uint16": lambda p: tiff_alpha(p, "uint16", 2, [2], "minisblack"),
    "grey_extra_alpha": lambda p: tiff_alpha(p, "uint8", 4, [0, 0, 2], "minisblack"),
    # Not taken as validity: a signed type, a band count other than 2 or 4,
    # a declared nodata, an internal mask, an unspecified extra sample.
    "int16_alpha": lambda p: gdal_alpha(p, "int16"),
    "three_bands": lambda p: tiff_alpha(p, "uint8", 3, [0, 2], "minisblack"),
    "nodata_shadows": lambda p: gdal_alpha(p, nodata=7),
    "mask_wins": lambda p: gdal_alpha(p, mask=True),
    "unspecified": lambda p: tiff_alpha(p, "uint8", 4, [0], "rgb"),
}


def oracle(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the nodata-shadows-alpha warning
        with rasterio.open(path) as d:
            flags = tuple(FLAG_NAMES[frozenset(f)] for f in d.mask_flag_enums)
            return d.read_masks(), d.dataset_mask(), flags, d.read_masks([2], window=((3, 12), (5, 25)))


@pytest.mark.parametrize("name", ALPHA_FIXTURES)
@pytest.mark.parametrize("lazy", [False, True])
def test_alpha_band_is_the_validity_rasterio_reads(tmp_path, name, lazy):
    path = ALPHA_FIXTURES[name](str(tmp_path / f"{name}.tif"))
    masks, dmask, flags, window = oracle(path)
    r = _gorvex.open_raster(path, lazy=lazy)
    assert r.mask_flags == flags
    np.testing.assert_array_equal(r.read_masks(), masks)
    np.testing.assert_array_equal(r.dataset_mask(), dmask)
    np.testing.assert_array_equal(r.read_masks(band=[2], window=(5, 3, 20, 9)), window)


ALPHA_WRITES = {
    "gtiff": lambda r, o: r.write(o),
    "gtiff_deflate_tiled": lambda r, o: _gorvex.write_raster(r, o, compress="DEFLATE", tile_size=16),
    "cog": lambda r, o: r.write(o, driver="COG"),
    "translate": lambda r, o: _gorvex.translate(r, o),
    "translate_window": lambda r, o: _gorvex.translate(r, o, srcwin=(2, 3, 20, 15)),
}


@pytest.mark.parametrize("name", ["rgba_byte", "rgba_uint16", "grey_alpha_uint16", "rgba_associated"])
@pytest.mark.parametrize("how", ALPHA_WRITES)
def test_written_alpha_stays_the_validity(tmp_path, name, how):
    # Our output keeps the alpha band in ExtraSamples: rasterio takes it as
    # the mask of the other bands, with the samples unchanged.
    path = ALPHA_FIXTURES[name](str(tmp_path / f"{name}.tif"))
    masks, dmask, flags, _ = oracle(path)
    with rasterio.open(path) as d:
        values = d.read()
    out = str(tmp_path / "out.tif")
    ALPHA_WRITES[how](_gorvex.open_raster(path), out)
    got_masks, got_dmask, got_flags, _ = oracle(out)
    with rasterio.open(out) as d:
        got = d.read()
        assert d.colorinterp[-1] == C.alpha
    if how == "translate_window":
        masks, dmask, values = masks[:, 3:18, 2:22], dmask[3:18, 2:22], values[:, 3:18, 2:22]
    assert got_flags == flags
    np.testing.assert_array_equal(got_masks, masks)
    np.testing.assert_array_equal(got_dmask, dmask)
    np.testing.assert_array_equal(got, values)


@pytest.mark.parametrize("mode,count", [("RGBA", 4), ("LA", 2)])
def test_png_alpha_is_read_and_written_as_rasterio_sees_it(tmp_path, mode, count):
    src = str(tmp_path / "in.png")
    data = colour("uint8", count, 3)
    data[-1] = opacity("uint8")
    with rasterio.open(src, "w", driver="PNG", width=W, height=H, count=count, dtype="uint8") as d:
        d.write(data)
    masks, dmask, flags, _ = oracle(src)
    assert flags[0] == "per_dataset|alpha"
    r = _gorvex.open_raster(src)
    assert r.mask_flags == flags
    np.testing.assert_array_equal(r.read_masks(), masks)
    np.testing.assert_array_equal(r.dataset_mask(), dmask)
    out = str(tmp_path / "out.png")
    r.write(out)
    got_masks, got_dmask, got_flags, _ = oracle(out)
    assert got_flags == flags
    np.testing.assert_array_equal(got_masks, masks)


def png_alpha(path, count):
    data = colour("uint8", count, 3)
    data[-1] = opacity("uint8")
    with rasterio.open(path, "w", driver="PNG", width=W, height=H, count=count, dtype="uint8") as d:
        d.write(data)
    return path


STATISTICS_FIXTURES = dict(ALPHA_FIXTURES, png_rgba=lambda p: png_alpha(p, 4), png_grey_alpha=lambda p: png_alpha(p, 2))


def rasterio_validity(path):
    """The pixels rasterio's statistics count, per band: those its mask
    keeps, but every pixel of a band it takes as alpha."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as d:
            masks = d.read_masks() > 0
            for b, interp in enumerate(d.colorinterp):
                if interp == C.alpha:
                    masks[b] = True
    return masks


def rasterio_statistics(path):
    """Per band (min, max, mean, std) as rasterio computes them. GDAL takes a
    UInt16 band's over every pixel whatever its mask says (alpha band and
    internal mask alike): those are computed here from the pixels its other
    types count."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as d:
            if d.dtypes[0] != "uint16":
                stats = [d.statistics(b, approx=False) for b in d.indexes]
                return [(s.min, s.max, s.mean, s.std) for s in stats]
            values = d.read().astype("float64")
    kept = [v[m] for v, m in zip(values, rasterio_validity(path))]
    return [(k.min(), k.max(), k.mean(), k.std()) for k in kept]


@pytest.mark.parametrize("name", STATISTICS_FIXTURES)
def test_statistics_leave_out_what_the_alpha_band_hides(tmp_path, name):
    # A colour sample under alpha 0 is no data, as under a mask; the alpha
    # band itself counts whole.
    suffix = ".png" if name.startswith("png") else ".tif"
    path = STATISTICS_FIXTURES[name](str(tmp_path / f"{name}{suffix}"))
    expected = rasterio_statistics(path)
    counts = rasterio_validity(path).sum(axis=(1, 2))
    bands = _gorvex.info(path, stats=True)["bands"]
    assert len(bands) == len(expected)
    for b, (band, want) in enumerate(zip(bands, expected)):
        s = band["statistics"]
        assert s["valid_count"] == counts[b], f"band {b + 1}"
        np.testing.assert_allclose([s["min"], s["max"], s["mean"], s["std_dev"]], want, rtol=1e-12, err_msg=f"band {b + 1}")


def masked_fixture(path, dtype="uint8", count=3, internal=True, transform=TRANSFORM, values=None):
    data = colour(dtype, count, 5) if values is None else values
    mask = np.full((H, W), 255, np.uint8)
    yy, xx = np.mgrid[:H, :W]
    mask[(yy - 11) ** 2 + (xx - 15) ** 2 < 30] = 0
    mask[:2, :] = 0
    with rasterio.Env(GDAL_TIFF_INTERNAL_MASK=internal):
        with rasterio.open(path, "w", driver="GTiff", width=W, height=H, count=data.shape[0], dtype=data.dtype,
                           crs="EPSG:32631", transform=transform) as d:
            d.write(data)
            d.write_mask(mask)
    return path


@pytest.mark.parametrize("compress", ["JPEG", "WEBP"])
@pytest.mark.parametrize("lazy", [False, True])
def test_jpeg_and_webp_geotiffs_store_a_mask(tmp_path, compress, lazy):
    # A lossy codec cannot keep a nodata value exact: the mask is stored as
    # a mask image, as GDAL writes one, and no nodata is declared.
    src = masked_fixture(str(tmp_path / "src.tif"))
    with rasterio.open(src) as d:
        masks, dmask = d.read_masks(), d.dataset_mask()
    out = str(tmp_path / f"out_{compress}.tif")
    _gorvex.write_raster(_gorvex.open_raster(src, lazy=lazy), out, compress=compress)
    with rasterio.open(out) as d:
        assert d.compression.name.upper() == compress
        assert d.nodata is None
        assert all(f == [MaskFlags.per_dataset] for f in d.mask_flag_enums)
        np.testing.assert_array_equal(d.read_masks(), masks)
        np.testing.assert_array_equal(d.dataset_mask(), dmask)
    np.testing.assert_array_equal(_gorvex.open_raster(out).read_masks(), masks)


@pytest.mark.parametrize("internal", [True, False], ids=["internal", "msk_file"])
@pytest.mark.parametrize("lazy", [False, True])
def test_mask_of_a_south_up_image_turns_with_it(tmp_path, internal, lazy):
    # A positive pixel height stores the south row first; we hand rows out
    # north first, so the mask (in the file or its .msk) turns the same way.
    south_up = Affine(30, 0, 500000, 0, 30, 3999310)
    path = masked_fixture(str(tmp_path / "south.tif"), internal=internal, transform=south_up)
    with rasterio.open(path) as d:
        masks, values = d.read_masks(), d.read()
    r = _gorvex.open_raster(path, lazy=lazy)
    np.testing.assert_array_equal(r.read(), values[:, ::-1])
    np.testing.assert_array_equal(r.read_masks(), masks[:, ::-1])
    np.testing.assert_array_equal(r.read_masks(band=1, window=(3, 2, 20, 9)), masks[0, ::-1][2:11, 3:23])


# --- Operations ----------------------------------------------------------


def classes(dtype="int16"):
    rng = np.random.default_rng(11)
    a = rng.integers(1, 5, (H, W)).astype(dtype)
    a[8:16, 5:25] = 3
    return a[None]


def hole(path):
    with rasterio.open(path) as d:
        return d.read_masks(1) > 0


@pytest.mark.parametrize("threshold", [2, 5])
@pytest.mark.parametrize("connectedness", [4, 8])
def test_sieve_leaves_masked_pixels_out_as_rasterio(tmp_path, threshold, connectedness):
    src = masked_fixture(str(tmp_path / "classes.tif"), values=classes())
    with rasterio.open(src) as d:
        data = d.read(1)
    valid = hole(src)
    want = rasterio.features.sieve(data, threshold, mask=valid, connectivity=connectedness)
    got = _gorvex.sieve(src, threshold=threshold, connectedness=connectedness)
    np.testing.assert_array_equal(got.read(1), want)
    # The output keeps the mask.
    np.testing.assert_array_equal(got.read_masks(1), np.where(valid, 255, 0))


@pytest.mark.parametrize("connectedness", [4, 8])
def test_polygonize_leaves_masked_pixels_out_as_rasterio(tmp_path, connectedness):
    shapely = pytest.importorskip("shapely", reason="shapely compares the polygons")
    from shapely.geometry import shape

    src = masked_fixture(str(tmp_path / "classes.tif"), values=classes())
    with rasterio.open(src) as d:
        data, transform = d.read(1), d.transform

    def by_value(pairs):
        groups = {}
        for value, geometry in pairs:
            groups.setdefault(float(value), []).append(shape(geometry))
        return {v: (len(g), shapely.unary_union(g)) for v, g in groups.items()}

    want = by_value((v, g) for g, v in rasterio.features.shapes(data, mask=hole(src), connectivity=connectedness,
                                                               transform=transform))
    layer = _gorvex.polygonize(src, connectedness=connectedness)
    got = by_value((f["properties"]["DN"], f["geometry"]) for f in layer.__geo_interface__["features"])
    assert got.keys() == want.keys()
    for v, (count, union) in want.items():
        assert got[v][0] == count
        assert got[v][1].symmetric_difference(union).area < 1e-6


def explicit_nodata_twin(src, out, nodata):
    """The same raster with its masked pixels set to a declared nodata value."""
    with rasterio.open(src) as d:
        data, profile, valid = d.read(), d.profile, d.read_masks() > 0
    data[~valid] = nodata
    profile.update(nodata=nodata)
    with rasterio.open(out, "w", **profile) as d:
        d.write(data)
    return out


DEM = ["slope", "aspect", "hillshade", "TPI", "TRI", "roughness"]


@pytest.mark.parametrize("processing", DEM)
@pytest.mark.parametrize("dtype", ["float32", "int16"])
def test_terrain_treats_masked_cells_as_nodata(tmp_path, processing, dtype):
    yy, xx = np.mgrid[:H, :W]
    dem = (200 + 40 * np.sin(xx / 5) + 3 * yy).astype(dtype)[None]
    src = masked_fixture(str(tmp_path / "dem.tif"), values=dem)
    twin = explicit_nodata_twin(src, str(tmp_path / "twin.tif"), -9999)
    for lazy in (False, True):
        got = _gorvex.dem(_gorvex.open_raster(src, lazy=lazy), processing)
        want = _gorvex.dem(twin, processing)
        assert got.nodata == want.nodata
        np.testing.assert_array_equal(got.read(), want.read())
        # And the masked cells did reach the product as nodata.
        assert (got.read_masks(1)[~hole(src)] == 0).all()


@pytest.mark.parametrize("use_input_nodata", [False, True])
@pytest.mark.parametrize("values", [None, [2]])
def test_proximity_treats_masked_pixels_as_nodata(tmp_path, use_input_nodata, values):
    # The masked pixels hold target classes: they are no targets.
    src = masked_fixture(str(tmp_path / "classes.tif"), dtype="uint8", values=classes("uint8"))
    twin = explicit_nodata_twin(src, str(tmp_path / "twin.tif"), 0)
    kw = dict(use_input_nodata=use_input_nodata)
    if values:
        kw["values"] = values
    got = _gorvex.proximity(src, **kw).read()
    want = _gorvex.proximity(twin, **kw).read()
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("internal", [True, False], ids=["internal", "msk_file"])
@pytest.mark.parametrize("layout", [dict(), dict(tiled=True, blockxsize=16, blockysize=16, compress="deflate")],
                         ids=["strips", "tiles"])
def test_overview_levels_have_the_masks_rasterio_reads(tmp_path, layout, internal):
    # GDAL builds a reduced-resolution mask image beside each overview (in
    # the file, or in its .msk): each level's validity is its own.
    path = str(tmp_path / "ovr.tif")
    data = colour("uint8", 3, 9)
    mask = np.full((H, W), 255, np.uint8)
    mask[3:14, 6:21] = 0
    mask[:, -5:] = 0
    with rasterio.Env(GDAL_TIFF_INTERNAL_MASK=internal):
        with rasterio.open(path, "w", driver="GTiff", width=W, height=H, count=3, dtype="uint8",
                           crs="EPSG:32631", transform=TRANSFORM, **layout) as d:
            d.write(data)
            d.write_mask(mask)
        with rasterio.open(path, "r+") as d:
            d.build_overviews([2, 4], rasterio.enums.Resampling.nearest)
    r = _gorvex.open_raster(path, lazy=True)
    for level in range(2):
        with rasterio.open(path, overview_level=level) as d:
            want, dwant = d.read_masks(), d.dataset_mask()
            assert (want == 0).any() and (want > 0).any()
            win = d.read_masks(2, window=((1, 4), (2, 6)))
        np.testing.assert_array_equal(r.read_masks(overview=level), want)
        np.testing.assert_array_equal(r.dataset_mask(overview=level), dwant)
        np.testing.assert_array_equal(r.read_masks(band=2, window=(2, 1, 4, 3), overview=level), win)
    with pytest.raises(gorvex.errors.InvalidArgumentError):
        r.read_masks(overview=2)


@pytest.mark.parametrize("lazy", [False, True])
def test_cog_overviews_of_a_masked_raster_carry_masks(tmp_path, lazy):
    # Each overview of our COG has a mask image rasterio reads at that level:
    # a pixel is valid when any pixel of its window is (sides halve rounding
    # down; an odd side of n spreads over windows [x * n / m, (x + 1) * n / m)),
    # and the masked black under the mask never enters a valid overview
    # pixel's mean.
    src = masked_fixture(str(tmp_path / "src.tif"))
    with rasterio.open(src) as d:
        mask = d.dataset_mask()
    out = str(tmp_path / "cog.tif")
    _gorvex.write_raster(_gorvex.open_raster(src, lazy=lazy), out, driver="COG", tile_size=16)

    def windows(n):
        m = max(1, n // 2)
        return [slice(x * n // m, -(-(x + 1) * n // m)) for x in range(m)]

    want = np.array([[mask[ys, xs].max() for xs in windows(W)] for ys in windows(H)], np.uint8)
    with rasterio.open(out, overview_level=0) as d:
        assert d.shape == want.shape
        assert all(f == [MaskFlags.per_dataset] for f in d.mask_flag_enums)
        np.testing.assert_array_equal(d.dataset_mask(), want)
        got = d.read()
        assert not (got[:, want > 0] == 0).any()
    np.testing.assert_array_equal(_gorvex.open_raster(out, lazy=True).dataset_mask(overview=0), want)
    # GDAL's COG of the same source: the same mask and means.
    ref = str(tmp_path / "gdal.tif")
    rasterio.shutil.copy(src, ref, driver="COG", blocksize=16, overview_resampling="average")
    with rasterio.open(ref, overview_level=0) as a, rasterio.open(out, overview_level=0) as b:
        np.testing.assert_array_equal(a.dataset_mask(), b.dataset_mask())
        np.testing.assert_array_equal(a.read()[:, want > 0], b.read()[:, want > 0])


@pytest.mark.parametrize("expr", ["A * 2", "A + 1"])
def test_calc_leaves_nan_nodata_out_as_an_explicit_nodata(tmp_path, expr):
    # A declared NaN nodata marks the NaN samples: they are nodata in the
    # result, as the same samples under a finite nodata value are.
    data = colour("float32", 1, 4)
    data[0, 3:9, 4:12] = np.nan
    paths = {}
    for name, nd in (("nan", np.nan), ("finite", -9999.0)):
        a = np.where(np.isnan(data), nd, data).astype("float32")
        paths[name] = str(tmp_path / f"{name}.tif")
        with rasterio.open(paths[name], "w", driver="GTiff", width=W, height=H, count=1, dtype="float32",
                           nodata=nd, transform=TRANSFORM) as d:
            d.write(a)
    out = {}
    for name, p in paths.items():
        out[name] = str(tmp_path / f"out_{name}.tif")
        _gorvex.calc(expr, A=p).write(out[name])
    with rasterio.open(out["nan"]) as a, rasterio.open(out["finite"]) as b:
        got, want = a.read(1, masked=True), b.read(1, masked=True)
    np.testing.assert_array_equal(got.mask, np.isnan(data[0]))
    np.testing.assert_array_equal(got.mask, want.mask)
    np.testing.assert_array_equal(got.compressed(), want.compressed())


def test_rgb_png_keeps_its_nodata_as_rasterio_reads_it(tmp_path):
    # PNG states nodata itself for grey images only: an RGB image's goes
    # with it (in its PAM side file), and every reader sees the same pixels
    # as no data as in the PNG GDAL writes (a tRNS colour).
    data = colour("uint8", 3, 6)
    data[:, 2:5, 3:9] = 0
    data[0, 7, 7] = 0  # one band at nodata, the pixel still data
    ours, theirs = str(tmp_path / "ours.png"), str(tmp_path / "theirs.png")
    _gorvex.Raster.from_array(data, (0, 1, 0, H, 0, -1), nodata=0).write(ours)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(theirs, "w", driver="PNG", width=W, height=H, count=3, dtype="uint8", nodata=0) as d:
            d.write(data)
        with rasterio.open(ours) as a, rasterio.open(theirs) as b:
            assert a.nodatavals == b.nodatavals == (0, 0, 0)
            np.testing.assert_array_equal(a.dataset_mask(), b.dataset_mask())
            np.testing.assert_array_equal(a.read(), data)
            want = a.read_masks()
    r = _gorvex.open_raster(ours)
    assert r.nodata == 0
    np.testing.assert_array_equal(r.read_masks(), want)
