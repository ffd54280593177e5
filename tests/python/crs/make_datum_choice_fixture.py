#!/usr/bin/env python3
"""Writes data/datum_choice_4326.npz: where pyproj (no grids, no network) puts
sample points of every EPSG projected CRS's area of use when it transforms them
from EPSG:4326. test_datum_choice.py compares our transform_points with these
figures; computing them takes pyproj minutes, so they are kept here and
remade by hand after a pyproj upgrade:

    python3 tests/python/crs/make_datum_choice_fixture.py

Arrays: code (int32), bounds (west, south, east, north of the area of use,
east + 360 across the antimeridian), x and y (one column per sample, see
SAMPLES), and skipped (codes pyproj cannot transform to).
"""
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


def one(code):
    warnings.simplefilter("ignore")
    import pyproj
    a = pyproj.CRS.from_epsg(code).area_of_use
    if a is None:
        return code, None, None
    bounds = (a.west, a.south, a.east + 360.0 if a.east < a.west else a.east, a.north)
    lon, lat = sample_points(bounds)
    try:
        tr = pyproj.Transformer.from_crs(4326, code, always_xy=True)
        x, y = tr.transform(lon, lat, errcheck=True)
    except Exception:  # noqa: BLE001 -- any failure: pyproj cannot project this code
        return code, bounds, None
    return code, bounds, (np.asarray(x), np.asarray(y))


def main():
    warnings.simplefilter("ignore")
    import pyproj
    from pyproj.database import query_crs_info
    from pyproj.enums import PJType
    codes = sorted(int(i.code) for i in query_crs_info(auth_name="EPSG", pj_types=[PJType.PROJECTED_CRS])
                   if not i.deprecated)
    with Pool(min(4, os.cpu_count() or 1)) as pool:
        rows = pool.map(one, codes, chunksize=16)
    ok = [(c, b, xy) for c, b, xy in rows if xy is not None]
    skipped = [c for c, b, xy in rows if xy is None]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "datum_choice_4326.npz")
    tmp = out + ".tmp.npz"
    np.savez_compressed(tmp, code=np.array([c for c, _, _ in ok], dtype=np.int32),
                        bounds=np.array([b for _, b, _ in ok], dtype=np.float64),
                        x=np.array([xy[0] for _, _, xy in ok]), y=np.array([xy[1] for _, _, xy in ok]),
                        skipped=np.array(skipped, dtype=np.int32),
                        pyproj=np.array([pyproj.__version__, pyproj.proj_version_str]))
    os.replace(tmp, out)
    print(f"{len(ok)} codes, {len(skipped)} skipped -> {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
