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
With --cpu the medians are of the process's CPU time (every thread) instead of elapsed time.
A child is `python3 bench/inprocess.py child ROW DIR RUNS [ours|peer]`; the inputs are made by
`python3 bench/inprocess.py inputs DIR SIDE POINTS FEATURES ROWS`, a child too, since a child's peak
resident size starts from its parent's.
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
# Made from the GeoPackages, beside them: the shapefiles' marker.
SHAPEFILES = os.path.join("vector", "polygons.shp")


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
    need |= {"rgb16.npy"} if need & ({"rgb16_lossy.jp2", "rgb16_lossless.jp2"} | set(ZARR_CODECS)) else set()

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
    if any(missing(name) for name in DEFLATE_FILES):
        _make_deflate_files(d, [name for name in DEFLATE_FILES if missing(name)])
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
    if missing("rgb16.npy"):
        n = 4096  # 4096² RGB uint16: 12-bit gradients with a little noise, band-sequential
        r = np.arange(n, dtype=np.float64)[:, None]
        c = np.arange(n, dtype=np.float64)[None, :]
        rng = np.random.default_rng(3)
        bands = [np.sin(r / 151) * np.cos(c / 89) * 1500 + 2000, (r * 3 + c) % 4096, np.hypot(r - 2048, c - 1024)]
        rgb16 = np.stack([b + rng.integers(0, 16, (n, n)) for b in bands]).astype(np.uint16)
        np.save(os.path.join(d, "rgb16.npy"), rgb16)
    for name, options in [("rgb16_lossy.jp2", JP2_LOSSY), ("rgb16_lossless.jp2", JP2_LOSSLESS)]:
        if missing(name):
            import rasterio
            from rasterio.transform import Affine
            a = np.load(os.path.join(d, "rgb16.npy"))
            with rasterio.MemoryFile() as mem:
                with mem.open(driver="GTiff", width=a.shape[2], height=a.shape[1], count=3, dtype=a.dtype,
                              crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM)) as tmp:
                    tmp.write(a)
                with mem.open() as tmp:
                    import rasterio.shutil
                    rasterio.shutil.copy(tmp, os.path.join(d, name), driver="JP2OpenJPEG", **options)
    for name, codec in ZARR_CODECS.items():
        if missing(name):
            import zarr
            a = np.load(os.path.join(d, "rgb16.npy"))
            z = zarr.create_array(os.path.join(d, name), shape=a.shape, chunks=(1, 512, 512), dtype=a.dtype,
                                  compressors=codec(zarr.codecs), zarr_format=3)
            z[:] = a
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
    if missing(SHAPEFILES):
        import vector_speed
        vector_speed.shapefiles(os.path.join(d, "vector"))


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


# Whole reads of DEFLATE GeoTIFFs of the kinds of data whose streams inflate fastest with one decoder or
# the other: 4096² (RGB: three bands, pixel-interleaved), 512² tiles, written by rasterio at its default level.
DEFLATE_FILES = {"deflate_f32.tif": ("f32", 1), "deflate_f32_pred3.tif": ("f32", 3),
                 "deflate_rgb8.tif": ("rgb8", 1), "deflate_u16_pred2.tif": ("u16", 2)}


def _make_deflate_files(d, names):
    import rasterio
    from rasterio.transform import Affine
    n = 4096
    rng = np.random.default_rng(9)
    r = np.arange(n, dtype=np.float64)[:, None]
    c = np.arange(n, dtype=np.float64)[None, :]
    surface = 1500 * np.sin(r / 60) * np.cos(c / 85) + 800 * np.sin((r + c) / 23)
    for name in names:
        kind, predictor = DEFLATE_FILES[name]
        if kind == "f32":  # elevations in metres with centimetre noise
            a = (surface / 10 + rng.normal(0, 0.3, (n, n)))[None].astype(np.float32)
        elif kind == "u16":  # 16-bit reflectances with sensor noise
            a = np.clip(20000 + surface + rng.normal(0, 10, (n, n)), 0, 65535)[None].astype(np.uint16)
        else:  # an 8-bit RGB image with a little noise
            a = np.clip(np.stack([(r + c) % 256 + 0 * c, (r * 3) % 256 + 0 * c, (c * 5) % 256 + 0 * r])
                        + rng.normal(0, 8, (3, n, n)), 0, 255).astype(np.uint8)
        with rasterio.open(os.path.join(d, name), "w", driver="GTiff", width=n, height=n, count=a.shape[0],
                           dtype=a.dtype, crs="EPSG:32632", transform=Affine.from_gdal(*TRANSFORM), tiled=True,
                           blockxsize=512, blockysize=512, compress="DEFLATE", predictor=predictor) as f:
            f.write(a)


# JPEG 2000 as rasterio writes it: 1024² tiles, lossless (5/3 wavelet) or lossy (9/7, its default quality).
JP2_LOSSLESS = {"REVERSIBLE": "YES", "QUALITY": "100"}
JP2_LOSSY = {"REVERSIBLE": "NO", "QUALITY": "25"}


def _jp2_write(d, impl):
    """The RGB uint16 array written losslessly (ours writes lossless JPEG 2000 only); returns the file's size."""
    a = np.load(os.path.join(d, "rgb16.npy"))
    out = os.path.join(d, f"out_{impl}_{os.getpid()}.jp2")
    if impl == "ours":
        import _gorvex
        _gorvex.Raster.from_array(a, TRANSFORM, crs="EPSG:32633").write(out)
    else:
        import rasterio
        import rasterio.shutil
        from rasterio.transform import Affine
        with rasterio.MemoryFile() as mem:
            with mem.open(driver="GTiff", width=a.shape[2], height=a.shape[1], count=3, dtype=a.dtype,
                          crs="EPSG:32633", transform=Affine.from_gdal(*TRANSFORM)) as tmp:
                tmp.write(a)
            with mem.open() as tmp:
                rasterio.shutil.copy(tmp, out, driver="JP2OpenJPEG", NUM_THREADS="ALL_CPUS", **JP2_LOSSLESS)
    size = os.path.getsize(out)
    os.unlink(out)
    for side_file in (out + ".aux.xml",):
        if os.path.exists(side_file):
            os.unlink(side_file)
    return size


# The RGB uint16 array as zarr-python 3 writes Zarr v3: 512² chunks of one band, each compressed by
ZARR_CODECS = {
    "rgb16.zarr": lambda c: c.ZstdCodec(level=3),
    "rgb16_blosc_lz4.zarr": lambda c: c.BloscCodec(cname="lz4", clevel=5, shuffle="shuffle"),
    "rgb16_blosc_zstd.zarr": lambda c: c.BloscCodec(cname="zstd", clevel=5, shuffle="bitshuffle"),
    "rgb16_gzip.zarr": lambda c: c.GzipCodec(level=6),
}


def _zarr_read(d, impl, name):
    """(GDAL 3.10 in the rasterio wheel refuses zarr-python 3's arrays: "Unsupported codec: bytes".)"""
    path = os.path.join(d, name)
    if impl == "ours":
        import _gorvex
        return _gorvex.open_raster(path).read().shape
    import zarr
    return zarr.open_array(path, mode="r")[:].shape


def _vector(d, impl, work):
    import vector_speed
    fn = vector_speed.ours if impl == "ours" else vector_speed.peer
    return fn(work, os.path.join(d, "vector"))


# In-memory inputs a row builds on its first (untimed) call and keeps for the timed ones.
_HELD = {}


def _copc_write(d, impl):
    """Ours writes COPC; the pinned laspy has no COPC writer, so the peer writes the same points as LAZ in point
    format 7 (lazrs, parallel): the layered chunk coding COPC's nodes use, without the octree."""
    path = os.path.join(d, "points.las")
    out = os.path.join(d, f"out_{impl}_{os.getpid()}" + (".copc.laz" if impl == "ours" else ".laz"))
    if impl == "ours":
        import _gorvex
        if "pc" not in _HELD:
            _HELD["pc"] = _gorvex.read_points(path)
        _HELD["pc"].write(out)
    else:
        import laspy
        if "las" not in _HELD:
            _HELD["las"] = laspy.convert(laspy.read(path), point_format_id=7)
        _HELD["las"].write(out, laz_backend=laspy.LazBackend.LazrsParallel)
    size = os.path.getsize(out)
    os.unlink(out)
    return size


MOSAIC_TILES = 4  # 4 x 4 tiles of the float32 image


def _mosaic(d, impl):
    """16 tiles (a quarter of the image's side each) of the float32 image, held in memory, mosaicked whole."""
    key = "tiles_" + impl
    if key not in _HELD:
        a = np.load(os.path.join(d, "f32.npy"))
        step = a.shape[0] // MOSAIC_TILES
        x0, res, _, y0, _, yres = TRANSFORM
        parts = []
        for i in range(MOSAIC_TILES):
            for j in range(MOSAIC_TILES):
                tile = np.ascontiguousarray(a[i * step:(i + 1) * step, j * step:(j + 1) * step])
                gt = (x0 + j * step * res, res, 0.0, y0 + i * step * yres, 0.0, yres)
                parts.append((tile, gt))
        if impl == "ours":
            import _gorvex
            _HELD[key] = [_gorvex.Raster.from_array(t, gt, crs="EPSG:32632") for t, gt in parts]
        else:
            import rasterio
            from rasterio.transform import Affine
            held = []
            for t, gt in parts:
                mem = rasterio.MemoryFile()
                with mem.open(driver="GTiff", width=t.shape[1], height=t.shape[0], count=1, dtype=t.dtype,
                              crs="EPSG:32632", transform=Affine.from_gdal(*gt)) as f:
                    f.write(t, 1)
                held.append((mem, mem.open()))
            _HELD[key] = held
    if impl == "ours":
        import _gorvex
        return _gorvex.mosaic(_HELD[key]).width
    import rasterio.merge
    return rasterio.merge.merge([ds for _, ds in _HELD[key]])[0].shape


REMOTE_WINDOWS = 100


def _serve(d):
    """A loopback HTTP/1.1 server of DIR's files with Range support, on a thread of this process (started once)."""
    if "url" in _HELD:
        return _HELD["url"]
    import threading
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"  # keep-alive, as object stores serve

        def log_message(self, *args):
            pass

        def _answer(self, body):
            path = os.path.join(d, self.path.split("?")[0].lstrip("/"))
            if not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            size = os.path.getsize(path)
            rng = self.headers.get("Range")
            start, end = 0, size - 1
            if rng and rng.startswith("bytes="):
                a, b = rng[6:].split(",")[0].split("-")
                start = int(a) if a else size - int(b)
                end = min(size - 1, int(b)) if a and b else size - 1
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
            else:
                self.send_response(200)
            self.send_header("Content-Length", str(end - start + 1))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            if body:
                with open(path, "rb") as f:
                    f.seek(start)
                    self.wfile.write(f.read(end - start + 1))

        def do_GET(self):
            self._answer(True)

        def do_HEAD(self):
            self._answer(False)

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 128

    httpd = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    _HELD["url"] = f"http://127.0.0.1:{httpd.server_address[1]}/"
    return _HELD["url"]


def _remote_windows(d, impl, name):
    """REMOTE_WINDOWS unaligned windows of a COG served over loopback HTTP, the file opened afresh each call
    (a query string unique to the call keeps either side's caches of earlier calls out)."""
    side = _settings(d)["side"]
    rng = np.random.default_rng(11)
    offsets = [(int(x), int(y)) for x, y in rng.integers(0, side - WINDOW, size=(REMOTE_WINDOWS, 2))]
    _HELD["calls"] = _HELD.get("calls", 0) + 1
    url = f"{_serve(d)}{name}?call={_HELD['calls']}"
    total = 0
    if impl == "ours":
        import _gorvex
        r = _gorvex.open_raster(url, lazy=True)
        for x, y in offsets:
            total += int(r.read(1, window=(x, y, WINDOW, WINDOW))[5, 5])
    else:
        import rasterio
        from rasterio.windows import Window
        with rasterio.Env(GDAL_DISABLE_READDIR_ON_OPEN="EMPTY_DIR"):
            with rasterio.open(url) as f:
                for x, y in offsets:
                    total += int(f.read(1, window=Window(x, y, WINDOW, WINDOW))[5, 5])
    return total


RASTERIZE_POLYGONS = 5000


def _polygons_dict():
    """A GeoJSON FeatureCollection (a dict) of RASTERIZE_POLYGONS 24-sided polygons, some with a hole, in degrees."""
    if "fc" in _HELD:
        return _HELD["fc"]
    rng = np.random.default_rng(3)
    angles = np.linspace(0, 2 * np.pi, 25)
    features = []
    for k in range(RASTERIZE_POLYGONS):
        cx, cy = 10 + rng.random() * 2, 45 + rng.random() * 2
        r = 0.005 + rng.random() * 0.03
        wobble = 1 + 0.3 * rng.random(25)
        wobble[-1] = wobble[0]
        ring = [[float(cx + r * w * np.cos(t)), float(cy + r * w * np.sin(t))] for t, w in zip(angles, wobble)]
        rings = [ring]
        if k % 5 == 0:
            rings.append([[float(cx + 0.3 * r * np.cos(t)), float(cy - 0.3 * r * np.sin(t))] for t in angles])
        features.append({"type": "Feature", "properties": {"id": k},
                         "geometry": {"type": "Polygon", "coordinates": rings}})
    _HELD["fc"] = {"type": "FeatureCollection", "features": features}
    return _HELD["fc"]


def _rasterize(d, impl):
    """The dict's polygons burnt as 1 into a 4096² uint8 grid over their area."""
    fc = _polygons_dict()
    n = 4096
    te = (9.9, 44.9, 12.1, 47.1)
    if impl == "ours":
        import _gorvex
        return _gorvex.rasterize(fc, burn=1, ts=(n, n), te=te, ot="uint8").width
    import rasterio.features
    from rasterio.transform import from_bounds
    out = rasterio.features.rasterize(((f["geometry"], 1) for f in fc["features"]), out_shape=(n, n),
                                      transform=from_bounds(*te, n, n), dtype="uint8")
    return out.shape


def _transform_points(d, impl):
    """1,000 calls of 10 points each, the CRSs given as text: ours parses both texts on every call (as any call
    with CRS texts must); the peer's pyproj Transformer is built once and kept, as its users do."""
    xs = np.linspace(9.0, 10.0, 10)
    ys = np.linspace(45.0, 46.0, 10)
    total = 0.0
    if impl == "ours":
        import _gorvex
        for _ in range(1000):
            total += _gorvex.transform_points(xs, ys, "EPSG:4326", "EPSG:32632")[0][0]
    else:
        if "transformer" not in _HELD:
            import pyproj
            _HELD["transformer"] = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:32632", always_xy=True)
        t = _HELD["transformer"]
        for _ in range(1000):
            total += t.transform(xs, ys)[0][0]
    return total


ROWS = {
    "cog-write-f32-zstd": ("rasterio", lambda d, i: _cog_write(d, i, "f32.npy", "ZSTD")),
    "cog-write-u16-deflate": ("rasterio", lambda d, i: _cog_write(d, i, "u16.npy", "DEFLATE")),
    "las-read-all-dims": ("laspy", lambda d, i: _las(d, i, "points.las")),
    "laz-read-all-dims": ("laspy+lazrs", lambda d, i: _las(d, i, "points.laz")),
    "windows-u16-deflate": ("rasterio", lambda d, i: _windows(d, i, "u16_deflate.tif")),
    "deflate-read-f32": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "deflate_f32.tif"))),
    "deflate-read-f32-pred3": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "deflate_f32_pred3.tif"))),
    "deflate-read-rgb8": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "deflate_rgb8.tif"))),
    "deflate-read-u16-pred2": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "deflate_u16_pred2.tif"))),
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
    "fgb-read-geodataframe": ("pyogrio.read_dataframe", lambda d, i: _vector(d, i, "fgb-gdf")),
    "gpkg-convert-where": ("pyogrio read+write", lambda d, i: _vector(d, i, "gpkg-where")),
    "gpkg-convert-where-polygons": ("pyogrio read+write", lambda d, i: _vector(d, i, "gpkg-where-poly")),
    "gpkg-gdf-points": ("pyogrio.read_dataframe", lambda d, i: _vector(d, i, "gpkg-gdf")),
    "gpkg-gdf-polygons": ("pyogrio.read_dataframe", lambda d, i: _vector(d, i, "gpkg-poly-gdf")),
    "shp-gdf-points": ("pyogrio.read_dataframe", lambda d, i: _vector(d, i, "shp-gdf")),
    "shp-gdf-polygons": ("pyogrio.read_dataframe", lambda d, i: _vector(d, i, "shp-poly-gdf")),
    "pq-read-polygons": ("pyarrow", lambda d, i: _vector(d, i, "pq-poly")),
    "pq-write-points": ("pyarrow", lambda d, i: _vector(d, i, "pq-write")),
    "pq-write-polygons": ("pyarrow", lambda d, i: _vector(d, i, "pq-write-poly")),
    "copc-write": ("laspy+lazrs LAZ fmt 7", _copc_write),
    "mosaic-16-tiles": ("rasterio.merge", _mosaic),
    "remote-windows-cog": ("rasterio over HTTP", lambda d, i: _remote_windows(d, i, "u16_deflate.tif")),
    "rasterize-dict": ("rasterio.features", _rasterize),
    "transform-points-calls": ("pyproj.Transformer", _transform_points),
    "jp2-read-lossy": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "rgb16_lossy.jp2"))),
    "jp2-read-lossless": ("rasterio", lambda d, i: _whole_read(d, i, os.path.join(d, "rgb16_lossless.jp2"))),
    "jp2-write-lossless": ("rasterio", _jp2_write),
    "zarr-read-v3": ("zarr-python", lambda d, i: _zarr_read(d, i, "rgb16.zarr")),
    "zarr-read-v3-blosc-lz4": ("zarr-python", lambda d, i: _zarr_read(d, i, "rgb16_blosc_lz4.zarr")),
    "zarr-read-v3-blosc-zstd": ("zarr-python", lambda d, i: _zarr_read(d, i, "rgb16_blosc_zstd.zarr")),
    "zarr-read-v3-gzip": ("zarr-python", lambda d, i: _zarr_read(d, i, "rgb16_gzip.zarr")),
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
    "deflate-read-f32": {"deflate_f32.tif"},
    "deflate-read-f32-pred3": {"deflate_f32_pred3.tif"},
    "deflate-read-rgb8": {"deflate_rgb8.tif"},
    "deflate-read-u16-pred2": {"deflate_u16_pred2.tif"},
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
    "fgb-read-geodataframe": {"vector"},
    "gpkg-convert-where": {"vector"},
    "gpkg-convert-where-polygons": {"vector", POLYGONS},
    "gpkg-gdf-points": {"vector"},
    "gpkg-gdf-polygons": {"vector", POLYGONS},
    "shp-gdf-points": {"vector", POLYGONS, SHAPEFILES},
    "shp-gdf-polygons": {"vector", POLYGONS, SHAPEFILES},
    "pq-read-polygons": {"vector", POLYGONS},
    "pq-write-points": {"vector"},
    "pq-write-polygons": {"vector", POLYGONS},
    "copc-write": {"points.las"},
    "mosaic-16-tiles": {"f32.npy"},
    "remote-windows-cog": {"u16_deflate.tif"},
    "rasterize-dict": set(),
    "transform-points-calls": set(),
    "jp2-read-lossy": {"rgb16_lossy.jp2"},
    "jp2-read-lossless": {"rgb16_lossless.jp2"},
    "jp2-write-lossless": {"rgb16.npy"},
    "zarr-read-v3": {"rgb16.zarr"},
    "zarr-read-v3-blosc-lz4": {"rgb16_blosc_lz4.zarr"},
    "zarr-read-v3-blosc-zstd": {"rgb16_blosc_zstd.zarr"},
    "zarr-read-v3-gzip": {"rgb16_gzip.zarr"},
}


def _import_sides(row, sides=("ours", "peer")):
    """The sides' modules, so no import lands inside a timed call."""
    if "ours" in sides:
        import _gorvex  # noqa: F401
    if ROWS[row][0] == "pyogrio.read_dataframe":  # both sides end in a GeoDataFrame
        import geopandas  # noqa: F401
    if "peer" not in sides:
        return
    peer = ROWS[row][0]
    if peer.startswith("rasterio"):
        import rasterio  # noqa: F401
        import rasterio.shutil  # noqa: F401
        import rasterio.features  # noqa: F401
        import rasterio.merge  # noqa: F401
    elif peer.startswith("zarr"):
        import zarr  # noqa: F401
    elif peer.startswith("laspy"):
        import laspy  # noqa: F401
    elif peer.startswith("pyogrio"):
        import pyogrio  # noqa: F401
    elif peer.startswith("pyproj"):
        import pyproj  # noqa: F401
    else:
        import pyarrow.parquet  # noqa: F401


def child(row, d, runs, side=None):
    fn = ROWS[row][1]
    if side:  # the memory pass: one side alone, once
        _import_sides(row, (side,))
        for npy in ("f32.npy", "u16.npy", "rgb16.npy"):  # the loader's own first-use cost, not the row's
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
    times = {"ours": [], "peer": [], "ours_cpu": [], "peer_cpu": []}
    for k in range(runs):
        # Alternate which side goes first, so neither always follows the other's cache footprint.
        for impl in (("ours", "peer") if k % 2 == 0 else ("peer", "ours")):
            t0, c0 = time.perf_counter(), time.process_time()
            fn(d, impl)
            times[impl + "_cpu"].append(time.process_time() - c0)
            times[impl].append(time.perf_counter() - t0)
    print(json.dumps(times))


# ---- driver -------------------------------------------------------------------------------------------------------

def _run_child(args, pin=False):
    cmd = (["taskset", "-c", "0"] if pin else []) + [sys.executable, os.path.abspath(__file__), "child"] + args
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def _pick(times, cpu):
    """The elapsed times of each side, or with `cpu` their CPU times."""
    return {side: times[side + "_cpu" if cpu else side] for side in ("ours", "peer")}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "inputs":
        d, side, points, features, rows = sys.argv[2:7]
        return make_inputs(d, int(side), int(points), int(features), rows.split(","))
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
    # CPU time of the process (all its threads) instead of elapsed time: on a
    # loaded machine the one-core figures then count only the work done.
    ap.add_argument("--cpu", action="store_true")
    a = ap.parse_args()
    d = a.dir or tempfile.mkdtemp(prefix="gorvex-inprocess-")
    os.makedirs(d, exist_ok=True)
    try:
        # In a child: a child's peak resident size starts from its parent's,
        # so the driver must never hold the inputs it makes.
        subprocess.run([sys.executable, os.path.abspath(__file__), "inputs", d, str(a.side), str(a.points),
                        str(a.features), a.rows], check=True)
        print("load before:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
        print(f"{'row':24} {'peer':20} {'ours all':>9} {'peer all':>9} {'ratio_all':>9} {'ours 1':>8} {'peer 1':>8} "
              f"{'ratio_one':>9} {'peak MiB ours/peer':>19} {'(after imports)':>16}")
        for row in a.rows.split(","):
            if row in CORPUS_ROWS and not _corpus_file(CORPUS_ROWS[row]):
                print(f"{row:24} skipped: {CORPUS_ROWS[row]} is not in the corpus", flush=True)
                continue
            t_all = _pick(_run_child([row, d, str(a.runs)]), a.cpu)
            med = {k: statistics.median(v) for k, v in t_all.items()}
            ratio_all = med["peer"] / med["ours"]
            if a.no_one_core:
                one, ratio_one = {"ours": float("nan"), "peer": float("nan")}, float("nan")
            else:
                t_one = _pick(_run_child([row, d, str(a.runs)], pin=True), a.cpu)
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
