"""A STAC mosaic over loopback HTTP: 16 tiled 2048 x 2048 uint16 GeoTIFF assets
(a 4 x 4 layout with a 256-pixel overlap, DEFLATE, 512-pixel tiles) in one
catalog. Times, best of 3:
  * a full mosaic read through open_raster(..., lazy=True).read() against
    fetching every asset over HTTP and painting it with tifffile + numpy;
  * 100 random 512 x 512 windows through the lazy mosaic against fetching the
    assets each window touches and painting them the same way;
and reports the bytes our window reads requested against the bytes of the
tiles they touch.

Run by hand: PYTHONPATH=build/dev/python:. python3 bench/stac_mosaic.py
"""
import io
import json
import pathlib
import sys
import tempfile
import urllib.request

import numpy as np
import tifffile

import _gorvex

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))
from range_file_server import serve_folder  # noqa: E402
from timing import best  # noqa: E402

SIDE, STEP, TILE, WINDOW, N = 2048, 1792, 512, 512, 100
PROJ = "https://stac-extensions.github.io/projection/v1.1.0/schema.json"


def make(root):
    rng = np.random.default_rng(7)
    features, placed = [], []
    for k in range(16):
        col, row = (k % 4) * STEP, (k // 4) * STEP
        base = rng.integers(1, 4000, size=(SIDE // 16, SIDE // 16), dtype=np.uint16)
        a = np.repeat(np.repeat(base, 16, 0), 16, 1) + rng.integers(0, 16, size=(SIDE, SIDE), dtype=np.uint16)
        tifffile.imwrite(str(root / f"a{k}.tif"), a, tile=(TILE, TILE), compression="zlib")
        west, north = 500000.0 + col * 10, 4100000.0 - row * 10
        features.append({"type": "Feature", "stac_version": "1.0.0", "stac_extensions": [PROJ], "id": f"a{k}",
                         "geometry": None, "properties": {"datetime": f"2020-01-{k + 1:02d}T00:00:00Z"},
                         "assets": {"B": {"href": f"a{k}.tif", "proj:epsg": 32633, "proj:shape": [SIDE, SIDE],
                                          "proj:bbox": [west, north - SIDE * 10, west + SIDE * 10, north]}},
                         "links": []})
        placed.append((f"a{k}.tif", col, row))
    (root / "items.json").write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    return placed


def paint(url, placed, window):
    x, y, w, h = window
    out = np.zeros((h, w), np.uint16)
    for name, col, row in placed:  # in datetime order: later on top
        if col >= x + w or col + SIDE <= x or row >= y + h or row + SIDE <= y:
            continue
        a = tifffile.imread(io.BytesIO(urllib.request.urlopen(url + name).read()))
        sx0, sy0 = max(x - col, 0), max(y - row, 0)
        sx1, sy1 = min(x + w - col, SIDE), min(y + h - row, SIDE)
        out[row + sy0 - y:row + sy1 - y, col + sx0 - x:col + sx1 - x] = a[sy0:sy1, sx0:sx1]
    return out


def main():
    root = pathlib.Path(tempfile.mkdtemp(prefix="gorvex-bench-stac-"))
    placed = make(root)
    full_side = 3 * STEP + SIDE
    rng = np.random.default_rng(3)
    windows = [(int(rng.integers(0, full_side - WINDOW)), int(rng.integers(0, full_side - WINDOW)), WINDOW, WINDOW)
               for _ in range(N)]
    with serve_folder(root) as (loop, url):
        name = f'STACIT:"{url}items.json"'
        r = _gorvex.open_raster(name, lazy=True)
        assert (r.width, r.height) == (full_side, full_side)
        ours = np.asarray(r.read()).reshape(full_side, full_side)
        assert np.array_equal(ours, paint(url, placed, (0, 0, full_side, full_side)))
        t_ours = best(lambda: _gorvex.open_raster(name, lazy=True).read())
        t_peer = best(lambda: paint(url, placed, (0, 0, full_side, full_side)))
        print(f"full mosaic {full_side}x{full_side}: ours {t_ours:.3f} s, tifffile+numpy {t_peer:.3f} s, "
              f"ratio {t_peer / t_ours:.2f}x")

        def our_windows():
            lazy = _gorvex.open_raster(name, lazy=True)
            for w in windows:
                lazy.read(window=w)

        def peer_windows():
            for w in windows:
                paint(url, placed, w)
        for w in windows[:5]:
            assert np.array_equal(np.asarray(r.read(window=w)).reshape(WINDOW, WINDOW), paint(url, placed, w))
        t_ours = best(our_windows)
        t_peer = best(peer_windows, runs=1)
        print(f"{N} windows of {WINDOW}x{WINDOW}: ours {t_ours:.3f} s, tifffile+numpy {t_peer:.3f} s, "
              f"ratio {t_peer / t_ours:.2f}x")
        loop.LOG.clear()
        our_windows()
        fetched = 0
        for e in loop.LOG:
            rng_ = e["headers"].get("range")
            if rng_ and rng_.startswith("bytes="):
                a, b = rng_[6:].split("-")
                fetched += int(b) - int(a) + 1
        total = sum((root / n).stat().st_size for n, _, _ in placed)
        print(f"bytes requested by {N} windows: {fetched / 1e6:.1f} MB over {len(loop.LOG)} requests "
              f"(all assets: {total / 1e6:.1f} MB)")


if __name__ == "__main__":
    main()
