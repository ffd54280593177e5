"""Deprecated EPSG codes mean what the registry (pyproj) says they mean, not
their replacements: points of each code's area taken from its own
geographic CRS land within 1 cm of pyproj, and a GeoTIFF naming the code is
read as that code. Among them: the spherical Plate Carree (EPSG:32662, on
the sphere of the semi-major axis, not the authalic one), the Michigan
grids on their enlarged ellipsoid, the Pulkovo 1942 and MGI zones whose
replacements sit on other datums."""
import os
import sys
import warnings

import numpy as np
import pytest

import _gorvex

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from sweep_support import area_of_use_points  # noqa: E402

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes the GeoTIFF keys")

METRES = 0.01
CODES = [32662, 26811, 26812, 26813, 28402, 28403, 31275, 31276, 31277, 31278, 31279, 3786, 2163]


def _pyproj(src, dst, xs, ys):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = pyproj.Transformer.from_crs(src, dst, always_xy=True)
        return np.asarray(t.transform(xs, ys))


@pytest.mark.parametrize("code", CODES)
def test_deprecated_code_places_points_as_pyproj(code):
    crs = pyproj.CRS.from_epsg(code)
    assert crs.is_deprecated
    geog = crs.geodetic_crs.to_epsg()
    lon, lat = area_of_use_points(crs)
    lon, lat = _pyproj("EPSG:4326", f"EPSG:{geog}", lon, lat)
    want = _pyproj(f"EPSG:{geog}", f"EPSG:{code}", lon, lat)
    got = np.asarray(_gorvex.transform_points(lon, lat, f"EPSG:{geog}", f"EPSG:{code}"))
    assert np.max(np.abs(got - want)) <= METRES


@pytest.mark.parametrize("code", [31275, 31279, 28402, 26811, 32662])
def test_geotiff_naming_a_deprecated_code_is_that_code(tmp_path, code):
    path = str(tmp_path / "d.tif")
    keys = [1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, code]
    tifffile.imwrite(path, np.zeros((4, 4), "uint8"),
                     extratags=[(33550, "d", 3, (10.0, 10.0, 0.0), True),
                                (33922, "d", 6, (0, 0, 0, 500000, 5000000, 0), True),
                                (34735, "H", len(keys), keys, True)])
    r = _gorvex.open_raster(path)
    assert r.crs == f"EPSG:{code}"
    assert r.crs_wkt.endswith(f'AUTHORITY["EPSG","{code}"]]')
    # pyproj identifies no deprecated code; it places points by our text as
    # by the code.
    crs = pyproj.CRS.from_epsg(code)
    lon, lat = area_of_use_points(crs)
    want = _pyproj("EPSG:4326", f"EPSG:{code}", lon, lat)
    got = _pyproj("EPSG:4326", pyproj.CRS(r.crs_wkt), lon, lat)
    assert np.max(np.abs(got - want)) <= METRES

