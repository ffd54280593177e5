#!/usr/bin/env python3
"""Reading one 8192 x 8192 zoom level of PNG tiles whole: our MBTiles and
PMTiles readers against rasterio (GDAL) reading the same MBTiles file.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/tiles.py [--dir /tmp/gorvex-bench-tiles] [--repeat 3]

The fixture (1024 RGBA PNG tiles of 256 pixels at zoom 5, made with Pillow
and stored once by sqlite3 and once by the pmtiles package) is made on the
first run and kept in --dir. Each side opens the archive and reads every
band of the level into memory; the best of --repeat runs is printed with the
ratios (rasterio time / ours; above 1 means ours is faster). With --only one
side runs alone, for paired whole-process timings with bench/timing.py:

    python3 bench/timing.py --peer 'python3 bench/tiles.py --only rasterio --repeat 1' \\
        -- python3 bench/tiles.py --only mbtiles --repeat 1
"""
import argparse
import io
import os
import sqlite3
import time

import numpy as np

ZOOM = 5
WORLD = (-180.0, -85.0511287798066, 180.0, 85.0511287798066)


def make_fixture(folder):
    mb = os.path.join(folder, "level.mbtiles")
    pm = os.path.join(folder, "level.pmtiles")
    if os.path.exists(mb) and os.path.exists(pm):
        return mb, pm
    from PIL import Image
    from pmtiles.tile import Compression, TileType, zxy_to_tileid
    from pmtiles.writer import Writer
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(4)
    r = np.arange(256)
    tiles = {}
    for x in range(32):
        for y in range(32):
            base = (r[:, None] + r[None, :] + 8 * x + 8 * y) % 256
            noise = rng.integers(0, 24, (256, 256))
            a = np.stack([base, (base + noise) % 256, (base * 2) % 256, np.full_like(base, 255)], -1)
            out = io.BytesIO()
            Image.fromarray(a.astype(np.uint8), "RGBA").save(out, "PNG")
            tiles[(x, y)] = out.getvalue()
    for path in (mb, pm):
        if os.path.exists(path):
            os.remove(path)
    con = sqlite3.connect(mb)
    con.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
    con.executemany("INSERT INTO metadata VALUES (?, ?)",
                    [("name", "bench"), ("format", "png"), ("bounds", ",".join(map(str, WORLD))),
                     ("minzoom", str(ZOOM)), ("maxzoom", str(ZOOM))])
    con.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)")
    con.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)",
                    [(ZOOM, x, (1 << ZOOM) - 1 - y, d) for (x, y), d in tiles.items()])
    con.execute("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)")
    con.commit()
    con.close()
    with open(pm, "wb") as f:
        w = Writer(f)
        for (x, y), d in sorted(tiles.items(), key=lambda kv: zxy_to_tileid(ZOOM, *kv[0])):
            w.write_tile(zxy_to_tileid(ZOOM, x, y), d)
        e7 = [int(v * 1e7) for v in WORLD]
        w.finalize({"tile_type": TileType.PNG, "tile_compression": Compression.NONE, "min_zoom": ZOOM,
                    "max_zoom": ZOOM, "min_lon_e7": e7[0], "min_lat_e7": e7[1], "max_lon_e7": e7[2],
                    "max_lat_e7": e7[3], "center_zoom": ZOOM, "center_lon_e7": 0, "center_lat_e7": 0},
                   {"name": "bench"})
    return mb, pm


def best(f, repeat):
    times, result = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", default="/tmp/gorvex-bench-tiles")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--only", choices=["mbtiles", "pmtiles", "rasterio"])
    args = p.parse_args()
    mb, pm = make_fixture(args.dir)
    times = {}
    arrays = {}
    if args.only in (None, "rasterio"):
        import rasterio

        def gdal():
            with rasterio.open(mb) as ds:
                return ds.read()
        times["rasterio"], arrays["rasterio"] = best(gdal, args.repeat)
    import_needed = args.only in (None, "mbtiles", "pmtiles")
    if import_needed:
        import _gorvex
        for name, path in (("mbtiles", mb), ("pmtiles", pm)):
            if args.only in (None, name):
                times[name], arrays[name] = best(lambda: _gorvex.open_raster(path).read(), args.repeat)
    for name, t in times.items():
        print(f"{name}: {t * 1000:.0f} ms  shape {arrays[name].shape}")
    if "rasterio" in arrays:
        for name in ("mbtiles", "pmtiles"):
            if name in arrays:
                same = np.array_equal(arrays[name], arrays["rasterio"])
                print(f"ratio rasterio/{name}: {times['rasterio'] / times[name]:.2f}  (pixels equal: {same})")


if __name__ == "__main__":
    main()
