#!/usr/bin/env python3
"""Writes the per-kind projection oracle from pyproj.

Output: kinds_oracle.txt beside this script, one point per line:
  <row> <lon> <lat> <x> <y>
where <row> names a row of the table in projection_kinds_test.cpp, which
builds the same projection from its own parameters. Each row projects a
5 x 5 grid of points spanning its longitude and latitude ranges with the
PROJ string given below.

Run by hand when the rows change:
  python3 tests/cpp/projection_lib/projections/data/gen_kinds_oracle.py
"""
import math
import os

import pyproj

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kinds_oracle.txt")
R = "+R=6371000"
WGS = "+ellps=WGS84"

# row: (PROJ string, (lon min, lon max), (lat min, lat max), reflect about (FE, FN) or None)
ROWS = {
    "merc": (f"+proj=merc +lon_0=10 +k_0=0.997 +x_0=100000 +y_0=200000 {WGS}", (-150, 170), (-80, 80), None),
    "merc_sphere": (f"+proj=merc +lon_0=-20 {R}", (-180, 140), (-84, 84), None),
    "mill": (f"+proj=mill +lon_0=20 +x_0=1000 +y_0=-2000 {R}", (-150, 190), (-85, 85), None),
    "gall": (f"+proj=gall +lon_0=-30 {R}", (-200, 140), (-85, 85), None),
    "lcc2": (f"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=500000 +y_0=100000 {WGS}",
             (-130, -60), (20, 55), None),
    "lcc1": (f"+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=2.3 +k_0=0.99987742 +x_0=600000 +y_0=2200000 {WGS}",
             (-5, 10), (41, 52), None),
    "lcc_south": (f"+proj=lcc +lat_1=-30 +lat_2=-40 +lat_0=-35 +lon_0=140 {WGS}", (120, 160), (-45, -20), None),
    "aea": (f"+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +x_0=10 +y_0=20 {WGS}",
            (-125, -65), (20, 50), None),
    "aea_south": (f"+proj=aea +lat_1=-18 +lat_2=-36 +lat_0=0 +lon_0=132 {WGS}", (110, 155), (-45, -10), None),
    "aea_sphere": (f"+proj=aea +lat_1=20 +lat_2=60 +lat_0=40 +lon_0=10 {R}", (-40, 60), (0, 80), None),
    "aea_one": (f"+proj=aea +lat_1=40 +lat_2=40 +lat_0=30 +lon_0=0 {WGS}", (-30, 30), (10, 70), None),
    "ccon": (f"+proj=ccon +lat_1=52 +lon_0=19 +x_0=5 +y_0=7 {R}", (0, 40), (40, 65), None),
    "pconic": (f"+proj=pconic +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=-10 {R}", (-50, 30), (20, 70), None),
    "poly": (f"+proj=poly +lat_0=0 +lon_0=-54 +x_0=5000000 +y_0=10000000 {WGS}", (-74, -34), (-33, 5), None),
    "poly_sphere": (f"+proj=poly +lat_0=30 +lon_0=10 {R}", (-20, 40), (-10, 70), None),
    "bonne": (f"+proj=bonne +lat_1=45 +lon_0=10 +x_0=100 +y_0=200 {R}", (-150, 170), (-80, 85), None),
    "bonne_south": (f"+proj=bonne +lat_1=45 +lon_0=10 +x_0=100 +y_0=200 {R}", (-150, 170), (-80, 85), (100, 200)),
    "cea": (f"+proj=cea +lat_ts=30 +lon_0=0 {WGS}", (-170, 170), (-85, 85), None),
    "cea_sphere": (f"+proj=cea +lat_ts=0 +lon_0=100 +x_0=3 +y_0=4 {R}", (-70, 270), (-89, 89), None),
    "gall_peters": (f"+proj=cea +lat_ts=45 {WGS}", (-170, 170), (-85, 85), None),
    "behrmann": (f"+proj=cea +lat_ts=30 {WGS}", (-170, 170), (-85, 85), None),
    "hobo_dyer": (f"+proj=cea +lat_ts=37.5 {WGS}", (-170, 170), (-85, 85), None),
    "tcea": (f"+proj=tcea +lon_0=20 +lat_0=10 +k_0=0.9 +x_0=10 +y_0=20 {R}", (-40, 80), (-70, 70), None),
    "eqc": (f"+proj=eqc +lat_ts=30 +lat_0=10 +lon_0=5 +x_0=11 +y_0=22 {WGS}", (-170, 175), (-90, 90), None),
    "stere": (f"+proj=stere +lat_0=40 +lon_0=10 +k_0=0.9999 +x_0=1000 +y_0=2000 {WGS}", (-10, 30), (25, 55), None),
    "stere_polar": (f"+proj=stere +lat_0=90 +lon_0=-45 +k_0=0.994 +x_0=2000000 +y_0=2000000 {WGS}",
                    (-180, 180), (60, 89), None),
    "sterea": ("+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 "
               "+x_0=155000 +y_0=463000 +ellps=bessel", (3, 7.5), (50.7, 53.5), None),
    "sterea_sphere": (f"+proj=sterea +lat_0=45 +lon_0=25 +k=0.9995 {R}", (0, 50), (20, 70), None),
    "ups_south": (f"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 {WGS}", (-180, 180), (-89, -55), None),
    "psn_ts": (f"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=10 +y_0=20 {WGS}", (-180, 180), (50, 89), None),
    "psn_k": (f"+proj=stere +lat_0=90 +lon_0=0 +k=0.994 +x_0=2000000 +y_0=2000000 {WGS}", (-170, 180), (60, 89), None),
    "laea": (f"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 {WGS}", (-25, 40), (30, 70), None),
    "laea_north": (f"+proj=laea +lat_0=90 +lon_0=180 {WGS}", (-180, 180), (40, 89.5), None),
    "laea_south": (f"+proj=laea +lat_0=-90 +lon_0=0 {WGS}", (-180, 180), (-89.5, -40), None),
    "laea_equator": (f"+proj=laea +lat_0=0 +lon_0=20 {WGS}", (-40, 80), (-60, 60), None),
    "laea_sphere": (f"+proj=laea +lat_0=30 +lon_0=-100 +x_0=5 +y_0=6 {R}", (-170, -30), (-30, 85), None),
    "aeqd": (f"+proj=aeqd +lat_0=40 +lon_0=-100 +x_0=10 +y_0=20 {WGS}", (-140, -60), (10, 70), None),
    "aeqd_north": (f"+proj=aeqd +lat_0=90 +lon_0=0 {WGS}", (-180, 180), (0, 89), None),
    "aeqd_south": (f"+proj=aeqd +lat_0=-90 +lon_0=30 {WGS}", (-180, 180), (-89, 10), None),
    "aeqd_sphere": (f"+proj=aeqd +lat_0=-30 +lon_0=140 {R}", (40, 240), (-80, 60), None),
    "ortho": (f"+proj=ortho +lat_0=45 +lon_0=10 {R}", (-30, 50), (10, 80), None),
    "ortho_wgs84": (f"+proj=ortho +lat_0=45 +lon_0=10 +x_0=100 +y_0=200 {WGS}", (-30, 50), (10, 80), None),
    "ortho_polar": (f"+proj=ortho +lat_0=-90 +lon_0=30 +ellps=intl", (-180, 180), (-89, -10), None),
    "gnom": (f"+proj=gnom +lat_0=30 +lon_0=-40 +x_0=1 +y_0=2 {R}", (-80, 0), (-5, 65), None),
    "gnom_polar": (f"+proj=gnom +lat_0=90 +lon_0=0 {R}", (-180, 180), (40, 85), None),
    "geos": (f"+proj=geos +h=35785831 +lon_0=0 +sweep=y {WGS}", (-60, 60), (-60, 60), None),
    "geos_x": (f"+proj=geos +h=35786023 +lon_0=-75 +sweep=x {WGS}", (-130, -20), (-60, 60), None),
    "omerc_rso": ("+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 "
                  f"+k=0.99984 +x_0=804671 +y_0=0 {WGS}", (99, 105), (1, 7), None),
    "omerc_south": (f"+proj=omerc +lat_0=-36 +lonc=147 +alpha=30 +k=0.9999 +x_0=100 +y_0=200 {WGS}",
                    (140, 155), (-44, -28), None),
    "omerc_sphere": (f"+proj=omerc +lat_0=45 +lonc=10 +alpha=60 +gamma=50 +k=1 {R}", (0, 20), (35, 55), None),
    # EPSG method 9812 (variant A): false origin at the natural origin.
    "omerc_a_3375": ("+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 "
                     f"+k=0.99984 +x_0=804671 +y_0=0 {WGS}", (99, 105), (1, 7), None),
    "omerc_a_3078": ("+proj=omerc +no_uoff +lat_0=45.3091666666667 +lonc=-86 +alpha=337.25556 +gamma=337.25556 "
                     f"+k=0.9996 +x_0=2546731.496 +y_0=-4354009.816 {WGS}", (-91, -82), (41, 48), None),
    "nzmg": ("+proj=nzmg +lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150 +ellps=intl", (166, 179), (-48, -34),
             None),
    "krovak": ("+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 "
               "+x_0=0 +y_0=0 +ellps=bessel", (12, 19), (48.5, 51), None),
    # A false origin counts against the north-orientated grid (it belongs to
    # the southing and westing grid, which counts it forwards).
    "krovak_offset": ("+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 "
                      "+x_0=1000 +y_0=2000 +ellps=bessel", (12, 19), (48.5, 51), None),
    "krovak_sw_offset": ("+proj=krovak +axis=swu +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 "
                         "+k=0.9999 +x_0=1000 +y_0=2000 +ellps=bessel", (12, 19), (48.5, 51), None),
    "tpeqd": (f"+proj=tpeqd +lon_1=-73 +lat_1=40 +lon_2=2 +lat_2=48 +x_0=10 +y_0=20 {R}", (-90, 20), (0, 70), None),
    "geos_sphere": (f"+proj=geos +h=35785831 +lon_0=140 +x_0=3 +y_0=4 {R}", (90, 190), (-60, 60), None),
    # World projections on a sphere.
    "sinu": (f"+proj=sinu +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eck1": (f"+proj=eck1 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eck2": (f"+proj=eck2 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eck3": (f"+proj=eck3 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eck4": (f"+proj=eck4 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eck5": (f"+proj=eck5 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eck6": (f"+proj=eck6 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp1": (f"+proj=putp1 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp2": (f"+proj=putp2 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp3": (f"+proj=putp3 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp3p": (f"+proj=putp3p +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp4p": (f"+proj=putp4p +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp5": (f"+proj=putp5 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp5p": (f"+proj=putp5p +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp6": (f"+proj=putp6 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "putp6p": (f"+proj=putp6p +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "weren": (f"+proj=weren +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wag1": (f"+proj=wag1 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wag2": (f"+proj=wag2 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wag3": (f"+proj=wag3 +lat_ts=0 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wag4": (f"+proj=wag4 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wag5": (f"+proj=wag5 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wag6": (f"+proj=wag6 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "kav5": (f"+proj=kav5 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "kav7": (f"+proj=kav7 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "mbt_s": (f"+proj=mbt_s +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "qua_aut": (f"+proj=qua_aut +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "fouc": (f"+proj=fouc +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "mbtfpp": (f"+proj=mbtfpp +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "mbtfps": (f"+proj=mbtfps +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "mbtfpq": (f"+proj=mbtfpq +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "fahey": (f"+proj=fahey +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "loxim": (f"+proj=loxim +lat_1=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "collg": (f"+proj=collg +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "crast": (f"+proj=crast +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "moll": (f"+proj=moll +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "nell": (f"+proj=nell +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "nell_h": (f"+proj=nell_h +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "hatano": (f"+proj=hatano +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "eqearth": (f"+proj=eqearth +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "natearth": (f"+proj=natearth +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "natearth2": (f"+proj=natearth2 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "patterson": (f"+proj=patterson +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "times": (f"+proj=times +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "tobmerc": (f"+proj=tobmerc +k_0=0.8 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "aitoff": (f"+proj=aitoff +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wintri": (f"+proj=wintri +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "hammer": (f"+proj=hammer +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wink1": (f"+proj=wink1 +lat_ts=50.467 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "wink2": (f"+proj=wink2 +lat_1=50.467 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "vandg": (f"+proj=vandg +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 80), None),
    "lagrng": (f"+proj=lagrng +W=2 +lat_1=10 +lon_0=15 +x_0=100 +y_0=200 {R}", (-120, 150), (-80, 80), None),
    "euler": (f"+proj=euler +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (0, 80), None),
    "murd1": (f"+proj=murd1 +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (0, 80), None),
    "murd3": (f"+proj=murd3 +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (0, 80), None),
    "vitk1": (f"+proj=vitk1 +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (0, 80), None),
    "euler_south": (f"+proj=euler +lat_1=-20 +lat_2=-50 +lat_0=-30 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-80, 0), None),
    "murd2": (f"+proj=murd2 +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (0, 35), None),
    "tissot": (f"+proj=tissot +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-60, 30), None),
    "robin": (f"+proj=robin +lon_0=15 +x_0=100 +y_0=200 {R}", (-150, 180), (-89, 89), None),
    "eqearth_wgs84": (f"+proj=eqearth +lon_0=-90 +x_0=100 +y_0=200 {WGS}", (-260, 80), (-89.9, 89.9), None),
    # Equidistant conic and the sinusoidal on the ellipsoid, Laborde.
    "eqdc": (f"+proj=eqdc +lat_1=20 +lat_2=50 +lat_0=30 +lon_0=10 +x_0=100 +y_0=200 {WGS}", (-60, 80), (-10, 85), None),
    "eqdc_south": (f"+proj=eqdc +lat_1=-10 +lat_2=-40 +lat_0=-25 +lon_0=130 {WGS}", (90, 170), (-85, 10), None),
    "eqdc_one": (f"+proj=eqdc +lat_1=45 +lat_2=45 +lat_0=40 +lon_0=0 +ellps=intl", (-40, 40), (10, 80), None),
    "eqdc_sphere": (f"+proj=eqdc +lat_1=30 +lat_2=60 +lat_0=0 +lon_0=-100 {R}", (-170, -30), (-30, 85), None),
    "sinu_wgs84": (f"+proj=sinu +lon_0=15 +x_0=100 +y_0=200 {WGS}", (-150, 180), (-89.5, 89.5), None),
    "sinu_bessel": ("+proj=sinu +lon_0=-60 +ellps=bessel", (-200, 100), (-70, 70), None),
    "labrd_8441": ("+proj=labrd +lat_0=-18.9 +lon_0=46.4372291666667 +azi=18.9 +k=0.9995 +x_0=400000 "
                   "+y_0=800000 +ellps=intl", (43, 50.5), (-25.7, -11.9), None),
    "labrd_north": (f"+proj=labrd +lat_0=45 +lon_0=10 +azi=-30 +k=0.9999 +x_0=10 +y_0=20 {WGS}", (6, 14), (41, 49),
                    None),
}


def grid(lo, hi, n=5):
    return [lo + (hi - lo) * i / (n - 1) for i in range(n)]


def main():
    lines = [f"# generated by gen_kinds_oracle.py with pyproj {pyproj.__version__} (PROJ {pyproj.proj_version_str})"]
    for name, (proj, lons, lats, reflect) in ROWS.items():
        tr = pyproj.Transformer.from_pipeline(f"+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                                              f"+step {proj} +over")
        for lon in grid(*lons):
            for lat in grid(*lats):
                x, y = tr.transform(lon, lat)
                if not (math.isfinite(x) and math.isfinite(y)):
                    raise SystemExit(f"{name}: ({lon}, {lat}) does not project")
                if reflect:
                    x, y = reflect[0] - (x - reflect[0]), reflect[1] - (y - reflect[1])
                lines.append(f"{name} {lon!r} {lat!r} {x!r} {y!r}")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
