"""The CRS of Imagine files: read from the layer's projection, datum and map
information records when the file carries no ESRI PE string (as files the
Imagine software writes do), equal to what GDAL reads from the same file."""
import warnings

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the Imagine files of these tests")
pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
from rasterio.transform import from_origin  # noqa: E402

CUSTOM_TM_ON_OSGB36 = pyproj.crs.ProjectedCRS(
    conversion=pyproj.CRS("+proj=tmerc +lat_0=50 +lon_0=-3 +k=0.9998 +x_0=250000 +y_0=-50000").coordinate_operation,
    geodetic_crs=pyproj.CRS.from_epsg(4277), name="custom grid").to_wkt()

# (CRS written, a point (lon, lat) inside its area)
CASES = [
    ("EPSG:32633", (15.0, 50.0)),  # UTM north
    ("EPSG:32733", (15.0, -20.0)),  # UTM south
    ("EPSG:26711", (-117.0, 35.0)),  # UTM on NAD27
    ("EPSG:2227", (-121.0, 37.5)),  # State Plane, US survey feet
    ("EPSG:26943", (-121.0, 37.5)),  # State Plane, metres
    ("EPSG:5070", (-96.0, 40.0)),  # Albers
    ("EPSG:3035", (10.0, 52.0)),  # Lambert azimuthal equal-area
    ("EPSG:31467", (9.0, 51.0)),  # DHDN Gauss-Kruger
    ("EPSG:27700", (-2.0, 53.0)),  # OSGB36 British National Grid
    ("EPSG:3413", (-45.0, 75.0)),  # polar stereographic
    ("EPSG:3395", (20.0, 10.0)),  # Mercator
    ("EPSG:4326", (10.0, 50.0)),  # geographic
    (CUSTOM_TM_ON_OSGB36, (-3.0, 51.0)),
]


@pytest.mark.parametrize("pe_string", [False, True], ids=["records", "pe-string"])
@pytest.mark.parametrize("crs, point", CASES, ids=[c[0] if c[0].startswith("EPSG") else "custom" for c in CASES])
def test_crs_reads_as_gdal_reads_it(tmp_path, crs, point, pe_string):
    want = pyproj.CRS(crs)
    x, y = pyproj.Transformer.from_crs(4326, want, always_xy=True).transform(*point)
    path = str(tmp_path / "crs.img")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="HFA", width=4, height=4, count=1, dtype="uint8", crs=crs,
                           transform=from_origin(x, y, 30, 30), DISABLEPESTRING="NO" if pe_string else "YES") as d:
            d.write(np.zeros((1, 4, 4), "uint8"))
        with rasterio.open(path) as d:
            gdal = pyproj.CRS.from_wkt(d.crs.to_wkt())
    r = _gorvex.open_raster(path)
    assert r.crs is not None
    ours = pyproj.CRS(r.crs) if r.crs.startswith("EPSG:") else pyproj.CRS.from_wkt(r.crs_wkt)
    if gdal.to_epsg():
        assert r.crs == f"EPSG:{gdal.to_epsg()}"
    # Points placed alike by the two readings, within 1 cm.
    gx, gy = pyproj.Transformer.from_crs(4326, gdal, always_xy=True).transform(*point)
    ox, oy = pyproj.Transformer.from_crs(4326, ours, always_xy=True).transform(*point)
    assert np.hypot(gx - ox, gy - oy) < 0.01
    assert r.transform[0] == pytest.approx(x) and r.transform[3] == pytest.approx(y)


# An ESRI PE string of its own, spelt by the pixels below.
WGS84_PE = ('GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],'
            'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]')


@pytest.mark.parametrize("crs", [None, "EPSG:32633"])
def test_pixels_that_spell_a_pe_string_are_not_a_crs(tmp_path, crs):
    # Raw 8-bit blocks hold the text as it is; only the file's own records
    # may say what its CRS is.
    text = np.frombuffer(((WGS84_PE + " ") * 60).encode(), dtype="uint8")
    a = text[:64 * 128].reshape(1, 128, 64)
    path = str(tmp_path / "text.img")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="HFA", width=64, height=128, count=1, dtype="uint8", crs=crs,
                           transform=from_origin(500000, 5500000, 30, 30), DISABLEPESTRING="NO") as d:
            d.write(a)
        with rasterio.open(path) as d:
            gdal = d.crs
    assert WGS84_PE.encode() in open(path, "rb").read()
    r = _gorvex.open_raster(path)
    np.testing.assert_array_equal(r.read(), a)
    if gdal is None:
        assert r.crs is None
    else:
        assert r.crs == f"EPSG:{gdal.to_epsg()}"
