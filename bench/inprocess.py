#!/usr/bin/env python3
"""Rows timed inside one Python process, as a notebook user meets them.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/inprocess.py [--rows a,b,...] [--runs 5]
        [--side 8192] [--points 10000000] [--features 1000000] [--dir DIR]

Makes the inputs once in DIR (a private temporary folder unless given) with the
peers' own writers (rasterio, laspy, pyogrio, pyarrow), then for every row:
  all cores  a child process imports both sides, runs each once untimed, then
             runs ours and the peer in turn --runs times (A/B alternating, so a
             drift in the machine's speed hits both) and reports best and median;
  one core   the same child under `taskset -c 0`;
  memory     one child per side runs the row once; its ru_maxrss is the peak.
It prints per row the medians, ratio_all and ratio_one (peer median / ours:
above 1 is faster), the two peaks (and in brackets each side's resident
memory once its modules are imported, which the peak includes), and `uptime` before and after, since
figures measured under load are not the quiet machine's.
A child is `python3 bench/inprocess.py child ROW DIR RUNS [ours|peer]`.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

TRANSFORM = (500000.0, 10.0, 0.0, 5000000.0, 0.0, -10.0)
WINDOW, WINDOWS = 512, 200
# Made with the points, in their folder: the polygon files' marker.
POLYGONS = os.path.join("vector", "polygons.gpkg")


def _settings(d):
    with open(os.path.join(d, "settings.json")) as f:
        return json.load(f)


# ---- inputs -------------------------------------------------------------------------------------------------------

def make_inputs(d, side, points, features, rows):
    """The inputs the rows need, each made once and kept while the settings stay."""
    settings = {"side": side, "points": points, "features": features}
    done = os.path.join(d, "settings.json")
    if not (os.path.exists(done) and _settings(d) == settings):
        for name in set().union(*INPUTS.values()):  # only the files made here: DIR may hold others
            p = os.path.join(d, name)
            if os.path.isdir(p):
                shutil.rmtree(p)
            elif os.path.exists(p):
                os.unlink(p)
        with open(done, "w") as f:
            json.dump(settings, f)
    need = set().union(*(INPUTS[r] for r in rows))
    need |= {"u16.npy"} if "u16_deflate.tif" in need else set()
    need |= {"f32.npy"} if need & {"f32_zstd.tif", "f32_tiled.tif"} else set()

    def missing(name):
        return name in need and not os.path.exists(os.path.join(d, name))

    import raster_speed
    if missing("f32.npy"):
        np.save(os.path.join(d, "f32.npy"), raster_speed.f32(side)[0])
    if missing("u16.npy"):
        r = np.arange(side, dtype=np.float64)[:, None]
        c = np.arange(side, dtype=np.float64)[None, :]
        rng = np.random.default_rng(1)
        u16 = (np.sin(r / 97) * np.cos(c / 53) * 3000 + 5000 + rng.integers(0, 64, size=(side, side)))
        np.save(os.path.join(d, "u16.npy"), u16.astype(np.uint16))
    for name, array, compress in [("u16_deflate.tif", "u16.npy", "DEFLATE"), ("f32_zstd.tif", "f32.npy", "ZSTD"),
                                  ("f32_tiled.tif", "f32.npy", None)]:
        if not missing(name):
            continue
        import rasterio
        from rasterio.transform import Affine
        a = np.load(os.path.join(d, array))
        # The uncompressed one is a plain tiled GeoTIFF, as a translate source often is.
        kind = {"driver": "COG", "compress": compress, "blocksize": 512, "overviews": "NONE"} if compress else \
            {"driver": "GTiff", "tiled": True, "blockxsize": 512, "blockysize": 512}
        with rasterio.open(os.path.join(d, name), "w", width=side, height=side, count=1, dtype=a.dtype,
                           crs="EPSG:32632", transform=Affine.from_gdal(*TRANSFORM), **kind) as f:
            f.write(a, 1)
    rgb_files = [("rgb.png", "PNG", {}), ("rgb_tiles.gpkg", "GPKG", {"TILE_FORMAT": "PNG"}),
                 ("rgb.img", "HFA", {"COMPRESSED": "YES"}),
                 ("rgb_webp.tif", "COG", {"COMPRESS": "WEBP", "BLOCKSIZE": 512, "OVERVIEWS": "NONE"})]
    if any(missing(name) for name, _, _ in rgb_files):
        import warnings
        import rasterio
        from rasterio.transform import Affine
        n = 4096  # 4096² RGB uint8: gradients with a little noise
        r = np.arange(n)[:, None]
        c = np.arange(n)[None, :]
        rng = np.random.default_rng(2)
        rgb = np.stack([np.broadcast_to((r + c) % 256, (n, n)), np.broadcast_to((r * 3) % 256, (n, n)),
                        (c * 5 + rng.integers(0, 8, (n, n))) % 256]).astype(np.uint8)
        for name, driver, options in rgb_files:
            if not missing(name):
                continue
            crs = {} if driver == "PNG" else {"crs": "EPSG:3857", "transform": Affine(10, 0, 0, 0, -10, 0)}
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                with rasterio.open(os.path.join(d, name), "w", driver=driver, width=n, height=n, count=3,
                                   dtype="uint8", **crs, **options) as f:
                    f.write(rgb)
    if missing("points.las"):
        import pointcloud_read
        pointcloud_read.make(os.path.join(d, "points.las"), points)
    if missing("points.laz"):
        import laz
        laz.make(os.path.join(d, "points.laz"), points, 3)
    if missing("vector"):
        import vector_speed
        vector_speed.make(os.path.join(d, "vector"), features, 0)
    if missing(POLYGONS):  # a fifth as many polygons as points, beside them
        import vector_speed
        vector_speed.make(os.path.join(d, "vector"), 0, max(1, features // 5))


# ---- rows: name -> (peer, ours(d), peer(d)); each call does the whole work and returns something small -------------

def _cog_write(d, impl, array, compress):
    a = np.load(os.path.join(d, array), mmap_mode=None)
    out = os.path.join(d, f"out_{impl}_{os.getpid()}.tif")
    if impl == "ours":
        import _gorvex
        _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633").write(out, driver="COG", compress=compress)
    else:
        import rasterio
        import rasterio.shutil
        from rasterio.transform import Affine
        with rasterio.Env(GDAL_NUM_THREADS="ALL_CPUS"):
            with rasterio.MemoryFile() as mem:
                with mem.open(driver="GTiff", width=a.shape[1], height=a.shape[0], count=1, dtype=a.dtype,
                              crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM)) as tmp:
                    tmp.write(a, 1)
                with mem.open() as tmp:
                    rasterio.shutil.copy(tmp, out, driver="COG", compress=compress, num_threads="ALL_CPUS")
    size = os.path.getsize(out)
    os.unlink(out)
    return size


def _las(d, impl, name):
    if impl == "ours":
        import _gorvex
        pc = _gorvex.read_points(os.path.join(d, name))
        return len(pc.to_dict())
    import laspy
    kw = {"laz_backend": laspy.LazBackend.LazrsParallel} if name.endswith(".laz") else {}
    las = laspy.read(os.path.join(d, name), **kw)
    arrays = {n: np.asarray(las[n]) for n in las.point_format.dimension_names}
    for axis in ("x", "y", "z"):
        arrays[axis] = np.asarray(las[axis])  # scaled coordinates
    return len(arrays)


def _windows(d, impl, name):
    side = _settings(d)["side"]
    rng = np.random.default_rng(7)
    offsets = [(int(x), int(y)) for x, y in rng.integers(0, side - WINDOW, size=(WINDOWS, 2))]
    path = os.path.join(d, name)
    total = 0
    if impl == "ours":
        import _gorvex
        r = _gorvex.open_raster(path, lazy=True)
        for x, y in offsets:
            total += int(r.read(1, window=(x, y, WINDOW, WINDOW))[5, 5])
    else:
        import rasterio
        from rasterio.windows import Window
        with rasterio.open(path) as f:
            for x, y in offsets:
                total += int(f.read(1, window=Window(x, y, WINDOW, WINDOW))[5, 5])
    return total


def _translate_srcwin(d, impl):
    """The middle quarter (a 4096² window at 2048, 2048 of the 8192² file) into memory as an array."""
    path = os.path.join(d, "f32_tiled.tif")
    side = _settings(d)["side"]
    q, half = side // 4, side // 2
    if impl == "ours":
        import _gorvex
        return _gorvex.translate(path, srcwin=(q, q, half, half)).read().shape
    import rasterio
    from rasterio.windows import Window
    with rasterio.open(path) as f:
        return f.read(window=Window(q, q, half, half)).shape


def _corpus_file(rel):
    """A file of the shared corpus (GORVEX_CORPUS, else ../shared/corpus beside the repository), read in place."""
    root = os.environ.get("GORVEX_CORPUS") or os.path.join(HERE, "..", "..", "shared", "corpus")
    p = os.path.join(root, rel)
    return p if os.path.exists(p) else None


def _whole_read(d, impl, rel):
    """`rel`: a corpus file, or a path made by make_inputs."""
    path = rel if os.path.isabs(rel) else _corpus_file(rel)
    if impl == "ours":
        import _gorvex
        return _gorvex.open_raster(path).read().shape
    import warnings
    import rasterio
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the PNG has no georeferencing
        with rasterio.open(path) as f:
            return f.read().shape


def _vector(d, impl, work):
    import vector_speed
    fn = vector_speed.ours if impl == "ours" else vector_speed.peer
    return fn(work, os.path.join(d, "vector"))


ROWS = {
    "cog-write-f32-zstd": ("rasterio", lambda d, i: _cog_write(d, i, "f32.npy", "ZSTD")),
    "cog-write-u16-deflate": ("rasterio", lambda d, i: _cog_write(d, i, "u16.npy", "DEFLATE")),
    "las-read-all-dims": ("laspy", lambda d, i: _las(d, i, "points.las")),
    "laz-read-all-dims": ("laspy+lazrs", lambda d, i: _las(d, i, "points.laz")),
    "windows-u16-deflate": ("rasterio", lambda d, i: _windows(d, i, "u16_deflate.tif")),
    "windows-f32-zstd": ("rasterio", lambda d, i: _windows(d, i, "f32_zstd.tif")),
    "gpkg-read-points": ("pyogrio.read_arrow", lambda d, i: _vector(d, i, "gpkg-read")),
    "pq-read-points": ("pyarrow", lambda d, i: _vector(d, i, "pq-read")),
    "fgb-read-points": ("pyogrio.read_arrow", lambda d, i: _vector(d, i, "fgb-read")),
    "jpeg-read-autzen": ("rasterio", lambda d, i: _whole_read(d, i, CORPUS_ROWS["jpeg-read-autzen"])),
    "png-read-rgb": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "rgb.png"))),
    "gpkg-read-png-tiles": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "rgb_tiles.gpkg"))),
    "hfa-read-rgb": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "rgb.img"))),
    "webp-cog-read-rgb": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "rgb_webp.tif"))),
    "translate-srcwin": ("rasterio", _translate_srcwin),
    "gpkg-read-polygons": ("pyogrio.read_arrow", lambda d, i: _vector(d, i, "gpkg-poly")),
    "fgb-read-polygons": ("pyogrio.read_arrow", lambda d, i: _vector(d, i, "fgb-poly")),
    "gpkg-convert-where": ("pyogrio read+write", lambda d, i: _vector(d, i, "gpkg-where")),
    "pq-read-polygons": ("pyarrow", lambda d, i: _vector(d, i, "pq-poly")),
    "pq-write-points": ("pyarrow", lambda d, i: _vector(d, i, "pq-write")),
    "pq-write-polygons": ("pyarrow", lambda d, i: _vector(d, i, "pq-write-poly")),
}

# Rows that read a corpus file in place (skipped where the corpus is not found).
CORPUS_ROWS = {
    "jpeg-read-autzen": "PDAL+PDAL/test/data/autzen/autzen.jpg",
}


# The files each row reads, made by make_inputs.
INPUTS = {
    "cog-write-f32-zstd": {"f32.npy"},
    "cog-write-u16-deflate": {"u16.npy"},
    "las-read-all-dims": {"points.las"},
    "laz-read-all-dims": {"points.laz"},
    "windows-u16-deflate": {"u16_deflate.tif"},
    "windows-f32-zstd": {"f32_zstd.tif"},
    "gpkg-read-points": {"vector"},
    "pq-read-points": {"vector"},
    "fgb-read-points": {"vector"},
    "jpeg-read-autzen": set(),
    "png-read-rgb": {"rgb.png"},
    "gpkg-read-png-tiles": {"rgb_tiles.gpkg"},
    "hfa-read-rgb": {"rgb.img"},
    "webp-cog-read-rgb": {"rgb_webp.tif"},
    "translate-srcwin": {"f32_tiled.tif"},
    "gpkg-read-polygons": {"vector", POLYGONS},
    "fgb-read-polygons": {"vector", POLYGONS},
    "gpkg-convert-where": {"vector"},
    "pq-read-polygons": {"vector", POLYGONS},
    "pq-write-points": {"vector"},
    "pq-write-polygons": {"vector", POLYGONS},
}


def _import_sides(row, sides=("ours", "peer")):
    """The sides' modules, so no import lands inside a timed call."""
    if "ours" in sides:
        import _gorvex  # noqa: F401
    if "peer" not in sides:
        return
    peer = ROWS[row][0]
    if peer.startswith("rasterio"):
        import rasterio  # noqa: F401
        import rasterio.shutil  # noqa: F401
    elif peer.startswith("laspy"):
        import laspy  # noqa: F401
    elif peer.startswith("pyogrio"):
        import pyogrio  # noqa: F401
    else:
        import pyarrow.parquet  # noqa: F401


def child(row, d, runs, side=None):
    fn = ROWS[row][1]
    if side:  # the memory pass: one side alone, once
        _import_sides(row, (side,))
        for npy in ("f32.npy", "u16.npy"):  # the loader's own first-use cost, not the row's
            if os.path.exists(os.path.join(d, npy)):
                np.load(os.path.join(d, npy), mmap_mode="r")
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        fn(d, side)
        print(json.dumps({"maxrss_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                          "imports_mib": before}))
        return
    _import_sides(row)
    fn(d, "ours")
    fn(d, "peer")
    times = {"ours": [], "peer": []}
    for k in range(runs):
        # Alternate which side goes first, so neither always follows the other's cache footprint.
        for impl in (("ours", "peer") if k % 2 == 0 else ("peer", "ours")):
            t0 = time.perf_counter()
            fn(d, impl)
            times[impl].append(time.perf_counter() - t0)
    print(json.dumps(times))


# ---- driver -------------------------------------------------------------------------------------------------------

def _run_child(args, pin=False):
    cmd = (["taskset", "-c", "0"] if pin else []) + [sys.executable, os.path.abspath(__file__), "child"] + args
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "child":
        row, d, runs = sys.argv[2], sys.argv[3], int(sys.argv[4])
        return child(row, d, runs, sys.argv[5] if len(sys.argv) > 5 else None)
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", default=",".join(ROWS))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--side", type=int, default=8192)
    ap.add_argument("--points", type=int, default=10_000_000)
    ap.add_argument("--features", type=int, default=1_000_000)
    ap.add_argument("--dir")
    ap.add_argument("--no-one-core", action="store_true")
    a = ap.parse_args()
    d = a.dir or tempfile.mkdtemp(prefix="gorvex-inprocess-")
    os.makedirs(d, exist_ok=True)
    try:
        make_inputs(d, a.side, a.points, a.features, a.rows.split(","))
        print("load before:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
        print(f"{'row':24} {'peer':20} {'ours all':>9} {'peer all':>9} {'ratio_all':>9} {'ours 1':>8} {'peer 1':>8} "
              f"{'ratio_one':>9} {'peak MiB ours/peer':>19} {'(after imports)':>16}")
        for row in a.rows.split(","):
            if row in CORPUS_ROWS and not _corpus_file(CORPUS_ROWS[row]):
                print(f"{row:24} skipped: {CORPUS_ROWS[row]} is not in the corpus", flush=True)
                continue
            t_all = _run_child([row, d, str(a.runs)])
            med = {k: statistics.median(v) for k, v in t_all.items()}
            ratio_all = med["peer"] / med["ours"]
            if a.no_one_core:
                one, ratio_one = {"ours": float("nan"), "peer": float("nan")}, float("nan")
            else:
                t_one = _run_child([row, d, str(a.runs)], pin=True)
                one = {k: statistics.median(v) for k, v in t_one.items()}
                ratio_one = one["peer"] / one["ours"]
            mem = {s: _run_child([row, d, "1", s]) for s in ("ours", "peer")}
            peak = {s: m["maxrss_mib"] for s, m in mem.items()}
            base = {s: m["imports_mib"] for s, m in mem.items()}
            print(f"{row:24} {ROWS[row][0]:20} {med['ours']:9.3f} {med['peer']:9.3f} {ratio_all:9.2f} "
                  f"{one['ours']:8.3f} {one['peer']:8.3f} {ratio_one:9.2f} {peak['ours']:9.0f}/{peak['peer']:<9.0f}"
                  f" ({base['ours']:.0f}/{base['peer']:.0f})"
                  f"  best all {min(t_all['ours']):.3f}/{min(t_all['peer']):.3f}", flush=True)
        print("load after:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
    finally:
        if not a.dir:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
