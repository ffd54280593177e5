#!/usr/bin/env python3
"""rasterize and polygonize against rasterio (GDAL) on the same data.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/rasterize.py [--polygons 20000] [--size 8192] [--classes 4096]

1. 20,000 random polygons burnt into an 8192 x 8192 Byte grid: gorvex
   rasterize (geometries handed over as one GeoJSON-like dict) against
   rasterio.features.rasterize (shapely geometries).
2. A 4096 x 4096 class raster of blocky regions traced into polygons:
   gorvex polygonize against rasterio.features.shapes (materialised).
Prints the best of a few runs and the ratios (rasterio time / ours).
"""
import argparse

import numpy as np
from timing import best


def polygons(n, size, seed=1):
    rnd = np.random.default_rng(seed)
    out = []
    for _ in range(n):
        cx, cy = rnd.uniform(0, size, 2)
        r = rnd.uniform(5, 60)
        k = int(rnd.integers(5, 16))
        a = np.sort(rnd.uniform(0, 2 * np.pi, k))
        rr = rnd.uniform(0.5 * r, r, k)
        ring = [[float(cx + q * np.cos(t)), float(cy + q * np.sin(t))] for t, q in zip(a, rr)]
        out.append(ring + [ring[0]])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--polygons", type=int, default=20000)
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--classes", type=int, default=4096)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    import _gorvex as g
    import rasterio.features
    from rasterio.transform import from_origin
    from shapely.geometry import Polygon

    rings = polygons(args.polygons, args.size)
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [r]}, "properties": {}} for r in rings]}
    layer = g.Layer.from_geojson(fc)
    shapes = [(Polygon(r), 1) for r in rings]
    size = args.size
    transform = from_origin(0, size, 1, 1)
    t_ours = best(lambda: g.rasterize(layer, burn=1, te=(0, 0, size, size), ts=(size, size), ot="uint8"), args.repeat)
    t_rio = best(lambda: rasterio.features.rasterize(shapes, out_shape=(size, size), transform=transform, dtype="uint8"),
                 args.repeat)
    print(f"rasterize {args.polygons} polygons into {size}^2: gorvex {t_ours:.3f} s, rasterio {t_rio:.3f} s, "
          f"ratio {t_rio / t_ours:.2f}")

    n = args.classes
    rnd = np.random.default_rng(2)
    small = rnd.integers(0, 6, (n // 16, n // 16)).astype(np.uint8)
    classes = np.kron(small, np.ones((16, 16), np.uint8))
    raster = g.Raster.from_array(classes, transform=(0, 1, 0, n, 0, -1))
    t_ours = best(lambda: g.polygonize(raster), args.repeat)
    t_rio = best(lambda: list(rasterio.features.shapes(classes, transform=from_origin(0, n, 1, 1))), args.repeat)
    print(f"polygonize {n}^2 classes: gorvex {t_ours:.3f} s, rasterio {t_rio:.3f} s, ratio {t_rio / t_ours:.2f}")


if __name__ == "__main__":
    main()
