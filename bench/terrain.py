#!/usr/bin/env python3
"""Terrain products and the sieve filter against peers on the same data.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/terrain.py [--size 8192] [--classes 4096]

1. Hillshade and slope of a size x size float32 DEM: gorvex dem against
   vectorised NumPy formulas (Horn gradients over the interior).
2. The other products (aspect, TRI, TPI, roughness) of the same DEM: time
   per pixel, and relative to hillshade.
3. Sieve of a classes x classes class raster (threshold 10): gorvex sieve
   against rasterio.features.sieve.
Prints the best of a few runs and the ratios (peer time / ours).
"""
import argparse

import numpy as np
from timing import best


def numpy_horn(z):
    nw, n, ne = z[:-2, :-2], z[:-2, 1:-1], z[:-2, 2:]
    w, e = z[1:-1, :-2], z[1:-1, 2:]
    sw, s, se = z[2:, :-2], z[2:, 1:-1], z[2:, 2:]
    gx = (nw + 2 * w + sw) - (ne + 2 * e + se)
    gy = (sw + 2 * s + se) - (nw + 2 * n + ne)
    return gx, gy


def numpy_hillshade(z, az=315.0, alt=45.0):
    gx, gy = numpy_horn(z)
    x, y = gx / 8.0, -gy / 8.0
    a, h = np.radians(az), np.radians(alt)
    c1, c2 = 254 * np.cos(a) * np.cos(h), 254 * np.sin(a) * np.cos(h)
    v = (254 * np.sin(h) - (y * c1 - x * c2)) / np.sqrt(y * y + x * x + 1)
    return np.where(v <= 0, 1, v + 1).astype(np.uint8)


def numpy_slope(z):
    gx, gy = numpy_horn(z)
    return np.degrees(np.arctan(np.sqrt(gx * gx + gy * gy) / 8.0)).astype(np.float32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=8192)
    ap.add_argument("--classes", type=int, default=4096)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    import _gorvex as g

    n = args.size
    y, x = np.mgrid[0:n, 0:n].astype(np.float32)
    z = (100 + 30 * np.sin(x / 50) * np.cos(y / 70) + 0.1 * x).astype(np.float32)
    r = g.Raster.from_array(z, transform=(0, 1, 0, n, 0, -1))
    for name, ours, peer in [("hillshade", lambda: g.dem(r, "hillshade"), lambda: numpy_hillshade(z)),
                             ("slope", lambda: g.dem(r, "slope"), lambda: numpy_slope(z))]:
        t_ours, t_peer = best(ours, args.repeat), best(peer, args.repeat)
        print(f"{name} {n}^2 float32: gorvex {t_ours:.3f} s, numpy {t_peer:.3f} s, ratio {t_peer / t_ours:.2f}")
    t_hill = best(lambda: g.dem(r, "hillshade"), args.repeat)
    for name in ["slope", "aspect", "TRI", "TPI", "roughness"]:
        t = best(lambda: g.dem(r, name), args.repeat)
        print(f"{name} {n}^2 float32: gorvex {t:.3f} s, {t / (n * n) * 1e9:.1f} ns/pixel, "
              f"{t / t_hill:.2f} x hillshade's time")

    try:
        import rasterio.features
    except ImportError:
        print("rasterio is not installed: no sieve peer")
        return
    m = args.classes
    rnd = np.random.default_rng(1)
    c = np.kron(rnd.integers(0, 6, (m // 8, m // 8)), np.ones((8, 8), np.int32))
    speckle = rnd.random(c.shape) < 0.05
    c[speckle] = rnd.integers(0, 6, speckle.sum())
    c = c.astype(np.int32)
    cr = g.Raster.from_array(c, transform=(0, 1, 0, m, 0, -1))
    t_ours = best(lambda: g.sieve(cr, threshold=10, mask="none"), args.repeat)
    t_peer = best(lambda: rasterio.features.sieve(c, 10), args.repeat)
    print(f"sieve {m}^2 int32: gorvex {t_ours:.3f} s, rasterio {t_peer:.3f} s, ratio {t_peer / t_ours:.2f}")


if __name__ == "__main__":
    main()
