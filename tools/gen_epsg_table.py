#!/usr/bin/env python3
"""Builds the embedded EPSG table of core/crs from the EPSG dataset in pyproj's proj.db.

Writes core/crs/data/epsg_table.tsv.zst (one Zstandard frame) and
core/crs/data/epsg_table_checksum.h (checksums of the text and of the
compressed file, checked by the C++ tests). Run by hand after a pyproj upgrade:

    python3 tools/gen_epsg_table.py            # regenerate
    python3 tools/gen_epsg_table.py --check    # exit 1 when regenerating would change the text

Rows (tab-separated; the first line is a "#" comment):

    C code name datum geog ops proj wkt
    O id west,south,east,north accuracy flags pipeline
    P source target ops

The CRS codes and pair keys are listed in tools/epsg_table_codes.txt. PROJ
strings are built here from the EPSG method parameters and use only the
projection names the core implements itself (PROJ_NAMES). Datum operations are
the EPSG Helmert / Molodensky-Badekas / offset transformations and their
concatenations; grid-based transformations are left out because the core
cannot apply them (an operation without its grid would pass points unmoved
while claiming the grid's accuracy).

Operation flags: o = offshore area of use (never displaces an onshore choice where
the two areas meet), c = concatenated
operation, b = ballpark (no shift; the whole list of a datum that has no
operation here), u = unused here.

Lists are ranked per CRS (see OpTable.id_list): routing picks, per point, the
most accurate operation whose area holds the point, and the first of the list
where none does, so that a point just outside an area of use is still shifted.
"""
from __future__ import annotations

import argparse
import hashlib
import math
import os
import sqlite3
import subprocess
import sys
import warnings
from pathlib import Path

from gen_common import fnv1a64, parse_ranges, proj_db_path

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "core" / "crs" / "data"
CODES_FILE = ROOT / "tools" / "epsg_table_codes.txt"

# The projections of the core's own CRS layer; no other name may appear.
PROJ_NAMES = {
    "longlat", "tmerc", "utm", "lcc", "aea", "stere", "col_urban", "cass", "omerc", "laea", "sterea",
    "merc", "aeqd", "krovak", "somerc", "poly", "eqc", "mod_krovak", "eqearth", "cea", "labrd",
    "ortho", "nzmg",
}

# The ellipsoid names of the core's table (name -> (a, rf or None, b or None)).
NAMED_ELLIPSOIDS = {
    "WGS84": (6378137.0, 298.257223563, None), "GRS80": (6378137.0, 298.257222101, None),
    "intl": (6378388.0, 297.0, None), "clrk66": (6378206.4, None, 6356583.8),
    "bessel": (6377397.155, 299.1528128, None), "krass": (6378245.0, 298.3, None),
    "aust_SA": (6378160.0, 298.25, None), "clrk80ign": (6378249.2, 293.4660212936269, None),
    "WGS72": (6378135.0, 298.26, None), "airy": (6377563.396, None, 6356256.91),
    "evrst30": (6377276.345, 300.8017, None), "helmert": (6378200.0, 298.3, None),
    "evrstSS": (6377298.556, 300.8017, None), "GRS67": (6378160.0, 298.247167427, None),
    "evrst69": (6377295.664, 300.8017, None), "evrst48": (6377304.063, 300.8017, None),
    "bess_nam": (6377483.865, 299.1528128, None), "hough": (6378270.0, 297.0, None),
    "GSK2011": (6378136.5, 298.2564151, None), "mod_airy": (6377340.189, None, 6356034.446),
}

# Linear units the core knows by name (PROJ +units); anything else is +to_meter.
UNIT_NAMES = {1.0: "m", 1000.0: "km", 0.3048: "ft", 0.30480060960121924: "us-ft", 1852.0: "kmi"}

WGS84_DATUM = 6326
WORLD = (-180.0, -90.0, 180.0, 90.0)
DEG_PER_RAD = 180.0 / math.pi
ARCSEC_RAD = math.pi / 648000.0

HELMERT_METHODS = {
    # method: (has rotations, convention, Molodensky-Badekas)
    9603: (False, None, False), 1035: (False, None, False), 1031: (False, None, False),
    9606: (True, "position_vector", False), 1037: (True, "position_vector", False),
    1033: (True, "position_vector", False), 1053: (True, "position_vector", False),
    1065: (True, "position_vector", False),
    9607: (True, "coordinate_frame", False), 1038: (True, "coordinate_frame", False),
    1032: (True, "coordinate_frame", False), 1056: (True, "coordinate_frame", False),
    1066: (True, "coordinate_frame", False),
    9636: (True, "coordinate_frame", True), 1039: (True, "coordinate_frame", True),
    1034: (True, "coordinate_frame", True),
    1061: (True, "position_vector", True), 1062: (True, "position_vector", True),
    1063: (True, "position_vector", True),
    # Molodensky and abridged Molodensky: the same three translations applied
    # geocentrically (agreement within centimetres over the methods' areas).
    9604: (False, None, False), 9605: (False, None, False),
}


def num(v: float) -> str:
    """Shortest round-trip decimal, positional (never an exponent), no ".0"."""
    if v == 0:
        return "-0" if math.copysign(1.0, v) < 0 else "0"
    r = repr(float(v))
    if "e" in r or "E" in r:
        mant, exp = r.lower().split("e")
        exp = int(exp)
        neg = mant.startswith("-")
        mant = mant.lstrip("-")
        intpart, _, frac = mant.partition(".")
        digits = (intpart + frac).lstrip("0") or "0"
        point = len(intpart) + exp
        if point <= 0:
            s = "0." + "0" * (-point) + digits
        elif point >= len(intpart + frac):
            s = (intpart + frac) + "0" * (point - len(intpart + frac))
        else:
            all_digits = intpart + frac
            s = all_digits[:point] + "." + all_digits[point:]
        r = ("-" if neg else "") + s
    if r.endswith(".0"):
        r = r[:-2]
    return r


def read_codes() -> tuple[list[int], list[tuple[int, int]]]:
    crs_text, pair_text = CODES_FILE.read_text().split("\n---\n")
    crs = parse_ranges("\n".join(l for l in crs_text.splitlines() if not l.startswith("#")))
    pairs = []
    for line in pair_text.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        src, targets = line.split(":")
        for t in targets.split(","):
            pairs.append((int(src), int(t)))
    return crs, pairs


class Db:
    def __init__(self, path: str):
        self.c = sqlite3.connect(path)
        self.units = {int(r[0]): (r[1], r[2]) for r in self.c.execute(
            "select code, type, conv_factor from unit_of_measure where auth_name='EPSG'")}
        self.ellipsoids = {int(r[0]): r[1:] for r in self.c.execute(
            "select code, name, semi_major_axis, uom_code, inv_flattening, semi_minor_axis "
            "from ellipsoid where auth_name='EPSG'")}
        self.pms = {int(r[0]): r[1:] for r in self.c.execute(
            "select code, longitude, uom_code from prime_meridian where auth_name='EPSG'")}
        self.datums = {int(r[0]): r[1:] for r in self.c.execute(
            "select code, name, ellipsoid_code, prime_meridian_code from geodetic_datum where auth_name='EPSG'")}
        self.geodetic = {int(r[0]): r[1:] for r in self.c.execute(
            "select code, name, type, datum_code, coordinate_system_code, deprecated from geodetic_crs "
            "where auth_name='EPSG' and datum_auth_name='EPSG'")}
        self.projected = {int(r[0]): r[1:] for r in self.c.execute(
            "select code, name, geodetic_crs_code, conversion_code, coordinate_system_code, deprecated "
            "from projected_crs where auth_name='EPSG' and geodetic_crs_auth_name='EPSG'")}
        self.axes = {}
        for cs, order, orient, uom in self.c.execute(
                "select coordinate_system_code, coordinate_system_order, orientation, uom_code from axis "
                "where coordinate_system_auth_name='EPSG' order by coordinate_system_order"):
            self.axes.setdefault(int(cs), []).append((orient, int(uom) if uom is not None else None))
        self.conversions = {}
        for r in self.c.execute("select * from conversion_table where auth_name='EPSG'"):
            params = {}
            for i in range(6, 6 + 7 * 5, 5):
                if r[i + 1] is not None:
                    params[int(r[i + 1])] = (r[i + 2], int(r[i + 4]) if r[i + 4] is not None else None)
            self.conversions[int(r[1])] = (int(r[5]), params)
        self.extents = {int(r[0]): r[1:] for r in self.c.execute(
            "select code, west_lon, south_lat, east_lon, north_lat from extent where auth_name='EPSG'")}
        self.usage = {}
        for table, auth, code, ext in self.c.execute(
                "select object_table_name, object_auth_name, object_code, extent_code from usage "
                "where object_auth_name in ('EPSG', 'PROJ') and extent_auth_name='EPSG' order by auth_name, code"):
            self.usage.setdefault((table, auth, str(code)), int(ext))
        # superseded operation -> the operations that replace it
        self.superseded = {}
        for r in self.c.execute("select superseded_table_name, superseded_auth_name, superseded_code, "
                                "replacement_table_name, replacement_auth_name, replacement_code from supersession"):
            self.superseded.setdefault((r[0], r[1], str(r[2])), set()).add((r[3], r[4], str(r[5])))
        self.extent_texts = {int(r[0]): r[1] for r in self.c.execute(
            "select code, description from extent where auth_name='EPSG'")}

    # ---- units
    def angle_deg(self, value: float, uom: int) -> float:
        if uom in (9102, 9122):
            return value
        if uom == 9110:
            return sexagesimal_dms(value)
        if uom == 9105:
            return value * 0.9
        return value * self.units[uom][1] * DEG_PER_RAD

    def length_m(self, value: float, uom: int) -> float:
        return value if uom == 9001 else value * self.units[uom][1]

    def datum_of(self, crs: int) -> int | None:
        if crs in self.geodetic:
            return self.geodetic[crs][2]
        return None

    def ellipsoid_tokens(self, ell_code: int, sphere_of_a: bool = False) -> str:
        name, a, uom, rf, b = self.ellipsoids[ell_code]
        a = self.length_m(a, int(uom))
        if sphere_of_a:
            return f"+a={num(a)} +b={num(a)}"
        if rf is not None and rf != 0:
            return f"+a={num(a)} +rf={num(rf)}"
        if b is not None:
            b = self.length_m(b, int(uom))
            if b == a:
                return f"+R={num(a)}"
            return f"+a={num(a)} +b={num(b)}"
        return f"+R={num(a)}"

    def is_sphere(self, ell_code: int) -> bool:
        _, a, _, rf, b = self.ellipsoids[ell_code]
        return (rf is None or rf == 0) and (b is None or b == a)

    def cart_keys(self, ell_code: int) -> str:
        """Ellipsoid keys of a pipeline cart step."""
        name, a, uom, rf, b = self.ellipsoids[ell_code]
        a = self.length_m(a, int(uom))
        for short, (na, nrf, nb) in NAMED_ELLIPSOIDS.items():
            if na == a and ((rf and nrf == rf) or (b is not None and nb is not None and
                                                   self.length_m(b, int(uom)) == nb)):
                return f"ellps={short}"
        if rf:
            return f"a={num(a)} rf={num(rf)}"
        return f"a={num(a)} b={num(self.length_m(b, int(uom)))}"

    def offshore(self, key) -> bool:
        ext = self.usage.get(key)
        # "Ghana - onshore and offshore" is not an offshore area; "United
        # States (USA) - offshore Gulf of Mexico ..." is.
        return ext is not None and "- offshore" in (self.extent_texts.get(ext) or "")

    def area(self, key) -> tuple[float, float, float, float]:
        ext = self.usage.get(key)
        if ext is None or ext not in self.extents:
            return WORLD
        w, s, e, n = self.extents[ext]
        return (w, s, e, n)


def sexagesimal_dms(v: float) -> float:
    """EPSG unit 9110: DDD.MMSSsss packed into one decimal number."""
    sign = -1.0 if v < 0 else 1.0
    text = f"{abs(v):.10f}"
    deg, frac = text.split(".")
    frac = (frac + "0000")
    minutes = int(frac[0:2])
    seconds = float(frac[2:4] + "." + frac[4:])
    return sign * (int(deg) + minutes / 60.0 + seconds / 3600.0)


# ---------------------------------------------------------------- PROJ strings

def projection_tokens(db: Db, code: int) -> str | None:
    name, base, conv_code, cs, _dep = db.projected[code]
    method, raw = db.conversions[conv_code]

    def p(code_, default=None):
        if code_ not in raw:
            return default
        value, uom = raw[code_]
        if uom is None or db.units[uom][0] == "scale":
            return value * (db.units[uom][1] if uom not in (None, 9201) else 1.0)
        if db.units[uom][0] == "angle":
            return db.angle_deg(value, uom)
        return db.length_m(value, uom)

    datum = db.geodetic[base][2]
    ell = db.datums[datum][1]
    spherical_of_ellipsoid = "" if db.is_sphere(ell) else " +R_A"
    fe, fn = p(8806, 0.0), p(8807, 0.0)
    xy = f"+x_0={num(fe)} +y_0={num(fn)}"
    t: str
    if method in (9807, 1111, 9808):
        lat0, lon0, k = p(8801, 0.0), p(8802, 0.0), p(8805, 1.0)
        axes = db.axes.get(cs, [])
        metre = all(u == 9001 for _, u in axes)
        zone = (lon0 + 183.0) / 6.0
        if (method != 9808 and metre and lat0 == 0 and k == 0.9996 and fe == 500000 and fn in (0, 10000000)
                and zone == int(zone) and 1 <= zone <= 60):
            return f"+proj=utm +zone={int(zone)}" + (" +south" if fn == 10000000 else "")
        t = f"+proj=tmerc +lat_0={num(lat0)} +lon_0={num(lon0)} +k={num(k)} {xy}"
    elif method == 9801:
        lat0 = p(8801)
        t = f"+proj=lcc +lat_1={num(lat0)} +lat_0={num(lat0)} +lon_0={num(p(8802))} +k_0={num(p(8805, 1.0))} {xy}"
    elif method == 1102:
        t = (f"+proj=lcc +lat_1={num(p(8801))} +k_0={num(p(8805, 1.0))} +lat_0={num(p(8821))} "
             f"+lon_0={num(p(8822))} +x_0={num(p(8826))} +y_0={num(p(8827))}")
    elif method in (9802, 9803, 1051):
        t = (f"+proj=lcc +lat_0={num(p(8821))} +lon_0={num(p(8822))} +lat_1={num(p(8823))} "
             f"+lat_2={num(p(8824))} +x_0={num(p(8826))} +y_0={num(p(8827))}")
        if method == 1051:
            t += f" +k_0={num(p(1038))}"
    elif method == 9822:
        t = (f"+proj=aea +lat_0={num(p(8821))} +lon_0={num(p(8822))} +lat_1={num(p(8823))} "
             f"+lat_2={num(p(8824))} +x_0={num(p(8826))} +y_0={num(p(8827))}")
    elif method == 1052:
        t = f"+proj=col_urban +lat_0={num(p(8801))} +lon_0={num(p(8802))} {xy} +h_0={num(p(1039, 0.0))}"
    elif method in (9806, 9833):
        hyp = " +hyperbolic" if method == 9833 else ""
        t = f"+proj=cass{hyp} +lat_0={num(p(8801))} +lon_0={num(p(8802))} {xy}"
    elif method == 9829:
        lat_ts = p(8832)
        t = f"+proj=stere +lat_0={'-90' if lat_ts < 0 else '90'} +lat_ts={num(lat_ts)} +lon_0={num(p(8833))} {xy}"
    elif method == 9810:
        t = f"+proj=stere +lat_0={num(p(8801))} +lon_0={num(p(8802))} +k={num(p(8805, 1.0))} {xy}"
    elif method == 9809:
        t = f"+proj=sterea +lat_0={num(p(8801))} +lon_0={num(p(8802))} +k={num(p(8805, 1.0))} {xy}"
    elif method == 9812:
        t = (f"+proj=omerc +no_uoff +lat_0={num(p(8811))} +lonc={num(p(8812))} +alpha={num(p(8813))} "
             f"+gamma={num(p(8814, p(8813)))} +k={num(p(8815, 1.0))} {xy}")
    elif method == 9815:
        alpha, gamma = p(8813), p(8814, p(8813))
        xy_c = f"+x_0={num(p(8816, 0.0))} +y_0={num(p(8817, 0.0))}"
        if alpha == 90 and gamma == 90:
            # The Swiss oblique cylindrical form of the Hotine projection.
            t = f"+proj=somerc +lat_0={num(p(8811))} +lon_0={num(p(8812))} +k_0={num(p(8815, 1.0))} {xy_c}"
        else:
            t = (f"+proj=omerc +lat_0={num(p(8811))} +lonc={num(p(8812))} +alpha={num(alpha)} "
                 f"+gamma={num(gamma)} +k={num(p(8815, 1.0))} {xy_c}")
    elif method in (9820, 1027):
        t = f"+proj=laea +lat_0={num(p(8801))} +lon_0={num(p(8802))} {xy}"
        if method == 1027:
            t += spherical_of_ellipsoid
    elif method == 9804 and p(8801, 0.0) != 0:
        # Variant A is defined at the equator only; the one deprecated EPSG CRS
        # with another latitude (3752) was replaced by the same latitude as the
        # latitude of true scale (variant B, 3994), which is what it meant.
        t = f"+proj=merc +lat_ts={num(p(8801))} +lon_0={num(p(8802))} {xy}"
    elif method in (9804, 9841):
        t = f"+proj=merc +lon_0={num(p(8802))} +k={num(p(8805, 1.0))} {xy}"
        if method == 9841:
            t += spherical_of_ellipsoid
    elif method == 9805:
        t = f"+proj=merc +lat_ts={num(p(8823))} +lon_0={num(p(8802))} {xy}"
    elif method == 1024:
        t = f"+proj=merc +lon_0={num(p(8802))} +k=1 {xy}"
    elif method in (1125, 9832, 9831):
        guam = " +guam" if method == 9831 else ""
        t = f"+proj=aeqd{guam} +lat_0={num(p(8801))} +lon_0={num(p(8802))} {xy}"
    elif method in (9819, 1041, 1042, 1043):
        name_ = "mod_krovak" if method in (1042, 1043) else "krovak"
        t = (f"+proj={name_} +lat_0={num(p(8811))} +lon_0={num(p(8833))} +alpha={num(p(1036))} "
             f"+k={num(p(8819, 0.9999))} {xy}")
    elif method == 1078:
        t = f"+proj=eqearth +lon_0={num(p(8802))} {xy}"
    elif method in (9834, 9835):
        t = f"+proj=cea +lat_ts={num(p(8823))} +lon_0={num(p(8802))} {xy}"
        if method == 9834:
            t += spherical_of_ellipsoid
    elif method in (9823, 1029, 1028, 9842):
        lon0 = p(8802, p(8822, 0.0))
        # The spherical forms (9823, 1029) take the semi-major axis as the
        # sphere's radius, as PROJ does (EPSG:32662): not the authalic one.
        t = f"+proj=eqc +lat_ts={num(p(8823, 0.0))} +lat_0={num(p(8801, 0.0))} +lon_0={num(lon0)} {xy}"
    elif method == 1130:
        t = (f"+proj=ortho +lat_0={num(p(8811))} +lon_0={num(p(8812))} +alpha={num(p(8813, 0.0))} "
             f"+k={num(p(8815, 1.0))} +x_0={num(p(8816, 0.0))} +y_0={num(p(8817, 0.0))}")
    elif method == 9811:
        t = f"+proj=nzmg +lat_0={num(p(8801))} +lon_0={num(p(8802))} {xy}"
    elif method == 9813:
        t = (f"+proj=labrd +lat_0={num(p(8811))} +lon_0={num(p(8812))} +azi={num(p(8813))} "
             f"+k={num(p(8815, 1.0))} {xy}")
    elif method == 9818:
        t = f"+proj=poly +lat_0={num(p(8801))} +lon_0={num(p(8802))} {xy}"
    else:
        return None
    return t


def unit_tokens(db: Db, cs: int) -> str:
    axes = db.axes.get(cs, [])
    uom = axes[0][1] if axes else 9001
    factor = 1.0 if uom == 9001 else db.units[uom][1]
    if factor in UNIT_NAMES:
        return f"+units={UNIT_NAMES[factor]}"
    return f"+to_meter={num(factor)}"


def datum_tokens(db: Db, datum: int, sphere_of_a: bool = False) -> str:
    _, ell, pm = db.datums[datum]
    out = db.ellipsoid_tokens(ell, sphere_of_a)
    lon, uom = db.pms[pm]
    if lon != 0:
        out += f" +pm={num(db.angle_deg(lon, int(uom)))}"
    return out


def proj_string(db: Db, code: int) -> str | None:
    if code in db.geodetic:
        name, typ, datum, cs, _ = db.geodetic[code]
        s = "+proj=longlat " + datum_tokens(db, datum)
        axes = db.axes.get(cs, [])
        if axes and axes[0][1] is not None and axes[0][1] == 9105:
            s += " +to_deg=0.9"
        return s
    name, base, conv_code, cs, _ = db.projected[code]
    t = projection_tokens(db, code)
    if t is None:
        return None
    method = db.conversions[conv_code][0]
    datum = db.geodetic[base][2]
    axis = axis_token(db, cs)
    if axis:
        name_, _, rest = t.partition(" ")
        t = f"{name_} {axis} {rest}" if rest else f"{name_} {axis}"
    return f"{t} {unit_tokens(db, cs)} {datum_tokens(db, datum, sphere_of_a=(method == 1024))}"


def axis_token(db: Db, cs: int) -> str:
    """+axis for coordinate systems that count westwards or southwards.

    Only the directions matter to the core (easting first whatever EPSG's axis
    order), except where an axis points west or south: then the order is the
    EPSG one, as south-orientated and Krovak grids are written (e.g. swu).
    """
    letters = {"east": "e", "west": "w", "north": "n", "south": "s"}
    axes = db.axes.get(cs, [])
    if len(axes) < 2:
        return ""
    a, b = (letters.get(o.lower()) for o, _ in axes[:2])
    if a is None or b is None or {a, b} == {"e", "n"}:
        return ""
    return f"+axis={a}{b}u"


# ---------------------------------------------------------------- operations

class Pipeline:
    """A list of (inverted, name, keys) steps."""

    def __init__(self, steps=None):
        self.steps = list(steps or [])

    def reversed(self) -> "Pipeline":
        return Pipeline([(not inv, name, keys) for inv, name, keys in reversed(self.steps)])

    def text(self) -> str:
        return ";".join(("inv " if inv else "") + name + (" " + keys if keys else "")
                        for inv, name, keys in self.steps)


class Ops:
    def __init__(self, db: Db):
        self.db = db
        # (table, code) -> (source crs, target crs, accuracy, Pipeline or None)
        self.defs = {}
        self.names = {}  # key -> operation name, the last ranking tie-break
        self.by_datums = {}
        c = db.c
        # EPSG operations and the PROJ project's own ones (between EPSG CRSs).
        auths = "auth_name in ('EPSG', 'PROJ')"
        self.names = {(t, a, str(k)): n for t in ("helmert_transformation", "other_transformation",
                                                  "concatenated_operation")
                      for a, k, n in c.execute(f"select auth_name, code, name from {t}_table"
                                               if t == "helmert_transformation" else
                                               f"select auth_name, code, name from {t}")}
        for r in c.execute("select auth_name, code, method_code, source_crs_code, target_crs_code, accuracy, tx, ty, tz, "
                           "translation_uom_code, rx, ry, rz, rotation_uom_code, scale_difference, "
                           "scale_difference_uom_code, px, py, pz, pivot_uom_code, rate_tx, rate_ty, rate_tz, "
                           "rate_rx, rate_ry, rate_rz, rate_scale_difference, epoch from helmert_transformation_table "
                           f"where {auths} and deprecated=0 and source_crs_auth_name='EPSG' "
                           "and target_crs_auth_name='EPSG'"):
            self._add(("helmert_transformation", r[0], str(r[1])), int(r[3]), int(r[4]), r[5], self._helmert(r[1:]))
        for r in c.execute("select auth_name, code, method_code, source_crs_code, target_crs_code, accuracy, "
                           "param1_code, param1_value, param1_uom_code, param2_code, param2_value, param2_uom_code, "
                           "param3_code, param3_value, param3_uom_code from other_transformation "
                           f"where {auths} and deprecated=0 and source_crs_auth_name='EPSG' "
                           "and target_crs_auth_name='EPSG'"):
            self._add(("other_transformation", r[0], str(r[1])), int(r[3]), int(r[4]), r[5], self._other(r[1:]))
        steps = {}
        for auth, op, n, sauth, step in c.execute(
                "select operation_auth_name, operation_code, step_number, step_auth_name, step_code "
                "from concatenated_operation_step order by operation_auth_name, operation_code, step_number"):
            steps.setdefault((auth, str(op)), []).append((sauth, str(step)))
        for auth, code, src, tgt, acc in c.execute(
                "select auth_name, code, source_crs_code, target_crs_code, accuracy "
                f"from concatenated_operation where {auths} and deprecated=0 "
                "and source_crs_auth_name='EPSG' and target_crs_auth_name='EPSG'"):
            pipe = self._concatenated(int(src), int(tgt), steps.get((auth, str(code)), []))
            self._add(("concatenated_operation", auth, str(code)), int(src), int(tgt), acc, pipe)

    def _add(self, key, src, tgt, acc, pipe):
        if pipe is None:
            return
        ds, dt = self.db.datum_of(src), self.db.datum_of(tgt)
        if ds is None or dt is None or ds == dt:
            return
        self.defs[key] = (src, tgt, acc, pipe)
        self.by_datums.setdefault((ds, dt), []).append(key)

    def _pm_deg(self, crs):
        lon, uom = self.db.pms[self.db.datums[self.db.datum_of(crs)][2]]
        return self.db.angle_deg(lon, int(uom))

    def _ell(self, crs):
        return self.db.datums[self.db.datum_of(crs)][1]

    def _helmert(self, r):
        (code, method, src, tgt, acc, tx, ty, tz, tuom, rx, ry, rz, ruom, ds, dsuom, px, py, pz, puom,
         rtx, rty, rtz, rrx, rry, rrz, rds, epoch) = r
        if method not in HELMERT_METHODS:
            return None
        if self.db.datum_of(src) is None or self.db.datum_of(tgt) is None:
            return None
        rot, convention, mb = HELMERT_METHODS[method]
        L = lambda v: self.db.length_m(v or 0.0, int(tuom) if tuom else 9001)
        tx, ty, tz = L(tx), L(ty), L(tz)

        def arcsec(v):
            if not v:
                return 0.0
            uom = int(ruom)
            return v if uom == 9104 else v * self.db.units[uom][1] / ARCSEC_RAD

        rx, ry, rz = (arcsec(rx), arcsec(ry), arcsec(rz)) if rot else (0.0, 0.0, 0.0)
        s = 0.0
        if rot and ds:
            s = ds if int(dsuom) == 9202 else ds * self.db.units[int(dsuom)][1] / 1e-6
        if not any((tx, ty, tz, rx, ry, rz, s)):
            return Pipeline()  # a null transformation: positions are kept as they are
        keys = f"x={num(tx)} y={num(ty)} z={num(tz)}"
        if rot:
            keys += f" rx={num(rx)} ry={num(ry)} rz={num(rz)} s={num(s)} convention={convention}"
        name = "helmert"
        if mb:
            name = "molobadekas"
            P = lambda v: self.db.length_m(v or 0.0, int(puom) if puom else 9001)
            keys += f" px={num(P(px))} py={num(P(py))} pz={num(P(pz))}"
        rates = [("dx", rtx), ("dy", rty), ("dz", rtz), ("drx", rrx), ("dry", rry), ("drz", rrz), ("ds", rds)]
        if any(v for _, v in rates):
            keys += "".join(f" {k}={num(v or 0.0)}" for k, v in rates)
            if epoch:
                keys += f" t_epoch={num(epoch)}"
        return Pipeline([(False, "cart", self.db.cart_keys(self._ell(src))), (False, name, keys),
                         (True, "cart", self.db.cart_keys(self._ell(tgt)))])

    def _other(self, r):
        code, method, src, tgt, acc = r[:5]
        params = {int(r[i]): (r[i + 1], int(r[i + 2]) if r[i + 2] is not None else None)
                  for i in (5, 8, 11) if r[i] is not None}
        if method == 9601:
            # Longitude rotation. The core counts every longitude from
            # Greenwich, so the part of the offset that only changes the prime
            # meridian moves nothing; what remains is a real shift.
            value, uom = params.get(8602, (0.0, 9102))
            offset = self.db.angle_deg(value, uom)
            net = offset + self._pm_deg(tgt) - self._pm_deg(src)
            if abs(net) < 1e-9:
                return Pipeline()
            return Pipeline([(False, "geogoffset", f"dlat=0 dlon={num(net * 3600.0)}")])
        if method in (9619, 9618, 9660):
            def arcsec(pc):
                if pc not in params:
                    return 0.0
                v, uom = params[pc]
                return v if uom == 9104 else v * self.db.units[uom][1] / ARCSEC_RAD
            return Pipeline([(False, "geogoffset", f"dlat={num(arcsec(8601))} dlon={num(arcsec(8602))}")])
        return None

    def _concatenated(self, src, tgt, step_codes):
        if not step_codes:
            return None
        current = self.db.datum_of(src)
        out = Pipeline()
        for sauth, sc in step_codes:
            found = None
            for table in ("helmert_transformation", "other_transformation"):
                if (table, sauth, sc) in self.defs:
                    found = self.defs[(table, sauth, sc)]
                    break
            if found is None:
                # A grid-based, deprecated or conversion step: not representable.
                return None
            s, t, _, pipe = found
            ds, dt = self.db.datum_of(s), self.db.datum_of(t)
            if ds == current:
                out.steps += pipe.steps
                current = dt
            elif dt == current:
                out.steps += pipe.reversed().steps
                current = ds
            else:
                return None
        if current != self.db.datum_of(tgt):
            return None
        return out

    def neighbours(self, d: int) -> set[int]:
        """Datums with an operation to or from `d`."""
        if not hasattr(self, "_neighbours"):
            self._neighbours = {}
            for a, b in self.by_datums:
                self._neighbours.setdefault(a, set()).add(b)
                self._neighbours.setdefault(b, set()).add(a)
        return self._neighbours.get(d, set())

    def between(self, d_from: int, d_to: int):
        """(key, reverse) of every operation between two datums, in EPSG code order."""
        out = [(k, False) for k in self.by_datums.get((d_from, d_to), [])]
        out += [(k, True) for k in self.by_datums.get((d_to, d_from), [])]
        def order(kr):
            (table, auth, code), reverse = kr
            return (auth != "EPSG", int(code) if code.isdigit() else 0, code, table, reverse)
        return sorted(out, key=order)


class OpTable:
    """Assigns our operation ids and renders the O rows."""

    def __init__(self, db: Db, ops: Ops):
        self.db, self.ops = db, ops
        self.rows = []  # (area, accuracy, flags, pipeline text)
        self.ids = {}
        self.origins = {}  # our id -> ((table, auth, code), reverse), for --origins
        self.identity = self._new(WORLD, -1.0, "", "")
        self.ballpark = self._new(WORLD, -1.0, "b", "")

    def _new(self, area, acc, flags, pipe):
        self.rows.append((area, acc, flags, pipe))
        return len(self.rows) - 1

    def get(self, key, reverse) -> tuple[int, float]:
        if (key, reverse) not in self.ids:
            table, auth, code = key
            src, tgt, acc, pipe = self.ops.defs[key]
            flags = ""
            if self.db.offshore(key):
                flags += "o"
            if table == "concatenated_operation":
                flags += "c"
            acc = -1.0 if acc is None else float(acc)
            p = pipe.reversed() if reverse else pipe
            self.ids[(key, reverse)] = (self._new(self.db.area(key), acc, flags, p.text()), acc)
            self.origins[self.ids[(key, reverse)][0]] = (key, reverse)
        return self.ids[(key, reverse)]

    def id_list(self, d_from: int, d_to: int, with_ballpark: bool, crs_area=None) -> list[int]:
        """Our ids of the operations from one datum to another, ranked as a
        transformation library ranks candidates when no grid is at hand: those
        of stated accuracy first, then by how much of the CRS's area of use
        (`crs_area`; the world when none) their own area covers, then the more
        accurate, then a null transformation before one that moves points,
        then by name, the later first. Operations whose area misses the CRS's area
        are left out. Routing applies the first of the list to points outside
        every area of use, so the order matters beyond ties. The ballpark is
        the list only when no operation is left (or ends it when asked)."""
        aoi = crs_area or WORLD
        candidates = self.ops.between(d_from, d_to)
        if not candidates and d_to == WGS84_DATUM:
            return self.pivot_list(d_from, aoi)
        keys = {key for key, _ in candidates}
        ranked = []
        for key, rev in candidates:
            # An operation replaced by another one of the list is not offered.
            if self.db.superseded.get(key, set()) & keys:
                continue
            area = self.db.area(key)
            cover = intersection_measure(area, aoi)
            if cover is None:
                continue
            oid, acc = self.get(key, rev)
            null = not self.ops.defs[key][3].steps
            ranked.append(((acc < 0, -cover, acc if acc >= 0 else 0.0, not null),
                           self.ops.names.get(key, ""), oid))
        # The last tie-break, the later name first, puts "... (4)" before "... (3)".
        ranked.sort(key=lambda r: r[1], reverse=True)
        ranked.sort(key=lambda r: r[0])
        ids = [oid for _, _, oid in ranked]
        # A datum with a real operation keeps it everywhere: routing applies
        # the first of the list to points outside every area of use, so that
        # a position moves smoothly over an area's border instead of losing
        # its whole datum shift there. Only a datum with no operation at all
        # gets the ballpark (no shift).
        if with_ballpark or not ids:
            ids.append(self.ballpark)
        return ids


    def pivot_list(self, d_from: int, aoi) -> list[int]:
        """Where a datum has no operation of its own to WGS 84: two operations
        through an intermediate datum (its operation there, then that datum's
        to WGS 84), over the common part of their areas, ranked as id_list
        ranks; the ballpark only when no pair is left."""
        ranked = []
        for d_mid in sorted(self.ops.neighbours(d_from)):
            if d_mid == WGS84_DATUM:
                continue
            firsts = self.ops.between(d_from, d_mid)
            seconds = self.ops.between(d_mid, WGS84_DATUM)
            first_keys = {k for k, _ in firsts}
            second_keys = {k for k, _ in seconds}
            for k1, r1 in firsts:
                if self.db.superseded.get(k1, set()) & first_keys:
                    continue
                for k2, r2 in seconds:
                    if self.db.superseded.get(k2, set()) & second_keys:
                        continue
                    area = intersect_areas(self.db.area(k1), self.db.area(k2))
                    if area is None:
                        continue
                    cover = intersection_measure(area, aoi)
                    if cover is None:
                        continue
                    oid, acc = self.get_pivot(k1, r1, k2, r2, area)
                    ranked.append(((acc < 0, -cover, acc if acc >= 0 else 0.0), oid))
        ranked.sort(key=lambda r: r[0])
        ids = [oid for _, oid in ranked]
        if not ids:
            ids.append(self.ballpark)
        return ids

    def get_pivot(self, k1, r1, k2, r2, area) -> tuple[int, float]:
        key = ("pivot", k1, r1, k2, r2)
        if key not in self.ids:
            p1 = self.ops.defs[k1][3]
            p2 = self.ops.defs[k2][3]
            a1, a2 = self.ops.defs[k1][2], self.ops.defs[k2][2]
            acc = -1.0 if a1 is None or a2 is None else float(a1) + float(a2)
            pipe = Pipeline((p1.reversed() if r1 else p1).steps + (p2.reversed() if r2 else p2).steps)
            flags = "c" + ("o" if self.db.offshore(k1) or self.db.offshore(k2) else "")
            self.ids[key] = (self._new(area, acc, flags, pipe.text()), acc)
        return self.ids[key]


def intersect_areas(a, b):
    """The bounding box of the common part of two areas, None when they do not
    meet (longitudes across the antimeridian kept as east < west)."""
    a = tuple(WORLD[i] if a[i] is None else a[i] for i in range(4))
    b = tuple(WORLD[i] if b[i] is None else b[i] for i in range(4))
    s, n = max(a[1], b[1]), min(a[3], b[3])
    if s > n:
        return None
    parts = []
    for w1, e1 in lon_intervals(a[0], a[2]):
        for w2, e2 in lon_intervals(b[0], b[2]):
            lo, hi = max(w1, w2), min(e1, e2)
            if lo <= hi:
                parts.append((lo, hi))
    if not parts:
        return None
    if len(parts) == 2 and parts[0][1] == 180.0 and parts[1][0] == -180.0:
        return (parts[0][0], s, parts[1][1], n)
    return (min(p[0] for p in parts), s, max(p[1] for p in parts), n)


def lon_intervals(w: float, e: float) -> list[tuple[float, float]]:
    return [(w, 180.0), (-180.0, e)] if e < w else [(w, e)]


def intersection_measure(a, b) -> float | None:
    """W (sin n - sin s) of the intersection of two areas (W its width in
    degrees), None when they do not meet. Missing bounds count as the world's."""
    a = tuple(WORLD[i] if a[i] is None else a[i] for i in range(4))
    b = tuple(WORLD[i] if b[i] is None else b[i] for i in range(4))
    s, n = max(a[1], b[1]), min(a[3], b[3])
    if s > n:
        return None
    width, meet = 0.0, False
    for w1, e1 in lon_intervals(a[0], a[2]):
        for w2, e2 in lon_intervals(b[0], b[2]):
            lo, hi = max(w1, w2), min(e1, e2)
            if lo <= hi:
                meet = True
                width += hi - lo
    if not meet:
        return None
    return width * (math.sin(math.radians(n)) - math.sin(math.radians(s)))


# ---------------------------------------------------------------- assembly

def with_proj4_extension(crs, text: str) -> str:
    """The WKT1 text with the CRS's PROJ string as an EXTENSION["PROJ4",...]
    node where WKT1 has no name for its method (the spherical Lambert
    azimuthal grid of EPSG:9311 on the authalic sphere, +R_A): readers take
    the PROJECTION node for the ellipsoidal method, 12 km away, but read the
    extension. Texts readers take as the CRS already are left as they are."""
    import pyproj
    if not crs.is_projected or "EXTENSION[" in text:
        return text
    want = crs.coordinate_operation
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = pyproj.CRS.from_wkt(text).coordinate_operation
            proj = crs.to_proj4()
    except pyproj.exceptions.CRSError:
        return text
    if not want or not got or got.method_code == want.method_code or not proj:
        return text
    proj = proj.replace(" +type=crs", "")
    at = text.rfind(',AUTHORITY["EPSG"')
    extended = text[:at] + f',EXTENSION["PROJ4","{proj}"]' + text[at:]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        again = pyproj.CRS.from_wkt(extended).coordinate_operation
    return extended if again and again.method_code == want.method_code else text


# Methods OGC WKT1 has no name for whose ESRI WKT1 every reader here (and
# GDAL's side-file reader) takes as the same conversion: Equal Earth. Not the
# Michigan scaled Lambert grids, whose ESRI scale factor PROJJSON and WKT1
# writers cannot carry on.
ESRI_ONLY_METHODS = {"1078"}


def esri_stored_codes() -> set[int]:
    """The codes tools/gen_epsg_wkt.py stores ESRI texts for."""
    import gen_epsg_wkt
    return set(parse_ranges(gen_epsg_wkt.GENERATED_CODES)) | set(parse_ranges(gen_epsg_wkt.LEGACY_CODES))


def esri_wkt1(crs) -> str | None:
    """pyproj's ESRI WKT1 of a projected CRS where pyproj reads it back as the
    same method on the same datum, else None."""
    import pyproj
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            text = crs.to_wkt("WKT1_ESRI", pretty=False)
            back = pyproj.CRS.from_wkt(text) if text else None
    except pyproj.exceptions.CRSError:
        return None
    if not back or not back.is_projected or len(crs.axis_info) != 2:
        return None
    method = crs.coordinate_operation.method_code
    if method not in ESRI_ONLY_METHODS or back.coordinate_operation.method_code != method:
        return None
    if back.datum.to_json_dict().get("id") != crs.datum.to_json_dict().get("id"):
        return None
    return text


def crs_wkt(code: int) -> tuple[str, bool]:
    """(one-line WKT, is WKT1). WKT1 where it can hold the CRS, else WKT2."""
    import pyproj
    crs = pyproj.CRS.from_epsg(code)
    try:
        text = crs.to_wkt("WKT1_GDAL", pretty=False)
    except pyproj.exceptions.CRSError:
        text = None
    if not text and len(crs.axis_info) == 3 and (crs.is_projected or crs.is_geographic):
        # WKT1 has no ellipsoidal height axis: a 3D CRS is stored as the WKT1
        # of its horizontal part, which side files (.prj) and every WKT1
        # reader take; the row's code still names the 3D CRS.
        try:
            text = crs.to_2d().to_wkt("WKT1_GDAL", pretty=False)
        except pyproj.exceptions.CRSError:
            text = None
    if not text and crs.is_projected and code not in esri_stored_codes():
        # A method OGC WKT1 has no name for but ESRI's has (Equal Earth):
        # ESRI's WKT1, which side-file readers take as the code, where it
        # reads back as the same conversion. Codes of the stored ESRI texts
        # (tools/gen_epsg_wkt.py) keep their WKT2 here: side files take
        # those texts.
        text = esri_wkt1(crs)
    if not text:
        text, wkt1 = crs.to_wkt("WKT2_2019", pretty=False), False
    else:
        wkt1 = True
        # WKT1 readers take a Krovak text without axes for the grid of its
        # method's own (southing, westing) axes or for an easting/northing
        # one, as they please: the axes of such a grid are written out.
        if crs.is_projected and [a.direction for a in crs.axis_info] == ["south", "west"] and \
                "AXIS[" not in text[text.rfind("PROJECTION["):]:
            at = text.rfind(',AUTHORITY["EPSG"')
            text = text[:at] + ',AXIS["X",SOUTH],AXIS["Y",WEST]' + text[at:]
        text = with_proj4_extension(crs, text)
    # pyproj marks deprecated objects in their names; the stored texts carry
    # the registry names themselves.
    return text.replace(' (deprecated)"', '"'), wkt1


def generate(db_path: str, origins: list | None = None) -> tuple[str, list[str]]:
    db = Db(db_path)
    ops = Ops(db)
    table = OpTable(db, ops)
    crs_codes, pair_keys = read_codes()
    notes = []
    c_rows = []
    datum_lists = {}
    for code in crs_codes:
        # Geographic 3D CRSs are listed only where a projected CRS is built on
        # one; their rows serve the horizontal part.
        if code in db.geodetic and db.geodetic[code][1] in ("geographic 2D", "geographic 3D"):
            name, _, datum, _, _ = db.geodetic[code]
            geog = code
        elif code in db.projected:
            name, base, _, _, _ = db.projected[code]
            if base not in db.geodetic:
                notes.append(f"{code}: base CRS {base} not geodetic")
                continue
            datum, geog = db.geodetic[base][2], base
        else:
            notes.append(f"{code}: not in this EPSG release")
            continue
        proj = proj_string(db, code)
        if proj is None:
            notes.append(f"{code}: projection method without an own implementation")
            continue
        assert proj.split()[0][len("+proj="):] in PROJ_NAMES, proj
        area = db.area(("projected_crs" if code in db.projected else "geodetic_crs", "EPSG", str(code)))
        if (datum, area) not in datum_lists:
            if datum == WGS84_DATUM:
                datum_lists[(datum, area)] = [table.identity]
            else:
                datum_lists[(datum, area)] = table.id_list(datum, WGS84_DATUM, with_ballpark=False, crs_area=area)
        wkt, wkt1 = crs_wkt(code)
        ids = ",".join(map(str, datum_lists[(datum, area)]))
        d_field, g_field = (str(datum), str(geog)) if wkt1 else ("", "")
        assert "\t" not in name and "\n" not in wkt
        c_rows.append(f"C\t{code}\t{name}\t{d_field}\t{g_field}\t{ids}\t{proj}\t{wkt}")

    p_rows = []
    for src, tgt in pair_keys:
        ds, dt = db.datum_of(src), db.datum_of(tgt)
        if ds is None or dt is None:
            notes.append(f"pair {src}->{tgt}: CRS not in this EPSG release")
            continue
        # Ranked over the smaller of the two CRSs' areas of use.
        areas = [db.area(("geodetic_crs", "EPSG", str(c))) for c in (src, tgt)]
        aoi = min(areas, key=lambda a: intersection_measure(a, a) or 0.0)
        ids = table.id_list(ds, dt, with_ballpark=False, crs_area=aoi)
        if ids == [table.ballpark]:
            # Only grid-based operations: without a row, routing chains the two
            # through WGS 84 instead of leaving every point unmoved.
            notes.append(f"pair {src}->{tgt}: no operation without a grid")
            continue
        p_rows.append(f"P\t{src}\t{tgt}\t{','.join(map(str, ids))}")

    o_rows = []
    for i, (area, acc, flags, pipe) in enumerate(table.rows):
        o_rows.append(f"O\t{i}\t{','.join(num(v) for v in area)}\t{num(acc) if acc != -1 else '-1.0'}\t{flags}\t{pipe}")

    if origins is not None:
        for i, ((table_, auth, code), reverse) in sorted(table.origins.items()):
            src, tgt, _, _ = ops.defs[(table_, auth, code)]
            origins.append(f"{i}\t{table_}\t{auth}\t{code}\t{int(reverse)}\t{src}\t{tgt}")
    meta = dict(db.c.execute("select key, value from metadata").fetchall())
    header = (f"# gorvex EPSG table: EPSG {meta.get('EPSG.VERSION')} ({meta.get('EPSG.DATE')}) "
              f"from proj.db of PROJ {meta.get('PROJ.VERSION')}; generated by tools/gen_epsg_table.py")
    text = "\n".join([header] + c_rows + o_rows + p_rows) + "\n"
    return text, notes


def compress(text: bytes) -> bytes:
    # The zstd command-line tool writes a standard frame with the content size
    # and a content checksum; a fixed level keeps the output reproducible.
    return subprocess.run(["zstd", "-19", "-q", "-c", "--no-progress"], input=text, check=True,
                          capture_output=True, timeout=600).stdout


def checksum_header(text: bytes, compressed: bytes) -> str:
    return f"""// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 {hashlib.sha256(text).hexdigest()}
// zst  sha256 {hashlib.sha256(compressed).hexdigest()}
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {{
inline constexpr uint64_t kTextSize = {len(text)}u;
inline constexpr uint64_t kTextFnv1a64 = 0x{fnv1a64(text):016x}u;
inline constexpr uint64_t kCompressedSize = {len(compressed)}u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x{fnv1a64(compressed):016x}u;
}}  // namespace gorvex::crs::epsg::generated
#endif
"""


def write_atomic(path: Path, data: bytes) -> None:
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def main() -> int:
    warnings.simplefilter("ignore")
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="only compare with the committed checksum")
    ap.add_argument("--db", help="path of proj.db (default: pyproj's)")
    ap.add_argument("--notes", action="store_true", help="print the codes left out and why")
    ap.add_argument("--origins", help="write the EPSG source of every operation id to this file")
    args = ap.parse_args()
    db_path = args.db
    if not db_path:
        db_path = proj_db_path()
    origins = [] if args.origins else None
    text, notes = generate(db_path, origins)
    if args.origins:
        Path(args.origins).write_text("\n".join(origins) + "\n")
    raw = text.encode("utf-8")
    if args.notes:
        print("\n".join(notes))
    if args.check:
        header = (DATA / "epsg_table_checksum.h").read_text()
        ok = f"text sha256 {hashlib.sha256(raw).hexdigest()}" in header
        print("EPSG table is up to date" if ok else "EPSG table differs from the generator output")
        return 0 if ok else 1
    compressed = compress(raw)
    DATA.mkdir(parents=True, exist_ok=True)
    write_atomic(DATA / "epsg_table.tsv.zst", compressed)
    write_atomic(DATA / "epsg_table_checksum.h", checksum_header(raw, compressed).encode())
    print(f"{text.count(chr(10))} lines, {len(raw)} bytes, {len(compressed)} compressed; {len(notes)} left out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
