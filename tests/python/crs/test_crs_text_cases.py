"""CRS texts that put data elsewhere before: each read by us (transform_points)
or written by us and read by pyproj must land within 1 cm (1e-7 degree) of
the EPSG code it stands for; an unreadable CRS is a CRSError."""
import json
import math
import re
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _strip_ids(obj):
    if isinstance(obj, dict):
        return {k: _strip_ids(v) for k, v in obj.items() if k not in ("id", "ids")}
    if isinstance(obj, list):
        return [_strip_ids(v) for v in obj]
    return obj


def form(code, name):
    crs = pyproj.CRS.from_epsg(code)
    if name == "wkt1_noauth":
        return re.sub(r',AUTHORITY\["[^"]*","[^"]*"\]', "", crs.to_wkt("WKT1_GDAL"))
    if name == "esri":
        return crs.to_wkt("WKT1_ESRI")
    if name == "wkt2_noid":
        return re.sub(r',ID\["[^"]*",[^\[\]]*\]', "", crs.to_wkt("WKT2_2019"))
    if name == "projjson_noid":
        return json.dumps(_strip_ids(json.loads(crs.to_json())))
    if name == "proj":
        return _quiet(crs.to_proj4)
    raise ValueError(name)


def _area_points(crs, geog):
    west, south, east, north = crs.area_of_use.bounds
    lon = np.array([west + (east - west) * f for f in (0.5, 0.25, 0.75)])
    lat = np.array([south + (north - south) * f for f in (0.5, 0.3, 0.7)])
    t = pyproj.Transformer.from_crs("EPSG:4326", geog, always_xy=True)
    return t.transform(lon, lat)


def _tolerance(crs):
    factor = crs.axis_info[0].unit_conversion_factor
    return math.radians(1e-7) / factor if crs.is_geographic else 0.01 / factor


def _oracle(code):
    """(source CRS, its points, the points in the code) for a code's area."""
    crs = pyproj.CRS.from_epsg(code)
    geog = crs.geodetic_crs if crs.is_projected else crs
    xs, ys = _area_points(crs, geog)
    want = pyproj.Transformer.from_crs(geog, crs, always_xy=True).transform(xs, ys)
    return crs, geog, np.asarray(xs), np.asarray(ys), np.asarray(want)


def assert_same_place(got, want, crs):
    d = float(np.max(np.abs(np.asarray(got) - np.asarray(want))))
    assert d <= _tolerance(crs), f"{d:.4f} (in the CRS's units) from the code"


# (EPSG code, text form pyproj writes): what we read from the text must put
# points where the code does.
READ = [
    (27572, "esri"),          # NTF (Paris) / Lambert II .prj: prime meridian in degrees beside grads
    (27572, "wkt1_noauth"),
    (27572, "projjson_noid"),  # the Paris meridian is the datum's
    (4807, "esri"),
    (4807, "wkt1_noauth"),
    (3857, "wkt1_noauth"),     # Mercator on the sphere, said by its PROJ4 extension
    (3857, "wkt2_noid"),       # Popular Visualisation Pseudo Mercator
    (3857, "projjson_noid"),
    (5513, "wkt1_noauth"),     # Krovak without axes counts southing and westing
    (5513, "esri"),
    (2065, "esri"),
    (8352, "esri"),
    (5514, "esri"),            # X_Scale -1 with a quarter-turn: easting and northing
    (5514, "projjson_noid"),   # Krovak (North Orientated)
    (8044, "proj"),            # +pm=ferro
    (8045, "proj"),
    (3405, "esri"),            # VN-2000 on the WGS 84 ellipsoid, known by its datum's name
    (3405, "wkt1_noauth"),
    (2403, "wkt1_noauth"),     # Beijing 1954, not Pulkovo 1942 on the same ellipsoid
    (2798, "esri"),            # D_North_American_1983_HARN
    (6408, "esri"),            # D_NAD_1983_2011
    (5343, "esri"),            # D_POSGAR_2007
    (3415, "esri"),            # D_WGS_1972_BE
    (6409, "esri"),            # NAD83(2011) in feet stays in feet
    # WKT2 and PROJJSON without ids: the datum known by its name alone, with
    # its registry shift, and the methods, units and axes WKT1 has no names for.
    (3405, "wkt2_noid"),       # VN-2000, not WGS 84 on the same ellipsoid
    (2403, "wkt2_noid"),       # Beijing 1954, not Pulkovo 1942
    (2403, "projjson_noid"),
    (4801, "wkt2_noid"),       # CH1903 (Bern): a geographic CRS on another prime meridian
    (4807, "wkt2_noid"),       # NTF (Paris) in grads
    (6244, "wkt2_noid"),       # Colombia Urban (MAGNA-SIRGAS Arauca urban grid)
    (6244, "projjson_noid"),
    (9549, "wkt2_noid"),       # Lambert Conic Conformal (1SP variant B)
    (6966, "wkt2_noid"),       # Lambert Conic Conformal (2SP Michigan): the ellipsoid's scale
    (6201, "projjson_noid"),
    (9311, "wkt2_noid"),       # Lambert Azimuthal Equal Area (Spherical): the authalic sphere
    (9311, "projjson_noid"),
    (5224, "wkt2_noid"),       # Krovak Modified, southing and westing
    (5516, "projjson_noid"),   # Krovak Modified (North Orientated)
    (8044, "wkt2_noid"),       # a Ferro Cassini grid counting southing and westing
    (8045, "projjson_noid"),
    (2066, "projjson_noid"),   # a grid in Clarke's links on an ellipsoid in Clarke's feet
    (3993, "wkt2_noid"),       # Guam Projection
    (10622, "wkt2_noid"),      # Local Orthographic
    (10622, "wkt1_noauth"),
    (10622, "esri"),           # ESRI's "Local"
    (29701, "projjson_noid"),  # Laborde Oblique Mercator on the Paris meridian
]


@pytest.mark.parametrize("code,name", READ)
def test_text_reads_as_its_code(tmp_path, code, name):
    crs, geog, xs, ys, want = _oracle(code)
    text = form(code, name)
    if name == "proj":
        # A PROJ string holds no axes: as pyproj reads it, east and north.
        want = np.asarray(pyproj.Transformer.from_crs(geog, pyproj.CRS(text), always_xy=True).transform(xs, ys))
    if name == "esri":
        # As a user holds it: a .prj beside the data, given by its path.
        prj = tmp_path / "data.prj"
        prj.write_text(text)
        text = str(prj)
    if crs.is_projected:
        got = _gorvex.transform_points(xs, ys, f"EPSG:{geog.to_epsg()}", text)
    else:
        got = _gorvex.transform_points(xs, ys, text, f"EPSG:{code}")
    assert_same_place(got, want, crs)


def _raster_wkt(crs_text):
    return _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=crs_text).crs_wkt


def _arrow_projjson(crs_text):
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=crs_text)
    meta = layer.to_arrow().to_pyarrow().schema.field("geometry").metadata[b"ARROW:extension:metadata"]
    return json.dumps(json.loads(meta)["crs"])


WRITERS = {"crs_wkt": _raster_wkt, "projjson": _arrow_projjson}

# (EPSG code, writer): what we write for the code, read by pyproj.
WRITE = [
    (23030, "crs_wkt"),   # ED50: the datum by its authority, not a bare ellipsoid
    (27572, "projjson"),  # grads stay grads, the meridian on the datum
    (27572, "crs_wkt"),
    (4807, "projjson"),
    (5513, "crs_wkt"),    # Krovak's southing and westing axes written out
    (2065, "crs_wkt"),
    (8352, "crs_wkt"),
    (8044, "crs_wkt"),    # Ferro Cassini grids count southing and westing too
    (8045, "crs_wkt"),
    (6966, "crs_wkt"),    # Michigan LCC keeps its scale
    (3857, "projjson"),
    (9311, "crs_wkt"),    # the authalic sphere (+R_A) of the spherical Lambert azimuthal grid
    (9311, "projjson"),
]


@pytest.mark.parametrize("code,writer", WRITE)
def test_written_text_reads_as_its_code(code, writer):
    crs, geog, xs, ys, want = _oracle(code)
    written = pyproj.CRS(WRITERS[writer](f"EPSG:{code}"))
    got = pyproj.Transformer.from_crs(geog, written, always_xy=True).transform(xs, ys)
    assert_same_place(got, want, crs)


def test_ed50_raster_from_a_geotiff_keeps_its_datum_for_pyproj(tmp_path):
    path = str(tmp_path / "ed50.tif")
    _gorvex.write_raster(_gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (500000, 10, 0, 4500000, 0, -10),
                                                   crs="EPSG:23030"), path)
    crs, geog, xs, ys, want = _oracle(23030)
    written = pyproj.CRS(_gorvex.open_raster(path).crs_wkt)
    got = pyproj.Transformer.from_crs(geog, written, always_xy=True).transform(xs, ys)
    assert_same_place(got, want, crs)


# Custom CRSs (PROJ strings) with a box to sample: written as PROJJSON and
# as WKT, read by pyproj, against pyproj reading the string itself.
CUSTOM = [
    ("+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
     (-30, -80, 30, -65)),   # polar stereographic variant B, not A
    ("+proj=tmerc +lat_0=0 +lon_0=3 +k=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84 +pm=2d30 +units=m +no_defs",
     (4, 40, 7, 50)),        # a DMS prime meridian
]


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("text,box", CUSTOM, ids=["polar-b", "pm-dms"])
def test_custom_crs_written_reads_back_in_place(text, box, writer):
    ref = pyproj.CRS(text)
    west, south, east, north = box
    lon, lat = np.array([west, (west + east) / 2, east]), np.array([south, (south + north) / 2, north])
    want = pyproj.Transformer.from_crs("EPSG:4326", ref, always_xy=True).transform(lon, lat)
    written = pyproj.CRS(WRITERS[writer](text))
    got = pyproj.Transformer.from_crs("EPSG:4326", written, always_xy=True).transform(lon, lat)
    assert float(np.max(np.abs(np.asarray(got) - np.asarray(want)))) <= 0.01
    ours = _gorvex.transform_points(lon, lat, "EPSG:4326", text)
    assert float(np.max(np.abs(np.asarray(ours) - np.asarray(want)))) <= 0.01


# What cannot be read is refused with what was not understood, before any
# raster or layer holds it (never None, never the text kept as it stands).
REFUSED = [
    ("+proj=tmerc +lon_0=3 +ellps=GRS80 +units=furlong", "unknown unit 'furlong'"),  # pyproj refuses it too
    ("+proj=longlat +datum=nad27", "unknown datum 'nad27'"),  # PROJ's names are case-sensitive
    ("+proj=longlat +ellps=WGS84 +pm=nowhere", "unknown prime meridian 'nowhere'"),
    ("GEOGCS[garbage", "cannot read the CRS 'GEOGCS[garbage'"),
]

# A datum shift of another count than 3 or 7: pyproj refuses it too. It was
# dropped, which left no shift at all (some 100 m here).
BAD_SHIFTS = [
    "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455",
    "+proj=tmerc +lon_0=9 +ellps=bessel +towgs84=598.1,73.7",
]


@pytest.mark.parametrize("text", BAD_SHIFTS)
def test_datum_shift_of_another_count_is_refused_as_by_pyproj(text):
    with pytest.raises(pyproj.exceptions.CRSError):
        pyproj.CRS(text)
    with pytest.raises(CRSError):
        _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
    with pytest.raises(CRSError):
        _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=text)
    with pytest.raises(CRSError, match=re.escape("+towgs84 needs 3 or 7 numbers")):
        _gorvex.transform_points([10.0], [50.0], text, "EPSG:4326")


@pytest.mark.parametrize("text,message", REFUSED)
def test_unreadable_crs_is_a_crs_error(text, message):
    with pytest.raises(CRSError, match=re.escape(message)):
        _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
    with pytest.raises(CRSError, match=re.escape(message)):
        _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=text)
    with pytest.raises(CRSError):
        _gorvex.transform_points([0.0], [0.0], "EPSG:4326", text)


# A grid of no registry code on a registry datum named without ids: the datum
# keeps its registry shift to WGS 84 (DHDN's is some 100 m), in either form.
_CUSTOM_DHDN = (
    'PROJCRS["Custom grid on DHDN",BASEGEOGCRS["DHDN",DATUM["Deutsches Hauptdreiecksnetz",'
    'ELLIPSOID["Bessel 1841",6377397.155,299.1528128,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]],'
    'CONVERSION["Custom TM",METHOD["Transverse Mercator"],'
    'PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["Longitude of natural origin",10.3,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["Scale factor at natural origin",0.9997,SCALEUNIT["unity",1]],'
    'PARAMETER["False easting",1640416.6667,LENGTHUNIT["US survey foot",0.304800609601219]],'
    'PARAMETER["False northing",0,LENGTHUNIT["US survey foot",0.304800609601219]]],'
    'CS[Cartesian,2],AXIS["easting (X)",east,LENGTHUNIT["US survey foot",0.304800609601219]],'
    'AXIS["northing (Y)",north,LENGTHUNIT["US survey foot",0.304800609601219]]]'
)


@pytest.mark.parametrize("name", ["wkt2", "projjson"])
def test_custom_grid_on_a_named_datum_keeps_the_datum_shift(name):
    text = _CUSTOM_DHDN if name == "wkt2" else pyproj.CRS(_CUSTOM_DHDN).to_json()
    lon, lat = np.array([7.0, 10.3, 13.5]), np.array([48.0, 51.0, 54.0])
    # Our shift of DHDN (the code's own), then pyproj's projection on DHDN.
    on_dhdn = _gorvex.transform_points(lon, lat, "EPSG:4326", "EPSG:4314")
    want = pyproj.Transformer.from_crs("EPSG:4314", pyproj.CRS(_CUSTOM_DHDN), always_xy=True).transform(*on_dhdn)
    got = _gorvex.transform_points(lon, lat, "EPSG:4326", text)
    assert float(np.max(np.abs(np.asarray(got) - np.asarray(want)))) <= 0.01 / 0.304800609601219
