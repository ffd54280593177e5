"""Every CRS a user gives comes back as the same CRS: each CRS of the table, in
each of the six forms a user may hold it in, is written to a GeoTIFF and to a
Shapefile .prj, and each file is read back by GDAL (rasterio, pyogrio) and by
us. The CRS read back must project sample points of its area within 1 cm of
the CRS given (pyproj, from EPSG:4326, so a lost datum shift shows too)."""
import hashlib
import json
import os
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the GeoTIFFs back")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the .prj files back")

TOLERANCE = 0.01  # metres

# EPSG codes across the method families: geographic, UTM and other transverse
# Mercator grids, south-orientated grids, Lambert cones with US survey foot
# state planes and west-orientated cones, equal-area, Mercator, polar and
# oblique stereographic, oblique Mercator, Krovak, Cassini, polyconic, NZMG.
EPSG = [
    4326, 4269, 4267, 4258, 4283, 4230, 4277, 4171, 4674, 4148, 4314, 4612, 4490,
    32633, 32733, 32601, 32660, 32760, 32651, 26910, 26918, 26717, 25832, 25833, 31467, 31468, 2100, 3763,
    2039, 27700, 2193, 3067, 3006, 28355, 2326, 3414, 5243, 3003, 2177, 3346, 3059, 3826, 6677, 2451,
    22275, 2046, 29193, 31983, 20255, 24047, 6870,
    2154, 3034, 3347, 3978, 2227, 2263, 2272, 2285, 32100, 6350, 3308, 31370, 3145, 2296, 2062, 27500,
    3035, 5070, 3577, 3338, 6933, 8857, 6931, 6932, 3574, 3408,
    3857, 3395, 3994, 3832, 4087, 32662, 3375, 29873,
    3031, 3413, 3995, 3976, 32661, 32761, 28992, 3844, 2200, 2985,
    2056, 21781, 5514, 2065, 3068, 24500, 5880, 27200, 3112, 3111, 2180, 3416,
    22234, 3107, 7855, 8044, 8045, 9895,
]

# Custom CRSs as PROJ strings, with a box (west, south, east, north) to sample.
CUSTOM = [
    ("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83 +units=m +no_defs",
     (-100, 35, -90, 43)),
    ("+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 +ellps=GRS80 "
     "+towgs84=0,0,0,0,0,0,0 +units=m +no_defs", (0, 44, 6, 49)),
    ("+proj=tmerc +lat_0=0 +lon_0=13.5 +k=0.9999 +x_0=200000 +y_0=0 +ellps=WGS84 +units=m +no_defs",
     (12, 40, 15, 50)),
    ("+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
     "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs", (7, 48, 11, 53)),
    ("+proj=utm +zone=33 +south +ellps=intl +towgs84=-151.99,287.04,-147.45,0,0,0,0 +units=m +no_defs",
     (12, -30, 17, -10)),
    ("+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs",
     (-110, 30, -80, 45)),
    ("+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m +no_defs", (0, 40, 20, 60)),
    ("+proj=laea +lat_0=45 +lon_0=-100 +x_0=0 +y_0=0 +a=6370997 +b=6370997 +units=m +no_defs",
     (-120, 30, -80, 60)),
    ("+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
     (-60, 65, -30, 80)),
    ("+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
     (-30, -80, 30, -65)),
    ("+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs", (-20, -20, 20, 20)),
    ("+proj=sinu +lon_0=10 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", (0, -20, 20, 20)),
    ("+proj=merc +lon_0=100 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", (90, -10, 110, 10)),
    ("+proj=merc +lat_ts=-41 +lon_0=100 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", (90, -50, 110, -30)),
    ("+proj=sterea +lat_0=46 +lon_0=25 +k=0.99975 +x_0=500000 +y_0=500000 +ellps=krass +units=m +no_defs",
     (22, 44, 28, 48)),
    ("+proj=eqc +lat_ts=30 +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", (-20, -20, 20, 20)),
    ("+proj=aeqd +lat_0=40 +lon_0=-100 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", (-110, 35, -90, 45)),
    ("+proj=tmerc +lat_0=31 +lon_0=-106.25 +k=0.9999 +x_0=165000 +y_0=0 +datum=NAD83 +units=us-ft +no_defs",
     (-108, 32, -104, 36)),
    ("+proj=lcc +lat_0=40 +lon_0=-75 +lat_1=40 +k_0=0.9999 +x_0=300000 +y_0=100000 +ellps=clrk66 +units=m "
     "+no_defs", (-78, 38, -72, 42)),
    ("+proj=tmerc +lat_0=0 +lon_0=-2 +k=0.9996 +x_0=400000 +y_0=-100000 +a=6378000 +rf=300 +units=m +no_defs",
     (-5, 50, 0, 56)),
    ("+proj=longlat +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +no_defs", (0, 40, 10, 50)),
    ("+proj=longlat +a=6378000 +rf=300 +no_defs", (0, 40, 10, 50)),
]

FORMS = ("code", "wkt2", "wkt1", "esri", "proj", "json")
READERS = ("gdal-tif", "gdal-shp", "us-tif", "us-shp")  # "write": the form is refused

# (CRS, form, reader) -> why the CRS read back differs. Each names a fault
# outside this library or a CRS text that does not say what the code says.
EXCEPTIONS = {}
with open(os.path.join(os.path.dirname(__file__), "crs_fidelity_exceptions.json")) as f:
    for row in json.load(f):
        EXCEPTIONS[(row["crs"], row["form"], row["reader"])] = row["why"]


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _forms(label, crs):
    out = {"code": label} if label.startswith("EPSG:") else {}
    makers = {"wkt2": lambda: crs.to_wkt(), "wkt1": lambda: crs.to_wkt("WKT1_GDAL"),
              "esri": lambda: crs.to_wkt("WKT1_ESRI"), "proj": lambda: crs.to_proj4(),
              "json": lambda: crs.to_json()}
    for name, make in makers.items():
        try:
            text = _quiet(make)
        except pyproj.exceptions.CRSError:
            continue
        if text:
            out[name] = text
    return out


def _samples(box):
    west, south, east, north = box
    if east < west:
        east += 360
    pts = []
    for fx, fy in [(0.5, 0.5), (0.2, 0.2), (0.8, 0.2), (0.2, 0.8), (0.8, 0.8)]:
        lon = west + (east - west) * fx
        pts.append((lon - 360 if lon > 180 else lon, south + (north - south) * fy))
    return np.array(pts)


_projected = {}


def _project(crs, pts):
    """Sample points from EPSG:4326 into `crs` (pyproj), cached per CRS."""
    key = (crs.to_wkt(), pts.tobytes())
    if key not in _projected:
        t = _quiet(pyproj.Transformer.from_crs, "EPSG:4326", crs, always_xy=True)
        _projected[key] = np.array(t.transform(pts[:, 0], pts[:, 1]))
    return _projected[key]


def _projectable(crs, pts):
    try:
        return bool(np.all(np.isfinite(_project(crs, pts))))
    except pyproj.exceptions.ProjError:
        return False


def _distance(ref, crs, pts):
    if _quiet(ref.equals, crs, ignore_axis_order=False):
        return 0.0
    a, b = _project(ref, pts), _project(crs, pts)
    return float(np.max(np.hypot(*(a - b))))


# GDAL's answers per file content: most forms of an EPSG code write the same
# bytes, and GDAL's reading is what takes the time here.
_gdal = {}


def _gdal_tif(path):
    with open(path, "rb") as f:
        key = ("tif", hashlib.sha256(f.read()).hexdigest())
    if key not in _gdal:
        with rasterio.open(path) as ds:
            _gdal[key] = pyproj.CRS(ds.crs.to_wkt())
    return _gdal[key]


def _gdal_shp(path):
    with open(path[:-3] + "prj", "rb") as f:
        key = ("prj", f.read())
    if key not in _gdal:
        _gdal[key] = pyproj.CRS(_quiet(pyogrio.read_info, path, force_feature_count=False)["crs"])
    return _gdal[key]


def _case_id(case):
    return case[0] if case[0].startswith("EPSG:") else case[0].split(" +no_defs")[0]


CASES = [(f"EPSG:{c}", None) for c in EPSG] + CUSTOM


@pytest.mark.parametrize("label,box", CASES, ids=[_case_id(c) for c in CASES])
def test_written_crs_reads_back_as_the_same_crs(tmp_path, label, box):
    ref = pyproj.CRS.from_user_input(label)
    if box is None:
        a = ref.area_of_use
        box = (a.west, a.south, a.east, a.north)
    pts = _samples(box)
    if not _projectable(ref, pts):
        pytest.skip(f"pyproj cannot project {label}")
    assert len(CASES) >= 120

    failures = {}
    tested = set()
    for form, text in _forms(label, ref).items():
        given = ref if form == "code" else _quiet(pyproj.CRS.from_user_input, text)
        if not _projectable(given, pts):
            continue  # pyproj itself cannot project this form
        tested.add(form)
        tif, shp = str(tmp_path / f"{form}.tif"), str(tmp_path / f"{form}.shp")
        try:
            r = _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
            _gorvex.write_raster(r, tif)
            layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text)
            _gorvex.write_vector(layer, shp)
        except CRSError as e:
            failures[(label, form, "write")] = f"refused: {e}"
            continue
        back = _gorvex.open_raster(tif)
        readers = {
            "gdal-tif": lambda: _gdal_tif(tif),
            "gdal-shp": lambda: _gdal_shp(shp),
            "us-tif": lambda: pyproj.CRS(back.crs if back.crs.startswith("EPSG:") else back.crs_wkt),
            "us-shp": lambda: pyproj.CRS(_gorvex.open_vector(shp).layers[0].crs),
        }
        for reader, read in readers.items():
            try:
                d = _distance(given, read(), pts)
            except pyproj.exceptions.CRSError as e:
                failures[(label, form, reader)] = f"unreadable: {e}"
                continue
            if not d <= TOLERANCE:
                failures[(label, form, reader)] = f"{d:.3f} m"
    unexpected = [json.dumps({"crs": k[0], "form": k[1], "reader": k[2], "found": v})
                  for k, v in failures.items() if k not in EXCEPTIONS]
    # A listed exception that no longer happens is taken off the list.
    stale = [json.dumps({"crs": k[0], "form": k[1], "reader": k[2]})
             for k in EXCEPTIONS if k[0] == label and k[1] in tested and k not in failures]
    if unexpected or stale:
        pytest.fail("CRSs read back differently:\n" + "\n".join(unexpected) +
                    "\nlisted exceptions that read back now:\n" + "\n".join(stale), pytrace=False)
