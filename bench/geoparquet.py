#!/usr/bin/env python3
"""GeoParquet writing and reading: 1,000,000 points with three attributes,
our write_vector/open_vector against geopandas to_parquet/read_parquet, with
raw pyarrow.parquet write_table/read_table of the same table for reference.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/geoparquet.py [--points 1000000] [--runs 5]

Builds the data once (points on a lattice, an integer, a float and a text
field, EPSG:4326), then times in this process, on all cores:
  write: our write_vector of the layer  vs  GeoDataFrame.to_parquet
         (both WKB with a bbox covering, Snappy);
  read:  our open_vector (every feature decoded into a layer)  vs
         geopandas.read_parquet (every geometry into shapely);
  raw:   pyarrow.parquet.write_table / read_table of geopandas' file.
Reports the median of the runs and the ratios.
"""
import argparse
import os
import sys
import tempfile
from timing import median as median_time
from sample_frames import points_frame


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--points", type=int, default=1_000_000)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    import geopandas as gpd
    import pyarrow.parquet as pq
    import _gorvex

    n = args.points
    df = points_frame(n)
    with tempfile.TemporaryDirectory() as d:
        theirs_path = os.path.join(d, "theirs.parquet")
        ours_path = os.path.join(d, "ours.parquet")
        df.to_parquet(theirs_path, write_covering_bbox=True)
        layer = _gorvex.open_vector(theirs_path)[0]
        assert len(layer) == n
        w_ours = median_time(lambda: _gorvex.write_vector(layer, ours_path), args.runs)
        w_theirs = median_time(lambda: df.to_parquet(theirs_path, write_covering_bbox=True), args.runs)
        r_ours = median_time(lambda: len(_gorvex.open_vector(ours_path)[0]), args.runs)
        r_theirs = median_time(lambda: len(gpd.read_parquet(theirs_path)), args.runs)
        table = pq.read_table(theirs_path)
        raw_w = median_time(lambda: pq.write_table(table, os.path.join(d, "raw.parquet")), args.runs)
        raw_r = median_time(lambda: pq.read_table(theirs_path), args.runs)
    print(f"{n} points, {os.cpu_count()} cores, median of {args.runs}")
    print(f"write  ours {w_ours:.3f} s   geopandas.to_parquet {w_theirs:.3f} s   ratio {w_theirs / w_ours:.2f}x")
    print(f"read   ours {r_ours:.3f} s   geopandas.read_parquet {r_theirs:.3f} s   ratio {r_theirs / r_ours:.2f}x")
    print(f"raw pyarrow.parquet  write_table {raw_w:.3f} s   read_table {raw_r:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
