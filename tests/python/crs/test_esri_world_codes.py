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
