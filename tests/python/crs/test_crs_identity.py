"""A CRS keeps its identity. Identification names an EPSG code only when the
code's definition is the CRS (projection, parameters, ellipsoid, datum,
units): a grid on another datum than WGS 84 never becomes the WGS 84 grid of
the same zone. A CRS identified as a code is written as that code wherever a
format stores codes, and the reference readers (GDAL through pyogrio and
rasterio, geopandas) name the files we write with it."""
import sqlite3
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the identification oracle")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the rasters back")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the vector files back")
geopandas = pytest.importorskip("geopandas", reason="geopandas reads GeoParquet back")


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _code(label):
    """The EPSG code of one of our CRS labels ("EPSG:n", else a WKT), or None."""
    return int(label[5:]) if label and label.startswith("EPSG:") else None


# Same projection as a WGS 84 (or other common) grid, on another ellipsoid or
# datum; each PROJ string as pyproj writes it or as users type it.
OTHER_DATUMS = [
    "+proj=utm +zone=23 +south +ellps=aust_SA +units=m +no_defs",  # SAD69 / UTM 23S as pyproj writes it
    "+proj=utm +zone=23 +south +ellps=aust_SA +towgs84=-57,1,-41,0,0,0,0 +units=m +no_defs",
    "+proj=utm +zone=32 +ellps=intl +units=m +no_defs",  # ED50 / UTM 32N
    "+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs",
    "+proj=utm +zone=17 +datum=NAD27 +units=m +no_defs",
    "+proj=utm +zone=17 +ellps=clrk66 +units=m +no_defs",
    "+proj=tmerc +lat_0=0 +lon_0=21 +k=1 +x_0=4500000 +y_0=0 +ellps=krass "
    "+towgs84=23.92,-141.27,-80.9,0,0.35,0.82,-0.12 +units=m +no_defs",  # Pulkovo 1942 / Gauss-Kruger 4
    "+proj=tmerc +lat_0=0 +lon_0=21 +k=1 +x_0=4500000 +y_0=0 +ellps=krass +units=m +no_defs",
    "+proj=utm +zone=33 +ellps=bessel +units=m +no_defs",
    "+proj=utm +zone=33 +ellps=GRS80 +units=m +no_defs",
    "+proj=longlat +ellps=intl +no_defs",
    "+proj=longlat +ellps=aust_SA +no_defs",
    "+proj=longlat +ellps=krass +towgs84=23.92,-141.27,-80.9,0,0.35,0.82,-0.12 +no_defs",
]

# Registry codes of the same kind, given in the forms that carry no code.
OTHER_DATUM_CODES = [29193, 23032, 26717, 28404, 4230, 4618, 31467, 2100]


def _forms(crs):
    out = {}
    makers = {"proj": lambda: crs.to_proj4(), "wkt1": lambda: crs.to_wkt("WKT1_GDAL"),
              "wkt2": lambda: crs.to_wkt(), "esri": lambda: crs.to_wkt("WKT1_ESRI"), "json": lambda: crs.to_json()}
    for name, make in makers.items():
        try:
            text = _quiet(make)
        except pyproj.exceptions.CRSError:
            continue
        if text:
            out[name] = text
    return out


def _wgs84_twin(crs):
    """The WGS 84 code of the same zone or the geographic WGS 84 code."""
    if crs.is_geographic:
        return 4326
    utm = crs.utm_zone
    if utm:
        return (32700 if utm.endswith("S") else 32600) + int(utm[:-1])
    return None


ID_CASES = [(p, None) for p in OTHER_DATUMS] + [(None, c) for c in OTHER_DATUM_CODES]


@pytest.mark.parametrize("proj,code", ID_CASES, ids=[p.split(" +no_defs")[0] if p else f"EPSG:{c}"
                                                     for p, c in ID_CASES])
def test_other_datums_are_identified_as_pyproj_does_or_left_custom(tmp_path, proj, code):
    source = pyproj.CRS.from_user_input(proj or f"EPSG:{code}")
    failures = []
    for form, text in _forms(source).items():
        given = _quiet(pyproj.CRS.from_user_input, text)
        allowed = {None, _quiet(given.to_epsg), _quiet(source.to_epsg)}
        twin = _wgs84_twin(given)
        raster = _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
        layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text)
        tif = str(tmp_path / f"{form}.tif")
        _gorvex.write_raster(raster, tif)
        with rasterio.open(tif) as ds:
            gdal_code = _quiet(pyproj.CRS(ds.crs.to_wkt()).to_epsg) if ds.crs else None
        found = {"raster": _code(raster.crs), "layer": _code(layer.crs),
                 "tif": _code(_gorvex.open_raster(tif).crs), "gdal-tif": gdal_code}
        for where, got in found.items():
            # GDAL identifies our GeoTIFF keys its own way; it must not find
            # the WGS 84 grid either.
            wrong = got == twin and twin not in allowed if where == "gdal-tif" else got not in allowed
            if wrong:
                failures.append(f"{form}/{where}: EPSG:{got}, pyproj says {allowed - {None}}")
    assert not failures, failures


def test_the_sad69_grid_is_never_the_wgs84_grid(tmp_path):
    text = "+proj=utm +zone=23 +south +ellps=aust_SA +units=m +no_defs"
    raster = _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
    assert raster.crs != "EPSG:32723"
    tif = str(tmp_path / "sad69.tif")
    _gorvex.write_raster(raster, tif)
    with rasterio.open(tif) as ds:
        got = pyproj.CRS(ds.crs.to_wkt())
    assert got.to_epsg() != 32723
    assert got.ellipsoid.semi_major_metre == pytest.approx(6378160.0)
    assert 1 / got.ellipsoid.inverse_flattening == pytest.approx(1 / 298.25)


@pytest.mark.parametrize("text", ["+proj=utm +zone=23 +south +ellps=no_such_ellipsoid +units=m",
                                  "+proj=utm +zone=23 +south +datum=no_such_datum +units=m"])
def test_unknown_ellipsoid_or_datum_names_are_refused(text):
    with pytest.raises(_gorvex_crs_error()):
        _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)


def _gorvex_crs_error():
    from gorvex.errors import CRSError
    return CRSError


# Codes written from a layer identified as them, and read back by reference
# readers: geographic, web, UTM, national grids, Swiss and Dutch oblique
# grids, LAEA, NAD83, Gauss-Kruger and a non-WGS 84 UTM grid.
WRITE_CODES = [4326, 3857, 32633, 27700, 2056, 3035, 28992, 4269, 31467, 29193, 25832, 24200, 3413]


def _point_in(code):
    a = pyproj.CRS.from_epsg(code).area_of_use
    lon, lat = (a.west + a.east) / 2, (a.south + a.north) / 2
    t = pyproj.Transformer.from_crs(4326, code, always_xy=True)
    return t.transform(lon, lat)


def _esri_shapefile(tmp_path, code):
    """A shapefile whose .prj is the ESRI form of the code (as Natural Earth
    and most ESRI data ship), made by pyogrio and given pyproj's ESRI text."""
    path = str(tmp_path / "esri_source.shp")
    x, y = _point_in(code)
    gdf = geopandas.GeoDataFrame({"n": [1]}, geometry=geopandas.points_from_xy([x], [y]))
    _quiet(pyogrio.write_dataframe, gdf, path)
    with open(path[:-3] + "prj", "w") as f:
        f.write(pyproj.CRS.from_epsg(code).to_wkt("WKT1_ESRI"))
    return path


@pytest.mark.parametrize("code", WRITE_CODES)
def test_identified_code_is_written_where_formats_store_codes(tmp_path, code):
    layer = _gorvex.open_vector(_esri_shapefile(tmp_path, code))[0]
    assert layer.crs == f"EPSG:{code}"
    failures = []
    for ext in ("gpkg", "fgb", "shp"):
        out = str(tmp_path / f"out.{ext}")
        _gorvex.write_vector(layer, out)
        crs = _quiet(pyogrio.read_info, out)["crs"]
        got = _quiet(pyproj.CRS(crs).to_epsg) if crs else None
        if got != code:
            failures.append(f"{ext}: EPSG:{got}")
        if ext == "gpkg":
            with sqlite3.connect(out) as db:
                rows = db.execute("SELECT s.organization, s.organization_coordsys_id, s.definition FROM "
                                  "gpkg_spatial_ref_sys s JOIN gpkg_geometry_columns g USING (srs_id)").fetchall()
            org, org_code, definition = rows[0]
            # The registry's WKT1 of the code, as GDAL writes it.
            named = pyproj.CRS(definition).to_json_dict().get("id", {}).get("code")
            if (org.upper(), org_code) != ("EPSG", code) or named != code:
                failures.append(f"gpkg srs row: {org} {org_code} {definition[:40]}")
        if ext == "fgb":
            back = _gorvex.open_vector(out)[0]
            if back.crs != f"EPSG:{code}":
                failures.append(f"fgb read by us: {back.crs[:60]}")
    parquet = str(tmp_path / "out.parquet")
    _gorvex.write_vector(layer, parquet)
    got = geopandas.read_parquet(parquet).crs
    if got is None or _quiet(got.to_epsg) != code:
        failures.append(f"parquet: {got and got.to_epsg()}")
    assert not failures, failures


@pytest.mark.parametrize("code", WRITE_CODES)
def test_prj_side_files_of_rasters_are_named_by_gdal(tmp_path, code):
    x, y = _point_in(code)
    failures = []
    for given in (f"EPSG:{code}", pyproj.CRS.from_epsg(code).to_wkt("WKT1_ESRI")):
        raster = _gorvex.Raster.from_array(np.zeros((3, 4), "float32"), (x, 10, 0, y, 0, -10), crs=given)
        assert raster.crs == f"EPSG:{code}"
        for ext in ("asc", "bil", "sdat"):
            out = str(tmp_path / f"grid.{ext}")
            _gorvex.write_raster(raster, out)
            with rasterio.open(out) as ds:
                got = ds.crs.to_epsg() if ds.crs else None
            if got != code:
                failures.append(f"{ext} from {given[:20]}: EPSG:{got}")
            if _gorvex.open_raster(out).crs != f"EPSG:{code}":
                failures.append(f"{ext} read by us: {_gorvex.open_raster(out).crs[:60]}")
    assert not failures, failures


def _given_forms(code):
    """The code and the texts that carry it without the reader's help: ESRI
    WKT (no code at all) and pyproj's WKT2 (the code as an ID)."""
    crs = pyproj.CRS.from_epsg(code)
    return [f"EPSG:{code}", crs.to_wkt("WKT1_ESRI"), crs.to_wkt()]


# Files whose CRS GDAL reads from a PAM .aux.xml (PNG, Idrisi on a plane
# reference, XYZ), from an ENVI header, or from GeoKeys.
NAMED_RASTER_EXTS = ("png", "rst", "xyz", "envi", "tif")


@pytest.mark.parametrize("code", WRITE_CODES)
def test_pam_envi_and_geotiff_crs_are_named_by_gdal(tmp_path, code):
    x, y = _point_in(code)
    want = pyproj.CRS.from_epsg(code)
    failures = []
    for given in _given_forms(code):
        raster = _gorvex.Raster.from_array(np.zeros((3, 4), "uint8"), (x, 10, 0, y, 0, -10), crs=given)
        assert raster.crs == f"EPSG:{code}", given[:40]
        for ext in NAMED_RASTER_EXTS:
            out = str(tmp_path / f"grid.{ext}")
            _gorvex.write_raster(raster, out)
            with rasterio.open(out) as ds:
                got = ds.crs
            label = f"{ext} from {given[:20]}"
            if got is None or got.to_epsg() != code:
                failures.append(f"{label}: EPSG:{got and got.to_epsg()}")
            elif not pyproj.CRS(got.to_wkt()).equals(want, ignore_axis_order=True):
                failures.append(f"{label}: not the same CRS")
            back = _gorvex.open_raster(out).crs
            if back != f"EPSG:{code}":
                failures.append(f"{label} read by us: {back and back[:60]}")
    assert not failures, failures


@pytest.mark.parametrize("code", WRITE_CODES)
def test_library_shapefile_prj_is_named_like_the_core_one(tmp_path, code):
    layer = _gorvex.open_vector(_esri_shapefile(tmp_path, code))[0]
    core, library = str(tmp_path / "core.shp"), str(tmp_path / "library.shp")
    _gorvex.write_vector(layer, core)
    _gorvex._library_write_vector(layer, library, "Shapefile")
    with open(core[:-3] + "prj") as a, open(library[:-3] + "prj") as b:
        assert a.read() == b.read()
    crs = _quiet(pyogrio.read_info, library)["crs"]
    assert crs and _quiet(pyproj.CRS(crs).to_epsg) == code
    assert _gorvex.open_vector(library)[0].crs == f"EPSG:{code}"


@pytest.mark.parametrize("code", [29193, 25832])
@pytest.mark.parametrize("ext", ["tab", "mif"])
def test_mapinfo_datums_keep_their_numbers_and_codes(tmp_path, code, ext):
    """SAD69 and ETRS89 grids go out under their MapInfo datum numbers (92,
    115), which GDAL reads as those datums, and come back to us as their
    codes (not a 9999 shift, not the (N-E) copy of the grid)."""
    x, y = _point_in(code)
    layer = _gorvex.Layer.from_geojson(
        {"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [x, y]}},
        crs=f"EPSG:{code}")
    out = str(tmp_path / f"grid.{ext}")
    layer.write(out)
    if ext == "mif":
        clause = next(line for line in open(out, encoding="latin-1") if line.startswith("CoordSys"))
        assert clause.split(",")[1].strip() == {29193: "92", 25832: "115"}[code], clause
    theirs = pyproj.CRS(_quiet(pyogrio.read_info, out)["crs"])
    want = pyproj.CRS.from_epsg(code)
    assert theirs.datum.name.replace("_", " ").startswith(want.datum.name.split(" ensemble")[0][:12])
    lonlat = pyproj.Transformer.from_crs(want, want.geodetic_crs, always_xy=True).transform(x, y)
    p = pyproj.Transformer.from_crs(theirs.geodetic_crs, theirs, always_xy=True).transform(*lonlat)
    assert abs(p[0] - x) < 1e-3 and abs(p[1] - y) < 1e-3
    assert _gorvex.open_vector(out)[0].crs == f"EPSG:{code}"


def _without_closing_id(text):
    """A WKT text without the authority that closes it, so that only its
    definition and name can identify it."""
    import re
    text = re.sub(r',\s*AUTHORITY\["EPSG","\d+"\]\]$', "]", text)
    return re.sub(r',\s*ID\["EPSG",\d+\]\]$', "]", text)


# Registry CRSs whose definition another code shares under another name
# (NAD83(CSRS) and NAD83(CSRS98), the axis-order copies of UTM and RDN2008
# grids named in the text): the name tells them apart, as it does for pyproj.
SAME_DEFINITION_CODES = [4617, 3043, 6876]


@pytest.mark.parametrize("form", ["WKT1_GDAL", "WKT2_2019"])
@pytest.mark.parametrize("code", SAME_DEFINITION_CODES)
def test_equal_definitions_are_told_apart_by_name_as_pyproj_does(code, form):
    text = _without_closing_id(pyproj.CRS.from_epsg(code).to_wkt(form))
    want = _quiet(pyproj.CRS(text).to_epsg)
    assert want == code
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text)
    assert layer.crs == f"EPSG:{want}"


# A WKT text whose closing EPSG authority names another CRS than the text
# describes (a UTM zone 33 text closed with zone 34's code, a WGS 84 text
# with ED50's) is identified by what it describes, as pyproj identifies it:
# the code decides how coordinates are projected.
@pytest.mark.parametrize("described, closing", [
    (32633, 32634), (32633, 4326), (2154, 27572), (4326, 4230), (27700, 32630), (3857, 3395), (2263, 2262),
    (28992, 28991), (32633, 32633),
])
def test_a_closing_authority_the_text_contradicts_is_not_taken(described, closing):
    wkt = pyproj.CRS.from_epsg(described).to_wkt("WKT1_GDAL")
    wkt = wkt[:wkt.rindex("AUTHORITY[")] + f'AUTHORITY["EPSG","{closing}"]]'
    want = _quiet(pyproj.CRS(wkt).to_epsg)
    assert want == described
    got = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=wkt).crs
    assert _code(got) == want
