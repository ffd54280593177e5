"""Appends to one dataset from several threads and several processes at once:
each append reads the file, adds its rows and writes it back, so without one
writer at a time the rows of the others are lost. Every row must land."""
import os
import subprocess
import sys
import threading

import pytest

import _gorvex

FORMATS = ["gpkg", "fgb", "parquet", "geojson", "shp"]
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
