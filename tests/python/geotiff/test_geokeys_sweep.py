"""GeoTIFF keys written by GDAL (rasterio) for every CRS it can state, read by
us and written again by us.

The cases: every EPSG projected and geographic code (deprecated ones too),
a CRS without a code for every projection method PROJ offers (rasterio then
writes user-defined keys), every prime meridian, and every linear and angular
unit. For each case:

- read: the CRS we read from the keys places points inside the CRS's area
  within 1 cm (1e-7 degree) of pyproj's reading of the CRS the file was made
  from, the grid is where rasterio puts it, and the EPSG code GDAL names for
  the file is the one we name;
- write: the file we write for what we read, read by rasterio, places the
  same points within 1 cm and keeps the grid;
- crs_wkt (CHECK_CRS_WKT): pyproj reading our `crs_wkt` places them within
  1 cm and identifies the same code.

`make test` takes a stride of the cases; `make sweep` takes them all. Run as
a script it prints the failures of a whole run by check."""
import math
import os
import sys
import warnings

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from sweep_support import load_exceptions, sweep_stride  # noqa: E402

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of the sweep")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes and reads the GeoTIFFs of the sweep")
from pyproj.database import query_crs_info  # noqa: E402
from pyproj.enums import PJType  # noqa: E402
from rasterio.transform import from_origin  # noqa: E402

import _gorvex  # noqa: E402
from gorvex.errors import CRSError  # noqa: E402

# pyproj reading our crs_wkt: always for the named cases, for the whole
# sweep on request (its exception list is not reviewed for this check yet).
CHECK_CRS_WKT = os.environ.get("GORVEX_GEOKEYS_CRS_WKT", "") == "1"

METRES = 0.01
DEGREES = 1e-7
SIZE = 4
EXCEPTIONS_FILE = os.path.join(os.path.dirname(__file__), "geokeys_sweep_exceptions.json")


EXCEPTIONS = load_exceptions(EXCEPTIONS_FILE, "case", "check")


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


# ---------------------------------------------------------------------------
# The cases: (id, CRS text given to rasterio, points (lon, lat) in degrees on
# the CRS's own datum from Greenwich, or None for the CRS's area of use).

def _epsg_cases():
    rows = []
    for kind in (PJType.GEOGRAPHIC_2D_CRS, PJType.PROJECTED_CRS):
        rows += [int(r.code) for r in query_crs_info("EPSG", [kind], allow_deprecated=True)]
    return [(f"epsg:{c}", f"EPSG:{c}", None) for c in sorted(set(rows))]


# Parameters of the methods that need more than an origin to be a CRS, and
# the points each is sampled at (near its origin, where it is defined).
METHOD_PARAMS = {
    "aea": "+lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96",
    "aeqd": "+lat_0=40 +lon_0=-100",
    "airy": "+lat_0=45 +lon_0=10",
    "bonne": "+lat_1=45 +lon_0=10",
    "cass": "+lat_0=10 +lon_0=20",
    "cea": "+lat_ts=30 +lon_0=10",
    "ccon": "+lat_1=50 +lon_0=10",
    "col_urban": "+lat_0=4.68 +lon_0=-74.15 +h_0=2550 +x_0=92334.879 +y_0=109320.965",
    "eqc": "+lat_ts=30 +lat_0=10 +lon_0=20",
    "eqdc": "+lat_1=20 +lat_2=50 +lat_0=30 +lon_0=10",
    "euler": "+lat_1=20 +lat_2=50",
    "geos": "+h=35785831 +lon_0=10",
    "gnom": "+lat_0=40 +lon_0=10",
    "imw_p": "+lat_1=30 +lat_2=45 +lon_0=10",
    "krovak": "+lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 +ellps=bessel",
    "mod_krovak": "+lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 +x_0=5000000 "
                  "+y_0=5000000 +ellps=bessel",
    "labrd": "+lat_0=-18.9 +lon_0=44.1 +azi=18.9 +k=0.9995 +x_0=400000 +y_0=800000 +ellps=intl",
    "laea": "+lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000",
    "lcc": "+lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96",
    "lcca": "+lat_0=35 +lon_0=10",
    "leac": "+lat_1=40 +lon_0=10",
    "lsat": "+lsat=5 +path=30",
    "merc": "+lat_ts=30 +lon_0=10",
    "murd1": "+lat_1=20 +lat_2=50",
    "murd2": "+lat_1=20 +lat_2=50",
    "murd3": "+lat_1=20 +lat_2=50",
    "nsper": "+h=3000000 +lat_0=40 +lon_0=10",
    "nzmg": "+lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150 +ellps=intl",
    "ob_tran": "+o_proj=longlat +o_lat_p=40 +o_lon_p=10 +lon_0=20",
    "ocea": "+lat_1=20 +lat_2=50 +lon_1=10 +lon_2=40",
    "oea": "+m=1 +n=2 +lat_0=40 +lon_0=10 +theta=30",
    "omerc": "+lat_0=4 +lonc=102.25 +alpha=323.0257905 +gamma=323.1301023611111 +k=0.99984 +x_0=804671 +y_0=0",
    "ortho": "+lat_0=40 +lon_0=10",
    "pconic": "+lat_1=20 +lat_2=50 +lon_0=10",
    "poly": "+lat_0=30 +lon_0=-96",
    "rouss": "+lat_0=45 +lon_0=10",
    "rpoly": "+lat_ts=30",
    "somerc": "+lat_0=46.9524055555556 +lon_0=7.43958333333333 +k_0=1 +x_0=600000 +y_0=200000 +ellps=bessel",
    "stere": "+lat_0=90 +lat_ts=70 +lon_0=-45",
    "sterea": "+lat_0=52.1561605555556 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 +ellps=bessel",
    "tcc": "+lon_0=10",
    "tmerc": "+lat_0=10 +lon_0=15 +k=0.9996 +x_0=500000",
    "tpeqd": "+lat_1=20 +lon_1=10 +lat_2=50 +lon_2=40",
    "tpers": "+h=3000000 +lat_0=40 +lon_0=10 +tilt=20 +azi=30",
    "ups": "",
    "urm5": "+n=0.9 +alpha=2 +q=4",
    "urmfps": "+n=0.5",
    "utm": "+zone=33",
    "vandg4": "+lon_0=10",
    "wink2": "+lat_1=40",
}

# Variants of one method that GeoTIFF states with a key of its own.
METHOD_VARIANTS = [
    ("merc_1sp", "+proj=merc +lon_0=10 +k=0.997 +x_0=100 +y_0=200 +datum=WGS84"),
    ("merc_1sp_k1", "+proj=merc +lon_0=0 +k=1 +datum=WGS84"),
    ("stere_polar_a", "+proj=stere +lat_0=-90 +lon_0=0 +k=0.994 +x_0=2000000 +y_0=2000000 +datum=WGS84"),
    ("stere_polar_b_south", "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +datum=WGS84"),
    ("stere_oblique", "+proj=stere +lat_0=40 +lon_0=10 +k=0.9999 +datum=WGS84"),
    ("tmerc_south", "+proj=tmerc +lat_0=0 +lon_0=29 +k=1 +x_0=0 +y_0=0 +axis=wsu +ellps=WGS84"),
    ("lcc_1sp", "+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=0 +k_0=0.99987742 +x_0=600000 +y_0=2200000 "
                "+ellps=clrk80ign"),
    ("omerc_a", "+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.0257905 +gamma=323.1301023611111 "
                "+k=0.99984 +x_0=804671 +y_0=0 +datum=WGS84"),
    ("cea_sphere", "+proj=cea +lat_ts=30 +lon_0=0 +R=6371228"),
    ("sinu_sphere", "+proj=sinu +lon_0=0 +R=6371007.181"),
    ("utm_wgs72_shift", "+proj=utm +zone=17 +ellps=WGS72 +towgs84=0,0,1.9,0,0,0.814,-0.38"),
    ("tmerc_datum_code", "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 "
                         "+ellps=airy +towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489"),
]

# A registry datum under a user-defined geographic system (GeogGeodeticDatum
# with GeographicType user-defined).
ED50_TM = ('PROJCS["p",GEOGCS["g",DATUM["European_Datum_1950",SPHEROID["International 1924",6378388,297],'
           'AUTHORITY["EPSG","6230"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
           'PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],'
           'PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],'
           'UNIT["metre",1]]')
METHOD_VARIANTS.append(("tmerc_on_datum_ed50", ED50_TM))

# Methods that are no map projection (conversions, pipelines, geodetic forms).
NOT_PROJECTIONS = {
    "affine", "axisswap", "cart", "defmodel", "deformation", "geoc", "geocent", "geogoffset", "gridshift",
    "helmert", "hgridshift", "horner", "latlon", "latlong", "longlat", "lonlat", "molobadekas", "molodensky",
    "noop", "pipeline", "pop", "push", "set", "tinshift", "topocentric", "unitconvert", "vertoffset",
    "vgridshift", "xyzgridshift", "s2", "isea", "sch", "misrsom", "som", "calcofi", "healpix", "rhealpix",
    "qsc",
}


def _origin(text):
    lon = lat = 0.0
    for token in text.split():
        if token.startswith(("+lon_0=", "+lonc=")):
            lon = float(token.split("=")[1])
        elif token.startswith("+lat_0="):
            lat = float(token.split("=")[1])
    return lon, lat


def _near(text):
    lon, lat = _origin(text)
    lat = max(-75.0, min(75.0, lat))
    return [(lon + 0.5, lat + 0.5), (lon - 1.5, lat + 2.0), (lon + 2.0, lat - 1.0)]


def _method_cases():
    cases = []
    for name in sorted(pyproj.list.get_proj_operations_map()):
        if name in NOT_PROJECTIONS:
            continue
        params = METHOD_PARAMS.get(name, "+lon_0=10")
        text = f"+proj={name} {params}"
        if "+ellps" not in text and "+R=" not in text:
            text += " +datum=WGS84"
        points = _near(text)
        if name in ("stere", "ups"):
            points = [(-40.0, 75.0), (-50.0, 80.0), (10.0, 85.0)]
        if name == "utm":
            points = [(15.5, 45.0), (13.0, 50.0), (17.0, 30.0)]
        if name == "lsat":
            points = [(-100.0, 45.0), (-95.0, 40.0), (-98.0, 42.0)]
        cases.append((f"method:{name}", text, points))
    for name, text in METHOD_VARIANTS:
        points = _near(text)
        if "stere_polar" in name:
            points = [(10.0, -75.0), (-50.0, -80.0), (100.0, -85.0)]
        if name == "utm_wgs72_shift":
            points = [(-81.0, 30.0), (-80.0, 40.0), (-82.0, 20.0)]
        cases.append((f"method:{name}", text, points))
    return cases


def _prime_meridian_cases():
    cases = []
    for name in sorted(pyproj.get_prime_meridians_map()):
        geog = f"+proj=longlat +ellps=WGS84 +pm={name}"
        cases.append((f"pm:{name}:geographic", geog, [(5.0, 45.0), (8.0, 47.0), (3.0, 43.0)]))
        cases.append((f"pm:{name}:tmerc", f"+proj=tmerc +lat_0=45 +lon_0=3 +k=0.9996 +x_0=500000 +ellps=intl +pm={name}",
                      None))
    return cases


def _geographic_wkt(name, factor, pm=("Greenwich", 0.0)):
    return (f'GEOGCS["g",DATUM["d",SPHEROID["International 1924",6378388,297]],'
            f'PRIMEM["{pm[0]}",{pm[1]!r}],UNIT["{name}",{factor!r}]]')


def _unit_cases():
    cases = []
    units = pyproj.get_units_map()
    angular = {"radian", "degree", "arc-minute", "arc-second", "grad", "microradian", "centesimal minute",
               "centesimal second", "mil_6400", "degree (supplier to define representation)"}
    for name, unit in sorted(units.items()):
        factor = unit.conv_factor
        if name in angular:
            geog = _geographic_wkt(name, factor)
            cases.append((f"unit:{name}:geographic", geog, [(5.0, 45.0), (8.0, 47.0), (3.0, 43.0)]))
            lat0 = math.radians(45) / factor
            lon0 = math.radians(3) / factor
            proj = (f'PROJCS["p",{geog},PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",{lat0!r}],'
                    f'PARAMETER["central_meridian",{lon0!r}],PARAMETER["scale_factor",0.9996],'
                    f'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]')
            cases.append((f"unit:{name}:tmerc", proj, [(5.0, 45.0), (8.0, 47.0), (3.0, 43.0)]))
        elif unit.category == "linear" and factor > 0 and not name.startswith("("):
            proj = (f'PROJCS["p",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
                    f'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
                    f'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],'
                    f'PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",{500000 / factor!r}],'
                    f'PARAMETER["false_northing",{1000 / factor!r}],UNIT["{name}",{factor!r}]]')
            cases.append((f"unit:{name}:tmerc", proj, [(10.0, 45.0), (8.0, 47.0), (11.0, 43.0)]))
    # A prime meridian other than Greenwich under a unit other than the degree.
    paris = _geographic_wkt("grad", 0.015707963267949, ("Paris", 2.5969213))
    cases.append(("unit:grad:geographic-paris", paris, [(5.0, 45.0), (8.0, 47.0), (3.0, 43.0)]))
    return cases


ALL_CASES = _epsg_cases() + _method_cases() + _prime_meridian_cases() + _unit_cases()


def _strided(cases, stride):
    return cases[::sweep_stride(stride)]


CASES = (_strided([c for c in ALL_CASES if c[0].startswith("epsg:")], 25)
         + _strided([c for c in ALL_CASES if not c[0].startswith("epsg:")], 2))


# ---------------------------------------------------------------------------
# The checks.

class Skip(Exception):
    """The case states no CRS rasterio can write, or no point to test."""


def _transform(src, dst, xs, ys):
    t = _quiet(pyproj.Transformer.from_crs, src, dst, always_xy=True)
    x, y = _quiet(t.transform, xs, ys, errcheck=False)
    return np.asarray(x, float), np.asarray(y, float)


def _write_source(path, text):
    try:
        crs = _quiet(pyproj.CRS, text)
    except pyproj.exceptions.CRSError as e:
        raise Skip(f"pyproj makes no CRS of it: {e}")
    try:
        with _quiet(rasterio.open, path, "w", driver="GTiff", width=SIZE, height=SIZE, count=1, dtype="uint8",
                    crs=text, transform=from_origin(1000.5, 2000.25, 10, 10)) as d:
            d.write(np.zeros((1, SIZE, SIZE), "uint8"))
    except (rasterio.errors.RasterioError, rasterio.errors.CRSError, ValueError) as e:
        raise Skip(f"rasterio cannot write it: {e}")
    with rasterio.open(path) as d:
        if d.crs is None:
            raise Skip("rasterio writes no CRS")
        # The code GDAL reads from the keys (an authority of its own), not
        # one PROJ's identification guesses for user-defined keys.
        code = _quiet(pyproj.CRS, d.crs.to_wkt()).to_epsg(min_confidence=100)
        return crs, d.crs.to_wkt(), code, tuple(d.transform.to_gdal())


def _points(crs, near):
    """(points in the geodetic CRS's units, the geodetic CRS) inside the CRS's area."""
    geod = crs.geodetic_crs
    if near is None:
        area = crs.area_of_use
        if area is None:
            raise Skip("no area of use")
        west, south, east, north = area.bounds
        if east < west:
            east += 360
        near = []
        for fx, fy in [(0.5, 0.5), (0.25, 0.25), (0.75, 0.75)]:
            x = west + (east - west) * fx
            near.append((x - 360 if x > 180 else x, south + (north - south) * fy))
        lon, lat = _transform("EPSG:4326", geod, [p[0] for p in near], [p[1] for p in near])
    elif geod.prime_meridian.longitude == 0:
        # Degrees on the CRS's own datum, in the geodetic CRS's units.
        factor = geod.axis_info[0].unit_conversion_factor or math.radians(1)
        lon = np.radians([p[0] for p in near]) / factor
        lat = np.radians([p[1] for p in near]) / factor
    else:
        # Degrees from Greenwich on the CRS's own datum, in the geodetic CRS's units.
        plain = pyproj.CRS.from_dict({**{k: v for k, v in _quiet(geod.to_dict).items() if k not in ("pm",)},
                                      "proj": "longlat"}) if geod.prime_meridian.longitude != 0 or \
            geod.axis_info[0].unit_name != "degree" else geod
        lon, lat = _transform(plain, geod, [p[0] for p in near], [p[1] for p in near])
    return lon, lat, geod


def _tolerance(crs):
    factor = crs.axis_info[0].unit_conversion_factor or 1.0
    return math.radians(DEGREES) / factor if crs.is_geographic else METRES / factor


def _worst(a, b):
    return float(np.max(np.maximum(np.abs(a[0] - b[0]), np.abs(a[1] - b[1]))))


def check_case(case_id, text, near, tmp, crs_wkt=CHECK_CRS_WKT):
    """{check: what went wrong} for one case."""
    src, out = os.path.join(tmp, "src.tif"), os.path.join(tmp, "out.tif")
    for p in (src, out):
        for q in (p, p + ".aux.xml"):
            if os.path.exists(q):
                os.remove(q)
    crs, gdal_wkt, gdal_code, grid = _write_source(src, text)
    gdal_crs = _quiet(pyproj.CRS, gdal_wkt)
    try:
        lon, lat, geod = _points(crs, near)
    except (pyproj.exceptions.CRSError, pyproj.exceptions.ProjError) as e:
        raise Skip(f"pyproj places no point: {e}")
    # PROJ answers a CRS whose axes it cannot convert (the sexagesimal
    # degree-minute-second-hemisphere unit of EPSG:4296) with -1000.
    degrees = math.degrees(geod.axis_info[0].unit_conversion_factor or math.radians(1))
    ok = np.isfinite(lon) & np.isfinite(lat) & (np.abs(np.asarray(lat) * degrees) <= 90)
    if crs.is_projected:
        try:
            expected = _transform(geod, crs, lon, lat)
        except pyproj.exceptions.ProjError as e:
            raise Skip(f"pyproj projects no point: {e}")
        geod_ref = f"EPSG:{geod.to_epsg()}" if geod.to_epsg() else geod.to_wkt("WKT2_2019")
    else:
        expected = (np.asarray(lon, float), np.asarray(lat, float))
        geod_ref = None
    ok &= np.isfinite(expected[0]) & np.isfinite(expected[1])
    if not ok.any():
        raise Skip("no point of the area projects")
    lon, lat, expected = lon[ok], lat[ok], (expected[0][ok], expected[1][ok])
    tol = _tolerance(crs)
    failures = {}

    def placed(fn):
        """The worst distance of the points `fn` places, or a text saying why none."""
        try:
            got = fn()
        except (CRSError, pyproj.exceptions.CRSError, pyproj.exceptions.ProjError) as e:
            return f"refused: {str(e)[:140]}"
        if got is None:
            return "no CRS"
        if not (np.isfinite(got[0]).all() and np.isfinite(got[1]).all()):
            return "non-finite"
        d = _worst(got, expected)
        return None if d <= tol else f"{d:.4g} units off"

    def by_pyproj(target):
        if crs.is_projected:
            return _transform(geod, target, lon, lat)
        return _transform(crs, target, lon, lat)

    # GDAL's own reading of its keys, against the CRS it was given: where
    # they part, GDAL disagrees with PROJ.
    if (why := placed(lambda: by_pyproj(gdal_crs))) is not None:
        failures["gdal"] = why

    # Ours, read.
    try:
        r = _gorvex.open_raster(src)
    except Exception as e:  # any error class is a fault here: rasterio reads the file
        failures["read"] = f"{type(e).__name__}: {str(e)[:140]}"
        return failures
    ours = r.crs

    def our_points():
        if ours is None:
            return None
        if crs.is_projected:
            return _gorvex.transform_points(lon, lat, geod_ref, ours)
        # Geographic: from our CRS to the case's own, which must be the identity.
        return _gorvex.transform_points(expected[0], expected[1], ours, text)

    if (why := placed(our_points)) is not None:
        failures["read"] = why
    if tuple(r.transform) != pytest.approx(grid, abs=1e-9):
        failures["grid"] = f"{tuple(r.transform)} != {grid}"
    if gdal_code and ours != f"EPSG:{gdal_code}":
        failures["named"] = f"GDAL names EPSG:{gdal_code}, ours {str(ours)[:60]}"

    # Ours, written and read by rasterio.
    if ours is not None:
        try:
            _gorvex.write_raster(r, out)
        except Exception as e:
            failures["write"] = f"{type(e).__name__}: {str(e)[:140]}"
        else:
            with rasterio.open(out) as d:
                back_wkt = d.crs.to_wkt() if d.crs else None
                back_grid = tuple(d.transform.to_gdal())
            if back_wkt is None:
                failures["write"] = "rasterio reads no CRS"
            elif (why := placed(lambda: by_pyproj(_quiet(pyproj.CRS, back_wkt)))) is not None:
                failures["write"] = why
            if back_grid != pytest.approx(grid, abs=1e-9):
                failures["write_grid"] = f"{back_grid} != {grid}"

    if crs_wkt and ours is not None:
        wkt = r.crs_wkt
        if (why := placed(lambda: by_pyproj(_quiet(pyproj.CRS, wkt)))) is not None:
            failures["crs_wkt"] = why
        elif gdal_code and _quiet(pyproj.CRS, wkt).to_epsg() != gdal_code:
            failures["crs_wkt"] = f"pyproj identifies {_quiet(pyproj.CRS, wkt).to_epsg()}, not {gdal_code}"
    return failures


def _run(case, tmp, crs_wkt=CHECK_CRS_WKT):
    case_id, text, near = case
    try:
        return check_case(case_id, text, near, tmp, crs_wkt)
    except Skip as e:
        return {"skip": str(e)}


# The keys found read wrongly in files of other writers, run in every pass:
# a prime meridian other than Greenwich, polar stereographic variant B,
# Mercator 2SP and 1SP, kilometres and feet, a geographic angular unit, and
# the methods and datum key that gave no CRS, the Laborde grids (8441 and
# 29701 on the Paris meridian) and the sinusoidal on an ellipsoid.
NAMED = ["pm:paris:geographic", "pm:paris:tmerc", "method:stere", "method:stere_polar_b_south", "method:merc",
         "method:merc_1sp", "method:merc_1sp_k1", "unit:kilometre:tmerc", "unit:foot:tmerc",
         "unit:US survey foot:tmerc", "unit:grad:geographic", "unit:grad:tmerc", "unit:arc-second:geographic",
         "method:cass", "method:cea", "method:labrd", "method:poly", "method:tmerc_south", "method:eqdc",
         "method:tmerc_on_datum_ed50", "method:utm_wgs72_shift", "method:tmerc_datum_code", "method:lcc_1sp",
         "epsg:32517", "epsg:27572", "epsg:4807", "epsg:3395", "epsg:3857", "epsg:8441", "epsg:29701", "method:sinu"]
NAMED_CASES = [c for c in ALL_CASES if c[0] in NAMED]


def test_named_cases_exist():
    assert sorted(c[0] for c in NAMED_CASES) == sorted(NAMED)


def _check(case, tmp_path, crs_wkt=CHECK_CRS_WKT):
    failures = _run(case, str(tmp_path), crs_wkt)
    if "skip" in failures:
        pytest.skip(failures["skip"])
    case_id = case[0]
    gdal_off = failures.pop("gdal", None)
    unexplained = {}
    for check, why in failures.items():
        if (case_id, check) in EXCEPTIONS:
            continue
        unexplained[check] = why
    stale = [check for (cid, check) in EXCEPTIONS if cid == case_id and check not in failures
             and check != "gdal" and (check != "crs_wkt" or crs_wkt)]
    assert not unexplained, f"{case_id}: {unexplained} (GDAL itself: {gdal_off or 'agrees with PROJ'})"
    assert not stale, f"{case_id}: exceptions that no longer fail: {stale}"


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_geokeys_sweep(case, tmp_path):
    _check(case, tmp_path)


@pytest.mark.parametrize("case", NAMED_CASES, ids=[c[0] for c in NAMED_CASES])
def test_geokeys_named_case(case, tmp_path):
    _check(case, tmp_path, crs_wkt=True)


if __name__ == "__main__":
    import tempfile
    from collections import Counter

    only = sys.argv[1:]
    counts = Counter()
    with tempfile.TemporaryDirectory() as tmp:
        for case in ALL_CASES:
            if only and not any(case[0].startswith(o) for o in only):
                continue
            failures = _run(case, tmp)
            for check in failures:
                counts[check] += 1
            if failures and "skip" not in failures:
                print(case[0], failures, flush=True)
    print(dict(counts))
