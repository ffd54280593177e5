"""Overwrites of one raster path from several threads and processes at once.
Formats that keep a header, a .prj or a PAM side file beside their data
replace several files per write: without one writer at a time the files of
two writes mix (a header of one size over the samples of another). Every
write must succeed and the path must end as exactly one writer's raster."""
import fcntl
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexIOError

# name: one file, or a data file with a header, .prj or PAM file beside it.
FORMATS = ["a.tif", "a.bil", "a.img", "a.asc", "a.grd"]
DRIVERS = {"a.img": "ENVI", "a.grd": "GSAG"}
WRITES = 6

# Each writer's raster differs in size, value and CRS from the others'.
CHILD = r"""
import sys
import numpy as np
import _gorvex
path, driver, who, count = sys.argv[1], sys.argv[2] or None, int(sys.argv[3]), int(sys.argv[4])
crs = "EPSG:4326" if who % 2 else "EPSG:32631"
r = _gorvex.Raster.from_array(np.full((1, 20 + who, 30 + who), who, np.float32), (0.0, 1.0, 0.0, 50.0, 0.0, -1.0),
                              crs=crs)
for _ in range(count):
    _gorvex.write_raster(r, path, driver=driver)
"""


def writer_raster(who):
    crs = "EPSG:4326" if who % 2 else "EPSG:32631"
    return _gorvex.Raster.from_array(np.full((1, 20 + who, 30 + who), who, np.float32),
                                     (0.0, 1.0, 0.0, 50.0, 0.0, -1.0), crs=crs)


def check_one_writer(path, writers):
    back = _gorvex.open_raster(str(path))
    data = back.read()
    who = int(data[0, 0, 0])
    assert who in writers
    assert data.shape == (1, 20 + who, 30 + who), (who, data.shape)
    assert (data == who).all()
    assert back.crs == ("EPSG:4326" if who % 2 else "EPSG:32631")
    assert not [n for n in os.listdir(path.parent) if ".gorvex-" in n]


@pytest.mark.parametrize("name", FORMATS)
def test_overwrites_from_eight_threads_leave_one_whole_raster(tmp_path, name):
    path = tmp_path / name
    errors = []

    def writer(who):
        r = writer_raster(who)
        try:
            for _ in range(WRITES):
                _gorvex.write_raster(r, str(path), driver=DRIVERS.get(name))
        except Exception as e:  # noqa: BLE001 -- reported below
            errors.append(e)

    threads = [threading.Thread(target=writer, args=(w,)) for w in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    check_one_writer(path, range(8))


@pytest.mark.parametrize("name", FORMATS)
def test_overwrites_from_four_processes_leave_one_whole_raster(tmp_path, name):
    path = tmp_path / name
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    children = [subprocess.Popen([sys.executable, "-c", CHILD, str(path), DRIVERS.get(name, ""), str(w), str(WRITES)],
                                 env=env, stderr=subprocess.PIPE, text=True) for w in range(4)]
    try:
        outcomes = [(c.wait(timeout=120), c.stderr.read()) for c in children]
    finally:
        for c in children:
            if c.poll() is None:
                c.kill()
                c.wait()
    assert outcomes == [(0, "")] * 4
    check_one_writer(path, range(4))


def hold_lock_as_a_writer(path):
    """The lock another writer holds: the file's for a GeoTIFF, the folder's for a set of files."""
    target = path if path.suffix == ".tif" else path.parent
    fd = os.open(target, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


@pytest.mark.parametrize("name", FORMATS)
def test_a_raster_write_waits_for_the_writer_holding_the_dataset(tmp_path, name):
    # Deterministic where the races above are not: the write takes the lock.
    path = tmp_path / name
    _gorvex.write_raster(writer_raster(1), str(path), driver=DRIVERS.get(name))
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    fd = hold_lock_as_a_writer(path)
    done = threading.Event()
    errors = []

    def write():
        try:
            _gorvex.write_raster(writer_raster(2), str(path), driver=DRIVERS.get(name))
        except Exception as e:  # noqa: BLE001 -- reported below
            errors.append(e)
        done.set()

    t = threading.Thread(target=write)
    t.start()
    try:
        assert not done.wait(0.5), "the write did not wait for the lock"
        # Our own readers wait for the writer too: the files are compared as bytes.
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before
    finally:
        os.close(fd)
    t.join(30)
    assert done.is_set() and not errors
    check_one_writer(path, [2])


@pytest.mark.parametrize("name", ["a.tif", "a.bil"])
def test_a_raster_write_waits_for_the_lock_a_limited_time(tmp_path, monkeypatch, name):
    path = tmp_path / name
    _gorvex.write_raster(writer_raster(1), str(path))
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    fd = hold_lock_as_a_writer(path)
    try:
        with pytest.raises(GorvexIOError) as info:
            _gorvex.write_raster(writer_raster(2), str(path))
    finally:
        os.close(fd)
    assert re.search(r"another writer held .* for more than 0\.3 s \(GORVEX_LOCK_TIMEOUT\)", str(info.value))
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
