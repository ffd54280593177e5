"""A datum known by its figure alone (a PROJ string with +ellps and no
+datum) is written under the name PROJ gives it: "Unknown based on
<ellipsoid> ellipsoid", with "using towgs84=..." when it carries a shift. The
reference readers hold two CRSs equal only when the datum names agree, so the
name is checked in each CRS text form we write, as the reader of that format
finds it, against pyproj's own reading of the input."""
import json
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj")

# (id, PROJ string, a lon/lat inside it)
CASES = [
    ("bessel-utm", "+proj=utm +zone=33 +ellps=bessel +units=m +no_defs", (15, 50)),
    ("grs80-geographic", "+proj=longlat +ellps=GRS80 +no_defs", (10, 50)),
    # PROJ names the figure otherwise than the registry does.
    ("aust_SA-utm", "+proj=utm +zone=23 +south +ellps=aust_SA +units=m +no_defs", (-45, -20)),
    ("intl-shift3", "+proj=longlat +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +no_defs", (3, 45)),
    ("bessel-shift7-tm", "+proj=tmerc +lat_0=0 +lon_0=15 +k=1 +x_0=500000 +y_0=0 +ellps=bessel "
     "+towgs84=570.8,85.7,462.8,4.998,1.587,5.261,3.56 +units=m +no_defs", (15, 50)),
]


def point(crs, lonlat):
    if crs.is_geographic:
        return lonlat
    return pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(*lonlat)


def datum_name(crs):
    return (crs.source_crs if crs.is_bound else crs).datum.name


def write_vector(path, text, xy):
    layer = _gorvex.Layer.from_geojson(
        {"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": list(xy)}}, crs=text)
    layer.write(path)


def write_raster(path, text, xy):
    r = _gorvex.Raster.from_array(np.arange(4, dtype=np.uint8).reshape(1, 2, 2), (xy[0], 1.0, 0.0, xy[1], 0.0, -1.0),
                                  crs=text)
    _gorvex.write_raster(r, path)


def read_shp(path):  # the ESRI .prj, through GDAL
    import pyogrio

    return pyproj.CRS(pyogrio.read_info(path)["crs"])


def read_gpkg(path):  # the OGC WKT1 of gpkg_spatial_ref_sys, through GDAL
    import pyogrio

    return pyproj.CRS(pyogrio.read_info(path)["crs"])


def read_tif(path):  # GeoKeys and their citations, through GDAL
    import rasterio

    with rasterio.open(path) as ds:
        return pyproj.CRS(ds.crs.to_wkt())


def read_parquet(path):  # PROJJSON
    import pyarrow.parquet as pq

    geo = json.loads(pq.read_metadata(path).metadata[b"geo"])
    return pyproj.CRS(geo["columns"][geo["primary_column"]]["crs"])


def read_netcdf(path):  # crs_wkt of the grid mapping
    import netCDF4

    with netCDF4.Dataset(path) as ds:
        for v in ds.variables.values():
            if "grid_mapping" in v.ncattrs():
                return pyproj.CRS(ds.variables[v.getncattr("grid_mapping")].getncattr("crs_wkt"))
    raise AssertionError("no grid mapping")


FORMATS = {
    "shp": (write_vector, read_shp),
    "gpkg": (write_vector, read_gpkg),
    "tif": (write_raster, read_tif),
    "parquet": (write_vector, read_parquet),
    "nc": (write_raster, read_netcdf),
}


@pytest.mark.parametrize("ext", list(FORMATS))
@pytest.mark.parametrize("cid, text, lonlat", CASES, ids=[c[0] for c in CASES])
def test_reference_reader_finds_the_datum_pyproj_names(tmp_path, cid, text, lonlat, ext):
    want = pyproj.CRS(text)
    write, read = FORMATS[ext]
    path = str(tmp_path / f"a.{ext}")
    write(path, text, point(want, lonlat))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = read(path)
    assert datum_name(got) == datum_name(want)
    assert got.equals(want, ignore_axis_order=True)
    # Never taken for a registry CRS on the same figure.
    assert got.to_epsg(min_confidence=100) is None


def proj_ellipsoids():
    return sorted(pyproj.get_ellps_map())


@pytest.mark.parametrize("key", proj_ellipsoids())
def test_every_proj_ellipsoid_gives_the_datum_name_pyproj_gives(key):
    text = f"+proj=longlat +ellps={key} +no_defs"
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text)
    ours = pyproj.CRS(layer.crs)
    theirs = pyproj.CRS(text)
    if theirs.datum.name == "unknown":
        # PROJ's name for a figure off its list matches any datum; ours must
        # still not be taken for a registry one.
        assert ours.datum.name.startswith("Unknown based on")
    else:
        assert ours.datum.name == theirs.datum.name


# Files written before name such a datum "Custom"; others write PROJ's name,
# with or without ESRI's spelling. Each reads as the same unnamed datum.
@pytest.mark.parametrize("datum", ["Custom", "D_Custom", "Unknown based on Bessel 1841 ellipsoid",
                                   "D_Unknown_based_on_Bessel_1841_ellipsoid", "unknown"])
def test_every_spelling_of_an_unnamed_datum_reads_as_one(tmp_path, datum):
    shapefile = pytest.importorskip("shapefile", reason="pyshp writes the shapefile")
    path = str(tmp_path / "a.shp")
    with shapefile.Writer(path) as w:
        w.field("n", "N")
        w.point(500000, 5500000)
        w.record(1)
    with open(str(tmp_path / "a.prj"), "w") as f:
        f.write(f'PROJCS["x",GEOGCS["g",DATUM["{datum}",SPHEROID["Bessel 1841",6377397.155,299.1528128]],'
                'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
                'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],'
                'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]')
    layer = _gorvex.open_vector(path)[0]
    ours = pyproj.CRS(layer.crs)
    want = pyproj.CRS("+proj=utm +zone=33 +ellps=bessel +units=m +no_defs")
    # No registry datum on the figure (DHDN, MGI, S-JTSK...) is read into it.
    assert ours.to_epsg(min_confidence=100) is None
    assert ours.datum.name in (datum, "Unknown based on Bessel 1841 ellipsoid", "unknown")
    assert np.allclose(point(ours, (15.5, 50)), point(want, (15.5, 50)), atol=1e-6)
