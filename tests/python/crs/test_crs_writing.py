"""CRS texts we write for CRSs given as PROJ strings, read back by pyproj:
the raster's crs_wkt (WKT1) and the PROJJSON of the Arrow export must put
points where pyproj puts them for the string itself, and our own reading of
what we wrote must too."""
import json
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")

DEGREES = 1e-7


def _crs_wkt(text):
    return _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text).crs_wkt


def _projjson(text):
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=text)
    meta = layer.to_arrow().to_pyarrow().schema.field("geometry").metadata[b"ARROW:extension:metadata"]
    crs = json.loads(meta)["crs"]
    return crs if isinstance(crs, str) else json.dumps(crs)


def _pyproj(src, dst, lon, lat):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = pyproj.Transformer.from_crs(src, pyproj.CRS(dst) if isinstance(dst, str) else dst, always_xy=True)
        return np.asarray(t.transform(lon, lat))


# Geographic CRSs counted from another prime meridian: named (with the
# meridian PROJ names), in PROJ's DMS form, with a datum shift, west of
# Greenwich.
MERIDIANS = [
    "+proj=longlat +ellps=WGS84 +pm=paris +no_defs",
    "+proj=longlat +datum=WGS84 +pm=2d30 +no_defs",
    "+proj=longlat +ellps=bessel +towgs84=577.3,90.1,463.9,5.137,1.474,5.297,2.42 +pm=ferro +no_defs",
    "+proj=longlat +ellps=clrk80ign +towgs84=-168,-60,320 +pm=paris +no_defs",
    "+proj=longlat +ellps=intl +pm=lisbon +no_defs",
]


@pytest.mark.parametrize("writer", [_crs_wkt, _projjson], ids=["crs_wkt", "projjson"])
@pytest.mark.parametrize("text", MERIDIANS)
def test_geographic_crs_on_another_meridian_is_written_in_place(text, writer):
    lon, lat = np.array([-8.0, 2.5, 16.0]), np.array([38.0, 47.0, 49.0])
    want = _pyproj("EPSG:4326", pyproj.CRS(text), lon, lat)
    written = writer(text)
    assert "PRIMEM" in written or "prime_meridian" in written
    got = _pyproj("EPSG:4326", written, lon, lat)
    assert float(np.max(np.abs(got - want))) <= DEGREES, written
    # Read back by us, the text we wrote is the same CRS as the string.
    ours = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", written))
    assert float(np.max(np.abs(ours - want))) <= DEGREES


def test_meridian_names_follow_proj():
    """The named meridian is written under its name, a number as unknown,
    both in degrees (PRIMEM of WKT1 is in degrees whatever the unit)."""
    assert 'PRIMEM["Paris",2.3372291' in _crs_wkt("+proj=longlat +ellps=WGS84 +pm=paris")
    assert 'PRIMEM["unknown",-3.5]' in _crs_wkt("+proj=longlat +ellps=WGS84 +pm=-3.5")


# A Hotine grid left unrotated (+no_rot) has no WKT1 method: the text names
# the PROJ string (custom_proj4), never the rotated grid (5,459 km away).
UNROTATED = [
    ("+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +k=0.9996 +x_0=500000 +y_0=200000 +no_rot +ellps=WGS84 "
     "+units=m +no_defs", (8, 44, 12, 46)),
    ("+proj=omerc +lat_0=4 +lonc=115 +alpha=53.3158204722222 +k=0.99984 +x_0=0 +y_0=0 +no_rot "
     "+towgs84=-679,669,-48 +ellps=evrstSS +units=m +no_defs", (110, 1, 119, 7)),
]


@pytest.mark.parametrize("writer", [_crs_wkt, _projjson], ids=["crs_wkt", "arrow"])
@pytest.mark.parametrize("text,box", UNROTATED, ids=["wgs84", "timbalai"])
def test_unrotated_hotine_grid_is_written_in_place(text, box, writer):
    west, south, east, north = box
    lon, lat = np.array([west, (west + east) / 2, east]), np.array([south, (south + north) / 2, north])
    want = _pyproj("EPSG:4326", pyproj.CRS(text), lon, lat)
    written = writer(text)
    # PROJJSON where PROJJSON is written (GeoArrow, GeoParquet), never a WKT string.
    assert written.startswith("PROJCS[" if writer is _crs_wkt else "{"), written[:40]
    got = _pyproj("EPSG:4326", written, lon, lat)
    assert float(np.max(np.abs(got - want))) <= 0.01, written
    ours = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", written))
    assert float(np.max(np.abs(ours - want))) <= 0.01



# Grids counted in a unit other than the metre: UTM's false origin stays 500 km
# east (and 10,000 km north in the south), and every false origin and
# coordinate is given in the grid's own unit.
OTHER_UNITS = [
    ("+proj=utm +zone=56 +south +ellps=GRS80 +units=us-ft +no_defs", (153.5, -30.0)),
    ("+proj=utm +zone=33 +datum=WGS84 +units=ft +no_defs", (14.0, 50.0)),
    ("+proj=utm +zone=18 +south +datum=WGS84 +units=us-ft +no_defs", (-76.0, -10.0)),
    ("+proj=merc +k=0.99 +x_0=1000 +ellps=WGS84 +units=km +no_defs", (10.0, 40.0)),
    ("+proj=tmerc +lon_0=15 +x_0=1000 +ellps=WGS84 +units=link +no_defs", (14.0, 50.0)),
]


@pytest.mark.parametrize("text,lonlat", OTHER_UNITS, ids=["utm56s-usft", "utm33n-ft", "utm18s-usft", "merc-km",
                                                          "tmerc-link"])
def test_grid_in_another_unit_is_written_in_place(tmp_path, text, lonlat):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the written files")
    expected = _pyproj("EPSG:4326", text, *lonlat)
    raster = _gorvex.Raster.from_array(np.zeros((1, 2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
    texts = {"crs_wkt": raster.crs_wkt}
    for ext in ("bil",):
        _gorvex.write_raster(raster, str(tmp_path / f"a.{ext}"))
        with rasterio.open(str(tmp_path / f"a.{ext}")) as src:
            texts[ext] = src.crs.to_wkt()
    for where, wkt in texts.items():
        got = _pyproj("EPSG:4326", wkt, *lonlat)
        assert np.allclose(got, expected, atol=0.01, rtol=0), (where, got, expected, wkt)


# World projections with a parameter of their own (a standard parallel, the
# Hammer's W): every text we write holds it, or names a form readers take the
# PROJ string from, so pyproj reads each to the string's place.
WORLD_PARAMETERS = [
    "+proj=wink1 +lat_ts=30 +lon_0=10 +x_0=1000 +datum=WGS84",
    "+proj=wink1 +datum=WGS84",
    "+proj=wink2 +lat_1=30 +datum=WGS84",
    "+proj=wink2 +lat_1=-20 +lon_0=-30 +y_0=500 +datum=WGS84",
    "+proj=wintri +lat_1=30 +datum=WGS84",
    "+proj=wintri +lat_1=50.467 +lon_0=10 +datum=WGS84",
    "+proj=wag3 +lat_ts=30 +lon_0=10 +datum=WGS84",
    "+proj=hammer +W=0.3 +lon_0=10 +datum=WGS84",
    "+proj=hammer +W=0.25 +R=6371000",
]


def _prj(tmp_path, text):
    path = str(tmp_path / "p.shp")
    _gorvex.write_vector(_gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=text), path)
    with open(path[:-4] + ".prj", encoding="utf-8") as f:
        return f.read()


@pytest.mark.parametrize("text", WORLD_PARAMETERS)
def test_world_projection_parameters_are_written(tmp_path, text):
    lon, lat = np.array([14.0, -100.0, 60.0]), np.array([50.0, -30.0, 10.0])
    want = _pyproj("EPSG:4326", pyproj.CRS(text), lon, lat)
    for where, written in (("crs_wkt", _crs_wkt(text)), ("projjson", _projjson(text)), ("prj", _prj(tmp_path, text))):
        got = _pyproj("EPSG:4326", written, lon, lat)
        assert float(np.max(np.abs(got - want))) <= 0.01, (where, written)
        ours = np.asarray(_gorvex.transform_points(lon, lat, "EPSG:4326", written))
        assert float(np.max(np.abs(ours - want))) <= 0.01, (where, written)


# Grids projected on the authalic sphere of their datum's ellipsoid (+R_A):
# the GeoTIFF keys and the WKT1 of side files state one figure for both, so
# these go out in the form that names the sphere, never as the ellipsoidal
# projection (kilometres away).
AUTHALIC = [
    ("+proj=cea +R_A +lat_ts=30 +x_0=100000 +y_0=50000 +datum=WGS84", (14.0, 50.0)),
    ("+proj=laea +R_A +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +datum=WGS84", (14.0, 50.0)),
]


@pytest.mark.parametrize("ext", ["tif", "bil"])
@pytest.mark.parametrize("text,lonlat", AUTHALIC, ids=["cea", "laea"])
def test_grid_on_the_authalic_sphere_is_written_in_place(tmp_path, text, lonlat, ext):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the written files")
    lon, lat = np.array([lonlat[0], lonlat[0] + 2.0]), np.array([lonlat[1], lonlat[1] - 10.0])
    want = _pyproj("EPSG:4326", text, lon, lat)
    raster = _gorvex.Raster.from_array(np.zeros((1, 2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
    path = str(tmp_path / f"a.{ext}")
    _gorvex.write_raster(raster, path)
    with rasterio.open(path) as src:
        written = src.crs.to_wkt()
    got = _pyproj("EPSG:4326", written, lon, lat)
    assert float(np.max(np.abs(got - want))) <= 0.01, written
