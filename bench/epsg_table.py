#!/usr/bin/env python3
"""Load time of the embedded EPSG table (target: well under 50 ms).

Run by hand from the repository root after building the core library:

    python3 bench/epsg_table.py [--build build/dev]

Compiles bench/epsg_table_bench.cpp against the built gorvex_core and kxbase
libraries and reports the first load (decompression and indexing, as the first
caller pays it), the first lookups, and the best of 20 decompressions and
indexings. For scale it also times pyproj's first EPSG lookup (opening its
SQLite database and building one CRS), the peer a Python user would otherwise
reach for.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from native import build_bench, require

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pyproj_first_lookup_ms():
    code = ("import time; t=time.perf_counter(); import pyproj; "
            "pyproj.CRS.from_epsg(27700); print((time.perf_counter()-t)*1e3)")
    try:
        out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True,
                             timeout=120).stdout
        return float(out.strip())
    except (subprocess.SubprocessError, ValueError):
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    args = ap.parse_args()
    libs = [os.path.join(args.build, "core", "libgorvex_core.a"),
            os.path.join(args.build, "base", "libkxbase.a")]
    require(libs, "gorvex_core")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        exe = build_bench("epsg_table", tmp, libs, ["-lzstd", "-lpthread"])
        runs = []
        for _ in range(5):  # fresh processes: the first load happens once per process
            out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
            runs.append(dict(line.split() for line in out.splitlines()))
    first = min(float(r["first_load_ms"]) for r in runs)
    r = runs[0]
    print(f"EPSG table: {int(r['compressed_bytes']):,} bytes -> {int(r['text_bytes']):,} bytes, "
          f"{int(r['rows']):,} rows")
    print(f"  first load (best of 5 processes)  {first:7.2f} ms   target < 50 ms")
    print(f"  first two lookups                 {float(r['first_two_lookups_ms']):7.3f} ms")
    print(f"  decompress (best of 20)           {float(r['decompress_ms']):7.2f} ms")
    print(f"  index (best of 20)                {float(r['index_ms']):7.2f} ms")
    peer = pyproj_first_lookup_ms()
    if peer is not None:
        print(f"  pyproj import + first from_epsg   {peer:7.2f} ms   (peer, for scale)")


if __name__ == "__main__":
    main()
