"""Outputs named through symlinks, outputs already there, and writes that
fail part way: an append through a link updates the file the link leads to
(the link stays a link); Zarr stores and tile folders are replaced like any
other output (a folder of something else is not); a failed write leaves
nothing, and a full disk names the file it could not write."""
import os
import shutil
import subprocess
import tempfile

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


def test_a_store_write_leaves_the_umask_alone_for_other_threads(tmp_path):
    """While stores are written on one thread, files made on another get the
    umask's mode every time: a writer that set the umask to read it would
    give some of them another."""
    import threading
    old = os.umask(0o027)
    stop = threading.Event()
    made = []

    def make_files():
        i = 0
        while not stop.is_set():
            p = str(tmp_path / f"f{i % 64}")
            fd = os.open(p, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o666)
            made.append(os.fstat(fd).st_mode & 0o777)
            os.close(fd)
            os.unlink(p)
            i += 1

    try:
        t = threading.Thread(target=make_files)
        t.start()
        try:
            r = raster_version("Zarr", 0)
            for i in range(300):
                r.write(str(tmp_path / f"s{i % 4}.zarr"), driver="Zarr")
        finally:
            stop.set()
            t.join()
    finally:
        os.umask(old)
    assert made and set(made) == {0o640}, {oct(m): made.count(m) for m in set(made)}


def test_a_failed_gml_write_leaves_no_schema(tmp_path):
    # The GML file's name is taken by a folder: nothing can be renamed there.
    (tmp_path / "out.gml" / "busy").mkdir(parents=True)
    with pytest.raises(GorvexError):
        _gorvex.write_vector(vector_version(0), str(tmp_path / "out.gml"), driver="GML")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.gml"]
    assert sorted(p.name for p in (tmp_path / "out.gml").iterdir()) == ["busy"]


@pytest.fixture
def small_disk():
    """A 192 KiB file system of its own (tmpfs), for writes that run out of
    space; root only."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs to fill needs root")
    d = tempfile.mkdtemp(prefix="gorvex-full-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=192k", "tmpfs", d], capture_output=True, text=True,
                       timeout=30)
    if r.returncode != 0:
        os.rmdir(d)
        pytest.skip(f"cannot mount a tmpfs here: {r.stderr.strip()}")
    try:
        yield d
    finally:
        subprocess.run(["umount", d], capture_output=True, timeout=30)
        os.rmdir(d)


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


def full_disk_cases():
    out = [pytest.param("raster", d, RASTER_OUTPUT.get(d, "out.dat"), id=f"raster-{d}") for d in raster_drivers()]
    out += [pytest.param("vector", d, f"out.{ext}", id=f"vector-{label}") for label, d, ext in vector_drivers()]
    return out


@pytest.mark.parametrize("kind, driver, name", full_disk_cases())
def test_a_full_disk_names_the_file_and_leaves_nothing(small_disk, kind, driver, name):
    path = os.path.join(small_disk, name)
    try:
        if kind == "raster":
            big_raster(driver).write(path, driver=driver)
        else:
            _gorvex.write_vector(big_layer(), path, driver=driver)
    except (UnsupportedError, InvalidArgumentError) as e:
        pytest.skip(f"{driver} does not write this dataset: {e}")
    except GorvexIOError as e:
        assert small_disk in str(e), f"the message names no file: {e}"
        assert os.listdir(small_disk) == [], "a failed write left files behind"
    else:
        # Small enough after compression or sampling to fit: then it is whole.
        summary(kind, path)
