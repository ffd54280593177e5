"""Rotated pole grids of climate models (CF "rotated_latitude_longitude"):
a file netCDF4 writes is placed where pyproj's CRS.from_cf puts it, and the
grid mapping we write is read by CRS.from_cf to the same places."""
import numpy as np
import pytest

import _gorvex

netCDF4 = pytest.importorskip("netCDF4", reason="netCDF4 writes and reads the files")
pyproj = pytest.importorskip("pyproj", reason="pyproj's CRS.from_cf is the oracle of the grid mapping")

# (grid north pole latitude, longitude, north pole grid longitude, earth radius)
POLES = [
    (39.25, -162.0, 0.0, None),  # EURO-CORDEX
    (37.5, 177.5, 0.0, 6371229.0),  # COSMO-style, on a sphere
    (-30.0, 20.0, 15.0, None),
    (90.0, -180.0, 0.0, None),  # no rotation at all
]
RLON = np.linspace(-28.0, 22.0, 11)
RLAT = np.linspace(-20.0, 25.0, 10)


def _attrs(pole_lat, pole_lon, grid_lon, radius):
    out = {"grid_mapping_name": "rotated_latitude_longitude", "grid_north_pole_latitude": pole_lat,
           "grid_north_pole_longitude": pole_lon, "north_pole_grid_longitude": grid_lon}
    if radius:
        out["earth_radius"] = radius
    return out


def _write(path, attrs):
    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("rlat", RLAT.size)
        ds.createDimension("rlon", RLON.size)
        for name, values, std in (("rlat", RLAT, "grid_latitude"), ("rlon", RLON, "grid_longitude")):
            v = ds.createVariable(name, "f8", (name,))
            v[:] = values
            v.standard_name = std
            v.units = "degrees"
        gm = ds.createVariable("rotated_pole", "c")
        for k, v in attrs.items():
            gm.setncattr(k, v)
        tas = ds.createVariable("tas", "f4", ("rlat", "rlon"))
        tas.grid_mapping = "rotated_pole"
        tas[:] = np.arange(RLAT.size * RLON.size, dtype="f4").reshape(RLAT.size, RLON.size)


def _places(crs, x, y):
    return np.array(pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(x, y))


def _same(got, want):
    np.testing.assert_allclose(got[1], want[1], rtol=0, atol=1e-9)
    np.testing.assert_allclose((got[0] - want[0] + 180) % 360 - 180, 0, rtol=0, atol=1e-9)


@pytest.mark.parametrize("pole", POLES, ids=[str(p) for p in POLES])
def test_rotated_pole_file_is_placed_as_cf_reads_it(tmp_path, pole):
    attrs = _attrs(*pole)
    path = str(tmp_path / "rotated.nc")
    _write(path, attrs)
    raster = _gorvex.open_raster(path)
    x, y = np.meshgrid(RLON, RLAT)
    x, y = x.ravel(), y.ravel()
    want = _places(pyproj.CRS.from_cf(attrs), x, y)
    _same(np.array(_gorvex.transform_points(x, y, raster.crs, "EPSG:4326")), want)


@pytest.mark.parametrize("pole", POLES, ids=[str(p) for p in POLES])
def test_written_rotated_pole_is_read_by_cf_to_the_same_places(tmp_path, pole):
    source = str(tmp_path / "source.nc")
    _write(source, _attrs(*pole))
    out = str(tmp_path / "written.nc")
    _gorvex.write_raster(_gorvex.open_raster(source), out)
    with netCDF4.Dataset(out) as ds:
        var = ds.variables[ds.variables["Band1"].grid_mapping]
        attrs = {k: var.getncattr(k) for k in var.ncattrs() if k not in ("crs_wkt", "spatial_ref", "GeoTransform")}
        assert attrs["grid_mapping_name"] == "rotated_latitude_longitude"
        x_name, y_name = ds.variables["Band1"].dimensions[::-1]
        assert ds.variables[x_name].standard_name == "grid_longitude"
        assert ds.variables[y_name].standard_name == "grid_latitude"
        x, y = np.meshgrid(ds.variables[x_name][:], ds.variables[y_name][:])
    x, y = x.ravel(), y.ravel()
    # The parameters alone (CF readers without WKT) and the crs_wkt beside them.
    _same(_places(pyproj.CRS.from_cf(attrs), x, y), _places(pyproj.CRS.from_cf(_attrs(*pole)), x, y))
    np.testing.assert_allclose(np.sort(np.unique(x)), RLON, rtol=0, atol=1e-9)
