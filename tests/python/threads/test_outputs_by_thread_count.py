"""Vector work split over the worker pool gives the same result on one, two
and every core: GeoJSON features read into a GeoDataFrame (the reader fills
features in chunks on the pool) and GeoParquet files of several row groups
(whose column chunks are encoded on the pool). Each core count is its own
process, since the pool is sized by the process's CPU affinity."""
import hashlib
import json
import os
import subprocess
import sys

import numpy as np
import pytest

# More rows than two row groups hold, so the pool has several groups of
# column chunks to encode at once, and many chunks of GeoJSON features.
ROWS = 140_000

CHILD = r"""
import hashlib, sys
import _gorvex as g
points, polygons, out = sys.argv[1:4]
frame = g.open_vector(points).layers[0].to_geopandas()
h = hashlib.sha256()
h.update(frame.drop(columns="geometry").to_csv().encode())
h.update(b"".join(frame.geometry.to_wkb()))
g.write_vector(g.open_vector(polygons).layers[0], out)
with open(out, "rb") as f:
    print(h.hexdigest(), hashlib.sha256(f.read()).hexdigest())
"""


def collection(geoms, rnd):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": gm,
         "properties": {"id": i, "v": float(rnd.normal()), "name": f"n{i % 977}", "flag": bool(i % 3),
                        "maybe": None if i % 7 == 0 else i * 3}}
        for i, gm in enumerate(geoms)]}


def test_geojson_frames_and_geoparquet_files_do_not_depend_on_the_thread_count(tmp_path):
    pytest.importorskip("geopandas")
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs at least two processors to compare thread counts")
    rnd = np.random.default_rng(21)
    xy = rnd.uniform(-170, 170, (ROWS, 2)).round(6)
    points = tmp_path / "points.geojson"
    points.write_text(json.dumps(collection(
        [{"type": "Point", "coordinates": p} for p in xy.tolist()], rnd)))
    polygons = tmp_path / "polygons.geojson"
    rings = []
    for x, y in xy.tolist():
        ring = [[x, y], [x + 0.01, y], [x + 0.005, y + 0.01], [x, y]]
        if len(rings) % 5 == 0:  # a hole now and then
            rings.append({"type": "Polygon", "coordinates": [
                ring, [[x + 0.004, y + 0.001], [x + 0.006, y + 0.001], [x + 0.005, y + 0.003], [x + 0.004, y + 0.001]]]})
        else:
            rings.append({"type": "Polygon", "coordinates": [ring]})
    polygons.write_text(json.dumps(collection(rings, rnd)))
    first = sorted(os.sched_getaffinity(0))
    outs = []
    for cpus in ([first[0]], first[:2], first):
        out = tmp_path / f"out{len(cpus)}.parquet"
        run = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), sys.executable, "-c", CHILD,
                              str(points), str(polygons), str(out)],
                             capture_output=True, text=True, timeout=600, env=dict(os.environ))
        assert run.returncode == 0, run.stderr
        outs.append(run.stdout.split())
    assert outs[0] == outs[1] == outs[2] and len(outs[0]) == 2
    # The file is whole: pyarrow reads every row of it.
    pq = pytest.importorskip("pyarrow.parquet")
    meta = pq.ParquetFile(str(tmp_path / "out1.parquet")).metadata
    assert meta.num_rows == ROWS and meta.num_row_groups >= 3
    assert hashlib.sha256((tmp_path / "out1.parquet").read_bytes()).hexdigest() == outs[0][1]
