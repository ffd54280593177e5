"""Outputs named through symlinks, outputs already there, and writes that
fail part way: an append through a link updates the file the link leads to
(the link stays a link); Zarr stores and tile folders are replaced like any
other output (a folder of something else is not); a failed write leaves
nothing, and a full disk names the file it could not write."""
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexError, GorvexIOError, InvalidArgumentError, UnsupportedError
from shared_support import RASTER_OUTPUT, raster_drivers, raster_version, summary, vector_drivers, vector_version

pa = pytest.importorskip("pyarrow")


def rows(path):
    return sum(pa.table(layer.to_arrow()).num_rows for layer in _gorvex.open_vector(str(path)))


@pytest.mark.parametrize("label, driver, ext", vector_drivers(), ids=[v[0] for v in vector_drivers()])
def test_an_append_through_a_link_updates_its_target(tmp_path, label, driver, ext):
    if driver == "MVT":
        pytest.skip("a tile folder is written whole, never appended to")
    real, links = tmp_path / "real", tmp_path / "links"
    real.mkdir()
    links.mkdir()
    _gorvex.write_vector(vector_version(0), str(real / f"data.{ext}"), driver=driver)
    before = rows(real / f"data.{ext}")
    # Every file of the dataset linked by a relative link of the same name,
    # as a shared project folder would link it; the target is private.
    for p in sorted(real.iterdir()):
        (links / p.name).symlink_to(os.path.join("..", "real", p.name))
        if p.is_file():
            os.chmod(p, 0o640)
    try:
        _gorvex.write_vector(vector_version(1), str(links / f"data.{ext}"), driver=driver, append=True)
    except (UnsupportedError, InvalidArgumentError) as e:
        pytest.skip(f"{label} does not append: {e}")
    assert all(p.is_symlink() for p in links.iterdir()), sorted(p.name for p in links.iterdir() if not p.is_symlink())
    assert rows(real / f"data.{ext}") == before + 8
    assert rows(links / f"data.{ext}") == before + 8
    assert oct(os.stat(real / f"data.{ext}").st_mode & 0o777) == oct(0o640)
    # Nothing of the write is left beside the link or the target.
    assert not [p.name for p in list(real.iterdir()) + list(links.iterdir()) if "gorvex" in p.name]


@pytest.mark.parametrize("kind", ["zarr", "mvt"])
def test_store_and_tile_folders_are_replaced_like_files(tmp_path, kind):
    path = tmp_path / ("out.zarr" if kind == "zarr" else "tiles")

    def write(v):
        if kind == "zarr":
            raster_version("Zarr", v).write(str(path), driver="Zarr")
        else:
            _gorvex.write_vector(vector_version(v), str(path), driver="MVT")

    def read():
        if kind == "zarr":
            return summary("raster", str(path))
        return rows(path)

    write(0)
    first = read()
    os.chmod(path, 0o750)
    write(1)
    assert read() != first
    assert oct(os.stat(path).st_mode & 0o777) == oct(0o750)
    assert sorted(p.name for p in tmp_path.iterdir()) == [path.name], "a temporary was left"
    # A folder that is neither a store nor a tile folder is left alone.
    other = tmp_path / ("other.zarr" if kind == "zarr" else "other")
    (other / "mine").mkdir(parents=True)
    (other / "mine" / "notes.txt").write_text("keep")
    path = other
    with pytest.raises(InvalidArgumentError, match="not a"):
        write(0)
    assert (other / "mine" / "notes.txt").read_text() == "keep"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([other.name, ("out.zarr" if kind == "zarr" else "tiles")])


def folder_output(tmp_path, kind):
    """A folder output (a Zarr store of either version, a tile folder) and a
    writer of its versions."""
    path = tmp_path / ("tiles" if kind == "mvt" else "out.zarr")

    def write(v):
        if kind == "mvt":
            _gorvex.write_vector(vector_version(v), str(path), driver="MVT")
        else:
            raster_version("Zarr", v).write(str(path), driver="Zarr",
                                            options={"FORMAT": "ZARR_V3" if kind == "zarr3" else "ZARR_V2"})
    return path, write


def tree_modes(folder):
    """Mode of every file and folder below `folder` (and of itself, as ".")."""
    out = {".": os.stat(folder).st_mode & 0o7777}
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(root, n)
            out[os.path.relpath(p, folder)] = os.lstat(p).st_mode & 0o7777
    return out


@pytest.mark.parametrize("kind", ["zarr", "zarr3", "mvt"])
def test_files_in_a_replaced_folder_keep_their_own_modes(tmp_path, kind):
    path, write = folder_output(tmp_path, kind)
    write(0)
    # Every file and folder of the old output a mode of its own, as a user
    # sharing some of it and keeping the rest private would leave them.
    file_modes, dir_modes = [0o600, 0o640, 0o604, 0o660, 0o444], [0o700, 0o750, 0o711, 0o755]
    before = {}
    for i, rel in enumerate(sorted(tree_modes(path))):
        p = os.path.join(path, rel)
        before[rel] = (dir_modes if os.path.isdir(p) else file_modes)[i % 4 if os.path.isdir(p) else i % 5]
    for rel in sorted(before, key=lambda r: -r.count(os.sep) if r != "." else 1):
        os.chmod(os.path.join(path, rel), before[rel])
    # A file the old output lacks (removed here) is new: it gets the mode of
    # any new file.
    # (The one tile of zoom 0 is in every version.)
    gone = "0/0/0.pbf" if kind == "mvt" else \
        max((rel for rel in before if os.path.isfile(os.path.join(path, rel))), key=lambda r: (r.count(os.sep), r))
    os.remove(os.path.join(path, gone))
    del before[gone]
    write(1)
    after = tree_modes(path)
    common = sorted(set(before) & set(after))
    assert len(common) >= 3, (sorted(before), sorted(after))
    assert {rel: oct(after[rel]) for rel in common} == {rel: oct(before[rel]) for rel in common}
    mask = os.umask(0)
    os.umask(mask)
    assert gone in after
    for rel in sorted(set(after) - set(before)):
        expected = (0o777 if os.path.isdir(os.path.join(path, rel)) else 0o666) & ~mask
        assert oct(after[rel]) == oct(expected), rel
    assert sorted(p.name for p in tmp_path.iterdir()) == [path.name], "a temporary was left"


@pytest.mark.parametrize("mask", [0o022, 0o002, 0o077, 0o027, 0o000])
@pytest.mark.parametrize("kind", ["zarr", "zarr3", "mvt"])
def test_a_new_folder_output_has_the_modes_of_new_files(tmp_path, kind, mask):
    """Every file and folder of a new store or tile folder has the mode a
    file made by open() or a folder made by mkdir() gets under the same
    umask."""
    path, write = folder_output(tmp_path, kind)
    old = os.umask(mask)
    try:
        write(0)
        with open(tmp_path / "probe.txt", "w"):
            pass
        os.mkdir(tmp_path / "probe")
    finally:
        os.umask(old)
    file_mode, dir_mode = os.stat(tmp_path / "probe.txt").st_mode & 0o7777, os.stat(tmp_path / "probe").st_mode & 0o7777
    wrong = {rel: oct(m) for rel, m in tree_modes(path).items()
             if m != (dir_mode if os.path.isdir(os.path.join(path, rel)) else file_mode)}
    assert not wrong, f"files {oct(file_mode)}, folders {oct(dir_mode)}: {wrong}"


def _every_writer():
    # A VRT only refers to other files and DTED takes whole cells of its own
    # grid: both are written by the same file layer as the rest.
    cases = [("raster", d, RASTER_OUTPUT.get(d, "out.bin")) for d in raster_drivers() if d not in ("VRT", "DTED")]
    cases += [("vector", driver, f"out.{ext}") for _, driver, ext in vector_drivers()]
    return cases


@pytest.mark.parametrize("mask", [0o077, 0o002])
@pytest.mark.parametrize("kind, driver, name", _every_writer(), ids=[f"{k}-{d}-{n}" for k, d, n in _every_writer()])
def test_new_outputs_of_every_writer_follow_the_umask(tmp_path, kind, driver, name, mask):
    """A new output has the mode open() and mkdir() give under the same
    umask: a private umask keeps a new file private, a shared one shares it."""
    path = tmp_path / name
    old = os.umask(mask)
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        if kind == "raster":
            raster_version(driver, 0).write(str(path), driver=driver)
        else:
            _gorvex.write_vector(vector_version(0), str(path), driver=driver)
    finally:
        os.umask(old)
    wrong = {}
    for rel, m in tree_modes(tmp_path).items():
        if rel == ".":
            continue
        full = tmp_path / rel
        expected = (0o777 if full.is_dir() else 0o666) & ~mask
        if m != expected:
            wrong[rel] = oct(m)
    assert not wrong, f"umask {oct(mask)}: {wrong}"


# Writes version 0 of every format in a process where a call of umask()
# kills the process (a seccomp filter): setting the umask to read it, even
# for an instant, changes the modes of files other threads make meanwhile.
NO_UMASK = textwrap.dedent(r"""
    import ctypes, json, os, platform, struct, sys
    sys.path.insert(0, sys.argv[1])
    import shared_support as s
    import numpy, pyarrow, gorvex.errors
    folder, jobs = sys.argv[2], json.loads(sys.argv[3])
    nr, arch = {"x86_64": (95, 0xC000003E), "aarch64": (166, 0xC00000B7)}[platform.machine()]
    LD, JEQ, RET, ALLOW, KILL = 0x20, 0x15, 0x06, 0x7FFF0000, 0x80000000
    def op(code, k, jt=0, jf=0):
        return struct.pack("HBBI", code, jt, jf, k)
    prog = b"".join([op(LD, 4), op(JEQ, arch, 1, 0), op(RET, ALLOW),
                     op(LD, 0), op(JEQ, nr, 0, 1), op(RET, KILL), op(RET, ALLOW)])
    buf = ctypes.create_string_buffer(prog)
    class Prog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(38, 1, 0, 0, 0) == 0  # PR_SET_NO_NEW_PRIVS
    # PR_SET_SECCOMP, SECCOMP_MODE_FILTER
    assert libc.prctl(22, 2, ctypes.byref(Prog(len(prog) // 8, ctypes.addressof(buf))), 0, 0) == 0
    if len(sys.argv) > 4:
        os.umask(0o022)  # the filter's own check: this must kill the process
    for i, (kind, driver, name) in enumerate(jobs):
        print(driver, flush=True)
        os.makedirs(os.path.join(folder, str(i)))
        try:
            s.write_version(kind, driver, os.path.join(folder, str(i), name), 0)
        except (gorvex.errors.UnsupportedError, gorvex.errors.InvalidArgumentError):
            pass
    print("done", flush=True)
""")


def test_no_writer_changes_the_umask(tmp_path):
    """Not even for an instant to read it: the umask is the whole process's,
    and files another thread makes meanwhile would get other modes."""
    if platform.machine() not in ("x86_64", "aarch64"):
        pytest.skip(f"no umask system call number known for {platform.machine()}")
    here = os.path.dirname(os.path.abspath(__file__))
    jobs = [["raster", d, RASTER_OUTPUT.get(d, "out.dat")] for d in raster_drivers()]
    jobs += [["vector", d, f"out.{ext}"] for _, d, ext in vector_drivers()]

    def run(*extra):
        return subprocess.run([sys.executable, "-c", NO_UMASK, here, str(tmp_path / f"w{len(extra)}"), json.dumps(jobs),
                               *extra], capture_output=True, text=True, timeout=600)
    probe = run("probe")
    if probe.returncode == 1 and "AssertionError" in probe.stderr:
        pytest.skip(f"no seccomp filter here: {probe.stderr.strip().splitlines()[-1]}")
    assert probe.returncode == -signal.SIGSYS, (probe.returncode, probe.stderr[-2000:])
    r = run()
    lines = r.stdout.splitlines()
    assert r.returncode == 0 and lines[-1:] == ["done"], \
        f"killed by the umask filter while writing {lines[-1:]} (status {r.returncode}): {r.stderr[-2000:]}"


def test_a_failed_gml_write_leaves_no_schema(tmp_path):
    # The GML file's name is taken by a folder: nothing can be renamed there.
    (tmp_path / "out.gml" / "busy").mkdir(parents=True)
    with pytest.raises(GorvexError):
        _gorvex.write_vector(vector_version(0), str(tmp_path / "out.gml"), driver="GML")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.gml"]
    assert sorted(p.name for p in (tmp_path / "out.gml").iterdir()) == ["busy"]


def small_tmpfs(options):
    """A 192 KiB file system of its own (tmpfs) mounted with `options`, for
    writes that run out of space or may not write at all; root only."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    d = tempfile.mkdtemp(prefix="gorvex-full-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=192k{options}", "tmpfs", d], capture_output=True,
                       text=True, timeout=30)
    if r.returncode != 0:
        os.rmdir(d)
        pytest.skip(f"cannot mount a tmpfs here: {r.stderr.strip()}")
    try:
        yield d
    finally:
        subprocess.run(["umount", d], capture_output=True, timeout=30)
        os.rmdir(d)


@pytest.fixture
def small_disk():
    yield from small_tmpfs("")


@pytest.fixture
def read_only_disk():
    yield from small_tmpfs(",ro")


def big_raster(driver):
    rng = np.random.default_rng(5)
    dtype = {"DTED": np.int16, "AIG": np.int32}.get(driver, np.uint8)
    values = rng.integers(0, 250, size=(1, 700, 700)).astype(dtype)
    transform = (10.0, 1.0 / 700, 0.0, 51.0, 0.0, -1.0 / 700) if driver == "DTED" else \
        (2.0, 0.001, 0.0, 48.0, 0.0, -0.001)
    return _gorvex.Raster.from_array(values, transform, crs="EPSG:4326")


def big_layer():
    rng = np.random.default_rng(6)
    feats = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [float(x), float(y)]},
              "properties": {"name": "".join(chr(97 + c) for c in rng.integers(0, 26, 40)), "n": i}}
             for i, (x, y) in enumerate(rng.uniform(-60, 60, size=(6000, 2)))]
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": feats}, name="layer",
                                      crs="EPSG:4326")


def big_points():
    rng = np.random.default_rng(7)
    n = 40000
    return _gorvex.PointCloud.from_dict({
        "x": rng.random(n) * 1000, "y": rng.random(n) * 700, "z": rng.random(n) * 20,
        "intensity": rng.integers(0, 65535, n), "classification": rng.choice([1, 2, 6], n)})


@pytest.fixture(scope="module")
def big_sources(tmp_path_factory):
    """The big datasets as files, for the calls that read one and write
    another (convert streams a GeoPackage's rows into some writers)."""
    d = tmp_path_factory.mktemp("sources")
    _gorvex.write_vector(big_layer(), str(d / "in.gpkg"), driver="GPKG")
    big_raster("GTiff").write(str(d / "in.tif"), driver="GTiff")
    big_points().write(str(d / "in.las"))
    return d


def failed_write_cases():
    """Every writer, and the calls that reach a writer by another way: the
    streamed conversions, warp, the point-cloud writers."""
    out = [pytest.param("raster", d, RASTER_OUTPUT.get(d, "out.dat"), id=f"raster-{d}") for d in raster_drivers()]
    out += [pytest.param("vector", d, f"out.{ext}", id=f"vector-{label}") for label, d, ext in vector_drivers()]
    out += [pytest.param("convert", None, f"out.{ext}", id=f"convert-{ext}")
            for ext in ("gpkg", "fgb", "parquet", "geojson", "csv", "shp")]
    out += [pytest.param("convert-sql", None, f"out.{ext}", id=f"convert-sql-{ext}") for ext in ("gpkg", "fgb", "parquet")]
    out += [pytest.param("warp", None, f"out.{ext}", id=f"warp-{ext}") for ext in ("tif", "zarr", "nc", "png")]
    out += [pytest.param("points", None, f"out.{ext}", id=f"points-{ext}") for ext in ("las", "laz", "copc.laz")]
    out += [pytest.param("convert-points", None, f"out.{ext}", id=f"convert-points-{ext}")
            for ext in ("laz", "gpkg", "fgb")]
    return out


def write_big(kind, driver, path, sources):
    if kind == "raster":
        big_raster(driver).write(path, driver=driver)
    elif kind == "vector":
        _gorvex.write_vector(big_layer(), path, driver=driver)
    elif kind == "convert":
        _gorvex.convert(str(sources / "in.gpkg"), path)
    elif kind == "convert-sql":
        _gorvex.convert(str(sources / "in.gpkg"), path, sql="SELECT * FROM layer WHERE n >= 0")
    elif kind == "warp":
        _gorvex.warp(str(sources / "in.tif"), path, t_srs="EPSG:3857")
    elif kind == "points":
        big_points().write(path)
    else:
        _gorvex.convert_points(str(sources / "in.las"), path)


@pytest.mark.parametrize("kind, driver, name", failed_write_cases())
def test_a_full_disk_names_the_file_and_leaves_nothing(small_disk, big_sources, kind, driver, name):
    path = os.path.join(small_disk, name)
    try:
        write_big(kind, driver, path, big_sources)
    except (UnsupportedError, InvalidArgumentError) as e:
        pytest.skip(f"{driver} does not write this dataset: {e}")
    except GorvexIOError as e:
        assert small_disk in str(e), f"the message names no file: {e}"
        assert str(e).count(small_disk) == 1, f"the file is named more than once: {e}"
        assert os.listdir(small_disk) == [], "a failed write left files behind"
    else:
        # Small enough after compression or sampling to fit: then it is whole.
        if kind in ("raster", "vector"):
            summary(kind, path)


@pytest.mark.parametrize("kind, driver, name", failed_write_cases())
def test_a_read_only_file_system_is_named(read_only_disk, big_sources, kind, driver, name):
    path = os.path.join(read_only_disk, name)
    try:
        write_big(kind, driver, path, big_sources)
    except (UnsupportedError, InvalidArgumentError) as e:
        pytest.skip(f"{driver} does not write this dataset: {e}")
    except GorvexIOError as e:
        assert read_only_disk in str(e) and "Read-only" in str(e), f"the message names no file or cause: {e}"
        assert str(e).count(read_only_disk) == 1, f"the file is named more than once: {e}"
    else:
        pytest.fail("a write to a read-only file system succeeded")


@pytest.mark.parametrize("label, driver, ext", vector_drivers(), ids=[v[0] for v in vector_drivers()])
def test_a_full_disk_during_an_append_keeps_the_old_dataset(small_disk, label, driver, ext):
    folder = os.path.join(small_disk, "data")
    os.mkdir(folder)
    path = os.path.join(folder, f"out.{ext}")
    _gorvex.write_vector(vector_version(0), path, driver=driver)
    before, files = summary("vector", path), sorted(os.listdir(folder))
    try:
        _gorvex.write_vector(big_layer(), path, driver=driver, append=True)
    except (UnsupportedError, InvalidArgumentError) as e:
        pytest.skip(f"{label} does not append: {e}")
    except GorvexIOError as e:
        assert small_disk in str(e), f"the message names no file: {e}"
    else:
        pytest.fail("the append fitted: the disk is not small enough to show anything")
    assert summary("vector", path) == before
    assert sorted(os.listdir(folder)) == files, "the append left files behind"
