"""ArcInfo binary grids written with write_raster(driver="AIG") are read by
rasterio (GDAL) and by us with the same cells, type and transform: integer
grids stay integers (16777217 does not pass through float32), float grids
keep their missing cells, tiles at the right and bottom edges are partial."""
import struct

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio")

TRANSFORM = (1000.0, 10.0, 0.0, 2000.0, 0.0, -5.0)
INT_MISSING = -2147483647
FLOAT_MISSING = -3.4028234663852886e38


def int32_wide():
    a = np.arange(7 * 300, dtype="int32").reshape(7, 300) * 1001 - 1_000_000
    a[0, 0], a[0, 1], a[6, 299] = 16777217, -16777217, 2147483647
    a[3, 257], a[5, 5] = -2147483646, -9999  # -9999 is the nodata value
    return a, -9999.0


def float32_cells():
    a = (np.arange(5 * 257, dtype="float32").reshape(5, 257) - 600.25) / 3
    a[2, 256] = -9999.0
    a[4, 0] = 3.4028235e38
    return a, -9999.0


def float32_nan():
    a = np.linspace(-1, 1, 6 * 9, dtype="float32").reshape(6, 9)
    a[1, 1] = np.nan
    return a, None


def constant_int():
    return np.full((9, 513), 100000, dtype="int32"), None


def constant_float():
    return np.full((4, 4), 2.5, dtype="float32"), -1.0


def uint8_small():
    return (np.arange(30, dtype="uint8").reshape(5, 6) * 8), 255.0


def int16_negative():
    return (np.arange(30, dtype="int16").reshape(5, 6) * 100 - 1500), -32768.0


# Maker, the type rasterio reads: GDAL narrows integer grids to the smallest
# of uint8/int16/int32 that holds the range in sta.adf; we read them as int32.
CASES = [(int32_wide, "int32"), (float32_cells, "float32"), (float32_nan, "float32"),
         (constant_int, "int32"), (constant_float, "float32"), (uint8_small, "uint8"),
         (int16_negative, "int16")]


def missing(values, nodata):
    return np.isnan(values) if nodata is None or np.isnan(nodata) else values == nodata


@pytest.mark.parametrize("make, rasterio_dtype", CASES, ids=[c[0].__name__ for c in CASES])
def test_written_grids_read_alike_by_rasterio_and_us(tmp_path, make, rasterio_dtype):
    a, nodata = make()
    grid = tmp_path / "grid"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=nodata), str(grid), driver="AIG")
    want_missing = missing(a.astype("float64"), nodata)
    integer = a.dtype.kind in "iu"

    with rasterio.open(grid) as ref:
        assert ref.driver == "AIG"
        assert ref.dtypes[0] == rasterio_dtype
        assert ref.transform.to_gdal() == TRANSFORM
        theirs = ref.read(1, masked=True)
    np.testing.assert_array_equal(np.ma.getmaskarray(theirs), want_missing)
    np.testing.assert_array_equal(theirs.data[~want_missing], a[~want_missing])

    ours = _gorvex.open_raster(str(grid))
    got = ours.read()[0]
    assert got.dtype == np.dtype("int32" if integer else "float32")
    assert ours.transform == TRANSFORM
    assert ours.nodata == (INT_MISSING if integer else FLOAT_MISSING)
    np.testing.assert_array_equal(got == ours.nodata, want_missing)
    np.testing.assert_array_equal(got[~want_missing], a[~want_missing])


def test_layout_of_the_grid_files(tmp_path):
    a, nodata = int32_wide()
    grid = tmp_path / "grid"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=nodata), str(grid), driver="AIG")
    hdr = (grid / "hdr.adf").read_bytes()
    assert hdr[:8] == b"GRID1.2\0"
    assert struct.unpack(">i", hdr[16:20])[0] == 1  # integer cover
    assert struct.unpack(">dd", hdr[256:272]) == (10.0, 5.0)
    tiles_per_row, tiles_per_column, tile_cols, _, tile_rows = struct.unpack(">5i", hdr[288:308])
    assert (tiles_per_row, tiles_per_column, tile_cols, tile_rows) == (2, 2, 256, 4)
    assert struct.unpack(">4d", (grid / "dblbnd.adf").read_bytes()) == (1000.0, 1965.0, 4000.0, 2000.0)
    valid = a[a != nodata].astype("float64")
    assert struct.unpack(">4d", (grid / "sta.adf").read_bytes()) == pytest.approx(
        (valid.min(), valid.max(), valid.mean(), valid.std()), rel=1e-12)
    # The index: a file length in 16-bit words at byte 24, then an offset and
    # a length per tile, both in words, pointing at each tile's word count.
    index, data = (grid / "w001001x.adf").read_bytes(), (grid / "w001001.adf").read_bytes()
    assert struct.unpack(">i", index[24:28])[0] * 2 == len(index) == 100 + 4 * 8
    assert struct.unpack(">i", data[24:28])[0] * 2 == len(data)
    for t in range(4):
        offset, words = struct.unpack(">2i", index[100 + 8 * t:108 + 8 * t])
        assert struct.unpack(">H", data[2 * offset:2 * offset + 2])[0] == words
        assert data[2 * offset + 2] == 0x20 and words == (6 + 4 * 1024) // 2  # raw 32-bit cells


def runs(values):
    """(count, value) pairs of at most 255 equal cells."""
    out, i = [], 0
    while i < len(values):
        j = i
        while j < len(values) and j - i < 255 and values[j] == values[i]:
            j += 1
        out.append((j - i, int(values[i])))
        i = j
    return out


def tile(kind, base_width, base, cells):
    """One integer tile's stored form: type, base width, base, coded cells."""
    head = bytes([kind, base_width]) + base.to_bytes(base_width, "big", signed=True)
    if kind in (0xFC, 0xF8, 0xF0, 0xE0):
        width = {0xFC: 1, 0xF8: 1, 0xF0: 2, 0xE0: 4}[kind]
        return head + b"".join(bytes([n]) + v.to_bytes(width, "big", signed=kind == 0xE0) for n, v in runs(cells))
    if kind == 0x01:
        body = np.packbits(cells.astype("uint8")).tobytes()
    elif kind == 0x04:
        body = bytes((int(hi) << 4) | int(lo) for hi, lo in cells.reshape(-1, 2))
    elif kind == 0x00:
        body = b""
    else:
        body = cells.astype({0x08: "u1", 0x10: ">u2", 0x20: ">i4"}[kind]).tobytes()
    return head + body


def test_integer_tile_codings_read_as_rasterio_reads_them(tmp_path):
    """Grids written elsewhere code their tiles in 1, 4, 8, 16 or 32 bits
    above a base value, raw or in runs; a grid holding one tile of each, made
    here by hand."""
    rng = np.random.default_rng(76)
    n = 256 * 4
    tiles = [tile(0x01, 1, -3, rng.integers(0, 2, n)), tile(0x04, 2, 300, rng.integers(0, 16, n)),
             tile(0x08, 0, 0, rng.integers(0, 256, n)), tile(0x10, 4, -70000, rng.integers(0, 65536, n)),
             tile(0x20, 4, 5, rng.integers(-2**30, 2**30, n)), tile(0x00, 4, 123456, np.zeros(0)),
             tile(0xFC, 1, -9, np.repeat(rng.integers(0, 256, 8), 128)),
             tile(0xF8, 2, 1000, np.repeat(rng.integers(0, 256, 4), 256)),
             tile(0xF0, 4, -70000, np.repeat(rng.integers(0, 65536, 16), 64)),
             tile(0xE0, 4, 3, np.repeat(rng.integers(-2**31, 2**31 - 3, 32), 32))]
    grid = tmp_path / "coded"
    grid.mkdir()
    data, index = bytearray(100), bytearray(100)
    for body in tiles:
        body += b"\0" * (len(body) % 2)
        index += struct.pack(">2i", len(data) // 2, len(body) // 2)
        data += struct.pack(">H", len(body) // 2) + body
    data[:8] = bytes.fromhex("0000270AFFFFFBF8")
    index[:8] = bytes.fromhex("0000270AFFFFFC14")  # other readers check this one
    for buf in (data, index):
        struct.pack_into(">i", buf, 24, len(buf) // 2)
    (grid / "w001001.adf").write_bytes(bytes(data))
    (grid / "w001001x.adf").write_bytes(bytes(index))
    hdr = bytearray(308)
    hdr[:8] = b"GRID1.2\0"
    struct.pack_into(">i", hdr, 16, 1)
    struct.pack_into(">2d", hdr, 256, 1.0, 1.0)
    struct.pack_into(">5i", hdr, 288, len(tiles), 1, 256, 1, 4)
    (grid / "hdr.adf").write_bytes(bytes(hdr))
    (grid / "dblbnd.adf").write_bytes(struct.pack(">4d", 0.0, 0.0, 256.0 * len(tiles), 4.0))
    (grid / "sta.adf").write_bytes(struct.pack(">4d", -2**30, 2**30, 0.0, 1.0))

    with rasterio.open(grid) as ref:
        want = ref.read(1)
    assert want.dtype == np.int32
    got = _gorvex.open_raster(str(grid)).read()[0]
    np.testing.assert_array_equal(got, want)
    assert (got[:, 5 * 256:6 * 256] == 123456).all()


def test_crs_and_the_hdr_adf_path(tmp_path):
    a = np.arange(12, dtype="float32").reshape(3, 4)
    grid = tmp_path / "utm"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633"), str(grid), driver="AIG")
    with rasterio.open(grid / "hdr.adf") as ref:
        assert ref.crs.to_epsg() == 32633
        np.testing.assert_array_equal(ref.read(1), a)
    assert _gorvex.open_raster(str(grid / "hdr.adf")).crs == "EPSG:32633"


@pytest.mark.parametrize("values, dtype", [([[2**31]], "int64"), ([[-2**31]], "int64"),
                                           ([[INT_MISSING]], "int32")])
def test_integers_beyond_the_grid_range_are_refused(tmp_path, values, dtype):
    grid = tmp_path / "big"
    r = _gorvex.Raster.from_array(np.array(values, dtype=dtype), TRANSFORM)
    with pytest.raises(Exception, match="-2147483646 to 2147483647"):
        _gorvex.write_raster(r, str(grid), driver="AIG")
    assert not (grid / "hdr.adf").exists()


def test_grids_of_the_earlier_untiled_layout_still_read(tmp_path):
    grid = tmp_path / "old"
    grid.mkdir()
    magic = bytes([0x00, 0x00, 0x27, 0x0A, 0xFF, 0xFF, 0xFB, 0xF8])
    (grid / "hdr.adf").write_bytes(magic + bytes(8) + struct.pack(">4i2i", 3, 2, 3, 2, 1, 1)
                                   + struct.pack(">d", -9999.0) + b"\x01\x00")
    (grid / "dblbnd.adf").write_bytes(struct.pack(">4d", 1000.0, 1990.0, 1030.0, 2000.0))
    cells = np.array([[1.5, -2.0, 3.25], [0.0, -9999.0, 7.0]], dtype="float32")
    (grid / "w001001.adf").write_bytes(magic + cells.astype(">f4").tobytes())
    back = _gorvex.open_raster(str(grid))
    np.testing.assert_array_equal(back.read()[0], cells)
    assert back.transform == TRANSFORM
    assert back.nodata == -9999.0


def test_missing_grid_directory_raises(tmp_path):
    with pytest.raises(Exception):
        _gorvex.open_raster(str(tmp_path / "nothing" / "hdr.adf"))
