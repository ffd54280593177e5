"""PNG rasters: samples as stored, world files, PAM CRS, and GDAL (rasterio)
and Pillow as black-box peers on both sides."""
import struct
import subprocess
import sys
import warnings
import zlib

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError, UnsupportedError

PIL = pytest.importorskip("PIL", reason="Pillow makes and decodes the PNG fixtures")
from PIL import Image  # noqa: E402

TRANSFORM = (100.0, 2.0, 0.0, 220.0, 0.0, -2.0)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def hand_png(width, height, depth, colour, rows, plte=None, trns=None):
    """A PNG from already packed rows (filter 0), for layouts Pillow cannot write."""
    raw = b"".join(b"\0" + r for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if plte:
        out += chunk(b"PLTE", plte)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def pillow_fixtures(tmp_path):
    rng = np.random.default_rng(7)
    made = {}
    grey = rng.integers(0, 256, (5, 7), dtype=np.uint8)
    Image.fromarray(grey, "L").save(tmp_path / "l.png")
    made["l.png"] = (grey[None], "uint8", None)
    bits = rng.integers(0, 2, (5, 9), dtype=np.uint8)
    Image.fromarray(bits.astype(bool)).save(tmp_path / "one.png")
    made["one.png"] = (bits[None], "uint8", None)
    g16 = rng.integers(0, 65536, (4, 6), dtype=np.uint16)
    Image.fromarray(g16.astype(np.int32), "I").convert("I;16").save(tmp_path / "g16.png")
    made["g16.png"] = (g16[None], "uint16", None)
    la = rng.integers(0, 256, (3, 4, 2), dtype=np.uint8)
    Image.fromarray(la, "LA").save(tmp_path / "la.png")
    made["la.png"] = (la.transpose(2, 0, 1), "uint8", None)
    rgb = rng.integers(0, 256, (6, 5, 3), dtype=np.uint8)
    Image.fromarray(rgb, "RGB").save(tmp_path / "rgb.png")
    made["rgb.png"] = (rgb.transpose(2, 0, 1), "uint8", None)
    idx = rng.integers(0, 16, (4, 5), dtype=np.uint8)
    p = Image.fromarray(idx, "P")
    p.putpalette(list(range(48)))
    p.save(tmp_path / "pal4.png", bits=4)
    made["pal4.png"] = (idx[None], "uint8", None)
    t = Image.fromarray(grey, "L")
    t.info["transparency"] = 0
    t.save(tmp_path / "trns.png", transparency=0)
    made["trns.png"] = (grey[None], "uint8", 0)
    rgbt = Image.fromarray(rgb, "RGB")
    rgbt.save(tmp_path / "rgbtrns.png", transparency=(1, 2, 3))
    made["rgbtrns.png"] = (rgb.transpose(2, 0, 1), "uint8", None)
    return made


def test_pillow_pngs_read_as_their_stored_samples(tmp_path):
    for name, (want, dtype, nodata) in pillow_fixtures(tmp_path).items():
        r = _gorvex.open_raster(str(tmp_path / name))
        assert r.driver == "PNG", name
        assert r.dtype == dtype, name
        np.testing.assert_array_equal(r.read(), want, err_msg=name)
        assert r.nodata == nodata, name
        # No world file: the default grid, whose top edge is the row count.
        assert r.transform == (0.0, 1.0, 0.0, float(want.shape[1]), 0.0, -1.0), name


@pytest.mark.parametrize("depth, values", [(2, [0, 1, 2, 3, 3, 2, 1]), (4, [0, 15, 7, 8, 1, 14, 3])])
def test_packed_grey_samples_are_not_scaled(tmp_path, depth, values):
    per = 8 // depth
    packed = bytearray((len(values) + per - 1) // per)
    for i, v in enumerate(values):
        packed[i // per] |= v << (8 - depth * (i % per + 1))
    (tmp_path / "g.png").write_bytes(hand_png(len(values), 2, depth, 0, [bytes(packed)] * 2))
    r = _gorvex.open_raster(str(tmp_path / "g.png"))
    np.testing.assert_array_equal(r.read()[0], [values, values])


def test_sixteen_bit_rgba_reads_four_uint16_bands(tmp_path):
    px = np.array([[[1, 2, 3, 65535], [4000, 5000, 60000, 0]]], dtype=">u2")
    (tmp_path / "c.png").write_bytes(hand_png(2, 1, 16, 6, [px.tobytes()]))
    r = _gorvex.open_raster(str(tmp_path / "c.png"))
    assert r.dtype == "uint16"
    np.testing.assert_array_equal(r.read(), px.astype("uint16").transpose(2, 0, 1))


@pytest.mark.parametrize("dtype, bands, pillow_mode", [("uint8", 1, "L"), ("uint8", 2, "LA"), ("uint8", 3, "RGB"),
                                                       ("uint8", 4, "RGBA"), ("uint16", 1, "I;16")])
def test_pillow_decodes_our_pngs(tmp_path, dtype, bands, pillow_mode):
    a = (np.arange(bands * 6 * 5).reshape(bands, 6, 5) * 2311 % np.iinfo(dtype).max).astype(dtype)
    path = str(tmp_path / "o.png")
    _gorvex.write_raster(_gorvex.Raster.from_array(a if bands > 1 else a[0], TRANSFORM), path)
    im = Image.open(path)
    assert im.mode == pillow_mode
    got = np.array(im)
    got = got[None] if got.ndim == 2 else got.transpose(2, 0, 1)
    np.testing.assert_array_equal(got, a)


@pytest.mark.parametrize("values, dtype, message", [
    ([[3.0, 2.0, 70.0]], "float32", None),
    ([[3.0, 65535.0, 7.0]], "int32", None),
    ([[3.0, -3.7, 7.0]], "float32", "band 1: value -3.7 cannot be stored as uint16 in PNG"),
    ([[3.0, 2.5, 7.0]], "float64", "band 1: value 2.5 cannot be stored as uint16 in PNG"),
    ([[3.0, 70000.0, 7.0]], "int32", "band 1: value 70000 cannot be stored as uint16 in PNG"),
    ([[3.0, -1.0, 7.0]], "int8", "band 1: value -1 cannot be stored as uint8 in PNG"),
])
def test_wider_types_are_kept_in_sixteen_bits_or_refused(tmp_path, values, dtype, message):
    a = np.array(values, dtype=dtype)
    path = str(tmp_path / "f.png")
    if message:
        with pytest.raises(InvalidArgumentError) as info:
            _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), path)
        assert str(info.value) == message
        assert list(tmp_path.iterdir()) == []
        return
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), path)
    assert np.array(Image.open(path)).tolist() == a.astype(int).tolist()
    assert _gorvex.open_raster(path).dtype == ("uint8" if dtype == "int8" else "uint16")


def test_world_file_lines_and_read_back(tmp_path):
    path = tmp_path / "w.png"
    a = np.zeros((10, 3), dtype="uint8")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), str(path))
    assert (tmp_path / "w.wld").read_text() == "2\n0\n0\n-2\n101\n219\n"
    assert not (tmp_path / "w.png.aux.xml").exists()
    r = _gorvex.open_raster(str(path))
    assert r.transform == TRANSFORM


def test_world_file_search_order(tmp_path):
    Image.fromarray(np.zeros((2, 2), np.uint8)).save(tmp_path / "a.png")
    (tmp_path / "a.PGW").write_text("1\n0\n0\n-1\n10.5\n20.5\n")
    assert _gorvex.open_raster(str(tmp_path / "a.png")).transform == (10.0, 1.0, 0.0, 21.0, 0.0, -1.0)
    (tmp_path / "a.wld").write_text("3 0 0 -3 1.5 1.5")
    assert _gorvex.open_raster(str(tmp_path / "a.png")).transform == (0.0, 3.0, 0.0, 3.0, 0.0, -3.0)
    (tmp_path / "a.wld").write_text("3\n0\n0\n-3\n1.5\n")  # five numbers: the default transform
    assert _gorvex.open_raster(str(tmp_path / "a.png")).transform == (0.0, 1.0, 0.0, 2.0, 0.0, -1.0)


def test_south_up_world_file_turns_rows_north_up(tmp_path):
    a = np.array([[1, 2], [3, 4], [5, 6]], dtype=np.uint8)
    Image.fromarray(a).save(tmp_path / "s.png")
    (tmp_path / "s.wld").write_text("1\n0\n0\n1\n10.5\n20.5\n")  # row 0 is the south edge
    r = _gorvex.open_raster(str(tmp_path / "s.png"))
    np.testing.assert_array_equal(r.read()[0], a[::-1])
    assert r.transform == (10.0, 1.0, 0.0, 23.0, 0.0, -1.0)


def test_rotated_world_file_keeps_its_affine_as_rasterio_reads_it(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    a = np.array([[1, 2, 3], [4, 5, 6]], np.uint8)
    Image.fromarray(a).save(tmp_path / "r.png")
    (tmp_path / "r.wld").write_text("1\n0.5\n0.25\n-1\n10\n20\n")
    r = _gorvex.open_raster(str(tmp_path / "r.png"))
    with rasterio.open(tmp_path / "r.png") as ds:
        assert r.transform == ds.transform.to_gdal()
    np.testing.assert_array_equal(r.read()[0], a)  # rows as stored: a rotated grid is not flipped
    r.write(str(tmp_path / "copy.png"))  # its world file states the rotation
    assert _gorvex.open_raster(str(tmp_path / "copy.png")).transform == r.transform


@pytest.mark.parametrize("bands, dtype, nodata, trns", [(1, "uint8", 255, True), (3, "uint8", 0, False),
                                                        (1, "uint16", 65535, True)])
def test_nodata_becomes_a_trns_chunk_only_when_it_is_a_sample_value(tmp_path, bands, dtype, nodata, trns):
    a = np.ones((bands, 2, 2), dtype=dtype)
    path = tmp_path / "t.png"
    _gorvex.write_raster(_gorvex.Raster.from_array(a if bands > 1 else a[0], TRANSFORM, nodata=nodata), str(path))
    assert (b"tRNS" in path.read_bytes()) == trns
    # Without a tRNS chunk the nodata is kept in the PAM side file.
    assert (tmp_path / "t.png.aux.xml").exists() != trns
    back = _gorvex.open_raster(str(path))
    assert back.nodata == nodata
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(path) as ds:
        assert ds.nodata == nodata


@pytest.mark.parametrize("nodata", [300, 2.5, -1])
def test_nodata_the_type_cannot_hold_is_refused_before_writing(tmp_path, nodata):
    path = tmp_path / "t.png"
    with pytest.raises(InvalidArgumentError, match=rf"^band 1: nodata {nodata} is outside uint8 \(0 to 255\)"):
        _gorvex.write_raster(_gorvex.Raster.from_array(np.ones((2, 2), "uint8"), TRANSFORM, nodata=nodata), str(path))
    assert list(tmp_path.iterdir()) == []


def test_five_bands_are_refused_before_any_file_is_touched(tmp_path):
    a = np.zeros((5, 2, 2), dtype="uint8")
    with pytest.raises(UnsupportedError, match="PNG holds 1 to 4 bands, not 5"):
        _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), str(tmp_path / "x.png"))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("data, message", [
    (b"\x89PNG\r\n\x1a\n" + b"\0" * 20, ""),
    (b"not a png at all", ""),
    (hand_png(1, 1, 8, 0, [b"\0\0"])[:-20], ""),
])
def test_damaged_pngs_give_invalid_data_naming_the_path(tmp_path, data, message):
    path = tmp_path / "bad.png"
    path.write_bytes(data)
    with pytest.raises(InvalidDataError, match=str(path).replace(".", r"\.") + ": "):
        _gorvex.open_raster(str(path))


def test_header_claiming_a_huge_image_is_refused_without_allocating(tmp_path):
    path = tmp_path / "huge.png"
    path.write_bytes(hand_png(1 << 30, 1 << 30, 16, 6, [b""]))
    with pytest.raises(InvalidDataError, match="too large|Image width|exceeds|row"):
        _gorvex.open_raster(str(path))
    # Refused before the decoder sets up its rows (one row alone is 8 GiB);
    # the bound leaves room for a sanitizer build's own memory.
    probe = (
        "import resource, sys, _gorvex\n"
        "try:\n    _gorvex.open_raster(sys.argv[1])\nexcept Exception:\n    pass\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    )
    run = subprocess.run([sys.executable, "-c", probe, str(path)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) < 4 << 20, f"peak {int(run.stdout)} KiB"


def test_rasterio_reads_our_png_world_file_and_pam_crs(tmp_path):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the black-box peer reader")
    a = (np.arange(3 * 8 * 6).reshape(3, 8, 6) % 251).astype("uint8")
    path = str(tmp_path / "g.png")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633"), path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as ds:
            np.testing.assert_array_equal(ds.read(), a)
            assert tuple(ds.transform.to_gdal()) == TRANSFORM
            assert ds.crs.to_epsg() == 32633
    back = _gorvex.open_raster(path)
    assert back.crs == "EPSG:32633"
    assert back.transform == TRANSFORM


def filtered_png(samples, depth, colour, plte=None, idat_size=997, rows_of=None, empty_idat=False):
    """A PNG of (height, width, channels) samples whose rows cycle through the
    five filter types, its IDAT stream split into small chunks. `rows_of`
    may alter the filtered rows (filter byte first) before they are packed."""
    h, w, ch = samples.shape
    px = samples.astype(">u2" if depth == 16 else "u1").view("u1").reshape(h, -1).astype(np.int32)
    bpp = ch * depth // 8
    a = np.zeros_like(px)
    a[:, bpp:] = px[:, :-bpp]
    b = np.zeros_like(px)
    b[1:] = px[:-1]
    c = np.zeros_like(px)
    c[1:, bpp:] = px[:-1, :-bpp]
    pa, pb, pc = np.abs(b - c), np.abs(a - c), np.abs(a + b - 2 * c)
    paeth = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
    preds = [np.zeros_like(px), a, b, (a + b) // 2, paeth]
    rows = [bytes([r % 5]) + ((px[r] - preds[r % 5][r]) % 256).astype("u1").tobytes() for r in range(h)]
    if rows_of:
        rows = rows_of(rows)
    stream = zlib.compress(b"".join(rows), 6)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
    if plte:
        out += chunk(b"PLTE", plte)
    for at in range(0, len(stream), idat_size):
        out += chunk(b"IDAT", stream[at:at + idat_size]) + (chunk(b"IDAT", b"") if empty_idat else b"")
    return out + chunk(b"IEND", b"")


def banded_samples(h, w, ch, top, seed):
    """Smooth bands with noise: long matches and literals both."""
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(seed)
    base = (x[..., None] * 7 + y[..., None] * 3 + np.arange(ch) * 50) % (top + 1)
    noise = rng.integers(0, 4, (h, w, ch)) * (y[..., None] % 3 == 0)
    return ((base + noise) % (top + 1)).astype("uint16" if top > 255 else "uint8")


# Heights above a few row batches decode on several threads; 100 rows take turns on one.
@pytest.mark.parametrize("depth, colour, channels, height", [
    (8, 0, 1, 263), (8, 2, 3, 263), (8, 3, 1, 263), (8, 4, 2, 263), (8, 6, 4, 263),
    (16, 0, 1, 263), (16, 2, 3, 263), (16, 4, 2, 263), (16, 6, 4, 263), (8, 2, 3, 100), (16, 6, 4, 100)])
def test_every_filter_on_every_kind_reads_as_stored_and_as_gdal_reads_it(tmp_path, depth, colour, channels, height):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the black-box peer reader")
    samples = banded_samples(height, 301, channels, 65535 if depth == 16 else 255, depth + colour)
    plte = bytes(range(256)) * 3 if colour == 3 else None
    path = tmp_path / "f.png"
    path.write_bytes(filtered_png(samples, depth, colour, plte))
    got = _gorvex.open_raster(str(path)).read()
    np.testing.assert_array_equal(got, samples.transpose(2, 0, 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as ds:
            np.testing.assert_array_equal(ds.read(), got)


def test_empty_idat_chunks_between_the_data_are_skipped(tmp_path):
    samples = banded_samples(263, 301, 3, 255, 5)
    (tmp_path / "e.png").write_bytes(filtered_png(samples, 8, 2, empty_idat=True))
    np.testing.assert_array_equal(_gorvex.open_raster(str(tmp_path / "e.png")).read(), samples.transpose(2, 0, 1))


def _cut_stream(data):
    body = data.index(b"IEND") - 4
    # The last IDAT chunks go: the stream ends before the last rows.
    first = data.index(b"IDAT") - 4
    return data[:first + (body - first) * 2 // 3] + chunk(b"IEND", b"")


def _bad_checksum(data):
    start = data.rindex(b"IDAT") - 4
    length = struct.unpack(">I", data[start:start + 4])[0]
    body = bytearray(data[start + 8:start + 8 + length])
    body[-1] ^= 0xFF  # the stream's Adler-32 ends the last chunk
    return data[:start] + chunk(b"IDAT", bytes(body)) + data[start + 12 + length:]


def _window_too_large(data):
    start = data.index(b"IDAT") - 4
    length = struct.unpack(">I", data[start:start + 4])[0]
    body = bytearray(data[start + 8:start + 8 + length])
    # A zlib header asking for a 64 KiB window, its check bits mended.
    body[0], body[1] = 0x88, body[1] & 0xE0
    body[1] |= (31 - ((body[0] << 8) | body[1]) % 31) % 31
    return data[:start] + chunk(b"IDAT", bytes(body)) + data[start + 12 + length:]


@pytest.mark.parametrize("damage", [
    lambda s: filtered_png(s, 8, 2, rows_of=lambda rows: rows[:200] + [b"\x07" + rows[200][1:]] + rows[201:]),
    lambda s: _cut_stream(filtered_png(s, 8, 2)),
    lambda s: _bad_checksum(filtered_png(s, 8, 2)),
    lambda s: filtered_png(s, 8, 2, rows_of=lambda rows: rows[:-1]),
    lambda s: _window_too_large(filtered_png(s, 8, 2)),
], ids=["unknown filter type", "stream cut short", "checksum wrong", "a row missing", "window over 32 KiB"])
def test_damaged_pixel_streams_give_invalid_data(tmp_path, damage):
    path = tmp_path / "bad.png"
    path.write_bytes(damage(banded_samples(263, 301, 3, 255, 3)))
    with pytest.raises(InvalidDataError, match=str(path).replace(".", r"\.") + ": "):
        _gorvex.open_raster(str(path)).read()


def _rasterio_rgb(path, dtype, nodata):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the fixture")
    a = (np.arange(3 * 4 * 5) * 37 % 250).reshape(3, 4, 5).astype(dtype) * (257 if dtype == "uint16" else 1)
    with rasterio.open(path, "w", driver="PNG", width=5, height=4, count=3, dtype=dtype, nodata=nodata) as dst:
        dst.write(a)


def _palette(depth, alphas):
    per = 8 // depth
    rows = [bytes([sum(((c + r) % 4) << (8 - depth * (i + 1)) for i, c in enumerate(range(k, k + per)))
                   for k in range(0, 8, per)]) for r in range(2)]
    return hand_png(8, 2, depth, 3, rows, plte=bytes(range(12)), trns=bytes(alphas))


# How the transparency chunk reads as nodata. The reference gives each band
# of an RGB image its own nodata; with three different samples that has no
# single value here, and none is taken.
@pytest.mark.parametrize("make", [
    lambda p: _rasterio_rgb(p, "uint8", 5),
    lambda p: _rasterio_rgb(p, "uint16", 3000),
    lambda p: Image.fromarray(np.full((3, 4, 3), 9, np.uint8), "RGB").save(p, transparency=(7, 7, 7)),
    lambda p: Image.fromarray(np.full((3, 4, 3), 9, np.uint8), "RGB").save(p, transparency=(1, 2, 3)),
    lambda p: p.write_bytes(_palette(8, [255, 255, 0])),
    lambda p: p.write_bytes(_palette(2, [255, 0])),
    lambda p: p.write_bytes(_palette(8, [128, 0, 255, 0])),
    lambda p: p.write_bytes(_palette(8, [128, 64])),
], ids=["rgb8-gdal", "rgb16-gdal", "rgb-one-value", "rgb-three-values", "palette8-one-clear",
        "palette2-one-clear", "palette-two-clear", "palette-partial-only"])
def test_the_transparency_chunk_is_nodata_as_rasterio_reads_it(tmp_path, make):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the black-box peer reader")
    path = tmp_path / "t.png"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        make(path)
        with rasterio.open(path) as ds:
            values = set(ds.nodatavals)
            want_samples = ds.read()
    want = values.pop() if len(values) == 1 else None
    r = _gorvex.open_raster(str(path))
    assert r.nodata == want
    np.testing.assert_array_equal(r.read(), want_samples)
    # A copy keeps it.
    r.write(str(tmp_path / "copy.png"))
    assert _gorvex.open_raster(str(tmp_path / "copy.png")).nodata == want
