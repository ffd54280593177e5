"""GeoTIFF CRSs that other writers make, read and written again: what the
reference reader (GDAL, through rasterio) sees in our output must put the
data where the source put it."""
import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the GeoTIFF CRS oracle")
pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
from rasterio.transform import from_origin  # noqa: E402

# (registry geographic CRS of the base, user-defined projection on it, a
# point (lon, lat) inside the datum's area)
USER_DEFINED_ON_REGISTRY_DATUM = [
    (4314, "+proj=tmerc +lat_0=0 +lon_0=10 +k=1 +x_0=500000 +y_0=0", (10.5, 51.0)),  # DHDN
    (4277, "+proj=tmerc +lat_0=49 +lon_0=-2.5 +k=0.9996 +x_0=400000 +y_0=-100000", (-2.0, 53.0)),  # OSGB36
    (4269, "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0", (-95.0, 40.0)),  # NAD83
    (4152, "+proj=tmerc +lat_0=0 +lon_0=-120 +k=0.9996 +x_0=500000 +y_0=0", (-119.0, 38.0)),  # NAD83(HARN)
]


@pytest.mark.parametrize("geog, proj, point", USER_DEFINED_ON_REGISTRY_DATUM, ids=lambda v: str(v))
def test_user_defined_projection_keeps_its_registry_datum(tmp_path, geog, proj, point):
    crs = pyproj.crs.ProjectedCRS(conversion=pyproj.CRS(proj).coordinate_operation,
                                  geodetic_crs=pyproj.CRS.from_epsg(geog), name="custom")
    to_grid = pyproj.Transformer.from_crs(4326, crs, always_xy=True)
    x, y = to_grid.transform(*point)
    src, out = str(tmp_path / "src.tif"), str(tmp_path / "out.tif")
    with rasterio.open(src, "w", driver="GTiff", width=4, height=4, count=1, dtype="uint8", crs=crs.to_wkt(),
                       transform=from_origin(x, y, 10, 10)) as d:
        d.write(np.zeros((1, 4, 4), "uint8"))
    _gorvex.write_raster(_gorvex.open_raster(src), out)
    with rasterio.open(out) as d:
        back = pyproj.CRS.from_wkt(d.crs.to_wkt())
        transform = d.transform
    # The datum is the registry's, not "Unknown based on <ellipsoid>" nor
    # another realisation on the same figure.
    assert back.geodetic_crs.to_epsg() == geog
    assert back.datum == pyproj.CRS.from_epsg(geog).datum
    bx, by = pyproj.Transformer.from_crs(4326, back, always_xy=True).transform(*point)
    assert np.hypot(bx - x, by - y) < 0.01
    assert transform.c == pytest.approx(x) and transform.f == pytest.approx(y)
