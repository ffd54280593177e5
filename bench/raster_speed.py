#!/usr/bin/env python3
"""Raster reads and writes against GDAL (the rasterio wheel), as whole processes.

Run by hand from the repository root after building the extension:

    PYTHONPATH=build/dev/python:. python3 bench/raster_speed.py [--side 4096] [--pairs 5] [--cases a,b]

Makes the files once (rasterio writes every input, so both sides read the
same bytes), then for each case runs our process and rasterio's in turn,
A B A B ..., --pairs times on all cores and again pinned to one core
(taskset -c 0), and prints the median of the pairwise ratios rasterio / ours
of the whole-process wall time (above 1: we are faster), with the median
in-process time of the operation itself beside it. Cases:

  cog-write-f32-zstd   side x side float32, COG, ZSTD (level 9 both), no predictor
  cog-read-rgb-zstd-p2 side x side x 3 uint8 COG, ZSTD, predictor 2: read whole
  jp2-read-lossless / jp2-read-lossy   side x side x 3 uint8 JPEG 2000 (OpenJPEG on both sides)
  hfa-read             side x side x 3 uint8 ERDAS Imagine
  png-read             side x side x 3 uint8 PNG
  saga-read            side x side float32 SAGA grid
  surfer-read          side x side float32 Surfer 7 binary grid
  pcraster-read        side x side float32 PCRaster map

One operation can be run alone (for other timing tools):
    --only CASE --impl ours|rasterio --dir DIR   (DIR made with --make DIR)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

TRANSFORM = (500000.0, 10.0, 0.0, 4200000.0, 0.0, -10.0)
HERE = os.path.abspath(__file__)

CASES = ["cog-write-f32-zstd", "cog-read-rgb-zstd-p2", "jp2-read-lossless", "jp2-read-lossy", "hfa-read",
         "png-read", "saga-read", "surfer-read", "pcraster-read"]
# case -> (file, driver that writes it, kind, extra creation options)
FILES = {
    "cog-read-rgb-zstd-p2": ("rgb_zstd_p2.tif", "COG", "rgb", {"compress": "ZSTD", "predictor": 2}),
    "jp2-read-lossless": ("lossless.jp2", "JP2OpenJPEG", "rgb", {"quality": 100, "reversible": "YES"}),
    "jp2-read-lossy": ("lossy.jp2", "JP2OpenJPEG", "rgb", {"quality": 25}),
    "hfa-read": ("rgb.img", "HFA", "rgb", {}),
    "png-read": ("rgb.png", "PNG", "rgb", {}),
    "saga-read": ("grid.sdat", "SAGA", "f32", {}),
    "surfer-read": ("grid.grd", "GS7BG", "f32", {}),
    "pcraster-read": ("grid.map", "PCRaster", "f32", {"PCRASTER_VALUESCALE": "VS_SCALAR"}),
}


def rgb(side):
    y, x = np.mgrid[0:side, 0:side].astype(np.float32)
    rng = np.random.default_rng(5)
    bands = []
    for k in range(3):
        a = 128 + 60 * np.sin(x / (97.0 + 13 * k)) * np.cos(y / 53.0) + 30 * np.sin((x + y) / (11.0 + k))
        bands.append((a + rng.normal(0, 4, (side, side))).clip(0, 255).astype(np.uint8))
    return np.stack(bands)


def f32(side):
    r = np.arange(side, dtype=np.float64)[:, None]
    c = np.arange(side, dtype=np.float64)[None, :]
    rng = np.random.default_rng(7)
    v = np.sin(r / 97) * 300 + np.cos(c / 53) * 200 + rng.normal(0, 0.5, (side, side))
    return v.astype(np.float32)[None]


def make(d, side):
    import rasterio
    import rasterio.shutil
    from rasterio.transform import Affine
    os.makedirs(d, exist_ok=True)
    data = {"rgb": rgb(side), "f32": f32(side)}
    np.save(os.path.join(d, "f32.npy"), data["f32"][0])
    for name, driver, kind, opts in FILES.values():
        a = data[kind]
        profile = dict(driver=driver, width=side, height=side, count=a.shape[0], dtype=a.dtype,
                       crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM), **opts)
        if driver == "GTiff" or driver == "COG":
            profile["tiled"] = True
        path = os.path.join(d, name)
        if driver in ("COG", "PNG", "GS7BG", "PCRaster"):
            # Create-less drivers copy an in-memory dataset.
            with rasterio.MemoryFile() as mem:
                p = dict(profile, driver="GTiff")
                for k in opts:
                    p.pop(k, None)
                with mem.open(**p) as tmp:
                    tmp.write(a)
                with mem.open() as tmp:
                    rasterio.shutil.copy(tmp, path, driver=driver, **opts)
        else:
            with rasterio.open(path, "w", **profile) as dst:
                dst.write(a)


def run_once(case, impl, d):
    """The operation itself; returns its seconds."""
    if case == "cog-write-f32-zstd":
        a = np.load(os.path.join(d, "f32.npy"))
        out = os.path.join(d, f"out_{impl}_{os.getpid()}.tif")
        t0 = time.perf_counter()
        if impl == "ours":
            import _gorvex
            _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633").write(out, driver="COG", compress="ZSTD")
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
                        rasterio.shutil.copy(tmp, out, driver="COG", compress="ZSTD", num_threads="ALL_CPUS")
        took = time.perf_counter() - t0
        os.unlink(out)
        return took
    path = os.path.join(d, FILES[case][0])
    t0 = time.perf_counter()
    if impl == "ours":
        import _gorvex
        got = np.asarray(_gorvex.open_raster(path).read())
    else:
        import rasterio
        with rasterio.Env(GDAL_NUM_THREADS="ALL_CPUS"):
            with rasterio.open(path) as src:
                got = src.read()
    took = time.perf_counter() - t0
    assert got.size > 0
    return took


def paired(case, d, pairs, pin):
    prefix = ["taskset", "-c", "0"] if pin else []

    # NumPy's BLAS threads only spin in both processes: one keeps them out of the figures.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")

    def one(impl):
        cmd = prefix + [sys.executable, HERE, "--only", case, "--impl", impl, "--dir", d]
        t0 = time.perf_counter()
        out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
        return time.perf_counter() - t0, float(out.split()[-1])

    one("ours"), one("rasterio")  # warm-up: page cache and imports
    ratios, ours_in, peer_in = [], [], []
    for _ in range(pairs):
        wo, io = one("ours")
        wp, ip = one("rasterio")
        ratios.append(wp / wo)
        ours_in.append(io)
        peer_in.append(ip)
    return statistics.median(ratios), statistics.median(ours_in), statistics.median(peer_in)


def check_values(d):
    """Both sides read the same samples (lossy JPEG 2000 within a grey level)."""
    import _gorvex
    import rasterio
    import rasterio.shutil
    for case, (name, _, _, _) in FILES.items():
        path = os.path.join(d, name)
        ours = np.asarray(_gorvex.open_raster(path).read())
        with rasterio.open(path) as src:
            theirs = src.read()
        if ours.shape != theirs.shape:
            ours = ours.reshape(theirs.shape)
        tol = 1 if case == "jp2-read-lossy" else 0
        diff = np.abs(ours.astype(np.float64) - theirs.astype(np.float64))
        if np.nanmax(diff) > tol:
            sys.exit(f"{case}: our samples differ from rasterio's by {np.nanmax(diff)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=4096)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--make")
    ap.add_argument("--only", choices=CASES)
    ap.add_argument("--impl", choices=["ours", "rasterio"])
    ap.add_argument("--dir")
    args = ap.parse_args()
    if args.only:
        print(f"seconds {run_once(args.only, args.impl, args.dir):.6f}")
        return
    if args.make:
        make(args.make, args.side)
        return
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as d:
        make(d, args.side)
        check_values(d)
        print(f"{args.side} x {args.side}, {os.cpu_count()} cores, median of {args.pairs} pairs; "
              "ratio = rasterio / ours, whole process (in-process seconds ours / rasterio)")
        for case in args.cases.split(","):
            row = []
            for pin in (False, True):
                r, o, p = paired(case, d, args.pairs, pin)
                row.append(f"{r:5.2f} ({o:6.3f} / {p:6.3f})")
            print(f"  {case:22s} all cores {row[0]}   one core {row[1]}")


if __name__ == "__main__":
    main()
