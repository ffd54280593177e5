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


NO_ROT = ("+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.0257905 +k=0.99984 +x_0=0 +y_0=0 +no_rot "
          "+ellps=WGS84 +units=m +no_defs")


def test_unrotated_oblique_mercator_goes_in_a_side_file(tmp_path):
    # GeoKeys can state this grid only as a rotated Hotine grid (690 km
    # away): the CRS goes beside the image, where GDAL reads it too.
    crs = pyproj.CRS(NO_ROT)
    x, y = pyproj.Transformer.from_crs(4326, crs, always_xy=True).transform(103.0, 3.0)
    path = tmp_path / "norot.tif"
    r = _gorvex.Raster.from_array(np.zeros((4, 4), "uint8"), (x, 10.0, 0.0, y, 0.0, -10.0), crs=NO_ROT)
    _gorvex.write_raster(r, str(path))
    assert (tmp_path / "norot.tif.aux.xml").exists()
    with rasterio.open(str(path)) as d:
        back = pyproj.CRS.from_wkt(d.crs.to_wkt())
        origin = (d.transform.c, d.transform.f)
    lon, lat = pyproj.Transformer.from_crs(back, 4326, always_xy=True).transform(*origin)
    assert abs(lon - 103.0) < 1e-7 and abs(lat - 3.0) < 1e-7
    # Our reader takes the side file as well, and a rewrite keeps it there.
    again = tmp_path / "again.tif"
    _gorvex.write_raster(_gorvex.open_raster(str(path)), str(again))
    with rasterio.open(str(again)) as d:
        lon, lat = pyproj.Transformer.from_crs(pyproj.CRS.from_wkt(d.crs.to_wkt()), 4326,
                                               always_xy=True).transform(d.transform.c, d.transform.f)
    assert abs(lon - 103.0) < 1e-7 and abs(lat - 3.0) < 1e-7


# Each GeoTIFF writer: our own encoder, the cloud-optimised layout, and the
# library's encoder behind JPEG tiles.
GEOTIFF_WRITES = [{}, {"driver": "COG"}, {"driver": "COG", "compress": "JPEG"}, {"compress": "JPEG"}]


@pytest.mark.parametrize("options", GEOTIFF_WRITES, ids=lambda o: "-".join(o.values()) or "GTiff")
def test_rewrite_without_crs_drops_the_older_side_file(tmp_path, options):
    # The side file of an earlier file of the same name must not lend its
    # CRS to a new file whose keys state none.
    path = tmp_path / "out.tif"
    side = tmp_path / "out.tif.aux.xml"
    norot = _gorvex.Raster.from_array(np.zeros((16, 16), "uint8"), (0.0, 10.0, 0.0, 0.0, 0.0, -10.0), crs=NO_ROT)
    _gorvex.write_raster(norot, str(path), **options)
    assert side.exists()
    assert _gorvex.open_raster(str(path)).crs is not None

    plain = _gorvex.Raster.from_array(np.ones((16, 16), "uint8"), (0.0, 10.0, 0.0, 0.0, 0.0, -10.0))
    _gorvex.write_raster(plain, str(path), **options)
    assert not side.exists()
    assert _gorvex.open_raster(str(path)).crs is None
    with rasterio.open(str(path)) as d:
        assert d.crs is None

    # A CRS the keys state in full leaves no side file either, and one of
    # another name beside it is not ours to remove.
    other = tmp_path / "other.tif.aux.xml"
    other.write_text("<PAMDataset/>\n")
    _gorvex.write_raster(norot, str(path), **options)
    utm = _gorvex.Raster.from_array(np.ones((16, 16), "uint8"), (500000.0, 10.0, 0.0, 0.0, 0.0, -10.0),
                                    crs="EPSG:32631")
    _gorvex.write_raster(utm, str(path), **options)
    assert not side.exists() and other.exists()
    with rasterio.open(str(path)) as d:
        assert d.crs.to_epsg() == 32631


def test_unrotated_oblique_mercator_in_feet_is_refused(tmp_path):
    from gorvex.errors import CRSError
    r = _gorvex.Raster.from_array(np.zeros((4, 4), "uint8"), (0.0, 10.0, 0.0, 0.0, 0.0, -10.0),
                                  crs=NO_ROT.replace("+units=m", "+units=us-ft"))
    with pytest.raises(CRSError, match="GeoTIFF keys cannot state"):
        _gorvex.write_raster(r, str(tmp_path / "feet.tif"))
    assert list(tmp_path.iterdir()) == []


# (CRS in the keys, CRS in the side file beside them). GDAL reads the side
# file's CRS over the keys': a rotated pole goes there over plain geographic
# keys, and a side file may restate the CRS of a file whose keys are stale.
SIDE_FILE_OVER_KEYS = [
    ("EPSG:32633", "EPSG:3035"),
    ("EPSG:4326", "+proj=ob_tran +o_proj=longlat +o_lat_p=40 +o_lon_p=10 +lon_0=20 +datum=WGS84"),
]


@pytest.mark.parametrize("keys, side", SIDE_FILE_OVER_KEYS, ids=[s for _, s in SIDE_FILE_OVER_KEYS])
def test_side_file_crs_wins_over_the_keys_as_gdal_reads_it(tmp_path, keys, side):
    from gorvex.errors import CRSError
    path = tmp_path / "src.tif"
    with rasterio.open(str(path), "w", driver="GTiff", width=4, height=4, count=1, dtype="uint8", crs=keys,
                       transform=from_origin(1000.5, 2000.25, 10, 10)) as d:
        d.write(np.zeros((1, 4, 4), "uint8"))
    wkt = pyproj.CRS(side).to_wkt()
    (tmp_path / "src.tif.aux.xml").write_text(
        f'<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping="1,2">{wkt}</SRS>\n</PAMDataset>\n')
    with rasterio.open(str(path)) as d:
        gdal = pyproj.CRS.from_wkt(d.crs.to_wkt())
    assert not gdal.equals(pyproj.CRS(keys))
    ours = _gorvex.open_raster(str(path))
    assert ours.crs != keys
    # Where both read the CRS, they place a point alike; where ours refuses
    # it, it says so rather than placing points by the keys.
    geod = gdal.geodetic_crs.to_wkt()
    want = pyproj.Transformer.from_crs(gdal.geodetic_crs, gdal, always_xy=True).transform(12.0, 48.0)
    try:
        got = _gorvex.transform_points(np.array([12.0]), np.array([48.0]), geod, ours.crs)
    except CRSError:
        assert side.startswith("+proj=ob_tran")
    else:
        np.testing.assert_allclose(np.ravel(got), want, atol=1e-3)
