"""A CRS keeps its identity through every file format that stores one.

Each case writes a tiny dataset in one CRS, given in one of the forms pyproj
writes, and reads the file back twice: with the reference reader the world
uses for that format (rasterio, pyogrio, pyarrow + pyproj, laspy, netCDF4 +
pyproj) and with ourselves. Both must give a CRS pyproj holds equal to the
input, and the input's EPSG code when the input named one.

MapInfo CoordSys clauses hold a datum number or a datum shift, never a datum
name, so for TAB and MIF the CRS read back must place points where the input
does (to a millimetre) instead; a CRS whose projection has no CoordSys form is
skipped with that reason. Our own reading is judged the same way (and by the
code): it names a datum known by its figure alone "Custom" where pyproj says
"Unknown based on ... ellipsoid".
"""
import functools
import json
import os
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj")

# (id, EPSG code or a PROJ string, a lon/lat inside the CRS's area)
CRSS = [
    ("geog-wgs84", 4326, (10, 50)),
    ("geog-nad83", 4269, (-100, 40)),
    ("geog-etrs89", 4258, (10, 50)),
    ("geog-harn", 4152, (-120, 46)),
    ("geog-osgb36", 4277, (-2, 53)),
    ("utm33n-wgs84", 32633, (15, 50)),
    ("utm23s-wgs84", 32723, (-45, -20)),
    ("utm17n-nad83", 26917, (-81, 40)),
    ("utm32n-etrs89", 25832, (9, 50)),
    ("utm31n-ed50", 23031, (3, 45)),
    ("utm23s-sad69", 29193, (-45, -20)),
    ("utm10n-harn", 3740, (-123, 45)),
    ("lcc1sp-jamaica", 24200, (-77, 18)),
    ("lcc2sp-lambert93", 2154, (3, 46)),
    ("lcc2sp-statcan", 3347, (-90, 55)),
    ("lcc2sp-harn-ftus", 2927, (-121, 46)),
    ("albers-conus", 5070, (-96, 38)),
    ("albers-australia", 3577, (135, -25)),
    ("polar-b-north", 3413, (-45, 75)),
    ("polar-a-ups-north", 5041, (0, 85)),
    ("mercator-a", 3395, (10, 20)),
    ("mercator-b", 3994, (10, 20)),
    ("pseudo-mercator", 3857, (10, 50)),
    ("tm-bng", 27700, (-2, 53)),
    ("tm-gk-dhdn", 31467, (9, 50)),
    ("tm-nztm", 2193, (173, -41)),
    ("laea-europe", 3035, (10, 52)),
    ("omerc-b-swiss", 2056, (8, 47)),
    ("omerc-a-malaysia", 3375, (102, 4)),
    ("omerc-b-borneo", 29873, (115, 5)),
    ("sterea-dutch", 28992, (5.4, 52.2)),
    ("krovak", 5514, (15, 50)),
    ("custom-omerc", "+proj=omerc +lat_0=46 +lonc=-120 +alpha=30 +gamma=20 +k=0.9996 +x_0=100 +y_0=200 "
     "+ellps=WGS84 +units=m +no_defs", (-120, 46)),
    ("custom-bessel-tm", "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
     "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs", (9, 50)),
]

FORMS = ["epsg", "wkt1", "wkt2", "esri", "proj", "projjson"]

RASTERS = ["gtiff", "cog", "gpkg-raster", "aaigrid", "ehdr", "netcdf", "zarr", "jp2", "jp2-library"]
VECTORS = ["gpkg", "fgb", "parquet", "shp", "tab", "mif"]
POINTS = ["las12", "las14"]
FORMATS = RASTERS + VECTORS + POINTS


@functools.lru_cache(maxsize=None)
def form_text(definition, form):
    """The CRS text pyproj writes in `form`."""
    crs = pyproj.CRS.from_user_input(definition)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if form == "epsg":
            return f"EPSG:{crs.to_epsg(min_confidence=100)}"
        if form == "wkt1":
            return crs.to_wkt("WKT1_GDAL")
        if form == "wkt2":
            return crs.to_wkt("WKT2_2019")
        if form == "esri":
            return crs.to_wkt("WKT1_ESRI")
        if form == "proj":
            return crs.to_proj4()
        return crs.to_json()


def cases():
    for cid, definition, lonlat in CRSS:
        for form in FORMS:
            if form == "epsg" and isinstance(definition, str):
                continue  # a custom CRS has no code
            for fmt in FORMATS:
                yield pytest.param(cid, definition, lonlat, form, fmt, id=f"{cid}-{form}-{fmt}")


# pyproj objects are dear to make: each worker makes one per text.
@functools.lru_cache(maxsize=None)
def crs_of(text):
    return pyproj.CRS(text)


@functools.lru_cache(maxsize=None)
def transformer(text):
    crs = crs_of(text)
    return pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)


def projected_point(crs, lonlat):
    return transformer(crs.srs).transform(*lonlat)


def point_feature(x, y):
    # MapInfo tables need a field.
    return {"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [x, y]}}


def write_ours(fmt, path, text, xy):
    x, y = xy
    if fmt in RASTERS:
        # A 4 x 4 byte grid whose corner is the point.
        geographic = abs(x) <= 360 and abs(y) <= 90
        res = 0.01 if geographic else 10.0
        r = _gorvex.Raster.from_array(np.arange(16, dtype=np.uint8).reshape(1, 4, 4),
                                      (x, res, 0.0, y, 0.0, -res), crs=text)
        if fmt == "jp2-library":
            _gorvex._write_jp2_library(r, path)
        else:
            driver = {"cog": "COG"}.get(fmt)
            _gorvex.write_raster(r, path, driver=driver)
    elif fmt in VECTORS:
        layer = _gorvex.Layer.from_geojson(point_feature(x, y), crs=text)
        layer.write(path)
    else:
        pc = _gorvex.PointCloud.from_dict({"x": np.array([x]), "y": np.array([y]), "z": np.array([1.0])}, crs=text)
        if fmt == "las12":
            pc.write(path, point_format=3, minor_version=2)
        else:
            pc.write(path, point_format=6, minor_version=4)


EXT = {"gtiff": "tif", "cog": "tif", "gpkg-raster": "gpkg", "aaigrid": "asc", "ehdr": "bil", "netcdf": "nc",
       "zarr": "zarr", "jp2": "jp2", "jp2-library": "jp2", "gpkg": "gpkg", "fgb": "fgb", "parquet": "parquet",
       "shp": "shp", "tab": "tab", "mif": "mif", "las12": "las", "las14": "las"}


def read_reference(fmt, path):
    """The CRS the reference reader finds in the file (None for none) and the
    EPSG code it names for it (GDAL's own identification where GDAL reads)."""
    if fmt in ("gtiff", "cog", "gpkg-raster", "aaigrid", "ehdr", "zarr", "jp2", "jp2-library"):
        import rasterio

        with rasterio.open(path) as src:
            if not src.crs:
                return None, None
            crs = crs_of(src.crs.to_wkt())
            # GDAL names the code of a text without one (an ESRI .prj) by
            # identification, which costs: only when the text carries none.
            return crs, code_of(crs) or src.crs.to_epsg()
    if fmt in ("gpkg", "fgb", "shp", "tab", "mif"):
        import pyogrio

        crs = pyogrio.read_info(path)["crs"]
        if not crs:
            return None, None
        return crs_of(crs), int(crs[5:]) if crs.startswith("EPSG:") else None
    crs = read_reference_other(fmt, path)
    return crs, code_of(crs) if crs is not None else None


def read_reference_other(fmt, path):
    if fmt == "parquet":
        import pyarrow.parquet as pq

        geo = json.loads(pq.read_metadata(path).metadata[b"geo"])
        column = geo["columns"][geo["primary_column"]]
        # No "crs" member means OGC:CRS84.
        return pyproj.CRS(column["crs"]) if "crs" in column else pyproj.CRS("OGC:CRS84")
    if fmt == "netcdf":
        import netCDF4

        with netCDF4.Dataset(path) as ds:
            for v in ds.variables.values():
                if "grid_mapping" in v.ncattrs():
                    gm = ds.variables[v.getncattr("grid_mapping")]
                    attrs = {a: gm.getncattr(a) for a in gm.ncattrs()}
                    return pyproj.CRS(attrs["crs_wkt"]) if "crs_wkt" in attrs else pyproj.CRS.from_cf(attrs)
        return None
    import laspy

    return laspy.read(path).header.parse_crs()


def read_ours(fmt, path):
    if fmt in RASTERS:
        crs = _gorvex.open_raster(path).crs
    elif fmt in VECTORS:
        crs = _gorvex.open_vector(path)[0].crs
    else:
        crs = _gorvex.read_points(path).crs
    return crs_of(crs) if crs else None


def mapinfo_clause(path):
    mif = path if path.endswith(".mif") else None
    if mif:
        text = open(mif, encoding="latin-1").read()
        return next((line for line in text.splitlines() if line.startswith("CoordSys")), "")
    return ""


def same_place(a, b, lonlat):
    pa, pb = projected_point(a, lonlat), projected_point(b, lonlat)
    return abs(pa[0] - pb[0]) < 1e-3 and abs(pa[1] - pb[1]) < 1e-3


def code_of(crs):
    """The EPSG code the CRS itself carries (none by identification, which
    would hide a reader that does not name the code)."""
    d = crs.to_json_dict()
    if d.get("type") == "BoundCRS":
        d = d["source_crs"]
    ident = d.get("id") or (d.get("ids") or [None])[0]
    return int(ident["code"]) if ident and ident.get("authority") == "EPSG" else None


def fail(text):
    # A plain exception: the assertion rewriter would print the CRS objects,
    # and pyproj identifies a CRS (tens of milliseconds) to print it.
    raise AssertionError(text)


@functools.lru_cache(maxsize=None)
def registry_code(text):
    """The code pyproj finds for a text with full confidence (an ESRI WKT
    names its code by name alone)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pyproj.CRS(text).to_epsg(min_confidence=100)


def check(label, got, want, code, lonlat, by_place, got_code=None):
    if got is None:
        fail(f"{label}: no CRS")
    named = got_code if got_code is not None else code_of(got)
    if by_place:
        # Equal CRSs place points alike; only the others need the dear check.
        if not (got.equals(want, ignore_axis_order=True) or same_place(got, want, lonlat)):
            fail(f"{label}: {got.to_wkt()[:300]}")
        return
    # A text pyproj itself names a code for is that code: writing it as the
    # code is the rule, and the registry CRS need not equal pyproj's reading
    # of, say, the ESRI text to the letter.
    if not got.equals(want, ignore_axis_order=True) and not (named and named == registry_code(want.srs)):
        fail(f"{label}: {got.to_wkt()}")
    if code and named != code:
        fail(f"{label}: EPSG {named}")


# (crs id, form, format) -> why the cell does not hold yet. A listed cell
# that holds now fails, so the list only shrinks.
EXCEPTIONS_FILE = os.path.join(os.path.dirname(__file__), "crs_identity_table_exceptions.json")
with open(EXCEPTIONS_FILE) as f:
    EXCEPTIONS = {(r["crs"], r["form"], r["format"]): r["why"] for r in json.load(f)}


@pytest.mark.parametrize("cid, definition, lonlat, form, fmt", list(cases()))
def test_crs_identity(tmp_path, cid, definition, lonlat, form, fmt):
    why = EXCEPTIONS.get((cid, form, fmt))
    try:
        run_case(tmp_path, cid, definition, lonlat, form, fmt)
    except AssertionError as e:
        if why:
            pytest.xfail(why)
        # GORVEX_CRS_TABLE_FOUND=<folder> records the failing cells for the
        # exceptions file (make_crs_identity_exceptions.py beside this file).
        found = os.environ.get("GORVEX_CRS_TABLE_FOUND")
        if found:
            with open(os.path.join(found, f"{cid}-{form}-{fmt}.json"), "w") as f:
                json.dump({"crs": cid, "form": form, "format": fmt, "found": str(e).splitlines()[0][:300]}, f)
        raise
    if why:
        pytest.fail(f"listed as not holding ({why}) but holds now: take it off {os.path.basename(EXCEPTIONS_FILE)}")


def run_case(tmp_path, cid, definition, lonlat, form, fmt):
    text = form_text(definition, form)
    want = crs_of(text)
    # The input names a code when its text does (every form but the PROJ
    # string and the ESRI WKT, which carry none).
    code = code_of(want) if form in ("epsg", "wkt1", "wkt2", "projjson") else None
    x, y = projected_point(want, lonlat) if want.is_projected else lonlat
    path = str(tmp_path / f"f.{EXT[fmt]}")
    write_ours(fmt, path, text, (x, y))
    by_place = fmt in ("tab", "mif")
    if by_place:
        clause = mapinfo_clause(path) if fmt == "mif" else ""
        if fmt == "tab":
            mif = str(tmp_path / "probe.mif")
            _gorvex.Layer.from_geojson(point_feature(x, y), crs=text).write(mif)
            clause = mapinfo_clause(mif)
        if "NonEarth" in clause:
            pytest.skip(f"MapInfo CoordSys has no form for {want.coordinate_operation.method_name}")
    theirs, their_code = read_reference(fmt, path)
    if fmt == "las12" and want.is_projected and theirs is not None and theirs.is_geographic:
        pytest.skip("laspy reads LAS 1.2 GeoKeys by their EPSG codes only, not user-defined projection keys")
    check("reference reader", theirs, want, code, lonlat, by_place, their_code)
    # Our own reading names a datum known by its figure alone "Custom", where
    # pyproj says "Unknown based on ... ellipsoid": the same CRS, judged by
    # the code and by where it puts points.
    ours = read_ours(fmt, path)
    check("gorvex", ours, want, code, lonlat, True)
    if code and code_of(ours) != code:
        fail("gorvex: EPSG code")
