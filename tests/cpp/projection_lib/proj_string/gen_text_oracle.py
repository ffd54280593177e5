#!/usr/bin/env python3
"""Writes the oracle of the PROJ-string and WKT reader tests from pyproj.

Output: text_oracle.txt beside this script, one case per line, fields
separated by tabs:

  project <id> <proj|wkt> <text> <lon,lat,x,y;...>
      pyproj's projection of each point (degrees on the CRS's own datum)
      to the CRS's coordinates, in the CRS's linear unit.
  forward <id> <proj|wkt> <text> <lon,lat,x,y;...>
      as project, for points that are compared forward only (poles).
  towgs84 <id> <proj|wkt> <text> <x,y,lon,lat;...>
      pyproj's transformation of each CRS coordinate to WGS 84 degrees,
      applying the shift the text itself declares.

Run by hand when the cases change:
  python3 tests/cpp/projection_lib/proj_string/gen_text_oracle.py
"""
import os
import sys
import warnings

import pyproj
from pyproj import CRS, Transformer

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "text_oracle.txt")

# EPSG codes whose PROJ strings and WKT texts (as pyproj writes them) are
# read back: UTM, conics, polar stereographic A and B, Mercator, Krovak,
# Swiss oblique Mercator, transverse Mercator in feet, stereographic.
CODES = [
    32633, 32733, 26918, 25832,   # UTM
    27572, 3448,                  # LCC 1SP (27572: Paris meridian in grads)
    2154, 3347, 2263,             # LCC 2SP (2263: US survey feet)
    5070, 3577,                   # Albers
    32661, 5041, 32761,           # polar stereographic variant A (UPS)
    3031, 3413, 3976,             # polar stereographic variant B
    3395, 3994,                   # Mercator variant A, B
    5514,                         # Krovak
    2056, 21781,                  # Swiss oblique Mercator
    2236, 27700, 31467,           # transverse Mercator (2236: US survey feet)
    2053, 22275,                  # transverse Mercator, south orientated
    28992, 3035,                  # oblique stereographic, LAEA
]

# PROJ strings written by hand, with their sample points.
CUSTOM_PROJ = [
    ("tm_usft", "+proj=tmerc +lat_0=24.3333333333333 +lon_0=-81 +k=0.999941177 "
                "+x_0=200000.0001016 +y_0=0 +ellps=GRS80 +units=us-ft +no_defs",
     [(-81.0, 27.0), (-80.2, 25.8), (-82.1, 29.9)]),
    ("tm_tometer", "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 "
                   "+ellps=intl +to_meter=0.3048 +no_defs",
     [(9.0, 45.0), (7.5, 40.0), (11.0, 52.0)]),
    ("utm_south_flag", "+proj=utm +zone=56 +south +ellps=GRS80 +units=m",
     [(151.2, -33.9), (153.0, -27.5), (150.0, -36.0)]),
    ("ups_south", "+proj=ups +south +datum=WGS84",
     [(0.0, -85.0), (120.0, -70.0), (-60.0, -88.0)]),
    ("merc_lat_ts", "+proj=merc +lat_ts=41 +lon_0=-100 +datum=WGS84",
     [(-100.0, 0.0), (-80.0, 45.0), (-120.0, -30.0)]),
    ("merc_sphere", "+proj=merc +R=6371000 +lon_0=0",
     [(10.0, 45.0), (-50.0, -20.0), (170.0, 70.0)]),
    ("lcc_dms", "+proj=lcc +lat_1=33dN +lat_2=45dN +lat_0=23d +lon_0=96dW "
                "+x_0=0 +y_0=0 +datum=NAD83",
     [(-96.0, 23.0), (-80.0, 40.0), (-120.0, 35.0)]),
    ("stere_south_pole_lat_ts", "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +k=1 +x_0=0 "
                                "+y_0=0 +datum=WGS84",
     [(0.0, -70.0), (90.0, -80.0), (-150.0, -65.0)]),
    ("tm_pm_paris", "+proj=tmerc +lat_0=0 +lon_0=3 +k=0.9996 +x_0=500000 +y_0=0 "
                    "+ellps=clrk80ign +pm=paris",
     [(5.3, 45.0), (6.0, 48.0), (4.5, 43.0)]),
    # The ellipsoidal Bonne far from its parallel: the meridian arc to a
    # millimetre across a hemisphere.
    ("bonne_far_from_parallel", "+proj=bonne +lat_1=75 +lon_0=10 +ellps=WGS84",
     [(-90.0, -75.0), (-10.0, -75.0), (100.0, 60.0), (10.0, 89.0), (40.0, 0.0)]),
    # The oblique Mercator left unrotated: x along the central line from the
    # natural origin, y across it, whatever the false-origin variant.
    ("omerc_no_rot", "+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.0257905 +k=0.99984 +x_0=0 +y_0=0 "
                     "+no_rot +ellps=WGS84 +units=m +no_defs",
     [(103.0, 3.0), (102.25, 4.0), (100.5, 6.5)]),
    ("omerc_no_rot_no_uoff", "+proj=omerc +lat_0=4 +lonc=115 +alpha=53.3158204722222 "
                             "+gamma=53.1301023611111 +k=0.99984 +x_0=590476.87 +y_0=442857.65 "
                             "+no_rot +no_uoff +ellps=GRS80 +units=m +no_defs",
     [(116.0, 5.0), (115.0, 4.0), (117.5, 6.5)]),
]

# World projections whose parameters (a standard parallel, Hammer's W and M)
# and default values are read from the text; their WKT forms as well.
WORLD_PTS = [(60.0, 45.0), (-100.0, -70.0), (170.0, 10.0), (15.0, 0.0)]
WORLD_PROJ = [
    ("wag3_lat_ts", "+proj=wag3 +lat_ts=40 +lon_0=-20 +R=6371000"),
    ("wag6", "+proj=wag6 +lon_0=15 +x_0=100 +y_0=200 +R=6371000"),
    ("wink1_default", "+proj=wink1 +R=6371000"),
    ("wink1_lat_ts", "+proj=wink1 +lat_ts=30 +lon_0=10 +R=6371000"),
    ("wink2_default", "+proj=wink2 +R=6371000"),
    ("wink2_lat_1", "+proj=wink2 +lat_1=30 +R=6371000"),
    ("wintri_lat_1", "+proj=wintri +lat_1=30 +R=6371000"),
    ("hammer_w", "+proj=hammer +W=0.6 +lon_0=5 +R=6371000"),
    ("hammer_eckert_greifendorff", "+proj=hammer +W=0.25 +R=6371000"),
    ("loxim", "+proj=loxim +lat_1=40 +lon_0=15 +R=6371000"),
    ("mbtfps", "+proj=mbtfps +lon_0=15 +x_0=100 +y_0=200 +R=6371000"),
    ("mbtfpq", "+proj=mbtfpq +lon_0=-20 +x_0=5 +R=6371000"),
    # A sphere of a radius derived from the ellipsoid in its place.
    ("robin_r_authalic", "+proj=robin +ellps=WGS84 +R_A"),
    ("moll_r_volume", "+proj=moll +ellps=intl +R_V"),
    ("wag1_r_arithmetic", "+proj=wag1 +ellps=GRS80 +R_a"),
]
WORLD_WKT = ["wag3_lat_ts", "wag6", "wink1_lat_ts", "wink2_lat_1", "wintri_lat_1", "loxim", "mbtfpq"]

# Forward only: points whose inverse is not unique or too ill-conditioned to
# round-trip (the poles).
POLE_PTS = [(-100.0, -90.0), (60.0, 90.0), (15.0, 90.0)]
FORWARD_PROJ = [
    ("wag4_pole", "+proj=wag4 +lon_0=15 +R=6371000"),
    ("wag5_pole", "+proj=wag5 +lon_0=15 +R=6371000"),
    ("mill_pole", "+proj=mill +lon_0=15 +R=6371000"),
    ("gall_pole", "+proj=gall +lon_0=15 +R=6371000"),
    ("mbtfps_pole", "+proj=mbtfps +lon_0=15 +R=6371000"),
]

# Texts whose declared shift is compared with pyproj's transformation to
# WGS 84; points in the CRS's own coordinates are made by projecting. A
# named datum is compared with pyproj on the name's published Helmert set
# (pyproj itself picks a transformation of its database for "+datum=").
OSGB36_1314 = "446.448,-125.157,542.06,0.1502,0.247,0.8421,-20.4894"
SHIFT_PROJ = [
    ("osgb36_datum", "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 "
                     "+y_0=-100000 +datum=OSGB36 +units=m +no_defs",
     [(-1.0, 52.0), (-3.2, 55.9), (0.9, 51.3)],
     "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 "
     "+ellps=airy +towgs84=" + OSGB36_1314 + " +units=m +no_defs"),
    ("towgs84_3", "+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121 +units=m",
     [(9.0, 45.0), (7.6, 47.5), (10.5, 50.0)]),
    ("towgs84_7", "+proj=longlat +ellps=bessel "
                  "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +no_defs",
     [(13.4, 52.5), (6.96, 50.94), (11.58, 48.14)]),
    ("potsdam", "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +datum=potsdam",
     [(9.0, 50.0), (8.0, 52.0), (10.5, 48.0)]),
]

SHIFT_WKT = [
    ("wkt_towgs84_ed50",
     'PROJCS["ED50 / UTM zone 31N",GEOGCS["ED50",DATUM["European_Datum_1950",'
     'SPHEROID["International 1924",6378388,297],TOWGS84[-87,-98,-121,0,0,0,0]],'
     'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
     'PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],'
     'PARAMETER["central_meridian",3],PARAMETER["scale_factor",0.9996],'
     'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]',
     [(3.0, 45.0), (1.0, 41.4), (5.5, 50.5)]),
    ("wkt_towgs84_dhdn",
     'GEOGCS["DHDN",DATUM["Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel 1841",6377397.155,'
     '299.1528128],TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]',
     [(13.4, 52.5), (6.96, 50.94), (11.58, 48.14)]),
]


def g(v):
    return repr(float(v))


def sample_points(crs):
    area = crs.area_of_use
    w, s, e, n = area.west, area.south, area.east, area.north
    if e < w:
        # Across the antimeridian: keep to the western part, so that no
        # point lies more than 180 degrees from the central meridian.
        e = 180.0
    pts = []
    for fx, fy in ((0.5, 0.5), (0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)):
        lon = w + (e - w) * fx
        if lon > 180.0:
            lon -= 360.0
        pts.append((lon, s + (n - s) * fy))
    return pts


def to_geodetic_units(crs, lon, lat):
    """Greenwich degrees as coordinates of the CRS's own geodetic CRS, whose
    prime meridian and angular unit may differ (Paris, grads)."""
    geo = crs.geodetic_crs
    pm = geo.prime_meridian.longitude * geo.prime_meridian.unit_conversion_factor
    unit = geo.axis_info[0].unit_conversion_factor
    deg = 0.017453292519943295
    return (lon * deg - pm) / unit, lat * deg / unit


def project_line(ident, flavour, text, points):
    crs = CRS(text)
    tr = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    rows = []
    for lon, lat in points:
        x, y = tr.transform(*to_geodetic_units(crs, lon, lat))
        rows.append(",".join(g(v) for v in (lon, lat, x, y)))
    return "\t".join(["project", ident, flavour, text, ";".join(rows)])


def shift_line(ident, flavour, text, points, oracle_text=None):
    crs = CRS(oracle_text or text)
    fwd = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    to_wgs = Transformer.from_crs(crs, "+proj=longlat +datum=WGS84 +no_defs", always_xy=True)
    rows = []
    for lon, lat in points:
        x, y = fwd.transform(*to_geodetic_units(crs, lon, lat))
        lon2, lat2 = to_wgs.transform(x, y)
        rows.append(",".join(g(v) for v in (x, y, lon2, lat2)))
    return "\t".join(["towgs84", ident, flavour, text, ";".join(rows)])


def main():
    warnings.simplefilter("ignore")
    lines = []
    for code in CODES:
        crs = CRS.from_epsg(code)
        pts = sample_points(crs)
        proj = crs.to_proj4()
        lines.append(project_line(f"epsg{code}", "proj", proj, pts))
        for flavour in ("WKT1_GDAL", "WKT1_ESRI", "WKT2_2019"):
            text = crs.to_wkt(flavour)
            if text is None:
                continue
            lines.append(project_line(f"epsg{code}_{flavour.lower()}", "wkt", text, pts))
    for ident, text, pts in CUSTOM_PROJ:
        lines.append(project_line(ident, "proj", text, pts))
    for ident, text in WORLD_PROJ:
        lines.append(project_line(ident, "proj", text, WORLD_PTS))
        if ident in WORLD_WKT:
            for flavour in ("WKT1_GDAL", "WKT1_ESRI", "WKT2_2019"):
                wkt = CRS(text).to_wkt(flavour)
                if wkt and "custom_proj4" not in wkt.lower():
                    lines.append(project_line(f"{ident}_{flavour.lower()}", "wkt", wkt, WORLD_PTS))
    for ident, text in FORWARD_PROJ:
        lines.append(project_line(ident, "proj", text, POLE_PTS).replace("project", "forward", 1))
    for ident, text, pts, *oracle in SHIFT_PROJ:
        lines.append(shift_line(ident, "proj", text, pts, *oracle))
    for ident, text, pts in SHIFT_WKT:
        lines.append(shift_line(ident, "wkt", text, pts))
    with open(OUT, "w") as f:
        f.write(f"# generated by gen_text_oracle.py with pyproj {pyproj.__version__} "
                f"(PROJ {pyproj.proj_version_str})\n")
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
