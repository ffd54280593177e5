#!/usr/bin/env python3
"""Expected projected coordinates of registry codes, from pyproj.

Reads codes (one per line) from the file named by the first argument and
prints, for each code, nine lines "code lon lat x y unit": a 3 x 3 grid of
points inside the code's area of use (at 10 %, 50 % and 90 % of its span),
given in Greenwich degrees on the CRS's own datum, with pyproj's projected
coordinates in the CRS's unit and that unit in metres. A geographic CRS
projects a point to itself (unit 0). Codes 54000 and up are ESRI codes.
A code pyproj cannot place prints "code skip <reason>".
"""
import sys
import warnings

warnings.filterwarnings("ignore")

import pyproj  # noqa: E402


def crs_of(code):
    auth = "ESRI" if code >= 54000 else "EPSG"
    return pyproj.CRS.from_authority(auth, str(code))


def west_orientated_lambert(crs):
    """A transform for EPSG's "Lambert Conic Conformal (West Orientated)".

    pyproj has no operation for this method. EPSG defines it as the one
    standard parallel Lambert cone with the westing W = FE - r sin(theta):
    pyproj's ordinary cone without false origin gives r sin(theta) and
    northing, and the false origin is applied here. Answers (westing,
    northing), or None for any other method.
    """
    op = crs.coordinate_operation
    if op is None or op.method_code != "9826" or crs.prime_meridian.longitude != 0:
        return None
    p = {q.name: q.value for q in op.params}
    ell = crs.ellipsoid
    lcc = pyproj.Proj(
        f"+proj=lcc +lat_1={p['Latitude of natural origin']!r} "
        f"+lat_0={p['Latitude of natural origin']!r} +lon_0={p['Longitude of natural origin']!r} "
        f"+k_0={p['Scale factor at natural origin']!r} +x_0=0 +y_0=0 "
        f"+a={ell.semi_major_metre!r} +b={ell.semi_minor_metre!r} +units=m +no_defs"
    )
    fe, fn = p["False easting"], p["False northing"]

    class WestOrientated:
        @staticmethod
        def transform(lon, lat):
            x, y = lcc(lon, lat)
            return fe - x, fn + y

    return WestOrientated


def polar_stereographic_variant_c(crs):
    """A transform for EPSG's "Polar Stereographic (variant C)".

    pyproj has no operation for this method. EPSG puts its false origin
    where the standard parallel crosses the longitude of origin: pyproj's
    variant B projection of that point is subtracted from the projection of
    each point and the false origin added. Answers (easting, northing), or
    None for any other method.
    """
    op = crs.coordinate_operation
    if op is None or op.method_code != "9830" or crs.prime_meridian.longitude != 0:
        return None
    p = {q.name: q.value for q in op.params}
    lat_ts, lon0 = p["Latitude of standard parallel"], p["Longitude of origin"]
    ell = crs.ellipsoid
    stere = pyproj.Proj(
        f"+proj=stere +lat_0={90 if lat_ts > 0 else -90} +lat_ts={lat_ts!r} +lon_0={lon0!r} "
        f"+x_0=0 +y_0=0 +a={ell.semi_major_metre!r} +b={ell.semi_minor_metre!r} +units=m +no_defs"
    )
    xf, yf = stere(lon0, lat_ts)
    ef, nf = p["Easting at false origin"], p["Northing at false origin"]

    class VariantC:
        @staticmethod
        def transform(lon, lat):
            x, y = stere(lon, lat)
            return ef + x - xf, nf + y - yf

    return VariantC


def bonne_south_orientated(crs):
    """A transform for EPSG's "Bonne (South Orientated)".

    pyproj has no operation for this method. EPSG defines it as the
    ellipsoidal Bonne on the latitude of natural origin with both axes
    reflected about the false origin: W = FE - x, S = FN - y of pyproj's
    Bonne without false origin. Longitudes are counted from the CRS's prime
    meridian, as the caller passes them. Answers (westing, southing), or
    None for any other method.
    """
    op = crs.coordinate_operation
    if op is None or op.method_code != "9828":
        return None
    p = {q.name: q.value for q in op.params}
    ell = crs.ellipsoid
    bonne = pyproj.Proj(
        f"+proj=bonne +lat_1={p['Latitude of natural origin']!r} "
        f"+lon_0={p['Longitude of natural origin']!r} +x_0=0 +y_0=0 "
        f"+a={ell.semi_major_metre!r} +b={ell.semi_minor_metre!r} +units=m +no_defs"
    )
    fe, fn = p["False easting"], p["False northing"]

    class SouthOrientated:
        @staticmethod
        def transform(lon, lat):
            x, y = bonne(lon, lat)
            return fe - x, fn - y

    return SouthOrientated


def main():
    codes = [int(line) for line in open(sys.argv[1]) if line.strip()]
    out = []
    for code in codes:
        try:
            crs = crs_of(code)
        except Exception:  # noqa: BLE001
            out.append(f"{code} skip no-definition")
            continue
        if crs.is_geocentric:
            out.append(f"{code} skip geocentric")
            continue
        if crs.geodetic_crs is None:
            out.append(f"{code} skip vertical")
            continue
        area = crs.area_of_use
        if area is None:
            out.append(f"{code} skip no-area")
            continue
        west, south, east, north = area.bounds
        if east < west:
            east += 360
        if crs.is_geographic:
            for fy in (0.1, 0.5, 0.9):
                for fx in (0.1, 0.5, 0.9):
                    lon = west + fx * (east - west)
                    lon = lon - 360 if lon > 180 else lon
                    lat = south + fy * (north - south)
                    out.append(f"{code} {lon!r} {lat!r} {lon!r} {lat!r} 0")
            continue
        geod = crs.geodetic_crs
        # Inputs of the transformer are in the geodetic CRS's own angular
        # unit, counted from its prime meridian.
        ang = geod.axis_info[0].unit_conversion_factor  # radians per unit
        deg_per_unit = ang * 180.0 / 3.141592653589793
        pm = geod.prime_meridian.longitude
        pm_deg = pm * (geod.prime_meridian.unit_conversion_factor * 180.0 / 3.141592653589793)
        unit = crs.axis_info[0].unit_conversion_factor  # metres per unit
        try:
            t = pyproj.Transformer.from_crs(geod, crs, always_xy=True)
        except Exception:  # noqa: BLE001
            t = (west_orientated_lambert(crs) or polar_stereographic_variant_c(crs)
                 or bonne_south_orientated(crs))
            if t is None:
                out.append(f"{code} skip no-transformer")
                continue
        for fy in (0.1, 0.5, 0.9):
            for fx in (0.1, 0.5, 0.9):
                lon = west + fx * (east - west)
                lon = lon - 360 if lon > 180 else lon
                lat = south + fy * (north - south)
                x, y = t.transform((lon - pm_deg) / deg_per_unit, lat / deg_per_unit)
                if x == float("inf") or y == float("inf") or x != x or y != y:
                    continue
                out.append(f"{code} {lon!r} {lat!r} {x!r} {y!r} {unit!r}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
