"""The datum of a registry definition carries the ellipsoid EPSG gives it.

A CRS whose projection runs on the right ellipsoid can still name the wrong
one for its datum (the EASE grids on their authalic sphere under a WGS 84
record, a datum ellipsoid held in the grid's feet): every point projects
right, but what the CRS says of itself is wrong, and a reader trusting a
netCDF grid mapping's semi_major_axis / inverse_flattening lands elsewhere
(0.028 degree at 70N for the EASE grids). pyproj gives the expected values.
"""
import math

import numpy as np
import pytest

pyproj = pytest.importorskip("pyproj", reason="pyproj gives EPSG's ellipsoids")
netCDF4 = pytest.importorskip("netCDF4", reason="netCDF4 reads the written grid mapping")

import _gorvex  # noqa: E402

# (code, why it is here)
CODES = [
    (3408, "EASE-Grid North: International 1924 Authalic Sphere, not WGS 84"),
    (3409, "EASE-Grid South: the same sphere"),
    (3410, "EASE-Grid Global: the same sphere"),
    (4615, "Porto Santo 1936 on International 1924 (was REGCAN95 on WGS 84)"),
    (6915, "South East Island 1943 on Clarke 1880 (RGS), not WGS 84"),
    (2136, "Accra: War Office in metres, the grid alone in Gold Coast feet"),
    (2159, "Sierra Leone 1924: War Office in metres"),
    (2160, "Sierra Leone 1924: War Office in metres"),
    (2314, "Trinidad 1903: Clarke 1858 in metres, the grid alone in Clarke's feet"),
]

MM = 1e-3


def _a_b(attrs):
    a = float(attrs["semi_major_axis"])
    if "semi_minor_axis" in attrs:
        return a, float(attrs["semi_minor_axis"])
    rf = float(attrs.get("inverse_flattening", 0.0))
    return a, a if rf == 0 else a * (1 - 1 / rf)


def _grid_mapping(tmp_path, code):
    raster = _gorvex.Raster.from_array(np.zeros((2, 2), "float32"), (0, 1000, 0, 0, 0, -1000), crs=f"EPSG:{code}")
    path = str(tmp_path / f"{code}.nc")
    _gorvex.write_raster(raster, path)
    with netCDF4.Dataset(path) as ds:
        for var in ds.variables.values():
            if "semi_major_axis" in var.ncattrs():
                return {k: var.getncattr(k) for k in var.ncattrs()}
    return None


@pytest.mark.parametrize("code", [c for c, _ in CODES], ids=[f"{c}" for c, _ in CODES])
def test_written_grid_mapping_names_the_epsg_ellipsoid(tmp_path, code):
    attrs = _grid_mapping(tmp_path, code)
    assert attrs is not None, "no grid mapping with an ellipsoid was written"
    crs = pyproj.CRS.from_epsg(code)
    e = crs.ellipsoid
    b = e.semi_major_metre if e.inverse_flattening == 0 else e.semi_major_metre * (1 - 1 / e.inverse_flattening)
    got_a, got_b = _a_b(attrs)
    assert got_a == pytest.approx(e.semi_major_metre, abs=MM)
    assert got_b == pytest.approx(b, abs=MM)
    pm = crs.prime_meridian
    assert float(attrs["longitude_of_prime_meridian"]) == pytest.approx(
        math.degrees(pm.longitude * pm.unit_conversion_factor), abs=1e-9)
    # Where pyproj has a CF form of its own, the shared keys agree with it.
    cf = crs.to_cf()
    if "semi_major_axis" in cf:
        assert _a_b(attrs) == pytest.approx(_a_b(cf), abs=MM)


@pytest.mark.parametrize("code, x, y", [(3408, 0.0, -2000000.0), (3409, 1000000.0, 1000000.0),
                                        (3410, 1000000.0, 3000000.0), (2136, 1000000.0, 200000.0),
                                        (2314, 300000.0, 220000.0), (6915, 300000.0, -2300000.0)])
def test_points_still_land_where_pyproj_puts_them(code, x, y):
    """The datum's new ellipsoid moves no point: these datums carry no shift."""
    lon, lat = _gorvex.transform_points(np.array([x]), np.array([y]), f"EPSG:{code}", "EPSG:4326")
    want = pyproj.Transformer.from_crs(code, 4326, always_xy=True).transform(x, y)
    assert (lon[0], lat[0]) == pytest.approx(want, abs=1e-8)
