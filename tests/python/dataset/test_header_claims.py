"""Sizes stated by headers against what a file holds: a small file whose
header claims a huge raster is summarised and opened lazily with little
memory, and a read that cannot be held fails with a gorvex error, never an
untyped MemoryError. Each case runs in a child process, which measures its
own peak resident size (VmHWM)."""
import json
import os
import sqlite3
import struct
import subprocess
import sys

import numpy as np
import pytest

import _gorvex

TRANSFORM = (500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0)
ERROR_CLASSES = {"InvalidDataError", "GorvexIOError", "UnsupportedError"}

# Runs one operation on argv[1] and prints what happened as JSON. With a
# third argument the address space is limited to that many MB above what the
# interpreter already maps, so an allocation of the full claim fails.
CHILD = r"""
import json, resource, sys
import _gorvex, gorvex.errors
path, op = sys.argv[1], sys.argv[2]
if len(sys.argv) > 3:
    mapped = [l for l in open('/proc/self/status') if l.startswith('VmSize:')][0]
    limit = (int(mapped.split()[1]) // 1024 + int(sys.argv[3])) << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
out = {}
try:
    if op == "info":
        r = _gorvex.info(path)
        out["size"] = [r["width"], r["height"]] if "width" in r else r.get("size")
    elif op == "stats":
        r = _gorvex.info(path, stats=True)
        out["size"] = r["size"]
        out["stats"] = r["bands"][0]["statistics"]
    elif op == "lazy":
        r = _gorvex.open_raster(path, lazy=True)
        out["size"] = [r.width, r.height]
        out["lazy"] = r.is_lazy
        out["corner"] = r.read(window=(0, 0, 4, 4)).tolist()
    else:
        _gorvex.open_raster(path).read()
    out["outcome"] = "ok"
except gorvex.errors.GorvexError as e:
    out["outcome"], out["message"] = type(e).__name__, str(e)
except MemoryError as e:
    out["outcome"], out["message"] = "MemoryError", str(e)
hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]
out["peak_mb"] = int(hwm.split()[1]) // 1024
print(json.dumps(out))
"""


def run_child(path, op, limit_mb=None):
    argv = [sys.executable, "-c", CHILD, str(path), op] + ([str(limit_mb)] if limit_mb else [])
    done = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def gpkg_claiming(tmp_path, n):
    """A GeoPackage of ours holding a 64 x 64 raster, its extent then made to
    claim n x n cells (the tile stays in the top-left corner)."""
    path = tmp_path / f"claim{n}.gpkg"
    a = np.arange(64 * 64, dtype="uint8").reshape(64, 64)
    _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM), str(path))
    x0, y1 = TRANSFORM[0], TRANSFORM[3]
    x1, y0 = x0 + n * 2.0, y1 - n * 2.0
    with sqlite3.connect(path) as db:
        db.execute("UPDATE gpkg_contents SET min_x=?, min_y=?, max_x=?, max_y=?", (x0, y0, x1, y1))
        db.execute("UPDATE gpkg_tile_matrix_set SET min_x=?, min_y=?, max_x=?, max_y=?", (x0, y0, x1, y1))
    assert path.stat().st_size < 200_000
    return path, a


def jp2_claiming(tmp_path, n):
    """A JP2 of ours holding 64 x 64 cells in one tile, its SIZ marker (and the
    image header box, which must agree) made to state one tile of n x n."""
    path = tmp_path / f"claim{n}.jp2"
    a = np.arange(64 * 64, dtype="uint8").reshape(64, 64)
    _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM), str(path))
    data = bytearray(path.read_bytes())
    siz = data.index(b"\xff\x4f\xff\x51") + 8
    struct.pack_into(">IIIIIIII", data, siz, n, n, 0, 0, n, n, 0, 0)
    struct.pack_into(">II", data, data.index(b"ihdr") + 4, n, n)
    path.write_bytes(bytes(data))
    return path, a


MAKERS = {"gpkg": gpkg_claiming, "jp2": jp2_claiming}
# The sanitizer build's shadow memory and redzones inflate every peak, and its
# allocator aborts where a failed allocation would raise: there the peaks and
# the address-space limit are not checked.
UNDER_SANITIZER = bool(os.environ.get("GORVEX_SANITIZER"))


@pytest.mark.parametrize("fmt, n, op", [
    ("gpkg", 40_000, "info"),
    ("gpkg", 40_000, "lazy"),
    ("gpkg", 100_000, "info"),
    ("gpkg", 100_000, "lazy"),
    ("gpkg", 2_000_000_000, "info"),
    ("gpkg", 2_000_000_000, "lazy"),
    ("jp2", 40_000, "info"),
    ("jp2", 100_000, "info"),
    ("jp2", 2_000_000_000, "info"),
])
def test_headers_are_summarised_without_allocating_the_claim(tmp_path, fmt, n, op):
    path, _ = MAKERS[fmt](tmp_path, n)
    got = run_child(path, op)
    assert UNDER_SANITIZER or got["peak_mb"] < 100, got
    # The claim is either described as it stands or refused with a typed error.
    assert got["outcome"] == "ok" or got["outcome"] in ERROR_CLASSES, got
    if got["outcome"] == "ok":
        assert got["size"] == [n, n]
    if op == "lazy":
        assert got["outcome"] == "ok" and got["lazy"] is True, got


def test_lazy_geopackage_windows_equal_the_whole_read(tmp_path):
    """Windows read lazily (tiles decoded only where they land) give the
    same cells as the whole mosaic, across tile edges and in every band."""
    path = tmp_path / "rgb.gpkg"
    rng = np.random.default_rng(7)
    a = rng.integers(0, 255, size=(3, 300, 520), dtype="uint8")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM, crs="EPSG:32633"), str(path))
    whole = _gorvex.open_raster(str(path))
    lazy = _gorvex.open_raster(str(path), lazy=True)
    assert lazy.is_lazy and not whole.is_lazy
    assert (lazy.width, lazy.height, lazy.count, lazy.transform) == (whole.width, whole.height, whole.count,
                                                                     whole.transform)
    assert lazy.crs == whole.crs
    full = whole.read()
    for window in [(0, 0, 520, 300), (250, 100, 20, 200), (511, 255, 9, 45), (0, 299, 1, 1)]:
        c, r, w, h = window
        np.testing.assert_array_equal(lazy.read(window=window), full[:, r:r + h, c:c + w])
    np.testing.assert_array_equal(lazy.read(band=2, window=(256, 0, 10, 10)), full[1, 0:10, 256:266])
    assert _gorvex.info(str(path)) == _gorvex.info(str(path))  # stable
    assert _gorvex.info(str(path), stats=True)["bands"][0]["statistics"]["max"] == int(full[0].max())


@pytest.mark.parametrize("n", [40_000, 2_000_000_000])
def test_statistics_of_a_claimed_raster_count_the_empty_area_unread(tmp_path, n):
    """Statistics over an extent far larger than its one stored tile: the
    area no tile covers counts as fill (0, no nodata) without being read, so
    even 2e9 x 2e9 takes a moment, and the values are those of the tile plus
    that many zeros (the tile's padding beyond the 64 x 64 cells is 0 too)."""
    path, a = gpkg_claiming(tmp_path, n)
    got = run_child(path, "stats")
    assert got["outcome"] == "ok" and (UNDER_SANITIZER or got["peak_mb"] < 200), got
    cells = float(n) * n
    mean = a.astype(float).sum() / cells
    std = np.sqrt((a.astype(float) ** 2).sum() / cells - mean * mean)
    st = got["stats"]
    assert (st["min"], st["max"], st["valid_count"]) == (0, 255, n * n)
    assert st["mean"] == pytest.approx(mean, rel=1e-9) and st["std_dev"] == pytest.approx(std, rel=1e-6)


def test_an_extent_beyond_any_raster_grid_is_refused(tmp_path):
    """An extent whose height at the pixel size exceeds 2^31 - 1 rows (here a
    min_y of -3e299, as a damaged file had) is refused at once, by every
    entry point, instead of being walked."""
    path, _ = gpkg_claiming(tmp_path, 64)
    with sqlite3.connect(path) as db:
        db.execute("UPDATE gpkg_contents SET min_y=?", (-3.0108e299,))
    for op in ("info", "stats", "lazy", "read"):
        got = run_child(path, op)
        assert got["outcome"] == "InvalidDataError" and "beyond 2147483647 a side" in got["message"], (op, got)


def test_lazy_corner_of_a_claimed_raster_holds_the_stored_tile(tmp_path):
    path, a = gpkg_claiming(tmp_path, 40_000)
    got = run_child(path, "lazy")
    assert got["outcome"] == "ok" and (UNDER_SANITIZER or got["peak_mb"] < 100), got
    assert np.array(got["corner"]).reshape(4, 4).tolist() == a[:4, :4].tolist()


@pytest.mark.parametrize("fmt, n", [("gpkg", 40_000), ("gpkg", 100_000), ("gpkg", 2_000_000_000),
                                    ("jp2", 40_000), ("jp2", 100_000), ("jp2", 2_000_000_000)])
def test_a_whole_read_that_cannot_be_held_is_a_typed_error(tmp_path, fmt, n):
    """With 1 GB of address space left, reading the whole claimed raster is
    refused before allocating or fails its allocation: either way an
    InvalidDataError naming what failed, not MemoryError."""
    if UNDER_SANITIZER:
        pytest.skip("the sanitizer's allocator aborts on a failed allocation instead of raising")
    path, _ = MAKERS[fmt](tmp_path, n)
    got = run_child(path, "read", limit_mb=1024)
    assert got["outcome"] == "InvalidDataError", got
    # Refused from the claim, or the failed allocation named by its call.
    assert "does not fit in memory" in got["message"] or \
        got["message"].startswith("open_raster(): not enough memory"), got


def text_claim(driver, data_name, header_name, *fields):
    """A maker of a raster of ours in `driver`'s format whose header (a text
    file) has each of `fields` (a regular expression around the size 64)
    rewritten to claim n."""
    import re

    def make(tmp_path, n):
        folder = tmp_path / driver
        folder.mkdir()
        a = np.arange(64 * 64, dtype="float32").reshape(64, 64)
        _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM), str(folder / data_name), driver=driver)
        header = folder / header_name
        text = header.read_text()
        for field in fields:
            text, count = re.subn(field, lambda m: m.group(0).replace("64", str(n)), text)
            assert count == 1, (field, text)
        header.write_text(text)
        return folder / data_name, a
    return make


def binary_claim(driver, pack):
    """A Surfer binary grid of ours whose header is made to claim n by `pack`."""
    def make(tmp_path, n):
        path = tmp_path / "a.grd"
        a = np.arange(64 * 64, dtype="float32").reshape(64, 64)
        _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM), str(path), driver=driver)
        data = bytearray(path.read_bytes())
        pack(data, n)
        path.write_bytes(bytes(data))
        return path, a
    return make


OTHER_CLAIMS = {
    "AAIGrid": text_claim("AAIGrid", "a.asc", "a.asc", r"ncols\s+64\n", r"nrows\s+64\n"),
    "EHdr": text_claim("EHdr", "a.bil", "a.hdr", r"NROWS\s+64\n", r"NCOLS\s+64\n"),
    "ENVI": text_claim("ENVI", "a.envi", "a.hdr", r"samples = 64\n", r"lines\s+= 64\n"),
    "ERS": text_claim("ERS", "a.ers", "a.ers", r"NrOfLines\t= 64\n", r"NrOfCellsPerLine\t= 64\n"),
    "GSAG": text_claim("GSAG", "a.grd", "a.grd", r"^DSAA\n64 64\n"),
    "SAGA": text_claim("SAGA", "a.sdat", "a.sgrd", r"CELLCOUNT_X\t= 64\n", r"CELLCOUNT_Y\t= 64\n"),
    "RST": text_claim("RST", "a.rst", "a.rdc", r"columns\s+: 64\n", r"rows\s+: 64\n"),
    "GSBG": binary_claim("GSBG", lambda d, n: struct.pack_into("<hh", d, 4, min(n, 32767), min(n, 32767))),
    "GS7BG": binary_claim("GS7BG", lambda d, n: struct.pack_into("<ii", d, d.index(b"GRID") + 8, n, n)),
}


@pytest.mark.parametrize("fmt", sorted(OTHER_CLAIMS))
@pytest.mark.parametrize("n", [40_000, 2_000_000_000])
@pytest.mark.parametrize("op", ["info", "lazy"])
def test_other_readers_check_claims_against_the_bytes_present(tmp_path, fmt, n, op):
    path, _ = OTHER_CLAIMS[fmt](tmp_path, n)
    got = run_child(path, op)
    assert UNDER_SANITIZER or got["peak_mb"] < 100, got
    assert got["outcome"] in ERROR_CLASSES, got
