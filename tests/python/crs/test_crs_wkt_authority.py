"""The crs_wkt of a raster and of a layer, read by pyproj, is the CRS of its
code: pyproj names the code (to_epsg) and puts points of the code's area
within 1 cm of where it puts them for the code itself, through the same
datum operation from WGS 84. A text without AUTHORITY nodes, or with a datum
PROJ knows only by its figures, gets no datum shift at all (tens to hundreds
of metres for NAD27, NZGD49, SAD69 and NTF grids).

The rasters and layers come from every path that gives them a code: a CRS
given as "EPSG:n", a GeoTIFF written by GDAL (rasterio) with the code, and a
shapefile written by GDAL (pyogrio), whose ESRI .prj we identify.

Named codes are always tried; the embedded EPSG table is walked with a
stride (every code in `make sweep`)."""
import json
import math
import os
import re
import sys
import warnings

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from sweep_support import area_of_use_points, sweep_stride  # noqa: E402

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
from pyproj.enums import PJType  # noqa: E402

import _gorvex  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
METRES = 0.01
DEGREES = 1e-7

# NAD27, WGS 84, NZGD49, SAD69 and NTF grids (NTF on the Paris meridian), the
# methods PROJ reads otherwise in WKT1 (cylindrical equal area on a sphere
# with a true-scale parallel, oblique stereographic, Laborde), northing-first
# grids and WGS 72BE.
NAMED = [26711, 3857, 27200, 27291, 29101, 29187, 27572, 27561, 3410, 5588, 8441, 2193, 31467, 32517, 4326,
         4267, 4272, 32633, 3413]

with open(os.path.join(HERE, "crs_wkt_authority_exceptions.json")) as f:
    EXCEPTIONS = {int(row["code"]): row["why"] for row in json.load(f)}


def _table_codes():
    """The CRS codes of the embedded EPSG table (tools/epsg_table_codes.txt)."""
    codes = []
    with open(os.path.join(ROOT, "tools", "epsg_table_codes.txt")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            if line.startswith("---"):
                break
            for run in re.findall(r"\d+(?:-\d+)?", line):
                lo, _, hi = run.partition("-")
                codes.extend(range(int(lo), int(hi or lo) + 1))
    return codes


TABLE = _table_codes()
STRIDED = TABLE[::sweep_stride(25)]


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _wgs84_points(crs):
    points = area_of_use_points(crs)
    if points is None:
        return None
    return np.array(points[0]), np.array(points[1])


def _to(crs, lon, lat):
    t = _quiet(pyproj.Transformer.from_crs, "EPSG:4326", crs, always_xy=True)
    x, y = _quiet(t.transform, lon, lat, errcheck=False)
    return np.asarray(x, float), np.asarray(y, float)


def _tolerance(crs):
    factor = crs.axis_info[0].unit_conversion_factor or 1.0
    return math.radians(DEGREES) / factor if crs.is_geographic else METRES / factor


def _gdal_text_named(own, code):
    """Does pyproj name GDAL's own WKT1 of the code as the code? Not for some
    deprecated northing-first grids, whose WKT1 has no axes to tell them from
    their easting-first successors; the name is asked only where it does."""
    try:
        return _quiet(pyproj.CRS, _quiet(own.to_wkt, "WKT1_GDAL")).to_epsg() == code
    except (pyproj.exceptions.CRSError, TypeError):
        return False


def check_text(code, text):
    """What is wrong with `text` as the WKT of `code`, or None."""
    if not text:
        return "no WKT"
    own = pyproj.CRS.from_epsg(code)
    try:
        read = _quiet(pyproj.CRS, text)
    except pyproj.exceptions.CRSError as e:
        return f"pyproj cannot read it: {str(e)[:100]}"
    named = _quiet(read.to_epsg)
    if named != code and _gdal_text_named(own, code):
        return f"pyproj names it {named}"
    pts = _wgs84_points(own)
    if pts is None:
        return None
    want = _to(own, *pts)
    got = _to(read, *pts)
    ok = np.isfinite(want[0]) & np.isfinite(want[1])
    if not ok.any():
        return None
    if not (np.isfinite(got[0][ok]).all() and np.isfinite(got[1][ok]).all()):
        return "pyproj cannot place points through it"
    d = float(np.max(np.maximum(np.abs(got[0] - want[0])[ok], np.abs(got[1] - want[1])[ok])))
    if not d <= _tolerance(own):
        return f"{d:.4g} units from the code"
    return None


def _kind_ok(code):
    try:
        crs = pyproj.CRS.from_epsg(code)
    except pyproj.exceptions.CRSError:
        return False
    return crs.type_name.startswith(("Projected CRS", "Geographic 2D CRS"))


def _given_forms(code):
    """The raster's and the layer's crs_wkt for "EPSG:code" (the layer's only
    where it differs)."""
    raster = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=f"EPSG:{code}")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=f"EPSG:{code}")
    out = {"raster": raster.crs_wkt}
    if layer.crs_wkt != raster.crs_wkt:
        out["layer"] = layer.crs_wkt
    return out


def _faults(code):
    try:
        forms = _given_forms(code)
    except Exception as e:  # noqa: BLE001 -- any failure is a finding
        return {"given": f"{type(e).__name__}: {e}"}
    return {form: why for form, text in forms.items() if (why := check_text(code, text))}


def _run(codes):
    failures = []
    for code in codes:
        if not _kind_ok(code):
            continue
        for form, why in _faults(code).items():
            if code not in EXCEPTIONS:
                failures.append(f"EPSG:{code} {form}: {why}")
    return failures


def test_named_codes_written_as_their_code():
    failures = _run(NAMED)
    assert not failures, "\n".join(failures)


def test_embedded_table_codes_written_as_their_code():
    assert len(TABLE) > 5000
    failures = _run(STRIDED)
    assert not failures, f"{len(failures)} codes:\n" + "\n".join(failures[:60])


def test_listed_exceptions_still_fail():
    stale = []
    for code in EXCEPTIONS:
        if _kind_ok(code) and not _faults(code):
            stale.append(code)
    assert not stale, f"listed as exceptions but written right now: {stale}"


@pytest.mark.parametrize("code", [26711, 27200, 29101, 27572, 3857, 3410, 5588, 8441, 2193, 4267])
def test_geotiff_written_by_gdal_reads_with_an_authority_text(tmp_path, code):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the GeoTIFF")
    from rasterio.transform import from_origin
    path = str(tmp_path / "r.tif")
    with rasterio.open(path, "w", driver="GTiff", width=4, height=4, count=1, dtype="uint8",
                       crs=f"EPSG:{code}", transform=from_origin(1000, 2000, 10, 10)) as dst:
        dst.write(np.zeros((1, 4, 4), np.uint8))
    r = _gorvex.open_raster(path)
    assert r.crs == f"EPSG:{code}"
    assert check_text(code, r.crs_wkt) is None
    assert 'AUTHORITY["EPSG",' in r.crs_wkt


@pytest.mark.parametrize("code", [26711, 27200, 29101, 27572, 3857, 8441, 4267])
def test_shapefile_written_by_gdal_reads_with_an_authority_text(tmp_path, code):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes the shapefile")
    shapely = pytest.importorskip("shapely")
    path = str(tmp_path / "p.shp")
    pyogrio.write_dataframe(
        __import__("geopandas").GeoDataFrame({"a": [1]}, geometry=[shapely.Point(1000, 2000)], crs=f"EPSG:{code}"),
        path)
    (layer,) = list(_gorvex.open_vector(path))
    assert layer.crs == f"EPSG:{code}"
    assert check_text(code, layer.crs_wkt) is None


def test_a_text_naming_its_code_is_kept_as_written():
    # pyproj's WKT2 names the code in an ID node; it stays the layer's text.
    wkt2 = pyproj.CRS.from_epsg(32633).to_wkt("WKT2_2019")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=wkt2)
    assert layer.crs == "EPSG:32633" and layer.crs_wkt == wkt2


def test_a_crs_without_code_keeps_its_own_text():
    text = ('PROJCS["unnamed",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
            'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
            'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9.5],PARAMETER["scale_factor",0.9996],'
            'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]')
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=text)
    assert layer.crs_wkt == text and "AUTHORITY" not in layer.crs_wkt


if __name__ == "__main__":
    for line in _run(TABLE):
        print(line)
