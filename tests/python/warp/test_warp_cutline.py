"""warp with a cutline given as GeoJSON, against GDAL's warper (through
rasterio, a black box) given the same polygon in source pixel coordinates."""
import json

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the cutline tests")
pyproj = pytest.importorskip("pyproj", reason="pyproj gives the cutline in longitude and latitude")
from rasterio.io import MemoryFile  # noqa: E402
from rasterio.transform import Affine, from_origin  # noqa: E402
from rasterio.vrt import WarpedVRT  # noqa: E402

NODATA = -9999.0
WEST, NORTH, RES = 450000.0, 5100000.0, 250.0
TRANSFORM = from_origin(WEST, NORTH, RES, RES)
# A pentagon in UTM 32N metres, off the pixel grid on every side.
RING = [[451130.0, 5078420.0], [467310.0, 5079900.0], [469870.0, 5093160.0], [458020.0, 5097730.0],
        [452660.0, 5090010.0], [451130.0, 5078420.0]]


def noise():
    return np.random.default_rng(5).normal(100, 30, (90, 110)).astype("float32")


def feature(ring, crs=None):
    doc = {"type": "FeatureCollection",
           "features": [{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [ring]}}]}
    if crs:
        doc["crs"] = {"type": "name", "properties": {"name": crs}}
    return doc


def lon_lat(ring):
    to = pyproj.Transformer.from_crs("EPSG:32632", "EPSG:4326", always_xy=True)
    return [list(to.transform(x, y)) for x, y in ring]


def gdal_warp(arr, dst_crs, dst_transform, width, height):
    # GDAL's warper takes the cutline in source pixel coordinates.
    pixels = ", ".join(f"{(x - WEST) / RES!r} {(NORTH - y) / RES!r}" for x, y in RING)
    with MemoryFile() as mem:
        with mem.open(driver="GTiff", width=arr.shape[1], height=arr.shape[0], count=1, dtype="float32",
                      crs="EPSG:32632", transform=TRANSFORM, nodata=NODATA) as d:
            d.write(arr, 1)
        with mem.open() as d, WarpedVRT(d, crs=dst_crs, transform=dst_transform, width=width, height=height,
                                        nodata=NODATA, CUTLINE=f"POLYGON(({pixels}))") as v:
            return v.read(1)


# The forms a user gives one cutline in: GeoJSON with its "crs" member, or
# without one (projected coordinates then mean the raster's CRS; longitudes
# and latitudes, EPSG:4326), as a mapping or a file.
FORMS = {
    "mapping, projected, no crs member": lambda tmp: feature(RING),
    "mapping, crs member": lambda tmp: feature(RING, "EPSG:32632"),
    "mapping, crs member as URN": lambda tmp: feature(RING, "urn:ogc:def:crs:EPSG::32632"),
    "mapping, longitudes and latitudes": lambda tmp: feature(lon_lat(RING)),
    "file, projected, no crs member": lambda tmp: write(tmp / "cut.geojson", feature(RING)),
    "file, crs member": lambda tmp: write(tmp / "cut.json", feature(RING, "EPSG:32632")),
}


def write(path, doc):
    path.write_text(json.dumps(doc))
    return str(path)


@pytest.mark.parametrize("form", list(FORMS))
def test_geojson_cutline_in_the_raster_crs_masks_as_gdal_does(tmp_path, form):
    arr = noise()
    src = _gorvex.Raster.from_array(arr, transform=TRANSFORM.to_gdal(), crs="EPSG:32632", nodata=NODATA)
    out = _gorvex.warp(src, cutline=FORMS[form](tmp_path), dstnodata=NODATA)
    assert out.transform == TRANSFORM.to_gdal()
    ref = gdal_warp(arr, "EPSG:32632", TRANSFORM, 110, 90)
    assert 300 < np.count_nonzero(ref != NODATA) < arr.size / 2
    np.testing.assert_array_equal(out.read()[0], ref)


def test_projected_cutline_without_crs_follows_a_reprojection_as_gdal_does():
    arr = noise()
    src = _gorvex.Raster.from_array(arr, transform=TRANSFORM.to_gdal(), crs="EPSG:32632", nodata=NODATA)
    out = _gorvex.warp(src, t_srs="EPSG:4326", cutline=feature(RING), dstnodata=NODATA)
    ref = gdal_warp(arr, "EPSG:4326", Affine.from_gdal(*out.transform), out.width, out.height)
    mine = out.read()[0]
    assert np.count_nonzero(ref != NODATA) > 300
    # Equal up to pixels whose centre falls on the cutline's edge to the last bits.
    assert np.count_nonzero((mine != NODATA) != (ref != NODATA)) <= 3
