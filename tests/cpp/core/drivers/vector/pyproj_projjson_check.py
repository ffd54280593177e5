"""Checks PROJJSON and WKT1 texts against pyproj's own EPSG definitions.

    pyproj_projjson_check.py cases.json

cases.json holds [{"code": N, "projjson": {...}, "wkt1": "..."}]. Each
description must be accepted by pyproj and map 9 points of the code's area of
use to within 1e-6 m of where EPSG:N puts them. Exits 3 when pyproj is missing,
1 with a report when a case fails.
"""
import json
import math
import sys

try:
    from pyproj import CRS, Transformer
except ImportError:
    sys.exit(3)

TOLERANCE_M = 1e-6


def points(crs):
    west, south, east, north = crs.area_of_use.bounds
    if east < west:
        east += 360
    out = []
    for fx in (0.2, 0.5, 0.8):
        for fy in (0.2, 0.5, 0.8):
            lon = west + fx * (east - west)
            out.append((lon - 360 if lon > 180 else lon, south + fy * (north - south)))
    return out


def distance_m(crs, a, b):
    if crs.is_geographic:
        # Degrees to metres on the mean Earth radius, longitude scaled by latitude.
        k = math.pi / 180 * 6371008.8
        return math.hypot((a[0] - b[0]) * k * math.cos(math.radians(a[1])), (a[1] - b[1]) * k)
    return math.hypot(a[0] - b[0], a[1] - b[1])


def main(path):
    failures = []
    for case in json.load(open(path)):
        code = case["code"]
        ref = CRS.from_epsg(code)
        to_ref = Transformer.from_crs("EPSG:4326", ref, always_xy=True)
        for kind in ("projjson", "wkt1"):
            if not case[kind]:
                continue
            try:
                ours = CRS.from_json_dict(case[kind]) if kind == "projjson" else CRS.from_wkt(case[kind])
            except Exception as e:  # noqa: BLE001 - report any refusal
                failures.append(f"EPSG:{code} {kind}: refused by pyproj: {e}")
                continue
            if ours.is_geographic != ref.is_geographic:
                failures.append(f"EPSG:{code} {kind}: geographic={ours.is_geographic}")
                continue
            to_ours = Transformer.from_crs("EPSG:4326", ours, always_xy=True)
            for lon, lat in points(ref):
                a = to_ref.transform(lon, lat)
                b = to_ours.transform(lon, lat)
                d = distance_m(ref, a, b)
                if not d <= TOLERANCE_M:
                    failures.append(f"EPSG:{code} {kind}: ({lon:.6f}, {lat:.6f}) -> {a} vs {b}, {d:.3g} m")
                    break
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
