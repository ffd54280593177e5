#!/usr/bin/env python3
"""Arrow interop: a layer of 1e6 points with three attributes (int64, double,
string) exchanged with pyarrow, against GeoPandas doing the same with the same
data.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/arrow.py [--rows 1000000] [--repeat 5]

Timed, each in memory and best of --repeat:
  from_arrow  gorvex.from_arrow(table) against GeoDataFrame.from_arrow(table),
              on the same pyarrow table (GeoArrow points, and WKB points);
  to_arrow    pyarrow.table(layer.to_arrow(...)) against
              pyarrow.table(frame.to_arrow(...)), the layer and the frame
              holding the same features.
Prints both times and the ratio (GeoPandas time / ours; above 1 means gorvex
is faster). With --only ours|geopandas and --op one side and one operation run
alone, for paired whole-process timings with bench/timing.py.
"""
import argparse
from timing import best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--only", choices=["ours", "geopandas"])
    p.add_argument("--op", choices=["from_arrow", "to_arrow"])
    args = p.parse_args()

    import numpy as np
    import pyarrow as pa
    import geopandas as gpd
    import shapely
    import _gorvex as g

    n = args.rows
    rng = np.random.default_rng(7)
    xs, ys = rng.uniform(-180, 180, n), rng.uniform(-90, 90, n)
    attrs = {"id": pa.array(np.arange(n, dtype=np.int64)),
             "value": pa.array(rng.random(n)),
             "name": pa.array([f"n{i % 1000}" for i in range(n)])}
    points = shapely.points(xs, ys)
    frame = gpd.GeoDataFrame({k: v.to_numpy(zero_copy_only=False) for k, v in attrs.items()},
                             geometry=points, crs="EPSG:4326")
    inputs = {enc: pa.table(frame.to_arrow(geometry_encoding=enc)) for enc in ("geoarrow", "WKB")}
    layer = g.from_arrow(inputs["WKB"])
    assert len(layer) == n

    ops = [args.op] if args.op else ["from_arrow", "to_arrow"]
    for op in ops:
        for enc in ("geoarrow", "WKB"):
            if op == "from_arrow":
                ours = lambda: g.from_arrow(inputs[enc])
                peer = lambda: gpd.GeoDataFrame.from_arrow(inputs[enc])
            else:
                ours = lambda: pa.table(layer.to_arrow(geometry_encoding=enc.lower()))
                peer = lambda: pa.table(frame.to_arrow(geometry_encoding=enc))
            t_ours = best(ours, args.repeat) if args.only != "geopandas" else None
            t_peer = best(peer, args.repeat) if args.only != "ours" else None
            line = f"{op:10s} {enc:8s}"
            if t_ours is not None:
                line += f"  gorvex {t_ours * 1000:8.1f} ms"
            if t_peer is not None:
                line += f"  geopandas {t_peer * 1000:8.1f} ms"
            if t_ours and t_peer:
                line += f"  ratio {t_peer / t_ours:5.2f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
