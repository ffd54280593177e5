#!/usr/bin/env python3
"""OSM PBF reading: open_vector of a file of 5,000,000 nodes and 600,000 ways
(every layer built) against pyosmium reading the same file with node
locations for ways and collecting each way's coordinates.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/osm_read.py [--nodes 5000000] [--ways 600000] [--runs 3]
        [--keep FILE]

The file is written by pyosmium (zlib blobs, dense nodes, sorted by id): nodes
on a jittered lattice, 2% of them tagged points of interest; ways of 10 nodes,
three in four open roads with highway/name/layer tags and one in four closed
buildings; 2,000 multipolygon relations of two buildings each. Both readers
run in this process on all cores after a warm-up; the median of the runs is
reported. For whole-process timings use bench/timing.py:

    python3 bench/timing.py --peer 'python3 bench/osm_read.py --only pyosmium FILE' \\
        -- python3 bench/osm_read.py --only ours FILE
"""
import argparse
import os
import tempfile
import time

from timing import median_and_result


def make(path, n_nodes, n_ways):
    import osmium
    from osmium.osm.mutable import Node, Relation, Way
    w = osmium.SimpleWriter(osmium.io.File(path, "pbf,pbf_compression=zlib"))
    side = int(n_nodes ** 0.5) + 1
    poi = {"amenity": "cafe", "name": "Somewhere"}
    for i in range(1, n_nodes + 1):
        x, y = i % side, i // side
        lon = 5.0 + x * 1e-4 + (i * 7919 % 97) * 1e-7
        lat = 45.0 + y * 1e-4 + (i * 104729 % 89) * 1e-7
        w.add_node(Node(id=i, location=(lon, lat), tags=poi if i % 50 == 0 else {}))
    kinds = ("residential", "primary", "service", "tertiary")
    for k in range(n_ways):
        start = 1 + (k * 8) % (n_nodes - 12)
        if k % 4 == 3:
            refs = [start, start + 1, start + 1 + side, start + side, start] if start + 1 + side <= n_nodes else \
                [start, start + 1, start + 2, start]
            tags = {"building": "yes", "addr:housenumber": str(k % 200)}
        else:
            refs = list(range(start, start + 10))
            tags = {"highway": kinds[k % 4], "name": f"Street {k % 1000}", "layer": str(k % 3 - 1)}
        w.add_way(Way(id=k + 1, nodes=refs, tags=tags))
    for r in range(2000):
        a, b = 4 * r + 4, 4 * r + 8
        w.add_relation(Relation(id=r + 1, members=[("w", a, "outer"), ("w", b, "outer")],
                                tags={"type": "multipolygon", "landuse": "residential"}))
    w.close()


def ours_read_only(path):
    import _gorvex
    return len(_gorvex.open_vector(path).layers)


def theirs(path):
    import osmium

    class Ways(osmium.SimpleHandler):
        def __init__(self):
            super().__init__()
            self.coords = []

        def way(self, w):
            self.coords.append([(n.lon, n.lat) for n in w.nodes])

    h = Ways()
    h.apply_file(path, locations=True)
    return len(h.coords)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=5_000_000)
    ap.add_argument("--ways", type=int, default=600_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", help="write the file here (or reuse it when it exists)")
    ap.add_argument("--only", choices=["ours", "pyosmium"])
    ap.add_argument("file", nargs="?")
    args = ap.parse_args()
    if args.only:
        print({"ours": ours_read_only, "pyosmium": theirs}[args.only](args.file))
        return
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        path = args.file or args.keep or os.path.join(tmp, "bench.osm.pbf")
        if not os.path.exists(path):
            t0 = time.perf_counter()
            make(path, args.nodes, args.ways)
            print(f"wrote {path} ({os.path.getsize(path) / 1e6:.1f} MB) in {time.perf_counter() - t0:.0f} s")
        ours_read_only(path), theirs(path)  # warm the page cache and the libraries
        t_ours, _ = median_and_result(lambda: ours_read_only(path), args.runs)
        t_theirs, n = median_and_result(lambda: theirs(path), args.runs)
        import _gorvex
        counts = [(layer.name, len(layer.to_wkb())) for layer in _gorvex.open_vector(path).layers]
        print(f"layers: {counts}; pyosmium ways: {n}")
        print(f"open_vector (all five layers): {t_ours:.3f} s")
        print(f"pyosmium with locations:      {t_theirs:.3f} s")
        print(f"speed-up: {t_theirs / t_ours:.2f}x (target >= 2x)")


if __name__ == "__main__":
    main()
