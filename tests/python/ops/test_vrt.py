"""Hand-written VRT documents read by open_raster, with GDAL's reading of the
same documents as the oracle."""
import json
import pathlib

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError
from range_file_server import isolate_http_settings, serve_static_folder

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")


@pytest.fixture
def sources(make_tif):
    rng = np.random.default_rng(11)
    byte = (rng.random((2, 30, 40)) * 255).astype("uint8")
    byte[:, :3, :3] = 0
    flt = rng.random((30, 40)) * 100
    return (make_tif("byte.tif", byte, 1000, 2000, 10), make_tif("flt.tif", flt, 1000, 2000, 10))


def write_vrt(path, bands, w=40, h=30, extra=""):
    text = (f'<VRTDataset rasterXSize="{w}" rasterYSize="{h}"><SRS>EPSG:32632</SRS>'
            f"<GeoTransform>1000, 10, 0, 2000, 0, -10</GeoTransform>{extra}{bands}</VRTDataset>")
    path.write_text(text)
    return str(path)


def src(kind, name, inner="", attrs=""):
    return f"<{kind}{attrs}><SourceFilename relativeToVRT=\"1\">{name}</SourceFilename>{inner}</{kind}>"


# name: (bands, tolerance). Copied and nearest samples compare exactly; scaled
# and interpolated ones are GDAL's own arithmetic, equal to a few ulp.
CASES = {
    "complex_nodata": ('<VRTRasterBand dataType="Byte">' + src("ComplexSource", "byte.tif", "<NODATA>0</NODATA>")
                       + "</VRTRasterBand>", 0),
    "scale": ('<VRTRasterBand dataType="Float32">' + src("ComplexSource", "byte.tif",
              "<SourceBand>2</SourceBand><ScaleOffset>1.5</ScaleOffset><ScaleRatio>0.3</ScaleRatio>")
              + "</VRTRasterBand>", 4e-6),
    "simple_nodata": ('<VRTRasterBand dataType="Byte"><NoDataValue>7</NoDataValue>'
                      + src("SimpleSource", "byte.tif", '<NODATA>0</NODATA><SrcRect xOff="0" yOff="0" '
                            'xSize="40" ySize="30"/><DstRect xOff="5" yOff="0" '
                            'xSize="40" ySize="30"/>') + "</VRTRasterBand>", 0),
    "dst_offset": ('<VRTRasterBand dataType="Float64">' + src("SimpleSource", "flt.tif",
                   '<SrcRect xOff="0" yOff="0" xSize="40" ySize="30"/><DstRect xOff="100" yOff="0" xSize="40" '
                   'ySize="30"/>') + "</VRTRasterBand>", 0),
    "upscale_near": ('<VRTRasterBand dataType="Float64">' + src("SimpleSource", "flt.tif",
                     '<SrcRect xOff="3" yOff="2" xSize="20" ySize="15"/><DstRect xOff="0" yOff="0" xSize="40" '
                     'ySize="30"/>') + "</VRTRasterBand>", 0),
    "upscale_bilinear": ('<VRTRasterBand dataType="Float64">' + src("SimpleSource", "flt.tif",
                         '<SrcRect xOff="3" yOff="2" xSize="20" ySize="15"/><DstRect xOff="0" yOff="0" '
                         'xSize="40" ySize="30"/>', ' resampling="bilinear"') + "</VRTRasterBand>", 1e-6),
    "downscale_cubic": ('<VRTRasterBand dataType="Float64">' + src("ComplexSource", "flt.tif",
                        '<SrcRect xOff="0" yOff="0" xSize="40" ySize="30"/><DstRect xOff="2" yOff="1" '
                        'xSize="20" ySize="15"/>', ' resampling="cubic"') + "</VRTRasterBand>", 1e-6),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_documents_materialise_as_gdal_reads_them(sources, tmp_path, case):
    bands, tol = CASES[case]
    path = write_vrt(tmp_path / f"{case}.vrt", bands)
    with rasterio.open(path) as d:
        ref = d.read()
    ours = _gorvex.open_raster(path)
    assert ours.transform == (1000.0, 10.0, 0.0, 2000.0, 0.0, -10.0)
    assert ours.crs == "EPSG:32632"
    if tol:
        np.testing.assert_allclose(ours.read(), ref, rtol=tol, atol=tol)
    else:
        np.testing.assert_array_equal(ours.read(), ref)


# A raster has one sample type: bands of different types meet in the
# narrowest type that holds them all, so every band reads GDAL's values.
@pytest.mark.parametrize("first, second, want", [
    ("Byte", "Float32", "float32"), ("Int16", "Byte", "int16"), ("Byte", "Int8", "int16"),
    ("UInt16", "Int16", "int32"), ("Float32", "Float64", "float64"), ("Int32", "Float32", "float64"),
])
def test_bands_of_different_types_keep_their_values(sources, tmp_path, first, second, want):
    # Floats into the first band and bytes up to 255 into the second: each
    # band still rounds and clamps to its own declared type.
    bands = (f'<VRTRasterBand dataType="{first}">' + src("SimpleSource", "flt.tif") + "</VRTRasterBand>"
             + f'<VRTRasterBand dataType="{second}">' + src("SimpleSource", "byte.tif") + "</VRTRasterBand>")
    path = write_vrt(tmp_path / "mixed.vrt", bands)
    with rasterio.open(path) as d:
        ref = [d.read(i + 1) for i in range(d.count)]
    got = _gorvex.open_raster(path).read()
    assert got.dtype == np.dtype(want)
    for i in range(2):
        np.testing.assert_array_equal(got[i], ref[i].astype(want))


def test_band_scale_and_offset_as_gdal_reads_them(sources, tmp_path):
    # A band's <Offset> and <Scale> (what GDAL's VRT of a scaled GeoTIFF
    # holds) were dropped: values read as physical quantities came out wrong.
    import rasterio.shutil
    scaled = tmp_path / "scaled.tif"
    with rasterio.open(sources[0]) as s, rasterio.open(scaled, "w", **s.profile) as d:
        d.write(s.read())
        d.scales, d.offsets = (0.5, 1.0), (10.0, 0.0)
    gdal_vrt = tmp_path / "gdal.vrt"
    rasterio.shutil.copy(scaled, gdal_vrt, driver="VRT")
    hand = write_vrt(tmp_path / "hand.vrt", '<VRTRasterBand dataType="Byte"><Offset>-273.15</Offset>'
                     '<Scale>0.02</Scale>' + src("SimpleSource", "byte.tif") + '</VRTRasterBand>'
                     '<VRTRasterBand dataType="Byte"><Scale>2</Scale>' + src("SimpleSource", "byte.tif") +
                     '</VRTRasterBand>')
    for path in (str(gdal_vrt), hand):
        with rasterio.open(path) as d:
            want = (d.scales, d.offsets, d.read())
        ours = _gorvex.open_raster(path)
        assert (ours.scales, ours.offsets) == want[:2]
        np.testing.assert_array_equal(ours.read(), want[2])


# (SrcRect, DstRect) of a 40 x 30 source drawn into the 40 x 30 grid:
# fractional offsets and sizes at the grid's own scale, shrinking and
# growing, reaching past every edge of the source, and a fractional DstRect.
FRACTIONAL_WINDOWS = [
    ((2.5, 1.25, 20, 20), (0, 0, 20, 20)),
    ((2.5, 1.25, 20.3, 19.6), (0, 0, 20, 20)),
    ((2.5, 1.25, 20, 20), (0, 0, 10, 10)),
    ((2.5, 1.25, 10, 10), (0, 0, 20, 20)),
    ((0.25, 0, 39.75, 30), (0, 0, 20, 15)),
    ((-1.5, -2.25, 20, 20), (0, 0, 20, 20)),
    ((25.5, 20.75, 20, 20), (0, 0, 20, 20)),
    ((2.5, 1.25, 20, 20), (3, 4, 20, 20)),
    ((2.5, 1.25, 20, 20), (1.5, 2.5, 17, 18)),
]


# Averages over DstRects that start or end inside a pixel, shrinking and
# growing: the cells at the DstRect's edges reach before the source
# window's first pixel, and past the source's last one.
AVERAGE_WINDOWS = [
    ((0, 0, 40, 30), (1.5, 2.5, 17, 18)),
    ((3.3, 2.7, 30.1, 21.9), (2.25, 1.75, 13.5, 11.25)),
    ((5, 5, 30, 20), (0.5, 0.5, 9.3, 7.1)),
    ((0, 0, 40, 30), (0.6, 0.3, 37.7, 28.1)),
    ((1.7, 0.2, 37, 29), (-3.5, -2.5, 30.2, 24.4)),
    ((12.25, 3.5, 27.75, 26.5), (4.4, 6.6, 23.3, 19.9)),
    # Windows reaching past the source's right or bottom edge, so that one
    # output column remains: its cells of two by two source pixels.
    ((29.12, 5.33, 45.73, 3.32), (-4.15, -2.75, 19.72, 32.99)),
    ((-3.47, 25.1, 5.88, 36.59), (-3.5, 26.35, 4.39, 8.02)),
    ((38.7, 5.2, 3.5, 15), (0, 0, 1, 10)),
    ((10.3, 5.2, 1.5, 15), (3, 0, 1, 10)),
]


def random_average_windows(count, seed=3):
    """(SrcRect, DstRect) pairs anywhere around the 40 x 30 source and grid,
    of any size from one pixel to half again the source."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        sx, sy, dx, dy = rng.uniform(-5, 38), rng.uniform(-5, 28), rng.uniform(-5, 38), rng.uniform(-5, 28)
        sw, sh, dw, dh = rng.uniform(1, 60), rng.uniform(1, 45), rng.uniform(1, 60), rng.uniform(1, 45)
        out.append(tuple(tuple(round(float(v), 2) for v in rect) for rect in ((sx, sy, sw, sh), (dx, dy, dw, dh))))
    return out


@pytest.fixture
def nodata_sources(make_tif):
    """The same 8-bit noise with and without nodata 5 (a block and scattered
    cells, so that some windows hold nothing else), and floats with NaN
    nodata in the same cells."""
    rng = np.random.default_rng(17)
    a = (rng.random((30, 40)) * 249 + 6).astype("uint8")
    a[:6, :8] = 5
    a[rng.random((30, 40)) < 0.15] = 5
    f = (rng.random((30, 40)) * 100).astype("float32")
    f[a == 5] = np.nan
    return {"nd.tif": make_tif("nd.tif", a, 1000, 2000, 10, nodata=5),
            "plain.tif": make_tif("plain.tif", a, 1000, 2000, 10),
            "nan.tif": make_tif("nan.tif", f, 1000, 2000, 10, nodata=np.nan)}


@pytest.mark.parametrize("method, windows, source", [(m, FRACTIONAL_WINDOWS, "byte.tif") for m in
                                                     ["nearest", "bilinear", "cubic", "cubicspline", "lanczos",
                                                      "average"]]
                         + [("average", AVERAGE_WINDOWS, "byte.tif"),
                            ("average", random_average_windows(376), "byte.tif"),
                            # Its own nodata left out of every cell's mean.
                            ("average", random_average_windows(150, seed=8), "nd.tif")],
                         ids=lambda v: v if isinstance(v, str) else len(v))
def test_fractional_windows_resample_where_gdal_does(sources, nodata_sources, tmp_path, method, windows, source):
    # 8-bit noise, so that a source position half a pixel off shows as a
    # difference of tens of levels; GDAL and we round the same float sums,
    # which may land on either side of .5: one level apart at most.
    for k, (src_rect, dst_rect) in enumerate(windows):
        sx, sy, sw, sh = src_rect
        dx, dy, dw, dh = dst_rect
        inner = (f'<SrcRect xOff="{sx}" yOff="{sy}" xSize="{sw}" ySize="{sh}"/>'
                 f'<DstRect xOff="{dx}" yOff="{dy}" xSize="{dw}" ySize="{dh}"/>')
        band = ('<VRTRasterBand dataType="Byte">' + src("ComplexSource", source, inner, f' resampling="{method}"')
                + "</VRTRasterBand>")
        path = write_vrt(tmp_path / f"{method}{k}.vrt", band)
        with rasterio.open(path) as d:
            ref = d.read(1).astype("int16")
        ours = _gorvex.open_raster(path).read()[0].astype("int16")
        assert np.abs(ours - ref).max() <= (0 if method == "nearest" else 1), (src_rect, dst_rect)


def random_whole_windows(count, seed):
    """Whole-pixel (SrcRect, DstRect) pairs inside the 40 x 30 source and
    grid, shrinking and growing by any ratio."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        sw, sh, dw, dh = (int(rng.integers(1, n)) for n in (40, 30, 40, 30))
        out.append(((int(rng.integers(0, 41 - sw)), int(rng.integers(0, 31 - sh)), sw, sh),
                    (int(rng.integers(0, 41 - dw)), int(rng.integers(0, 31 - dh)), dw, dh)))
    return out


# A simple source averages whole pixels: each cell the plain mean of the
# pixels between its rounded bounds (a ratio such as 39/36 puts bounds on
# .5), or, growing, the pixel its start falls in. Weighing shares as a
# complex source does differed by up to 249 levels of 8-bit noise.
@pytest.mark.parametrize("windows", [[((0, 0, 40, 30), (0, 0, 17, 13)), ((0, 10, 39, 4), (2, 6, 36, 6)),
                                      ((17, 6, 11, 14), (1, 5, 6, 4)), ((0, 0, 13, 9), (0, 0, 40, 30))],
                                     random_whole_windows(150, seed=1)], ids=["chosen", "random"])
def test_simple_source_average_over_whole_pixel_windows_as_gdal(sources, tmp_path, windows):
    for k, ((sx, sy, sw, sh), (dx, dy, dw, dh)) in enumerate(windows):
        inner = (f'<SrcRect xOff="{sx}" yOff="{sy}" xSize="{sw}" ySize="{sh}"/>'
                 f'<DstRect xOff="{dx}" yOff="{dy}" xSize="{dw}" ySize="{dh}"/>')
        band = ('<VRTRasterBand dataType="Byte">' + src("SimpleSource", "byte.tif", inner, ' resampling="average"')
                + "</VRTRasterBand>")
        path = write_vrt(tmp_path / f"s{k}.vrt", band)
        with rasterio.open(path) as d:
            ref = d.read(1).astype("int16")
        ours = _gorvex.open_raster(path).read()[0].astype("int16")
        assert np.abs(ours - ref).max() <= 1, ((sx, sy, sw, sh), (dx, dy, dw, dh))


# A simple source's average over fractional rectangles, reaching past the
# source and the grid: GDAL averages the window onto its own whole-pixel size
# first, in the source's type, then gives each cell the plain mean of those
# pixels between its rounded bounds. Weighing shares in one pass, as a
# complex source does, differed in 350 of the 376 random windows, by up to
# 249 levels. Where GDAL's first pass starts a pixel past the source's right
# or bottom edge it reads outside its buffer (the next row's pixels, or
# whatever lies beyond); those output rows and columns are listed, per
# window, in the file beside this one, and we repeat the edge pixel there.
SIMPLE_AVERAGE_EXCEPTIONS = json.loads(
    pathlib.Path(__file__).with_name("vrt_simple_average_exceptions.json").read_text())


CHOSEN_SIMPLE_WINDOWS = AVERAGE_WINDOWS + [((0.5, 0.25, 37.3, 28.9), (1, 0.5, 13.7, 11.2))]


# With the file's own nodata (nd.tif) the first pass leaves it out, a
# first-pass pixel of nothing else being the nodata value, which the second
# averages as a number; NaN nodata (nan.tif) is left out of both passes.
# Where the window holds nodata, a first-pass pixel a row or more above the
# window's first whole row is nodata too (else it repeats that row).
@pytest.mark.parametrize("windows, source, data_type", [
    (CHOSEN_SIMPLE_WINDOWS, "byte.tif", "Byte"), (random_average_windows(376), "byte.tif", "Byte"),
    (CHOSEN_SIMPLE_WINDOWS, "byte.tif", "Float32"), (random_average_windows(376), "byte.tif", "Float32"),
    (random_average_windows(376), "nd.tif", "Byte"), (random_average_windows(376), "nan.tif", "Float32")],
    ids=lambda v: v if isinstance(v, str) else len(v))
def test_simple_source_average_over_fractional_windows_as_gdal(sources, nodata_sources, tmp_path, windows, source,
                                                               data_type):
    # Into a Float32 band the cells' means are not rounded, only the first
    # pass is (it is in the source's type). A first-pass value on .5 may
    # round either way, moving its cells by a fraction of a level.
    for k, ((sx, sy, sw, sh), (dx, dy, dw, dh)) in enumerate(windows):
        inner = (f'<SrcRect xOff="{sx}" yOff="{sy}" xSize="{sw}" ySize="{sh}"/>'
                 f'<DstRect xOff="{dx}" yOff="{dy}" xSize="{dw}" ySize="{dh}"/>')
        band = (f'<VRTRasterBand dataType="{data_type}">'
                + src("SimpleSource", source, inner, ' resampling="average"') + "</VRTRasterBand>")
        path = write_vrt(tmp_path / f"s{k}.vrt", band)
        with rasterio.open(path) as d:
            ref = d.read(1).astype("float64")
        ours = _gorvex.open_raster(path).read()[0].astype("float64")
        # NaN cells (not drawn from NaN) must agree; floats of nan.tif to
        # float32 sums in another order.
        assert (np.isnan(ours) == np.isnan(ref)).all(), ((sx, sy, sw, sh), (dx, dy, dw, dh))
        diff = np.nan_to_num(np.abs(ours - ref))
        listed = SIMPLE_AVERAGE_EXCEPTIONS.get(str(((sx, sy, sw, sh), (dx, dy, dw, dh))))
        if listed:
            diff[listed["rows"], :] = 0
            diff[:, listed["columns"]] = 0
        assert diff.max() <= (0.05 if source == "nan.tif" else 1), ((sx, sy, sw, sh), (dx, dy, dw, dh))
        if data_type == "Float32" and source == "byte.tif":
            assert (diff > 1e-4).mean() < 0.01, ((sx, sy, sw, sh), (dx, dy, dw, dh))


# How a source's own nodata takes part, over a source with nodata 5, the
# same samples without nodata, and floats with NaN nodata. A complex source
# without NODATA leaves the file's nodata out of resampling (a cell with
# nothing else takes the nodata value itself); a copy or nearest pick, and a
# simple source, take every sample; NODATA and UseMaskBand make the cells
# without a valid sample holes that keep the band's fill (its NoDataValue).
# A simple source's average takes every sample but NaN: a cell with nothing
# else, or a NaN sample copied, keeps the band's fill.
NODATA_WINDOWS = [
    ((0, 0, 40, 30), (0, 0, 20, 15)),          # halving
    ((0.5, 0.25, 37.3, 28.9), (1, 0.5, 13.7, 11.2)),  # fractional shrink
    ((1, 1, 12, 9), (0, 0, 40, 30)),           # growing
    ((0, 0, 40, 30), (0, 0, 40, 30)),          # a copy
]


@pytest.mark.parametrize("source", ["nd.tif", "plain.tif", "nan.tif"])
@pytest.mark.parametrize("kind, inner, methods", [("SimpleSource", "", ["nearest", "average"]),
                                                  ("ComplexSource", "", ["nearest", "average"]),
                                                  ("ComplexSource", "<NODATA>5</NODATA>", ["nearest", "average"]),
                                                  ("ComplexSource", "<UseMaskBand>true</UseMaskBand>",
                                                   ["nearest", "average"])],
                         ids=["simple", "complex", "complex-nodata", "complex-usemask"])
def test_a_sources_own_nodata_takes_part_as_gdal_takes_it(nodata_sources, tmp_path, source, kind, inner, methods):
    floats = source == "nan.tif"
    if floats:
        inner = inner.replace(">5<", ">nan<")
    if "NODATA" in inner and source == "plain.tif":
        # A NODATA the file does not share is taken out of the resampled
        # values by GDAL, after averaging; we take it out of the samples
        # before. Only the copy and nearest passes agree there.
        methods = ["nearest"]
    for method in methods:
        for band_nodata in ["", "<NoDataValue>7</NoDataValue>"]:
            for k, ((sx, sy, sw, sh), (dx, dy, dw, dh)) in enumerate(NODATA_WINDOWS):
                rects = (f'<SrcRect xOff="{sx}" yOff="{sy}" xSize="{sw}" ySize="{sh}"/>'
                         f'<DstRect xOff="{dx}" yOff="{dy}" xSize="{dw}" ySize="{dh}"/>')
                band = (f'<VRTRasterBand dataType="{"Float32" if floats else "Byte"}">{band_nodata}'
                        + src(kind, source, inner + rects, f' resampling="{method}"') + "</VRTRasterBand>")
                path = write_vrt(tmp_path / f"{method}{k}{bool(band_nodata)}.vrt", band)
                with rasterio.open(path) as d:
                    ref = d.read(1)
                ours = _gorvex.open_raster(path).read()[0]
                where = (method, band_nodata, k)
                if floats:
                    np.testing.assert_allclose(ours, ref, rtol=1e-5, atol=1e-4, equal_nan=True, err_msg=str(where))
                else:
                    diff = np.abs(ours.astype("int16") - ref.astype("int16"))
                    assert diff.max() <= (0 if method == "nearest" else 1), where


@pytest.mark.parametrize("bands,error,message", [
    ("", InvalidDataError, "VRT: no bands"),
    ('<VRTRasterBand><KernelFilteredSource/></VRTRasterBand>', UnsupportedError,
     "VRT KernelFilteredSource is not supported"),
    ('<VRTRasterBand>' + src("SimpleSource", "byte.tif", "<SourceBand>mask,1</SourceBand>") + "</VRTRasterBand>",
     UnsupportedError, "VRT source band 'mask,1' is not supported"),
    ("<VRTRasterBand><SimpleSource>", InvalidDataError, "VRT XML: </VRTDataset> closes <SimpleSource>"),
    # A window size of 2^64 once wrapped in integer arithmetic into an all-zero read.
    ('<VRTRasterBand>' + src("SimpleSource", "byte.tif",
                             '<SrcRect xOff="0" yOff="0" xSize="40" ySize="18446744073709551616"/>') + "</VRTRasterBand>",
     InvalidDataError, "VRT: SrcRect ySize 18446744073709552000 is out of range"),
])
def test_document_errors(sources, tmp_path, bands, error, message):
    with pytest.raises(error) as e:
        _gorvex.open_raster(write_vrt(tmp_path / "bad.vrt", bands))
    assert str(e.value) == message


def test_vrt_inside_an_archive_reaches_only_its_own_members(sources, tmp_path):
    import zipfile

    good = src("SimpleSource", "byte.tif")
    outside = src("SimpleSource", sources[0]).replace('relativeToVRT="1"', 'relativeToVRT="0"')
    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(sources[0], "byte.tif")
        z.writestr("m.vrt", f'<VRTDataset rasterXSize="40" rasterYSize="30"><VRTRasterBand>{good}</VRTRasterBand>'
                            "</VRTDataset>")
        z.writestr("bad.vrt", f'<VRTDataset rasterXSize="40" rasterYSize="30"><VRTRasterBand>{outside}'
                              "</VRTRasterBand></VRTDataset>")
    with rasterio.open(sources[0]) as d:
        ref = d.read(1)
    np.testing.assert_array_equal(_gorvex.open_raster(f"/vsizip/{archive}/m.vrt").read()[0], ref)
    with pytest.raises(InvalidDataError, match="is not a relative name inside the document's location"):
        _gorvex.open_raster(f"/vsizip/{archive}/bad.vrt")


@pytest.fixture
def served(tmp_path, monkeypatch):
    isolate_http_settings(monkeypatch)
    root = tmp_path / "www"
    root.mkdir()
    with serve_static_folder(root) as url:
        yield root, url


def test_remote_vrt_reads_its_sources_from_the_server_and_never_local_files(sources, served):
    root, base = served
    (root / "d").mkdir()
    (root / "d" / "byte.tif").write_bytes(open(sources[0], "rb").read())
    doc = '<VRTDataset rasterXSize="40" rasterYSize="30"><VRTRasterBand>{}</VRTRasterBand></VRTDataset>'
    (root / "d" / "m.vrt").write_text(doc.format(src("SimpleSource", "byte.tif").replace('"1"', '"0"')))
    (root / "d" / "local.vrt").write_text(doc.format(src("SimpleSource", sources[0]).replace('"1"', '"0"')))
    with rasterio.open(sources[0]) as d:
        ref = d.read(1)
    np.testing.assert_array_equal(_gorvex.open_raster(f"{base}/d/m.vrt").read()[0], ref)
    np.testing.assert_array_equal(_gorvex.open(f"{base}/d/m.vrt").read()[0], ref)
    for opener in (_gorvex.open_raster, _gorvex.open):
        with pytest.raises(InvalidDataError, match="is not a relative name inside the document's location"):
            opener(f"{base}/d/local.vrt")
    with pytest.raises(UnsupportedError, match="is a raster, not a vector dataset"):
        _gorvex.list_layers(f"{base}/d/local.vrt")


# A tiled source larger than the windows the documents take: each source
# reads only the block its rectangle reaches.
@pytest.mark.parametrize("method,inner", [
    ("nearest", '<SrcRect xOff="70" yOff="90" xSize="64" ySize="48"/><DstRect xOff="0" yOff="0" xSize="64" ySize="48"/>'),
    ("nearest", '<SrcRect xOff="10" yOff="5" xSize="128" ySize="96"/><DstRect xOff="0" yOff="0" xSize="64" ySize="48"/>'),
    ("average", '<SrcRect xOff="33" yOff="41" xSize="128" ySize="96"/><DstRect xOff="0" yOff="0" xSize="64" ySize="48"/>'),
    ("bilinear", '<SrcRect xOff="150.5" yOff="170.25" xSize="100" ySize="80"/><DstRect xOff="2" yOff="3" xSize="60" ySize="40"/>'),
    ("cubic", '<SrcRect xOff="200" yOff="250" xSize="50" ySize="40"/><DstRect xOff="0" yOff="0" xSize="64" ySize="48"/>'),
])
def test_windows_of_a_large_tiled_source_read_as_gdal_reads_them(tmp_path, method, inner):
    rng = np.random.default_rng(5)
    a = (rng.random((300, 260)) * 1000).astype("float32")
    with rasterio.open(tmp_path / "big.tif", "w", driver="GTiff", width=260, height=300, count=1, dtype="float32",
                       crs="EPSG:32632", transform=rasterio.transform.from_origin(1000, 2000, 10, 10), tiled=True,
                       blockxsize=32, blockysize=32) as d:
        d.write(a, 1)
    band = ('<VRTRasterBand dataType="Float32">' + src("ComplexSource", "big.tif", inner, f' resampling="{method}"')
            + "</VRTRasterBand>")
    path = write_vrt(tmp_path / "w.vrt", band, 64, 48)
    with rasterio.open(path) as d:
        ref = d.read(1)
    ours = _gorvex.open_raster(path).read()[0]
    if method == "nearest":
        np.testing.assert_array_equal(ours, ref)
    else:
        np.testing.assert_allclose(ours, ref, rtol=1e-5, atol=1e-3)


GCPS = ('<GCPList Projection="EPSG:4326"><GCP Id="1" Pixel="0.5" Line="0.5" X="9.0" Y="45.0"/>'
        '<GCP Id="2" Pixel="39.5" Line="0.5" X="9.5" Y="45.0"/>'
        '<GCP Id="3" Pixel="0.5" Line="29.5" X="9.0" Y="44.6"/></GCPList>')
RPC = ('<Metadata domain="RPC"><MDI key="LINE_OFF">15</MDI><MDI key="SAMP_OFF">20</MDI>'
       '<MDI key="LAT_OFF">45</MDI><MDI key="LONG_OFF">9</MDI></Metadata>')


# Georeferencing elements of a document over a source in EPSG:32632. Without
# a GeoTransform, or with the unit grid that writers store for rasters
# georeferenced by GCPs or RPCs only, the raster is in pixel space: its own
# SRS kept, no CRS taken from the sources.
@pytest.mark.parametrize("extra, crs", [
    ("", None),
    (GCPS, None),
    (RPC, None),
    ("<SRS>EPSG:32618</SRS><GeoTransform>0, 1, 0, 0, 0, 1</GeoTransform>" + GCPS, "EPSG:32618"),
    ("<GeoTransform>0.0, 1.0, 0.0, 0.0, 0.0, 1.0</GeoTransform>" + RPC, None),
], ids=["nothing", "gcps", "rpc", "unit-grid-srs-gcps", "unit-grid-rpc"])
def test_documents_without_a_grid_open_in_pixel_space(sources, tmp_path, extra, crs):
    band = '<VRTRasterBand dataType="Byte">' + src("SimpleSource", "byte.tif") + "</VRTRasterBand>"
    path = tmp_path / "g.vrt"
    path.write_text(f'<VRTDataset rasterXSize="40" rasterYSize="30">{extra}{band}</VRTDataset>')
    with rasterio.open(path) as d:
        ref, ref_crs, identity = d.read(), d.crs, d.transform.is_identity
    assert identity and (ref_crs.to_string() if ref_crs else None) == crs
    ours = _gorvex.open_raster(str(path))
    np.testing.assert_array_equal(ours.read(), ref)
    # Pixel space as every reader here gives it: unit cells, row 0 at the top.
    assert ours.transform == (0.0, 1.0, 0.0, 30.0, 0.0, -1.0)
    assert ours.crs == crs
