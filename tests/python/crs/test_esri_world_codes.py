"""ESRI's world projections (ESRI:54009 World Mollweide, ...) are no EPSG
codes: a text of one is never labelled or written as "EPSG:54009", which no
other reader knows (GDAL reads such GeoTIFF keys as an unnamed local CRS).
Each output keeps the definition, and the ESRI authority where it carries
one."""
import json
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the GeoTIFFs back")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the GeoPackages back")
pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow reads the GeoParquet metadata")

CODES = [54008, 54009, 54030]
FORMS = {"wkt2": lambda c: c.to_wkt(), "wkt1-esri": lambda c: c.to_wkt("WKT1_ESRI"),
         "projjson": lambda c: c.to_json()}


def _text(code, form):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return FORMS[form](pyproj.CRS(f"ESRI:{code}"))


def _same_place(crs_text, code):
    """Does the CRS put a point where ESRI:code puts it?"""
    point = (12.0, 48.0)
    want = pyproj.Transformer.from_crs(4326, f"ESRI:{code}", always_xy=True).transform(*point)
    got = pyproj.Transformer.from_crs(4326, pyproj.CRS(crs_text), always_xy=True).transform(*point)
    return np.hypot(got[0] - want[0], got[1] - want[1]) < 0.01


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("code", CODES)
def test_esri_world_code_is_never_labelled_epsg(code, form):
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=_text(code, form))
    assert f"EPSG:{code}" not in layer.crs
    for stamp in (f'"EPSG",{code}', f'"EPSG","{code}"'):
        assert stamp not in layer.crs_wkt.replace(" ", "")
    assert _same_place(layer.crs_wkt, code)


@pytest.mark.parametrize("code", CODES)
def test_esri_world_code_outputs_read_as_the_projection(tmp_path, code):
    text = _text(code, "wkt2")
    raster = _gorvex.Raster.from_array(np.zeros((2, 2), "uint8"), (0, 1000, 0, 0, 0, -1000), crs=text)
    tif = str(tmp_path / "w.tif")
    _gorvex.write_raster(raster, tif)
    with rasterio.open(tif) as ds:
        assert ds.crs is not None and ds.crs.is_projected, ds.crs
        assert _same_place(ds.crs.to_wkt(), code)
        assert ds.crs.to_epsg() is None

    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=text)
    gpkg = str(tmp_path / "w.gpkg")
    _gorvex.write_vector(layer, gpkg)
    info = pyogrio.read_info(gpkg)
    assert _same_place(info["crs"], code), info["crs"]
    assert info["crs"] != f"EPSG:{code}"

    parquet = str(tmp_path / "w.parquet")
    _gorvex.write_vector(layer, parquet)
    crs = json.loads(pq.read_metadata(parquet).metadata[b"geo"])["columns"]["geometry"]["crs"]
    # PROJJSON, or the WKT text where no PROJJSON form is made
    text = crs if isinstance(crs, str) else json.dumps(crs)
    assert (pyproj.CRS(text).to_authority() or ("", ""))[0] != "EPSG"
    assert _same_place(text, code)


# ESRI's world projections named by their code, one per method family.
REFERENCES = [53001, 53009, 53035, 53074, 54001, 54002, 54003, 54004, 54008, 54009, 54010, 54012, 54016, 54017,
              54019, 54023, 54024, 54027, 54029, 54030, 54032, 54042, 54043, 54046, 54049, 54052, 54053, 54076,
              54077, 54080, 102038]
LON = np.array([-150.0, -60.0, -5.0, 0.0, 12.5, 80.0, 170.0])
LAT = np.array([-60.0, -35.0, 0.0, 20.0, 45.0, 60.0, 70.0])


@pytest.mark.parametrize("reference", [f"ESRI:{c}" for c in REFERENCES] + ["esri:54009", " ESRI: 54030"])
def test_esri_code_reference_places_points_as_pyproj(reference):
    crs = pyproj.CRS(reference.replace(" ", ""))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = np.array(pyproj.Transformer.from_crs(4326, crs, always_xy=True).transform(LON, LAT))
    got = np.array(_gorvex.transform_points(LON, LAT, "EPSG:4326", reference))
    placed = np.isfinite(want).all(0)
    assert placed.any()
    np.testing.assert_array_equal(np.isfinite(got).all(0), placed)
    np.testing.assert_allclose(got[:, placed], want[:, placed], rtol=0, atol=0.01)
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=reference)
    assert "EPSG:" not in layer.crs
    assert pyproj.CRS(layer.crs_wkt).name == crs.name
    # The code stays with the text wherever GDAL's WKT1 (which carries it)
    # can state the CRS; ESRI's own WKT1 carries none.
    try:
        crs.to_wkt("WKT1_GDAL")
    except pyproj.exceptions.CRSError:
        return
    assert f'AUTHORITY["ESRI","{crs.to_authority()[1]}"]' in layer.crs_wkt


@pytest.mark.parametrize("reference", ["ESRI:99999", "ESRI:", "ESRI:54009x", "ESRI:103881"])
def test_unknown_esri_code_reference_is_refused(reference):
    from gorvex.errors import CRSError
    with pytest.raises(CRSError):
        _gorvex.transform_points(np.array([1.0]), np.array([2.0]), "EPSG:4326", reference)
