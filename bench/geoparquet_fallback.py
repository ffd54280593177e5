#!/usr/bin/env python3
"""Reading a 1,000,000-row GeoParquet file through the vector library's own
reader (a Parquet file whose extension no core driver claims, found by its
"PAR1" magic) against pyarrow.parquet.read_table plus shapely.from_wkb of the
geometry column.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/geoparquet_fallback.py [--rows 1000000] [--runs 5]

The file (points, an integer, a float and a text column, written by pyarrow
with Snappy pages and a "geo" entry) is made once in a temporary folder.
Timed, best of --runs, all in this process on all cores:
  ours: _gorvex.open_vector(path), every feature decoded into a layer;
  peer: pyarrow.parquet.read_table(path) and shapely.from_wkb(geometry).
Prints both and the ratio (peer / ours; above 1 means ours is faster). With
--only ours|peer one side runs alone, for paired timings with bench/timing.py.
"""
import argparse
import json
import os
import tempfile

from timing import best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--only", choices=["ours", "peer"])
    args = p.parse_args()

    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq
    import shapely
    import _gorvex

    n = args.rows
    rng = np.random.default_rng(7)
    points = shapely.points(rng.uniform(-180, 180, n), rng.uniform(-90, 90, n))
    table = pa.table({
        "id": pa.array(np.arange(n, dtype=np.int64)),
        "value": pa.array(rng.random(n)),
        "name": pa.array([f"n{i % 1000}" for i in range(n)]),
        "geometry": pa.array(shapely.to_wkb(points), pa.binary()),
    })
    geo = {"version": "1.1.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["Point"]}}}
    table = table.replace_schema_metadata({"geo": json.dumps(geo)})
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as d:
        path = os.path.join(d, "points.gpq")  # no driver claims the extension
        pq.write_table(table, path, compression="snappy")

        def ours():
            ds = _gorvex.open_vector(path)
            assert len(ds.layers[0]) == n

        def peer():
            t = pq.read_table(path)
            g = shapely.from_wkb(t.column("geometry").to_numpy(zero_copy_only=False))
            assert len(g) == n

        t_ours = best(ours, args.runs) if args.only != "peer" else None
        t_peer = best(peer, args.runs) if args.only != "ours" else None
        print(f"rows={n} cpus={os.cpu_count()}")
        if t_ours is not None:
            print(f"ours  open_vector                      {t_ours:8.3f} s")
        if t_peer is not None:
            print(f"peer  read_table + shapely.from_wkb    {t_peer:8.3f} s")
        if t_ours and t_peer:
            print(f"ratio peer/ours {t_peer / t_ours:.2f}")


if __name__ == "__main__":
    main()
