"""Geographic CRSs that count longitudes from a meridian of their own
(+lon_0), into another range (+lon_wrap, the 0..360 grids of climate and
ocean models) or from another prime meridian (+pm), against pyproj: the PROJ
strings and the WKT1, WKT2 and PROJJSON texts pyproj writes for them, both
directions, and the text we write back read by pyproj as the same CRS."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")

LON = np.array([-179.0, -90.0, -0.5, 0.0, 10.0, 90.0, 179.0, 180.0])
LAT = np.array([0.0, 10.0, -20.0, 45.0, 60.0, -80.0, 5.0, 1.0])

STRINGS = [
    "+proj=longlat +lon_0=180 +datum=WGS84",
    "+proj=longlat +lon_0=-75.5 +ellps=GRS80",
    "+proj=longlat +lon_wrap=180 +datum=WGS84",
    "+proj=longlat +lon_wrap=-180 +datum=WGS84",
    "+proj=longlat +lon_0=180 +lon_wrap=180 +datum=WGS84",
    "+proj=longlat +lon_wrap=180 +pm=paris +ellps=clrk80ign",
    "+proj=longlat +pm=paris +ellps=clrk80ign",
    "+proj=longlat +lon_0=10 +pm=lisbon +ellps=intl",
]


def _forms(text):
    crs = pyproj.CRS(text)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {"proj": text, "wkt1": crs.to_wkt("WKT1_GDAL"), "wkt2": crs.to_wkt("WKT2_2019"),
                "projjson": crs.to_json()}


CASES = [(s, form, text) for s in STRINGS for form, text in _forms(s).items()]


def _pyproj(src, dst, x, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.array(pyproj.Transformer.from_crs(src, dst, always_xy=True).transform(x, y))


@pytest.mark.parametrize("source, form, text", CASES, ids=[f"{s}|{f}" for s, f, _ in CASES])
def test_shifted_longitudes_land_where_pyproj_puts_them(source, form, text):
    # The range matters as much as the place: a 0..360 grid's 270 is no -90.
    want = _pyproj("EPSG:4326", pyproj.CRS(source), LON, LAT)
    got = np.array(_gorvex.transform_points(LON, LAT, "EPSG:4326", text))
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-8)
    back = np.array(_gorvex.transform_points(want[0], want[1], text, "EPSG:4326"))
    expected = _pyproj(pyproj.CRS(source), "EPSG:4326", want[0], want[1])
    np.testing.assert_allclose(back[1], expected[1], rtol=0, atol=1e-8)
    np.testing.assert_allclose((back[0] - expected[0] + 180) % 360 - 180, 0, rtol=0, atol=1e-8)


@pytest.mark.parametrize("source", STRINGS)
def test_written_text_is_read_by_pyproj_as_the_same_crs(source):
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=source)
    assert pyproj.CRS(layer.crs_wkt) == pyproj.CRS(source), layer.crs_wkt
    # And we read our own text back to the same longitudes.
    got = np.array(_gorvex.transform_points(LON, LAT, "EPSG:4326", layer.crs_wkt))
    np.testing.assert_allclose(got, _pyproj("EPSG:4326", pyproj.CRS(source), LON, LAT), rtol=0, atol=1e-8)


def test_a_shift_between_two_shifted_crss():
    a, b = "+proj=longlat +lon_wrap=180 +datum=WGS84", "+proj=longlat +lon_0=180 +datum=WGS84"
    x, y = np.array([270.0, 359.0, 185.0, 0.0]), np.array([0.0, 10.0, -20.0, 3.0])
    np.testing.assert_allclose(np.array(_gorvex.transform_points(x, y, a, b)), _pyproj(a, b, x, y), rtol=0, atol=1e-8)


@pytest.mark.parametrize("source", [s for s in STRINGS if "lon_0" in s or "lon_wrap" in s])
@pytest.mark.parametrize("ext", ["gpkg", "fgb", "shp"])
def test_vector_files_keep_the_shift_for_gdal(tmp_path, source, ext):
    # The datum's code alone (EPSG:4326) would move or renumber every point.
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the files back")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=source)
    path = str(tmp_path / f"shifted.{ext}")
    _gorvex.write_vector(layer, path)
    assert pyproj.CRS(pyogrio.read_info(path)["crs"]) == pyproj.CRS(source)


@pytest.mark.parametrize("source", [s for s in STRINGS if "lon_0" in s or "lon_wrap" in s] +
                         ["+proj=imw_p +lat_1=30 +lat_2=-40 +lon_1=5 +lon_0=10 +ellps=WGS84"])
def test_geoparquet_projjson_keeps_what_the_proj_string_states(tmp_path, source):
    import json
    pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow reads the GeoParquet metadata")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=source)
    path = str(tmp_path / "shifted.parquet")
    _gorvex.write_vector(layer, path)
    crs = json.loads(pq.read_metadata(path).metadata[b"geo"])["columns"]["geometry"]["crs"]
    theirs = pyproj.CRS(crs if isinstance(crs, str) else json.dumps(crs))
    want = _pyproj("EPSG:4326", pyproj.CRS(source), LON, LAT)
    np.testing.assert_allclose(_pyproj("EPSG:4326", theirs, LON, LAT), want, rtol=0, atol=1e-6)
