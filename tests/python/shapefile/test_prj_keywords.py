"""Side .prj files in the keyword form Arc/Info wrote (Projection, Zone,
Datum, Units, Parameters), and .PRJ in upper case: the CRS read for a
shapefile and for rasters with side files is the one GDAL reads (through
pyogrio and rasterio) for the same files."""
import numpy as np
import pytest

import _gorvex

PRJ = {
    "utm wgs84": "Projection    UTM\nZone          33\nDatum         WGS84\nSpheroid      WGS84\n"
                 "Units         METERS\nZunits        NO\nParameters\n",
    "utm south by yshift": "Projection UTM\nZone 33\nDatum WGS84\nSpheroid WGS84\nUnits METERS\n"
                           "Yshift -10000000\nParameters\n",
    "utm nad83": "Projection UTM\nZone 17\nDatum NAD83\nSpheroid GRS80\nUnits METERS\nParameters\n",
    "utm nad27, lower case": "projection utm\nzone 17\ndatum nad27\nspheroid clarke1866\nunits meters\nparameters\n",
    "utm on a spheroid only": "Projection UTM\nZone 17\nSpheroid CLARKE1866\nUnits METERS\nParameters\n",
    "geographic": "Projection GEOGRAPHIC\nDatum WGS84\nSpheroid WGS84\nUnits DD\nZunits NO\nParameters\n",
    "geographic nad27": "Projection GEOGRAPHIC\nDatum NAD27\nSpheroid CLARKE1866\nUnits DD\nParameters\n",
    "albers with comments": "Projection ALBERS\nDatum NAD83\nSpheroid GRS80\nUnits METERS\nZunits NO\n"
                            "Parameters\n29 30 0.000 /* 1st standard parallel\n45 30 0.000 /* 2nd standard parallel\n"
                            "-96 0 0.000 /* central meridian\n23 0 0.000 /* latitude of projection origin\n"
                            "0.00000 /* false easting (meters)\n0.00000 /* false northing (meters)\n",
    "lambert, signed minutes": "Projection LAMBERT\nDatum NAD83\nSpheroid GRS80\nUnits METERS\nParameters\n"
                               "33 0 0.0\n45 0 0.0\n-100 30 0\n23 0 0\n1000000.0\n0.0\n",
    "transverse mercator": "Projection TRANSVERSE\nDatum WGS84\nSpheroid WGS84\nUnits METERS\nParameters\n"
                           "0.9996\n-75 0 0\n0 0 0\n500000\n0\n",
}
WKT_PRJ = ('PROJCS["WGS_1984_UTM_Zone_33N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",'
           '6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],'
           'PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],'
           'PARAMETER["Central_Meridian",15.0],PARAMETER["Scale_Factor",0.9996],'
           'PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]')


def same_crs(ours, theirs):
    """Both CRSs place sample points alike (to a micrometre in projected,
    1e-9 degree in geographic coordinates)."""
    pyproj = pytest.importorskip("pyproj")
    assert ours is not None and theirs is not None, (ours, theirs)
    a, b = pyproj.CRS(ours), pyproj.CRS(theirs)
    assert a.is_geographic == b.is_geographic
    to_a = pyproj.Transformer.from_crs("EPSG:4326", a, always_xy=True)
    to_b = pyproj.Transformer.from_crs("EPSG:4326", b, always_xy=True)
    for lon, lat in [(-96.5, 35.0), (-80.0, 40.0), (15.5, 45.0), (14.0, -30.0)]:
        pa, pb = to_a.transform(lon, lat), to_b.transform(lon, lat)
        tolerance = 1e-9 if a.is_geographic else 1e-6
        assert np.allclose(pa, pb, rtol=0, atol=tolerance), (ours, theirs, pa, pb)


def point_shapefile(tmp_path, prj_text, prj_name="t.prj"):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the shapefile oracle")
    geopandas = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")
    path = tmp_path / "t.shp"
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # no CRS given: the side file comes next
        pyogrio.write_dataframe(geopandas.GeoDataFrame({"a": [1]}, geometry=[shapely.Point(1, 2)]), str(path))
    (tmp_path / "t.prj").unlink(missing_ok=True)
    (tmp_path / prj_name).write_text(prj_text)
    return path, pyogrio.read_info(str(path))["crs"]


@pytest.mark.parametrize("case", list(PRJ))
def test_keyword_prj_of_a_shapefile_reads_as_gdal_reads_it(tmp_path, case):
    path, theirs = point_shapefile(tmp_path, PRJ[case])
    same_crs(_gorvex.open_vector(str(path)).layers[0].crs, theirs)


@pytest.mark.parametrize("text", [PRJ["utm nad83"], WKT_PRJ], ids=["keywords", "wkt"])
def test_upper_case_prj_of_a_shapefile_is_read(tmp_path, text):
    path, theirs = point_shapefile(tmp_path, text, "t.PRJ")
    same_crs(_gorvex.open_vector(str(path)).layers[0].crs, theirs)


# GDAL reads a .PRJ in upper case beside an Esri ASCII grid, not beside an
# EHdr one (which this reader also reads); the case is checked where both do.
RASTER_CASES = [(driver, name, case, "g.prj") for driver, name in [("AAIGrid", "g.asc"), ("EHdr", "g.bil")]
                for case in ["utm wgs84", "albers with comments", "geographic nad27"]]
RASTER_CASES.append(("AAIGrid", "g.asc", "utm nad83", "g.PRJ"))


@pytest.mark.parametrize("driver, name, case, prj_name", RASTER_CASES)
def test_keyword_prj_of_a_raster_reads_as_gdal_reads_it(tmp_path, driver, name, case, prj_name):
    rasterio = pytest.importorskip("rasterio", reason="GDAL through rasterio is the raster oracle")
    import rasterio.shutil
    path = tmp_path / name
    with rasterio.MemoryFile() as mem:
        with mem.open(driver="GTiff", width=4, height=3, count=1, dtype="float32",
                      transform=rasterio.Affine(30.0, 0, 500000.0, 0, -30.0, 4000000.0)) as src:
            src.write(np.arange(12, dtype="float32").reshape(1, 3, 4))
            rasterio.shutil.copy(src, str(path), driver=driver)
    for leftover in tmp_path.glob("g.prj"):
        leftover.unlink()
    (tmp_path / prj_name).write_text(PRJ[case])
    with rasterio.open(str(path)) as src:
        theirs = src.crs.to_wkt() if src.crs else None
    same_crs(_gorvex.open_raster(str(path)).crs, theirs)


def test_keyword_prj_this_reader_cannot_follow_warns(tmp_path):
    path, _ = point_shapefile(tmp_path, "Projection UNHEARD\nDatum WGS84\nUnits METERS\nParameters\n1\n2\n")
    with pytest.warns(UserWarning, match="UNHEARD"):
        layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.crs is None
