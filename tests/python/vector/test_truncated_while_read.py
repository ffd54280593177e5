"""A file that another process truncates while open_vector reads it: the
readers of these formats map the file, and a mapped page past the new end
faults. Every run must end with the data or a GorvexIOError, never a signal
ending the interpreter."""
import os
import random
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import _gorvex
from sweep_support import sweep_is_full

pa = pytest.importorskip("pyarrow", reason="pyarrow builds the layer written in each format")
shapely = pytest.importorskip("shapely", reason="shapely builds the geometries")

# 20 cuts per format under `make sweep`; fewer in `make test`, which they
# would otherwise hold up for a minute.
RUNS = 20 if sweep_is_full() else 8
FEATURES = 600_000  # about 110 MB of GeoPackage or FlatGeobuf

# Reads the file, says how it ended; anything else (a signal) shows in the
# return code.
CHILD = r"""
import sys
import _gorvex
from gorvex.errors import GorvexIOError
print("reading", flush=True)
try:
    ds = _gorvex.open_vector(sys.argv[1])
    print("data", len(ds[0]), flush=True)
except GorvexIOError as e:
    print("io", e, flush=True)
except Exception as e:
    print("other", type(e).__name__, e, flush=True)
"""


def wait_until_mapped(child, path, limit=10.0):
    """Whether the child mapped `path` before it ended (or `limit` passed)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and child.poll() is None:
        try:
            with open(f"/proc/{child.pid}/maps") as maps:
                if str(path) in maps.read():
                    return True
        except OSError:
            return False
        time.sleep(0.001)
    return False


@pytest.fixture(scope="module")
def big_table():
    rng = np.random.default_rng(1)
    xs, ys = rng.uniform(-180, 180, FEATURES), rng.uniform(-80, 80, FEATURES)
    lines = shapely.linestrings(np.stack([np.stack([xs, ys], 1), np.stack([xs + 0.1, ys + 0.1], 1),
                                          np.stack([xs + 0.2, ys], 1)], 1))
    return pa.table({"name": pa.array([f"feature number {i:09d}" for i in range(FEATURES)]),
                     "v": rng.uniform(0, 1, FEATURES),
                     "geometry": pa.array(shapely.to_wkb(lines), pa.binary())})


def write_original(table, path, ext):
    """The file of about 110 MB to cut, and its feature count."""
    if ext != "parquet":
        _gorvex.Layer.from_arrow(table, name="big", crs="EPSG:4326").write(str(path))
        return table.num_rows
    # GeoParquet compresses these rows to half that size: written by pyarrow,
    # twice over and uncompressed.
    import json

    import pyarrow.parquet as pq

    geo = {"version": "1.0.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["LineString"]}}}
    twice = pa.concat_tables([table, table])
    twice = twice.replace_schema_metadata({b"geo": json.dumps(geo).encode()})
    pq.write_table(twice, str(path), compression="none", row_group_size=100_000)
    return twice.num_rows


@pytest.mark.parametrize("ext", ["gpkg", "fgb", "parquet"])
def test_truncation_while_reading_is_an_io_error_or_the_data(big_table, tmp_path, ext):
    original = tmp_path / f"original.{ext}"
    features = write_original(big_table, original, ext)
    size = original.stat().st_size
    assert size > 100e6, size
    rng = random.Random(ext)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    faulted = mapped_runs = run = 0
    # Where a cut lands depends on the machine's speed that moment: runs go on
    # past RUNS (up to three times as many) until a quarter of RUNS were cut
    # inside the read, so that the test always exercises that case.
    while run < RUNS or (faulted < RUNS // 4 and run < 3 * RUNS):
        run += 1
        path = tmp_path / f"run.{ext}"
        shutil.copyfile(original, path)
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(path)], stdout=subprocess.PIPE, text=True,
                                 env=env)
        try:
            assert child.stdout.readline().strip() == "reading"
            # Cut once the reader has the file mapped (a file cut before it
            # is opened is merely a short file), somewhere inside the read,
            # which takes about a tenth of a second.
            mapped = wait_until_mapped(child, path)
            try:
                child.wait(timeout=rng.uniform(0.0, 0.1))
            except subprocess.TimeoutExpired:
                pass
            os.truncate(path, int(size * rng.uniform(0.05, 0.95)))
            out = child.stdout.read().strip()
            code = child.wait(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        assert code == 0, f"run {run}: the reader ended with {code} ({out!r})"
        kind = out.split()[0] if out else ""
        assert kind in ("data", "io"), f"run {run}: {out}"
        if kind == "data":
            assert out == f"data {features}", f"run {run}: short data without an error: {out}"
        faulted += "was truncated while it was read" in out
        mapped_runs += mapped
    # Most cuts come after the file is mapped, and those inside the read are
    # named as such.
    assert mapped_runs >= run // 2 and faulted >= RUNS // 4, (run, mapped_runs, faulted)
