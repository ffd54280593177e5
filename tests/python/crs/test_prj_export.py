"""The .prj side file written for a CRS without a code, read by pyproj (and
found by GDAL through pyogrio): the latitude of origin of an equidistant
cylindrical grid and a prime meridian other than Greenwich survive, and the
equidistant conic, the ellipsoidal sinusoidal and Laborde keep their methods,
so every point lands within 1 cm of pyproj reading the PROJ string itself."""
import os
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj reads the .prj files")

ONE_POINT = {"type": "FeatureCollection",
             "features": [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}, "properties": {}}]}

CASES = [
    # (PROJ string, sample longitudes, latitudes)
    ("+proj=eqc +lat_0=10 +ellps=WGS84", [-20.0, 0.0, 35.0], [-5.0, 10.0, 48.0]),
    ("+proj=eqc +lat_0=-25 +lat_ts=30 +lon_0=15 +x_0=1000 +y_0=2000 +ellps=GRS80", [0.0, 15.0, 40.0],
     [-40.0, -25.0, 10.0]),
    ("+proj=eqc +lat_0=10 +R=6371000", [-20.0, 0.0, 35.0], [-5.0, 10.0, 48.0]),
    ("+proj=eqc +lat_0=10 +ellps=WGS84 +units=us-ft", [-20.0, 0.0, 35.0], [-5.0, 10.0, 48.0]),
    ("+proj=tmerc +lon_0=3 +pm=paris +ellps=WGS84", [2.0, 5.0, 7.0], [43.0, 46.0, 50.0]),
    ("+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=0 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +pm=paris "
     "+a=6378249.2 +b=6356515 +units=m", [-1.0, 2.5, 6.0], [43.0, 46.5, 49.0]),
    ("+proj=eqc +lat_0=10 +lon_0=5 +pm=paris +ellps=WGS84", [0.0, 8.0, 12.0], [0.0, 10.0, 30.0]),
    ("+proj=merc +lon_0=10 +pm=ferro +ellps=bessel", [-10.0, 0.0, 20.0], [-30.0, 0.0, 50.0]),
    ("+proj=eqdc +lat_1=20 +lat_2=50 +lat_0=30 +lon_0=10 +x_0=100 +y_0=200 +datum=WGS84", [5.0, 10.0, 25.0],
     [25.0, 30.0, 50.0]),
    ("+proj=sinu +lon_0=10 +ellps=WGS84", [-60.0, 10.0, 100.0], [-40.0, 0.0, 60.0]),
    ("+proj=labrd +lat_0=-18.9 +lon_0=46.4372291666667 +azi=18.9 +k=0.9995 +x_0=400000 +y_0=800000 +ellps=intl",
     [44.0, 47.0, 50.0], [-24.0, -19.0, -14.0]),
]


def _write_prj(folder, proj):
    path = os.path.join(folder, "p.shp")
    _gorvex.write_vector(_gorvex.Layer.from_geojson(ONE_POINT, crs=proj), path)
    with open(path[:-4] + ".prj", encoding="utf-8") as f:
        return path, f.read()


@pytest.mark.parametrize("proj, lon, lat", CASES, ids=[c[0] for c in CASES])
def test_prj_read_by_pyproj_lands_where_the_string_does(tmp_path, proj, lon, lat):
    path, text = _write_prj(str(tmp_path), proj)
    assert text.startswith("PROJCS[")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = np.array(pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS(proj), always_xy=True)
                        .transform(lon, lat))
        got = np.array(pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS(text), always_xy=True)
                       .transform(lon, lat))
    unit = pyproj.CRS(proj).axis_info[0].unit_conversion_factor
    np.testing.assert_allclose(got * unit, want * unit, rtol=0, atol=0.01, err_msg=text)
    # Read back by us, the .prj is the same CRS.
    (layer,) = list(_gorvex.open_vector(path))
    ours = np.array(_gorvex.transform_points(lon, lat, "EPSG:4326", layer.crs_wkt))
    np.testing.assert_allclose(ours * unit, want * unit, rtol=0, atol=0.01)


@pytest.mark.parametrize("proj", [CASES[0][0], CASES[4][0]])
def test_gdal_finds_the_prj_crs(tmp_path, proj):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the .prj")
    path, _ = _write_prj(str(tmp_path), proj)
    assert pyogrio.read_info(path)["crs"] is not None


# Grids counted in every linear unit PROJ knows: by its +units= name, and by
# +to_meter for each linear unit of PROJ's database. The .prj and the
# raster's crs_wkt name the unit the false origin and coordinates are counted
# in (a unit without an ESRI name goes out by its size alone).
PROJ_UNIT_NAMES = ["km", "dm", "cm", "mm", "kmi", "in", "ft", "yd", "mi", "fath", "ch", "link", "us-in", "us-ft",
                   "us-yd", "us-ch", "us-mi", "ind-yd", "ind-ft", "ind-ch"]


def _database_unit_factors():
    units = pyproj.get_units_map(category="linear")
    return sorted({u.conv_factor for u in units.values() if u.conv_factor and u.conv_factor != 1.0})


UNIT_CASES = ([f"+units={u}" for u in PROJ_UNIT_NAMES] +
              [f"+to_meter={f!r}" for f in _database_unit_factors()])


@pytest.mark.parametrize("unit", UNIT_CASES)
@pytest.mark.parametrize("grid", ["+proj=utm +zone=33 +datum=WGS84",
                                  "+proj=tmerc +lon_0=15 +k=0.9999 +x_0=1000 +y_0=3000 +ellps=GRS80"],
                         ids=["utm", "tmerc"])
def test_grid_in_any_unit_is_written_in_place(tmp_path, grid, unit):
    proj = f"{grid} {unit}"
    lon, lat = [14.0, 16.0, 12.5], [50.0, 47.0, 53.0]
    _, prj = _write_prj(str(tmp_path), proj)
    crs_wkt = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=proj).crs_wkt
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        given = pyproj.CRS(proj)
        metres = given.axis_info[0].unit_conversion_factor
        want = np.array(pyproj.Transformer.from_crs("EPSG:4326", given, always_xy=True).transform(lon, lat))
        for where, text in (("prj", prj), ("crs_wkt", crs_wkt)):
            got = np.array(pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS(text), always_xy=True)
                           .transform(lon, lat))
            np.testing.assert_allclose(got * metres, want * metres, rtol=0, atol=0.01, err_msg=f"{where}: {text}")
            ours = np.array(_gorvex.transform_points(lon, lat, "EPSG:4326", text))
            np.testing.assert_allclose(ours * metres, want * metres, rtol=0, atol=0.01, err_msg=f"ours {where}")
