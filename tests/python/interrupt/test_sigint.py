"""Ctrl-C stops long calls: SIGINT sent while a call is under way makes it
raise KeyboardInterrupt (or what the signal's handler raises) within about a
second, leaving no output and no temporary file beside it."""
import fcntl
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _gorvex

# How soon after the signal a call must have ended. The sanitizer build runs
# every chunk several times slower, so a check between chunks comes later
# there; so does a machine with more runnable threads than cores.
STOP_WITHIN = (8.0 if os.environ.get("GORVEX_SANITIZER") else 2.0) * max(
    1.0, os.getloadavg()[0] / (os.cpu_count() or 1))

# Started in the child before it says READY; the parent signals 0.3 s later.
PRELUDE = r"""
import os, sys, time
import numpy as np
import _gorvex
data, out = sys.argv[1], sys.argv[2]
"""

RUN = r"""
print("READY", flush=True)
start = time.monotonic()
try:
    call()
except KeyboardInterrupt:
    print("INTERRUPTED %.3f" % (time.monotonic() - start), flush=True)
    sys.exit(0)
except BaseException as e:
    print("RAISED %s %s" % (type(e).__name__, e), flush=True)
    sys.exit(0)
print("FINISHED %.3f" % (time.monotonic() - start), flush=True)
"""

BIG = r"""
rng = np.random.default_rng(7)
big = _gorvex.Raster.from_array(rng.random((1, 6000, 6000), dtype=np.float32),
                                (5.0, 0.0002, 0.0, 50.0, 0.0, -0.0002), crs="EPSG:4326")
"""


def _default_sigint():
    # A runner started in the background (nohup, `cmd &`) hands its children
    # SIGINT ignored, and Python then installs no handler: give the child the
    # disposition a terminal gives it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_child(body, data, out, signal_after=0.3, env=None):
    """Runs `body` (which defines call()) in a child; returns its report
    line and the seconds from the signal to the child's end."""
    script = PRELUDE + textwrap.dedent(body) + RUN
    proc = subprocess.Popen([sys.executable, "-c", script, str(data), str(out)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, preexec_fn=_default_sigint,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {})))
    try:
        ready = proc.stdout.readline()
        assert ready.strip() == "READY", (ready, proc.stderr.read())
        time.sleep(signal_after)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        report, err = proc.communicate(timeout=30)
        ended = time.monotonic() - sent
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, err
    return report.strip(), ended


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """A large tiled GeoTIFF and a GeoPackage of many points, made once."""
    folder = tmp_path_factory.mktemp("sigint_data")
    rng = np.random.default_rng(3)
    r = _gorvex.Raster.from_array(rng.random((1, 6000, 6000), dtype=np.float32),
                                  (5.0, 0.0002, 0.0, 50.0, 0.0, -0.0002), crs="EPSG:4326")
    _gorvex.write_raster(r, str(folder / "big.tif"), compress="deflate", tile_size=256)
    n = 800_000
    xs, ys = rng.uniform(5, 6, n), rng.uniform(49, 50, n)
    wkb = np.zeros(n, dtype=[("order", "u1"), ("kind", "<u4"), ("x", "<f8"), ("y", "<f8")])
    wkb["order"], wkb["kind"], wkb["x"], wkb["y"] = 1, 1, xs, ys
    pa = pytest.importorskip("pyarrow")
    geometry = pa.FixedSizeBinaryArray.from_buffers(pa.binary(21), n, [None, pa.py_buffer(wkb.tobytes())])
    table = pa.table({"v": pa.array(rng.integers(0, 1_000_000, n)),
                      "name": pa.array(np.char.add("p", np.arange(n).astype(str))),
                      "geometry": geometry.cast(pa.binary())})
    layer = _gorvex.Layer.from_arrow(table)
    _gorvex.write_vector(layer, str(folder / "points.gpkg"), layer_name="points", crs="EPSG:4326")
    return folder


# name, output file, body defining call(). Each call takes several seconds
# when left alone.
CALLS = [
    ("warp", "out.tif", BIG + """
def call():
    _gorvex.warp(big, out, t_srs="EPSG:3857", resampling="lanczos", compress="deflate")
"""),
    ("translate", "out.tif", BIG + """
def call():
    _gorvex.translate(big, out, outsize=(12000, 12000), resampling="cubic", compress="deflate")
"""),
    ("calc", "out.tif", BIG + """
def call():
    _gorvex.calc("sqrt(A) * A + A * A * A - A / (A + 1)", out, A=big, compress="deflate")
"""),
    ("rasterize", "out.tif", """
def call():
    _gorvex.rasterize(os.path.join(data, "points.gpkg"), out, burn=[1], tr=(0.0001, 0.0001), ot="Byte",
                      compress="deflate")
"""),
    ("write_raster", "out.tif", BIG + """
def call():
    _gorvex.write_raster(big, out, compress="deflate")
"""),
    ("write_vector", "out.gpkg", """
layer = _gorvex.open_vector(os.path.join(data, "points.gpkg"))
def call():
    _gorvex.write_vector(layer, out)
"""),
    ("convert_sql", "out.gpkg", """
def call():
    _gorvex.convert(os.path.join(data, "points.gpkg"), out,
                    sql="SELECT * FROM points WHERE name LIKE '%1%' OR v > 10 ORDER BY name DESC", t_srs="EPSG:3857")
"""),
    ("read", None, """
def call():
    for _ in range(20):
        _gorvex.open_raster(os.path.join(data, "big.tif")).read()
"""),
]


@pytest.mark.parametrize("name,output,body", CALLS, ids=[c[0] for c in CALLS])
def test_sigint_stops_the_call_and_leaves_nothing(data, tmp_path, name, output, body):
    out = tmp_path / (output or "unused")
    report, ended = run_child(body, data, out)
    assert report.startswith("INTERRUPTED"), report
    assert ended < STOP_WITHIN, (report, ended)
    assert os.listdir(tmp_path) == []  # no output, no temporary, no journal


SQL_CONVERT = next(body for name, _, body in CALLS if name == "convert_sql")


@pytest.fixture(scope="module")
def sql_convert_seconds(data, tmp_path_factory):
    """How long the SQL convert takes when left alone, here and now."""
    out = tmp_path_factory.mktemp("sql_convert") / "out.gpkg"
    script = PRELUDE + textwrap.dedent(SQL_CONVERT) + RUN
    r = subprocess.run([sys.executable, "-c", script, str(data), str(out)], capture_output=True, text=True,
                       timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    report = r.stdout.split()
    assert report[:2] == ["READY", "FINISHED"], r.stdout + r.stderr
    return float(report[2])


# The SQL convert is a chain of long stretches: the read with the WHERE, the
# sort, the copy of the kept rows and the reprojection, the table's rows
# encoded and sorted, the R-tree packed, the database image laid out. A
# signal in any of them stops the call as soon as one in the first.
@pytest.mark.parametrize("fraction", [0.25, 0.5, 0.75])
def test_sigint_stops_each_stretch_of_a_sql_convert(data, tmp_path, sql_convert_seconds, fraction):
    out = tmp_path / "out.gpkg"
    seconds = sql_convert_seconds
    for _ in range(3):
        report, ended = run_child(SQL_CONVERT, data, out, signal_after=fraction * seconds)
        if not report.startswith("FINISHED"):
            break
        # A busier machine than when it was timed: timed again, by this run.
        seconds = float(report.split()[1])
        os.remove(out)
    assert report.startswith("INTERRUPTED"), report
    assert ended < STOP_WITHIN, (report, ended)
    assert os.listdir(tmp_path) == []


def test_sigint_stops_a_lock_wait_and_leaves_the_file_alone(data, tmp_path):
    out = tmp_path / "held.gpkg"
    small = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"v": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})
    _gorvex.write_vector(small, str(out))
    before = out.read_bytes()
    with open(out, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # another writer at work
        report, ended = run_child("""
layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"v": 2}, "geometry": {"type": "Point", "coordinates": [3, 4]}}]})
def call():
    _gorvex.write_vector(layer, out, append=True)
""", data, out, signal_after=0.5)
    assert report.startswith("INTERRUPTED"), report
    assert ended < STOP_WITHIN, (report, ended)
    assert out.read_bytes() == before
    assert os.listdir(tmp_path) == ["held.gpkg"]


SLEEPS = """
def call():
    _gorvex._release_gil_sleep(20, pool=POOL)
"""


@pytest.mark.parametrize("pool", [False, True], ids=["serial", "pool"])
@pytest.mark.parametrize("handler,expected", [
    ("", "INTERRUPTED"),
    # A handler of one's own decides what is raised...
    ("class Stop(Exception): pass\n"
     "def stop(sig, frame): raise Stop('stopped by handler')\n"
     "import signal; signal.signal(signal.SIGINT, stop)\n", "RAISED Stop stopped by handler"),
    # ...and one that raises nothing still ends the stopped call.
    ("import signal; signal.signal(signal.SIGINT, lambda s, f: print('HANDLED', flush=True))\n",
     "HANDLED\nINTERRUPTED"),
], ids=["default", "raising_handler", "quiet_handler"])
def test_sigint_raises_what_the_handler_raises(tmp_path, pool, handler, expected):
    report, ended = run_child(handler + SLEEPS.replace("POOL", str(pool)), tmp_path, tmp_path / "x")
    assert report.startswith(expected), report
    assert ended < STOP_WITHIN / 2, (report, ended)


def test_sigint_leaves_work_of_other_threads_alone(tmp_path):
    report, ended = run_child("""
import threading
done = []
finished = threading.Event()
def other():
    t0 = time.monotonic()
    _gorvex._release_gil_sleep(1.5)
    done.append(time.monotonic() - t0)
    finished.set()
threading.Thread(target=other).start()
time.sleep(0.05)
def call():
    try:
        time.sleep(5)
    finally:
        finished.wait(5)
        print("OTHER %.3f" % done[0], flush=True)
""", tmp_path, tmp_path / "x")
    other, result = report.splitlines()
    assert result.startswith("INTERRUPTED"), report
    assert float(other.split()[1]) >= 1.4  # slept its whole time


def test_a_call_after_an_interrupted_one_runs_whole(tmp_path):
    report, ended = run_child("""
def call():
    try:
        _gorvex._release_gil_sleep(20)
    except KeyboardInterrupt:
        t0 = time.monotonic()
        _gorvex._release_gil_sleep(0.5, pool=True)
        _gorvex._release_gil_sleep(0.5)
        print("AFTER %.3f" % (time.monotonic() - t0), flush=True)
        raise
""", tmp_path, tmp_path / "x")
    after, result = report.splitlines()
    assert result.startswith("INTERRUPTED")
    assert float(after.split()[1]) >= 0.95


def test_sigint_stops_a_wait_for_an_object_another_thread_holds(tmp_path):
    report, ended = run_child("""
import threading
probe = _gorvex._borrow_probe()
threading.Thread(target=probe.hold, args=(3,), daemon=True).start()
time.sleep(0.1)
def call():
    probe.hold(0)  # waits for the other thread
""", tmp_path, tmp_path / "x")
    assert report.startswith("INTERRUPTED"), report
    assert ended < STOP_WITHIN / 2, (report, ended)
