#!/usr/bin/env python3
"""Checks the generated EPSG table against pyproj, the independent oracle.

Run by hand after tools/gen_epsg_table.py (needs pyproj and the zstd tool):

    python3 tools/verify_epsg_table.py

Three checks, each reporting the rows that disagree:
  * every projected CRS's PROJ string projects the centre of the CRS's area of
    use to within 1 mm of pyproj's EPSG definition (geographic input on the
    CRS's own datum, longitudes from Greenwich);
  * every CRS's ellipsoid and prime meridian equal the registry's;
  * every datum operation with steps moves the centre of its area of use to
    within 1 cm of pyproj's implementation of the same EPSG operation (in the
    stored direction; operations between geocentric CRSs are wrapped in the
    pipeline's own cart steps, time-dependent ones taken at their epoch).
Points that pyproj itself cannot project (outside a UTM zone's domain, say)
are skipped.
"""
import math
import subprocess
import sys
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TABLE = ROOT / "core" / "crs" / "data" / "epsg_table.tsv.zst"


def area_centre(w, s, e, n):
    lon = (w + e) / 2 if w <= e else ((w + e + 360) / 2 + 180) % 360 - 180
    return lon, (s + n) / 2


def pm_degrees(crs):
    pm = crs.prime_meridian
    return pm.longitude * (0.9 if pm.unit_name == "grad" else 1.0)


def angle_unit_degrees(crs):
    return crs.axis_info[0].unit_conversion_factor * 180 / math.pi


def lat_first(crs):
    return crs.axis_info[0].direction.lower() in ("north", "south")


def pipeline_to_proj(pipe):
    steps = []
    for piece in pipe.split(";"):
        piece = piece.strip()
        if not piece:
            continue
        inv = piece.startswith("inv ")
        if inv:
            piece = piece[4:]
        name, _, rest = piece.partition(" ")
        keys = " ".join("+" + k for k in rest.split()
                        if k.split("=")[0] not in ("dx", "dy", "dz", "drx", "dry", "drz", "ds", "t_epoch"))
        steps.append(f"+step {'+inv ' if inv else ''}+proj={name} {keys}")
    return ("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad " + " ".join(steps)
            + " +step +proj=unitconvert +xy_in=rad +xy_out=deg")


def geocentric_distance(code, rev, pipe, lon, lat):
    """Metres between our pipeline and pyproj's geocentric EPSG operation
    wrapped in our own cart steps; none when pyproj cannot build the operation."""
    import re
    from pyproj import Transformer
    from pyproj.exceptions import ProjError
    steps = [p.strip() for p in pipe.split(";")]
    if len(steps) != 3 or not steps[0].startswith("cart ") or not steps[2].startswith("inv cart "):
        return None
    try:
        op = Transformer.from_pipeline(f"urn:ogc:def:coordinateOperation:EPSG::{code}")
    except ProjError:
        return None
    keys = lambda text: " ".join("+" + k for k in text.split())
    to_xyz = Transformer.from_pipeline("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                                       f"+step +proj=cart {keys(steps[0][5:])}")
    to_geo = Transformer.from_pipeline(f"+proj=pipeline +step +inv +proj=cart {keys(steps[2][9:])} "
                                       "+step +proj=unitconvert +xy_in=rad +xy_out=deg")
    epoch = re.search(r"t_epoch=([0-9.]+)", pipe)
    x, y, z = to_xyz.transform(lon, lat, 0.0)
    out = op.transform(x, y, z, float(epoch.group(1)) if epoch else 2000.0,
                       direction="INVERSE" if int(rev) else "FORWARD")
    want_lon, want_lat, _ = to_geo.transform(out[0], out[1], out[2])
    got_lon, got_lat = Transformer.from_pipeline(pipeline_to_proj(pipe)).transform(lon, lat)
    return math.hypot((got_lon - want_lon) * math.cos(math.radians(lat)), got_lat - want_lat) * 111320


def main():
    warnings.simplefilter("ignore")
    from pyproj import CRS, Transformer
    sys.path.insert(0, str(ROOT / "tools"))
    import gen_epsg_table

    text = subprocess.run(["zstd", "-dc", str(TABLE)], check=True, capture_output=True,
                          timeout=120).stdout.decode()
    rows = [line.split("\t") for line in text.splitlines() if not line.startswith("#")]
    bad = 0

    # Projections, ellipsoids and prime meridians.
    checked = 0
    for f in rows:
        if f[0] != "C":
            continue
        code, proj = int(f[1]), f[6]
        epsg, ours = CRS.from_epsg(code), CRS.from_proj4(proj)
        ee, oe = epsg.ellipsoid, ours.ellipsoid
        sphere_by_design = "+b=" in proj and ee.semi_major_metre == oe.semi_minor_metre  # Pseudo-Mercator
        if (abs(ee.semi_major_metre - oe.semi_major_metre) > 1e-6
                or (abs(ee.semi_minor_metre - oe.semi_minor_metre) > 1e-4 and not sphere_by_design)
                or abs(pm_degrees(epsg) - ours.prime_meridian.longitude) > 1e-9):
            bad += 1
            print(f"C {code}: ellipsoid or prime meridian differs: {proj}")
        if proj.startswith("+proj=longlat"):
            continue
        aou = epsg.area_of_use
        lon, lat = area_centre(aou.west, aou.south, aou.east, aou.north)
        try:
            geo = epsg.geodetic_crs
            unit = angle_unit_degrees(geo)
            x1, y1 = Transformer.from_crs(geo, epsg, always_xy=True).transform(
                (lon - pm_degrees(geo)) / unit, lat / unit)
            x2, y2 = Transformer.from_crs(ours.geodetic_crs, ours, always_xy=True).transform(
                lon - ours.geodetic_crs.prime_meridian.longitude, lat)
        except Exception as e:  # pyproj refuses the CRS itself
            print(f"C {code}: skipped ({e})")
            continue
        if not all(map(math.isfinite, (x1, y1))):
            continue
        checked += 1
        d = math.hypot(x1 - x2, y1 - y2) * epsg.axis_info[0].unit_conversion_factor
        if not d < 1e-3:
            bad += 1
            print(f"C {code}: projects {d:.4f} m away: {proj}")
    print(f"projected CRSs compared: {checked}")

    # Datum operations.
    ops = {int(f[1]): (f[2], f[5] if len(f) > 5 else "") for f in rows if f[0] == "O"}
    origins = []
    gen_epsg_table.generate(gen_epsg_table.proj_db_path(), origins)
    checked = 0
    for line in origins:
        i, table, auth, code, rev, src, tgt = line.split("\t")
        area, pipe = ops[int(i)]
        if not pipe or auth != "EPSG":
            continue
        sc, tc = CRS.from_epsg(int(src)), CRS.from_epsg(int(tgt))
        lon, lat = area_centre(*map(float, area.split(",")))
        if not sc.is_geographic and not tc.is_geographic:
            d = geocentric_distance(code, rev, pipe, lon, lat)
            if d is None:
                continue
            checked += 1
            if not d < 0.01:
                bad += 1
                print(f"O {i} (EPSG {code}{' reversed' if int(rev) else ''}): {d:.3f} m away: {pipe}")
            continue
        if not (sc.is_geographic and tc.is_geographic):
            continue
        first, second = (tc, sc) if int(rev) else (sc, tc)
        u1, u2 = angle_unit_degrees(first), angle_unit_degrees(second)
        a_in, b_in = (lon - pm_degrees(first)) / u1, lat / u1
        op = Transformer.from_pipeline(f"urn:ogc:def:coordinateOperation:EPSG::{code}")
        args = (b_in, a_in) if lat_first(first) else (a_in, b_in)
        out = op.transform(*args, direction="INVERSE" if int(rev) else "FORWARD")
        olat, olon = out if lat_first(second) else (out[1], out[0])
        want_lon, want_lat = olon * u2 + pm_degrees(second), olat * u2
        got_lon, got_lat = Transformer.from_pipeline(pipeline_to_proj(pipe)).transform(lon, lat)
        if not all(map(math.isfinite, (want_lon, want_lat))):
            continue
        checked += 1
        d = math.hypot((got_lon - want_lon) * math.cos(math.radians(lat)), got_lat - want_lat) * 111320
        if not d < 0.01:
            bad += 1
            print(f"O {i} (EPSG {code}{' reversed' if int(rev) else ''}): {d:.3f} m away: {pipe}")
    print(f"operations compared: {checked}")
    print("all agree" if bad == 0 else f"{bad} disagreements")
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
