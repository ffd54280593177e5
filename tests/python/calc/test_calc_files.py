"""calc over GeoTIFF inputs, which it reads chunk by chunk in place: the
results equal calc over the same samples in memory, and a file that breaks
part-way fails the call without writing anything."""
import os
import subprocess
import sys

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexError

# Wide enough for several 16-row chunks; chunks of 512 rows for 512-row tiles.
COLS, ROWS = 16384, 40
GT = (500.0, 2.0, 0.0, 900.0, 0.0, -2.0)


def samples():
    rng = np.random.default_rng(7)
    a = rng.integers(-20, 20, (2, ROWS, COLS)).astype(np.float32) / 4
    b = rng.integers(0, 9, (ROWS, COLS)).astype(np.int16)
    return a, b


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("calc_files")
    a, b = samples()
    mem_a = _gorvex.Raster.from_array(a, GT, crs="EPSG:32633", nodata=1.25)
    mem_b = _gorvex.Raster.from_array(b, GT, crs="EPSG:32633", nodata=3)
    paths = {}
    for name, kw in {"strips": {}, "tiles": {"tile_size": 16, "compress": "DEFLATE"}, "big_tiles": {"tile_size": 512}}.items():
        paths[name] = (str(d / f"a_{name}.tif"), str(d / f"b_{name}.tif"))
        mem_a.write(paths[name][0], **kw)
        mem_b.write(paths[name][1], **kw)
    return mem_a, mem_b, paths


def same(got, want):
    assert got.transform == want.transform and got.crs == want.crs
    assert got.nodata == want.nodata
    assert got.read().dtype == want.read().dtype
    np.testing.assert_array_equal(got.read(), want.read())


@pytest.mark.parametrize("layout", ["strips", "tiles", "big_tiles"])
@pytest.mark.parametrize(
    "expr, kw",
    [
        ("(B - A) / (B + A)", {}),  # float lanes
        ("A * B - 1", {"A_band": 2}),  # an integer input: the general evaluator
        ("A + 1", {"all_bands": "A"}),
        ("(A > 0) * B", {"type": "UInt8", "hide_nodata": True}),
    ],
)
def test_tiff_paths_give_what_the_same_samples_give_in_memory(files, layout, expr, kw):
    mem_a, mem_b, paths = files
    path_a, path_b = paths[layout]
    same(_gorvex.calc(expr, A=path_a, B=path_b, **kw), _gorvex.calc(expr, A=mem_a, B=mem_b, **kw))


def test_lazy_rasters_paths_and_extent_modes(files):
    mem_a, mem_b, paths = files
    lazy = _gorvex.open_raster(paths["tiles"][0], lazy=True)
    # One lazy object under two names shares its reader.
    same(_gorvex.calc("A - C", A=lazy, C=lazy), _gorvex.calc("A - C", A=mem_a, C=mem_a))
    # Extent modes resample whole inputs.
    same(
        _gorvex.calc("A * 2", A=paths["tiles"][0], extent="intersect", projwin=(510.0, 880.0, 600.0, 850.0)),
        _gorvex.calc("A * 2", A=mem_a, extent="intersect", projwin=(510.0, 880.0, 600.0, 850.0)),
    )
    # The lazy object stays usable afterwards.
    np.testing.assert_array_equal(lazy.read(), mem_a.read())


def test_a_file_broken_part_way_fails_the_call_and_writes_nothing(files, tmp_path):
    _, mem_b, paths = files
    broken = tmp_path / "broken.tif"
    data = open(paths["strips"][0], "rb").read()
    # Strips are written in order after the header: the last ones go missing.
    broken.write_bytes(data[: len(data) * 3 // 4])
    dst = tmp_path / "out.tif"
    with pytest.raises(GorvexError):
        _gorvex.calc("A + B", str(dst), A=str(broken), B=mem_b)
    assert not dst.exists()
    assert os.listdir(tmp_path) == ["broken.tif"]


# Bytes the process reads (read and pread calls) while calc runs, in a
# fresh interpreter: the expression names the one file under one or two names.
# Local GeoTIFF tiles come from a mapping of the file, which no read count
# sees: for them only the bound on a second reading is checked.
READ_BYTES = r"""
import os, sys, _gorvex
path, twice = sys.argv[1], sys.argv[2] == "1"
def rchar():
    return int(next(l for l in open("/proc/self/io") if l.startswith("rchar:")).split()[1])
before = rchar()
if twice:
    out = _gorvex.calc("A + B", A=path, B=os.path.join(os.path.dirname(path), ".", os.path.basename(path)))
else:
    out = _gorvex.calc("A + A", A=path)
print(rchar() - before, float(out.read()[0].sum()))
"""


@pytest.mark.parametrize("name, kw", [("big.tif", {}), ("big.tif", {"tile_size": 256, "compress": "DEFLATE"}),
                                      ("big.asc", {})])
def test_a_file_named_twice_is_read_once(tmp_path, name, kw):
    if not os.path.exists("/proc/self/io"):
        pytest.skip("counts the bytes read through /proc/self/io")
    path = str(tmp_path / name)
    values = np.random.default_rng(3).integers(0, 100, (1024, 1024)).astype(np.float32)
    _gorvex.Raster.from_array(values, GT, crs="EPSG:32633").write(path, **kw)
    size = os.path.getsize(path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))

    def run(twice):
        out = subprocess.run([sys.executable, "-c", READ_BYTES, path, "1" if twice else "0"],
                                           capture_output=True, text=True, timeout=120, env=env)
        assert out.returncode == 0, out.stderr
        got, total = out.stdout.split()
        return int(got), float(total)

    once, total_once = run(False)
    twice, total_twice = run(True)
    assert total_once == total_twice == 2 * float(values.sum())
    assert once < size * 1.5, (once, size)
    if not name.endswith(".tif"):
        assert size * 0.9 <= once, (once, size)
    assert twice < once + size * 0.25, f"the file was read {twice / once:.2f} times"


@pytest.mark.parametrize("out_kw", [{}, {"tile_size": 16, "compress": "DEFLATE"}, {"format": "COG", "tile_size": 16}])
@pytest.mark.parametrize(
    "expr, kw",
    [
        ("(B - A) / (B + A)", {}),  # float lanes
        ("A * B - 1", {"A_band": 2}),  # the general evaluator
        ("A + 1", {"all_bands": "A"}),
        (["A + B", "B * 2"], {"type": "Float64"}),
    ],
)
def test_a_result_written_as_its_blocks_are_computed_equals_the_result_in_memory(files, tmp_path, out_kw, expr, kw):
    # A tiled output asks for its rows a tile row (16 rows) at a time: the
    # blocks start part-way down the inputs, in memory and read in place.
    mem_a, mem_b, paths = files
    want = _gorvex.calc(expr, A=mem_a, B=mem_b, **kw)
    for inputs in [dict(A=mem_a, B=mem_b), dict(A=paths["tiles"][0], B=paths["tiles"][1])]:
        dst = tmp_path / "out.tif"
        got = _gorvex.calc(expr, str(dst), **inputs, **kw, **out_kw)
        same(got, want)
        same(_gorvex.open_raster(str(dst)), want)
        dst.unlink()
