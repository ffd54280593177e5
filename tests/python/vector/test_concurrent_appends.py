"""Appends to one dataset from several threads and several processes at once:
each append reads the file, adds its rows and writes it back, so without one
writer at a time the rows of the others are lost. Every row must land."""
import fcntl
import os
import re
import subprocess
import sys
import threading
import time

import pytest

import _gorvex
from gorvex.errors import GorvexIOError

FORMATS = ["gpkg", "fgb", "parquet", "geojson", "shp", "tab"]
APPENDS = 10

# Appends one point per call, `count` times, tagged with the writer's number.
CHILD = r"""
import sys
import _gorvex
path, who, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    _gorvex.write_vector({"type": "Feature", "properties": {"who": who, "i": i},
                          "geometry": {"type": "Point", "coordinates": [who, i]}},
                         path, layer_name="rows", append=True)
"""


def point(who, i):
    return {"type": "Feature", "properties": {"who": who, "i": i}, "geometry": {"type": "Point", "coordinates": [who, i]}}


def rows_of(path):
    layer = _gorvex.open_vector(str(path))[0]
    return sorted((int(f["properties"]["who"]), int(f["properties"]["i"])) for f in layer.__geo_interface__["features"])


@pytest.mark.parametrize("ext", FORMATS)
def test_appends_from_eight_threads_all_land(tmp_path, ext):
    path = tmp_path / f"rows.{ext}"
    _gorvex.write_vector(point(-1, 0), str(path), layer_name="rows")
    errors = []

    def writer(who):
        try:
            for i in range(APPENDS):
                _gorvex.write_vector(point(who, i), str(path), layer_name="rows", append=True)
        except Exception as e:  # noqa: BLE001 -- reported below
            errors.append(e)

    threads = [threading.Thread(target=writer, args=(w,)) for w in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert rows_of(path) == [(-1, 0)] + [(w, i) for w in range(8) for i in range(APPENDS)]
    # Nothing of ours is left beside the dataset.
    assert not [n for n in os.listdir(tmp_path) if ".gorvex-tmp-" in n]


@pytest.mark.parametrize("ext", FORMATS)
def test_appends_from_four_processes_all_land(tmp_path, ext):
    path = tmp_path / f"rows.{ext}"
    _gorvex.write_vector(point(-1, 0), str(path), layer_name="rows")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    children = [subprocess.Popen([sys.executable, "-c", CHILD, str(path), str(w), str(APPENDS)], env=env)
                for w in range(4)]
    try:
        codes = [c.wait(timeout=120) for c in children]
    finally:
        for c in children:
            if c.poll() is None:
                c.kill()
                c.wait()
    assert codes == [0] * 4
    assert rows_of(path) == [(-1, 0)] + [(w, i) for w in range(4) for i in range(APPENDS)]


def hold_lock_as_a_writer(path, ext):
    """The lock another writer holds on the dataset: the file's, or the folder's for a Shapefile set."""
    target = os.path.dirname(path) if ext == "shp" else path
    fd = os.open(target, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


@pytest.mark.parametrize("ext", ["gpkg", "geojson", "shp"])
def test_a_new_file_waits_for_the_writer_holding_the_dataset(tmp_path, ext):
    # A create that replaced the file under an append which had read it would
    # be overwritten by that append (or lose it): it waits for the lock.
    path = str(tmp_path / f"rows.{ext}")
    _gorvex.write_vector(point(-1, 0), path, layer_name="rows")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    fd = hold_lock_as_a_writer(path, ext)
    done = threading.Event()
    errors = []

    def create():
        try:
            _gorvex.write_vector(point(5, 5), path, layer_name="rows")
        except Exception as e:  # noqa: BLE001 -- reported below
            errors.append(e)
        done.set()

    t = threading.Thread(target=create)
    t.start()
    try:
        assert not done.wait(0.5), "the create did not wait for the lock"
        # Our own readers wait for the writer too: the files are compared as bytes.
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before
    finally:
        os.close(fd)
    t.join(30)
    assert done.is_set() and not errors
    assert rows_of(path) == [(5, 5)]


@pytest.mark.parametrize("ext", ["gpkg", "fgb", "shp"])
@pytest.mark.parametrize("append", [True, False])
def test_a_writer_waits_for_the_lock_a_limited_time(tmp_path, monkeypatch, ext, append):
    path = str(tmp_path / f"rows.{ext}")
    _gorvex.write_vector(point(-1, 0), path, layer_name="rows")
    monkeypatch.setenv("GORVEX_LOCK_TIMEOUT", "0.3")
    fd = hold_lock_as_a_writer(path, ext)
    outcome = []

    def write():
        try:
            _gorvex.write_vector(point(1, 1), path, layer_name="rows", append=append)
            outcome.append(None)
        except Exception as e:  # noqa: BLE001 -- checked below
            outcome.append(e)

    started = time.monotonic()
    t = threading.Thread(target=write)
    t.start()
    t.join(10)
    waited = time.monotonic() - started
    hung = t.is_alive()
    os.close(fd)  # lets a writer that waits without limit go on
    t.join(30)
    assert not hung, "the writer waited past its time limit"
    assert 0.25 < waited < 10
    assert len(outcome) == 1 and isinstance(outcome[0], GorvexIOError), outcome
    assert re.search(r"another writer held .* for more than 0\.3 s \(GORVEX_LOCK_TIMEOUT\)", str(outcome[0]))
    assert rows_of(path) == [(-1, 0)]
    assert not [n for n in os.listdir(tmp_path) if ".gorvex-tmp-" in n]
