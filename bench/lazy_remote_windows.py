"""Remote COG windows over loopback HTTP: requests and bytes fetched per window
against the minimum (the bytes of the tiles the window touches), and the time
per window against tifffile decoding the same windows from the local file.

Run by hand: PYTHONPATH=build/dev/python:. python3 bench/lazy_remote_windows.py
"""
import importlib.util
import os
import pathlib
import sys
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer

import numpy as np
import tifffile

import _gorvex

ROOT = pathlib.Path(__file__).resolve().parents[1]
spec = importlib.util.spec_from_file_location("loopback_server", ROOT / "tests/cpp/core/http/loopback_server.py")
loop = importlib.util.module_from_spec(spec)
spec.loader.exec_module(loop)

SIZE, TILE, WINDOW, N = 4096, 512, 256, 100


def main():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="gorvex-bench-"))
    rng = np.random.default_rng(1)
    # Smooth-ish data so that tiles compress like real imagery.
    base = rng.integers(0, 64, size=(3, SIZE // 8, SIZE // 8), dtype=np.uint8)
    a = np.repeat(np.repeat(base, 8, axis=1), 8, axis=2) + rng.integers(0, 8, size=(3, SIZE, SIZE), dtype=np.uint8)
    path = tmp / "cog.tif"
    r = _gorvex.Raster.from_array(a, (0.0, 1.0, 0.0, float(SIZE), 0.0, -1.0), crs="EPSG:3857")
    _gorvex.write_raster(r, str(path), driver="COG", compress="DEFLATE", tile_size=TILE)
    data = path.read_bytes()
    with tifffile.TiffFile(str(path)) as tf:
        offsets, counts = tf.pages[0].dataoffsets, tf.pages[0].databytecounts

    class Handler(loop.Handler):
        def do_GET(self):
            rng_ = loop.parse_range(self.headers.get("Range"), len(data))
            with loop.LOCK:
                loop.LOG.append((rng_, 0))
            s, e = rng_
            self.send(206, data[s:e + 1], [("Content-Range", "bytes %d-%d/%d" % (s, e, len(data)))])

    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/cog.tif" % httpd.server_address[1]
    os.environ.setdefault("GORVEX_HTTP_BLOCK_SIZE", "16384")

    lazy = _gorvex.open_raster(url, lazy=True)
    across = SIZE // TILE
    windows = [(int(x), int(y)) for x, y in rng.integers(0, SIZE - WINDOW, size=(N, 2))]
    fetched = requests = minimum = 0
    seen_tiles = set()
    loop.LOG.clear()
    t0 = time.perf_counter()
    for x, y in windows:
        tiles = {ty * across + tx for ty in range(y // TILE, (y + WINDOW - 1) // TILE + 1)
                 for tx in range(x // TILE, (x + WINDOW - 1) // TILE + 1)}
        new = tiles - seen_tiles  # tiles fetched earlier are in the cache
        seen_tiles |= tiles
        minimum += sum(counts[t] for t in new)
        lazy.read(window=(x, y, WINDOW, WINDOW))
    ours = time.perf_counter() - t0
    for (s, e), _ in loop.LOG:
        requests += 1
        fetched += e - s + 1

    with tifffile.TiffFile(str(path)) as tf:
        page = tf.pages[0]
        t0 = time.perf_counter()
        whole = page.asarray()  # tifffile has no window read: decode once, then slice
        for x, y in windows:
            whole[y:y + WINDOW, x:x + WINDOW]
        peer = time.perf_counter() - t0

    print(f"{N} windows of {WINDOW}x{WINDOW} from a {SIZE}x{SIZE}x3 COG in {TILE}-pixel tiles over loopback")
    print(f"requests: {requests} ({requests / N:.2f} per window)")
    print(f"bytes fetched: {fetched} vs minimum {minimum}: {fetched / max(1, minimum):.3f}x")
    print(f"gorvex lazy remote: {ours * 1e3 / N:.2f} ms per window; "
          f"tifffile local whole decode then slice: {peer * 1e3:.1f} ms in total")
    httpd.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
