"""ERDAS Imagine files written by GDAL (rasterio, black box) read back equal
to what GDAL reads from them; damaged files give the documented errors."""
import struct
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the Imagine files of these tests")
from rasterio.transform import Affine  # noqa: E402
import rasterio.shutil  # noqa: E402

TRANSFORM = Affine(30.0, 0, 440000.0, 0, -30.0, 3750000.0)


def gdal_img(path, a, dtype, nodata=None, crs="EPSG:32611", **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="HFA", width=a.shape[2], height=a.shape[1], count=a.shape[0],
                           dtype=dtype, crs=crs, transform=TRANSFORM, nodata=nodata, **options) as ds:
            ds.write(a.astype(dtype))
        with rasterio.open(path) as ds:
            return ds.read(), ds.nodata, tuple(ds.transform.to_gdal()), ds.crs.to_epsg() if ds.crs else None


@pytest.mark.parametrize("dtype, nbits, bands, compressed, nodata", [
    ("uint8", 1, 1, False, None),
    ("uint8", 2, 1, False, None),
    ("uint8", 4, 2, False, None),
    ("uint8", None, 3, False, 0),
    ("uint8", None, 1, True, 255),
    ("int8", None, 1, False, -1),
    ("uint16", None, 2, True, None),
    ("int16", None, 1, True, -32768),
    ("uint32", None, 1, False, None),
    ("int32", None, 1, True, -99),
    ("float32", None, 2, False, -9999.5),
    ("float32", None, 2, True, -9999.5),
    ("float32", None, 1, True, None),
    ("float64", None, 1, False, None),
])
def test_gdal_written_files_read_equal(tmp_path, dtype, nbits, bands, compressed, nodata):
    rng = np.random.default_rng(11)
    # 200 x 150 cells span several 64 x 64 blocks with partial ones at the edges.
    shape = (bands, 150, 200)
    if nbits:
        a = rng.integers(0, 1 << nbits, shape)
    elif dtype.startswith("float"):
        a = rng.normal(0, 1000, shape)
        a[:, :40] = np.round(a[:, :40])  # runs of equal values
    else:
        info = np.iinfo(dtype)
        a = rng.integers(max(info.min, -2**20), min(info.max, 2**20), shape)
        a[:, 10:70, 20:90] = 7  # runs for the run-length blocks
    options = {}
    if nbits:
        options["NBITS"] = str(nbits)
    if compressed:
        options["COMPRESSED"] = "YES"
    path = str(tmp_path / "g.img")
    want, want_nodata, want_transform, want_epsg = gdal_img(path, a, dtype, nodata, **options)
    r = _gorvex.open_raster(path)
    assert r.driver == "HFA"
    got = r.read()
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)
    assert r.nodata == want_nodata
    assert r.transform == pytest.approx(want_transform)
    assert r.crs == f"EPSG:{want_epsg}"


# (file name, side file beside it): header files of raw formats beside an
# Imagine file, and names no extension claims; GDAL reads all of them as
# Imagine files by their signature.
BESIDE = [
    ("g.img", ("g.hdr", "BYTEORDER I\nLAYOUT BIL\nNROWS 150\nNCOLS 200\nNBITS 32\nPIXELTYPE FLOAT\n")),
    ("g.img", ("g.hdr", "ENVI\nsamples = 200\nlines = 150\nbands = 1\ndata type = 4\ninterleave = bsq\n")),
    ("g.bil", ("g.hdr", "BYTEORDER I\nLAYOUT BIL\nNROWS 150\nNCOLS 200\nNBITS 32\nPIXELTYPE FLOAT\n")),
    ("g.bin", None),
    ("g", None),
]


@pytest.mark.parametrize("name, side", BESIDE, ids=["ehdr header", "envi header", "bil name", "bin name", "no extension"])
def test_imagine_signature_decides_over_names_and_headers(tmp_path, name, side):
    a = np.random.default_rng(3).normal(0, 1000, (1, 150, 200))
    made = str(tmp_path / "made.img")
    want, _, want_transform, _ = gdal_img(made, a, "float32")
    path = tmp_path / name
    path.write_bytes((tmp_path / "made.img").read_bytes())
    if side:
        (tmp_path / side[0]).write_text(side[1])
    with rasterio.open(str(path)) as ds:
        assert ds.driver == "HFA"
    r = _gorvex.open_raster(str(path))
    assert r.driver == "HFA"
    np.testing.assert_array_equal(r.read(), want)
    assert r.transform == pytest.approx(want_transform)


@pytest.mark.parametrize("names", [None, ["elevation", "slope"]], ids=["default", "renamed"])
def test_layer_names_are_the_band_descriptions_as_gdal_reads_them(tmp_path, names):
    path = str(tmp_path / "n.img")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="HFA", width=5, height=4, count=2, dtype="int16", crs="EPSG:32611",
                           transform=TRANSFORM) as ds:
            ds.write(np.ones((2, 4, 5), "int16"))
            for i, name in enumerate(names or []):
                ds.set_band_description(i + 1, name)
        with rasterio.open(path) as ds:
            want = ds.descriptions
    assert _gorvex.open_raster(path).descriptions == want


def test_ungeoreferenced_file_has_the_default_transform(tmp_path):
    a = np.arange(12, dtype="uint8").reshape(1, 3, 4)
    path = str(tmp_path / "n.img")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="HFA", width=4, height=3, count=1, dtype="uint8") as ds:
            ds.write(a)
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read(), a)
    assert r.transform == (0.0, 1.0, 0.0, 3.0, 0.0, -1.0)
    assert r.crs is None


@pytest.mark.parametrize("dtype, compressed, bands", [("int16", True, 1), ("float32", False, 2)])
@pytest.mark.parametrize("how", ["create", "copy"])
def test_south_up_files_are_turned_north_up(tmp_path, dtype, compressed, bands, how):
    # Row 0 of the stored grid is its south edge (positive row step), as GDAL
    # writes a south-up source: 150 rows over several blocks, odd height.
    south_up = Affine(30.0, 0, 440000.0, 0, 30.0, 3750000.0)
    a = np.random.default_rng(5).integers(-500, 500, (bands, 149, 70)).astype(dtype)
    path = str(tmp_path / "s.img")
    options = {"COMPRESSED": "YES"} if compressed else {}
    profile = dict(width=70, height=149, count=bands, dtype=dtype, crs="EPSG:32611", transform=south_up)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if how == "create":
            with rasterio.open(path, "w", driver="HFA", **profile, **options) as ds:
                ds.write(a)
        else:
            src = str(tmp_path / "s.tif")
            with rasterio.open(src, "w", driver="GTiff", **profile) as ds:
                ds.write(a)
            rasterio.shutil.copy(src, path, driver="HFA", **options)
        with rasterio.open(path) as ds:
            want, t = ds.read(), ds.transform
    assert t.e > 0  # GDAL keeps the file south-up
    r = _gorvex.open_raster(path)
    got = r.read()
    # North-up: the same cells in reversed row order under a negative row step.
    np.testing.assert_array_equal(got, want[:, ::-1])
    x0, dx, _, y0, _, dy = r.transform
    assert dy == -t.e and dx == t.a
    rows = np.arange(149)
    np.testing.assert_allclose(y0 + (rows + 0.5) * dy, t.f + (148 - rows + 0.5) * t.e, rtol=0, atol=1e-6)
    assert x0 == pytest.approx(t.c)


def header(root):
    """The 20-byte header and a file record pointing at `root`."""
    return b"EHFA_HEADER_TAG\0" + struct.pack("<I", 20) + struct.pack("<III", 0, 0, root)


@pytest.mark.parametrize("data, error, message", [
    (b"EHFA_HEADER_TAG\0\0\0", InvalidDataError, "Imagine: truncated"),
    (b"NOT_AN_IMAGINE_FILE", InvalidDataError, "Imagine: not an Imagine file"),
    (header(1 << 30), InvalidDataError, "Imagine: truncated"),
])
def test_damaged_files(tmp_path, data, error, message):
    path = tmp_path / "d.img"
    path.write_bytes(data)
    with pytest.raises(error, match=message):
        _gorvex.open_raster(str(path))


def test_block_beyond_the_file_and_complex_types_are_refused(tmp_path):
    a = np.ones((1, 64, 64), dtype="uint8")
    path = tmp_path / "c.img"
    gdal_img(str(path), a, "uint8")
    data = bytearray(path.read_bytes())
    # Cut the file inside the block data: the block index still points there.
    cut = tmp_path / "cut.img"
    cut.write_bytes(bytes(data[: len(data) - 2048]))
    with pytest.raises(InvalidDataError, match="Imagine: "):
        _gorvex.open_raster(str(cut))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(str(tmp_path / "x.img"), "w", driver="HFA", width=2, height=2, count=1,
                           dtype="complex64") as ds:
            ds.write(np.ones((1, 2, 2), "complex64"))
    with pytest.raises(UnsupportedError, match=r"Imagine pixel type 1[1-3] \(complex\) is not supported"):
        _gorvex.open_raster(str(tmp_path / "x.img"))


@pytest.mark.parametrize("dtype, nodata, compressed", [
    ("uint8", None, False), ("int16", -5, False), ("float32", 2.5, False), ("int16", -5, True)])
def test_blocks_never_written_read_as_gdal_reads_them(tmp_path, dtype, nodata, compressed):
    # Only the first block of each band is written; the others are marked
    # as holding no data and read as the nodata value (0 without one).
    path = str(tmp_path / "sparse.img")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="HFA", width=200, height=150, count=2, dtype=dtype,
                           transform=TRANSFORM, nodata=nodata, **({"COMPRESSED": "YES"} if compressed else {})) as ds:
            ds.write(np.full((2, 64, 64), 9, dtype), window=((0, 64), (0, 64)))
        with rasterio.open(path) as ds:
            want = ds.read()
    assert (want != 9).any() and (want == 9).any()
    np.testing.assert_array_equal(_gorvex.open_raster(path).read(), want)
