"""Zones of the UTM families that EPSG never assigned (ED50 and ETRS89 zones
outside 28N-38N, NAD83(CSRS) realisations past their zones) are still read
as the zone they name, but nothing we write claims the code: GeoTIFF keys,
WKT, PROJJSON, GeoPackage, GeoParquet and .prj carry a user-defined CRS on
the EPSG geographic CRS of the datum, which GDAL and PROJ read as that zone.
Their real neighbours keep their codes."""
import json
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the GeoTIFFs we write")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the vector files we write")

# (code, EPSG defines it, zone, geographic CRS of the datum)
CASES = [
    (25801, False, 1, 4258),
    (25827, False, 27, 4258),
    (25839, False, 39, 4258),
    (25860, False, 60, 4258),
    (25828, True, 28, 4258),
    (25838, True, 38, 4258),
    (23001, False, 1, 4230),
    (23027, False, 27, 4230),
    (23039, False, 39, 4230),
    (23060, False, 60, 4230),
    (23028, True, 28, 4230),
    (23038, True, 38, 4230),
    (22323, False, 23, 8240),
    (22322, True, 22, 8240),
    (22424, False, 24, 8246),
    (22507, False, 7, 8249),
    (22520, False, 20, 8249),
    (22624, False, 24, 8252),
    (22723, False, 23, 8255),
    (22824, False, 24, 10414),
    (22822, True, 22, 10414),
]
IDS = [str(c[0]) for c in CASES]

CM = 0.01


def _expected(code, defined, zone, geographic):
    if defined:
        return pyproj.CRS.from_epsg(code)
    from pyproj.crs import ProjectedCRS
    from pyproj.crs.coordinate_operation import UTMConversion

    return ProjectedCRS(conversion=UTMConversion(zone), geodetic_crs=pyproj.CRS.from_epsg(geographic))


def _corners(zone):
    # A grid 10 km wide around the zone's central meridian at 40-60°N.
    x = np.array([495000.0, 505000.0, 495000.0, 505000.0])
    y = np.array([4500000.0, 4500000.0, 6600000.0, 6600000.0])
    return x, y


def _check_same_crs(read, expected, zone, what):
    """The CRS read back puts the grid's corners where the expected CRS does."""
    read = pyproj.CRS(read)
    assert read.is_projected, what
    x, y = _corners(zone)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = pyproj.Transformer.from_crs(read, expected, always_xy=True)
        gx, gy = t.transform(x, y)
    assert float(np.max(np.hypot(np.asarray(gx) - x, np.asarray(gy) - y))) <= CM, what
    # The datum is the EPSG one, not a look-alike on the same ellipsoid.
    assert read.geodetic_crs.to_epsg() == expected.geodetic_crs.to_epsg(), what


def _geokeys(path):
    tifffile = pytest.importorskip("tifffile", reason="tifffile reads the GeoKey directory")
    with tifffile.TiffFile(path) as tif:
        directory = tif.pages[0].tags[34735].value
    # Short keys stored in the directory itself (location 0).
    return {directory[i]: directory[i + 3] for i in range(4, len(directory), 4) if directory[i + 1] == 0}


def _claims(code, text):
    return f'"EPSG","{code}"' in text or f'"code":{code}' in text.replace(" ", "")


@pytest.mark.parametrize("code,defined,zone,geographic", CASES, ids=IDS)
def test_epsg_registry_agrees_on_the_table(code, defined, zone, geographic):
    if defined:
        pyproj.CRS.from_epsg(code)
    else:
        with pytest.raises(pyproj.exceptions.CRSError):
            pyproj.CRS.from_epsg(code)


@pytest.mark.parametrize("code,defined,zone,geographic", CASES, ids=IDS)
def test_geotiff_carries_the_zone_without_an_unassigned_code(tmp_path, code, defined, zone, geographic):
    expected = _expected(code, defined, zone, geographic)
    raster = _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (495000, 5000, 0, 6600000, 0, -5000),
                                       crs=f"EPSG:{code}")
    path = tmp_path / "zone.tif"
    _gorvex.write_raster(raster, str(path))
    keys = _geokeys(path)
    if defined:
        assert keys[3072] == code
    else:
        # User-defined projected keys on the datum's EPSG geographic CRS.
        assert keys[3072] == 32767 and keys[2048] == geographic and keys[3075] == 1
    with rasterio.open(path) as ds:
        assert ds.crs is not None and not ds.crs.to_wkt().startswith("LOCAL_CS")
        assert ds.crs.to_epsg() == (code if defined else None)
        _check_same_crs(ds.crs.to_wkt(), expected, zone, "GeoTIFF")
    # Read back by us: the same zone, and no code claimed.
    back = _gorvex.open_raster(str(path))
    assert _claims(code, back.crs_wkt) == defined
    _check_same_crs(back.crs_wkt, expected, zone, "read back")


@pytest.mark.parametrize("code,defined,zone,geographic", CASES, ids=IDS)
def test_texts_claim_no_unassigned_code(code, defined, zone, geographic):
    expected = _expected(code, defined, zone, geographic)
    wkt1 = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=f"EPSG:{code}").crs_wkt
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [500000.0, 5000000.0]}, crs=f"EPSG:{code}")
    meta = layer.to_arrow().to_pyarrow().schema.field("geometry").metadata[b"ARROW:extension:metadata"]
    projjson = json.dumps(json.loads(meta)["crs"])
    # The CRS a layer reports names the code only when EPSG defines it.
    assert (layer.crs == f"EPSG:{code}") == defined
    for what, text in (("WKT1", wkt1), ("PROJJSON", projjson)):
        assert _claims(code, text) == defined, what
        assert f"EPSG:{code}" not in text or defined, what
        assert pyproj.CRS(text).to_epsg() == (code if defined else None), what
        _check_same_crs(text, expected, zone, what)


@pytest.mark.parametrize("ext", ["gpkg", "shp", "parquet"])
@pytest.mark.parametrize("code,defined,zone,geographic", CASES, ids=IDS)
def test_vector_files_carry_the_zone(tmp_path, ext, code, defined, zone, geographic):
    expected = _expected(code, defined, zone, geographic)
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [500000.0, 5000000.0]}, crs=f"EPSG:{code}")
    path = tmp_path / f"zone.{ext}"
    _gorvex.write_vector(layer, str(path))
    if ext == "parquet":
        # GeoParquet's CRS is PROJJSON in the file's "geo" metadata.
        pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow reads the GeoParquet metadata")
        geo = json.loads(pq.read_schema(str(path)).metadata[b"geo"])
        text = json.dumps(geo["columns"][geo["primary_column"]]["crs"])
        assert _claims(code, text) == defined
    else:
        text = pyogrio.read_info(str(path))["crs"]
    assert text, ext
    read = pyproj.CRS(text)
    if defined:
        assert read.to_epsg() == code
    else:
        assert f"EPSG:{code}" not in text
        assert read.to_epsg() is None
    _check_same_crs(read, expected, zone, ext)
    if ext == "shp":
        prj = (tmp_path / "zone.prj").read_text()
        assert str(code) not in prj or defined


@pytest.mark.parametrize("code,defined,zone,geographic", [c for c in CASES if not c[1]], ids=[i for i, c in zip(IDS, CASES) if not c[1]])
def test_input_code_still_gives_the_zone(code, defined, zone, geographic):
    """Callers may pass the code: points land where pyproj puts them for the
    zone on the datum's EPSG geographic CRS."""
    expected = _expected(code, defined, zone, geographic)
    lon = np.array([-183.0 + 6 * zone - 1.5, -183.0 + 6 * zone + 2.0])
    lat = np.array([45.0, 55.0])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = np.asarray(pyproj.Transformer.from_crs(expected.geodetic_crs, expected, always_xy=True).transform(lon, lat))
    got = np.asarray(_gorvex.transform_points(lon, lat, f"EPSG:{geographic}", f"EPSG:{code}"))
    assert float(np.max(np.abs(got - want))) <= CM
