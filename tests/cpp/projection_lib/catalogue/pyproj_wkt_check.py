#!/usr/bin/env python3
"""Checks OGC WKT texts against pyproj's EPSG definitions.

Reads lines "code<TAB>wkt" from the file named by the first argument and
prints a first line "# source EPSG <release>, PROJ <version>", then for each
code:
  code same            pyproj reads the text and finds it equal to EPSG's CRS
                       (ignoring axis order)
  code pt lon lat x y xr yr   (nine lines) a projected CRS on the same
                       ellipsoid that pyproj does not call equal: nine points
                       of the code's area of use projected with our text and
                       with EPSG's CRS, in metres, for the caller to compare
  code bad <reason>    pyproj rejects the text or the CRSs differ in kind or
                       ellipsoid
  code skip <reason>   pyproj has no definition or area to compare with
Codes 54000 and up are ESRI codes.
"""
import multiprocessing
import sys
import warnings

warnings.filterwarnings("ignore")

import pyproj  # noqa: E402
from pyproj import CRS, Proj, Transformer  # noqa: E402


def reference(code):
    return CRS.from_authority("ESRI" if code >= 54000 else "EPSG", str(code))


def ellipsoid_of(crs):
    geod = crs.geodetic_crs
    return None if geod is None else geod.ellipsoid


def points(code, ours, ref):
    """Nine points of the area of use projected by both CRSs, in metres.

    Lines "code pt lon lat x y xr yr": lon and lat in Greenwich degrees, x and
    y from our text, xr and yr from EPSG's CRS ("nan" where pyproj cannot
    project with EPSG's CRS)."""
    area = ref.area_of_use
    if area is None:
        return [f"{code} skip no-area"]
    west, south, east, north = area.bounds
    if east < west:
        east += 360
    try:
        # Our texts are Greenwich-based: where they count easting then
        # northing the bare projection (much cheaper to set up than a
        # transformer) serves. A bare projection drops the AXIS nodes of a
        # grid with turned axes, so those go through a transformer.
        if [a.direction.lower() for a in ours.axis_info[:2]] in ([], ["east", "north"]):
            t1 = Proj(ours)
        else:
            tr1 = Transformer.from_crs(ours.geodetic_crs, ours, always_xy=True)
            t1 = lambda x, y: tr1.transform(x, y, errcheck=True)  # noqa: E731
    except Exception as e:  # noqa: BLE001
        return [f"{code} bad our text cannot project: {str(e)[:60]!r}"]
    t2 = None
    try:
        # The bare projection where it means the same as a transformer
        # (Greenwich, easting then northing, east and north positive); a
        # transformer elsewhere.
        dirs = [a.direction.lower() for a in ref.axis_info[:2]]
        if ref.prime_meridian.longitude == 0 and dirs in (["east", "north"], ["north", "east"]):
            proj = Proj(ref)
            t2 = lambda x, y, errcheck: proj(x, y, errcheck=errcheck)  # noqa: E731
        else:
            tr = Transformer.from_crs(ref.geodetic_crs, ref, always_xy=True)
            t2 = lambda x, y, errcheck: tr.transform(x, y, errcheck=errcheck)  # noqa: E731
    except Exception:  # noqa: BLE001
        t2 = None
    f1 = ours.axis_info[0].unit_conversion_factor if ours.axis_info else 1.0
    f2 = ref.axis_info[0].unit_conversion_factor if ref.axis_info else 1.0
    # Both sides read longitudes from their own prime meridian.
    pm1 = ours.prime_meridian.longitude if ours.prime_meridian else 0.0
    pm2 = ref.prime_meridian.longitude if ref.prime_meridian else 0.0
    out = []
    for fy in (0.1, 0.5, 0.9):
        for fx in (0.1, 0.5, 0.9):
            lon = west + fx * (east - west)
            if lon > 180:
                lon -= 360
            lat = south + fy * (north - south)
            x1, y1 = t1(lon - pm1, lat)
            x2, y2 = float("nan"), float("nan")
            if t2 is not None:
                try:
                    x2, y2 = t2(lon - pm2, lat, errcheck=True)
                except Exception:  # noqa: BLE001
                    pass
            out.append(f"{code} pt {lon!r} {lat!r} {x1 * f1!r} {y1 * f1!r} {x2 * f2!r} {y2 * f2!r}")
    return out


def main():
    lines = [ln.rstrip("\n") for ln in open(sys.argv[1], encoding="utf-8") if ln.strip()]
    # Reading thousands of CRSs is the cost: spread it over the processors.
    with multiprocessing.Pool() as pool:
        chunks = pool.map(check_chunk, [lines[i:i + 40] for i in range(0, len(lines), 40)])
    results = sorted((r for chunk in chunks for r in chunk), key=lambda r: int(r.split()[0]))
    sys.stdout.write(f"# source {source()}\n" + "\n".join(results) + "\n")


def source():
    """The EPSG release and PROJ version pyproj answers from."""
    import sqlite3  # noqa: PLC0415
    import os  # noqa: PLC0415

    db = sqlite3.connect(os.path.join(pyproj.datadir.get_data_dir(), "proj.db"))
    meta = dict(db.execute("SELECT key, value FROM metadata").fetchall())
    return f"EPSG {meta.get('EPSG.VERSION', '?')}, PROJ {meta.get('PROJ.VERSION', '?')}"


def check_chunk(lines):
    out = []
    for line in lines:
        code_text, wkt = line.split("\t", 1)
        code = int(code_text)
        try:
            ours = CRS.from_wkt(wkt)
        except pyproj.exceptions.CRSError as e:
            out.append(f"{code} bad rejected {str(e)[:80]!r}")
            continue
        try:
            ref = reference(code)
        except pyproj.exceptions.CRSError:
            out.append(f"{code} skip no-definition")
            continue
        if ours.equals(ref, ignore_axis_order=True):
            out.append(f"{code} same")
            continue
        if ref.is_vertical or ours.is_vertical:
            # Heights in the unit EPSG gives them (feet of either kind are
            # no metres, and the survey foot is no international foot).
            same = ours.is_vertical and ref.is_vertical and \
                abs(ours.axis_info[0].unit_conversion_factor - ref.axis_info[0].unit_conversion_factor) < 1e-12
            out.append(f"{code} {'same' if same else 'bad vertical'}")
            continue
        if ref.is_geocentric or ours.is_geocentric:
            e1, e2 = ellipsoid_of(ours), ellipsoid_of(ref)
            same = ours.is_geocentric and ref.is_geocentric and e1 is not None and \
                e2 is not None and abs(e1.semi_major_metre - e2.semi_major_metre) < 1e-3
            out.append(f"{code} {'same' if same else 'bad geocentric'}")
            continue
        if ref.is_geographic != ours.is_geographic:
            out.append(f"{code} bad kind")
            continue
        if ref.is_geographic:
            e1, e2 = ellipsoid_of(ours), ellipsoid_of(ref)
            same = abs(e1.semi_major_metre - e2.semi_major_metre) < 1e-3 and \
                abs(e1.semi_minor_metre - e2.semi_minor_metre) < 1e-3
            out.append(f"{code} {'same' if same else 'bad ellipsoid'}")
            continue
        e1, e2 = ellipsoid_of(ours), ellipsoid_of(ref)
        if e1 is None or e2 is None or \
                abs(e1.semi_major_metre - e2.semi_major_metre) > 1e-3 or \
                abs(e1.semi_minor_metre - e2.semi_minor_metre) > 1e-3:
            out.append(f"{code} bad ellipsoid")
            continue
        out.extend(points(code, ours, ref))
    return out


if __name__ == "__main__":
    main()
