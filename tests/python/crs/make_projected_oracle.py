#!/usr/bin/env python3
"""Writes data/epsg_projected_oracle.npz: where pyproj (no grids, no network)
puts sample points of every EPSG projected CRS's area of use, (1) transformed
from EPSG:4326 and (2) projected from the CRS's own geographic CRS. The tests
test_datum_choice.py and test_projection_only.py compare our transform_points
with these figures; computing them takes pyproj minutes, so they are kept here
and remade by hand after a pyproj upgrade:

    python3 tests/python/crs/make_projected_oracle.py

Arrays, one row per code pyproj can transform to: code (int32), bounds (west,
south, east, north of the area of use, east + 360 across the antimeridian),
x and y (from EPSG:4326, one column per sample of SAMPLES), base (the code of
the geographic CRS), base_frame (its prime meridian in degrees and its radians
per axis unit, see in_base_units), px and py (the samples projected from the
base CRS; NaN where pyproj cannot), and skipped (codes pyproj cannot
transform to).
"""
import math
import os
import sys
import warnings
from multiprocessing import Pool

import numpy as np

# Sample points as fractions of the area of use (longitude, latitude).
SAMPLES = ((0.5, 0.5), (0.2, 0.2), (0.8, 0.2), (0.2, 0.8), (0.8, 0.8), (0.02, 0.5), (0.98, 0.5))


def sample_points(bounds):
    w, s, e, n = bounds
    lon = np.array([w + (e - w) * f for f, _ in SAMPLES])
    lat = np.array([s + (n - s) * g for _, g in SAMPLES])
    return ((lon + 180.0) % 360.0) - 180.0, lat


def base_frame(crs):
    """(prime meridian in degrees east of Greenwich, radians per axis unit) of
    a projected CRS's geographic CRS."""
    g = crs.geodetic_crs
    pm = g.prime_meridian
    return math.degrees(pm.longitude * pm.unit_conversion_factor), g.axis_info[0].unit_conversion_factor


def in_base_units(lon, lat, pm_deg, per_unit):
    """Greenwich degrees -> the base geographic CRS's own axis units, counted
    from its prime meridian."""
    lon_src = np.radians(((lon - pm_deg + 180.0) % 360.0) - 180.0) / per_unit
    return lon_src, np.radians(lat) / per_unit


def one(code):
    warnings.simplefilter("ignore")
    import pyproj
    crs = pyproj.CRS.from_epsg(code)
    a = crs.area_of_use
    if a is None:
        return code, None
    bounds = (a.west, a.south, a.east + 360.0 if a.east < a.west else a.east, a.north)
    lon, lat = sample_points(bounds)
    try:
        x, y = pyproj.Transformer.from_crs(4326, code, always_xy=True).transform(lon, lat, errcheck=True)
    except Exception:  # noqa: BLE001 -- any failure: pyproj cannot transform to this code
        return code, None
    nan = np.full(len(SAMPLES), np.nan)
    base = crs.geodetic_crs.to_epsg() or 0
    frame = base_frame(crs)
    blon, blat = in_base_units(lon, lat, *frame)
    try:
        px, py = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(blon, blat,
                                                                                              errcheck=True)
    except Exception:  # noqa: BLE001 -- no projection-only figures for this code
        px, py = nan, nan
    return code, (bounds, np.asarray(x), np.asarray(y), base, frame, np.asarray(px), np.asarray(py))


def main():
    warnings.simplefilter("ignore")
    import pyproj
    from pyproj.database import query_crs_info
    from pyproj.enums import PJType
    codes = sorted(int(i.code) for i in query_crs_info(auth_name="EPSG", pj_types=[PJType.PROJECTED_CRS])
                   if not i.deprecated)
    with Pool(min(4, os.cpu_count() or 1)) as pool:
        rows = pool.map(one, codes, chunksize=16)
    ok = [(c, r) for c, r in rows if r is not None]
    col = lambda k: np.array([r[k] for _, r in ok])
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "epsg_projected_oracle.npz")
    tmp = out + ".tmp.npz"
    np.savez_compressed(tmp, code=np.array([c for c, _ in ok], dtype=np.int32), bounds=col(0), x=col(1),
                        y=col(2), base=col(3).astype(np.int32), base_frame=col(4), px=col(5), py=col(6),
                        skipped=np.array([c for c, r in rows if r is None], dtype=np.int32),
                        pyproj=np.array([pyproj.__version__, pyproj.proj_version_str]))
    os.replace(tmp, out)
    print(f"{len(ok)} codes, {len(rows) - len(ok)} skipped -> {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
