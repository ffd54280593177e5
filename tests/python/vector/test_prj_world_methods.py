"""The .prj of a shapefile whose CRS is a world map's PROJ string, read back
by GDAL (pyogrio) to the same place as pyproj puts the string's points: the
ESRI name pyproj writes where ESRI has one (Flat_Polar_Quartic, the
Loximuthal's central parallel), else the custom PROJ4 form GDAL reads (its
own .prj of such a CRS, PROJECTION["PROJ_kav7"] without parameters, reads
back as no projection at all)."""
import os
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the .prj back")

LON = np.array([-150.0, -20.0, 0.0, 12.5, 80.0])
LAT = np.array([-60.0, -30.0, 0.0, 20.0, 45.0])

# (PROJ string, the projection name ESRI gives it, none where it has none)
CASES = [
    ("+proj=mbtfpq +datum=WGS84", "Flat_Polar_Quartic"),
    ("+proj=loxim +lat_1=40 +lon_0=15 +datum=WGS84", "Loximuthal"),
    ("+proj=loxim +lat_1=-25 +x_0=1000 +R=6371000", "Loximuthal"),
    ("+proj=robin +lon_0=10 +datum=WGS84", "Robinson"),
    ("+proj=eck4 +datum=WGS84", "Eckert_IV"),
    ("+proj=kav7 +datum=WGS84", None),
    ("+proj=kav5 +lon_0=-30 +datum=WGS84", None),
    ("+proj=mbtfps +datum=WGS84", None),
    ("+proj=putp1 +datum=WGS84", None),
    ("+proj=putp4p +x_0=500 +datum=WGS84", None),
    ("+proj=weren +datum=WGS84", None),
    ("+proj=fouc +datum=WGS84", None),
    ("+proj=collg +datum=WGS84", None),
    ("+proj=fahey +datum=WGS84", None),
    ("+proj=hatano +datum=WGS84", None),
    ("+proj=nell +datum=WGS84", None),
    ("+proj=nell_h +datum=WGS84", None),
    ("+proj=hammer +datum=WGS84", None),
    ("+proj=tobmerc +datum=WGS84", None),
    ("+proj=murd1 +lat_1=30 +lat_2=50 +datum=WGS84", None),
    ("+proj=pconic +lat_1=30 +lat_2=50 +datum=WGS84", None),
    ("+proj=ccon +lat_1=30 +datum=WGS84", None),
    ("+proj=euler +lat_1=30 +lat_2=50 +datum=WGS84", None),
]


def _places(crs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.array(pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True).transform(LON, LAT))


@pytest.mark.parametrize("source, esri_name", CASES, ids=[c[0] for c in CASES])
def test_prj_of_a_world_map_reads_back_in_gdal(tmp_path, source, esri_name):
    if esri_name:
        # The name is ESRI's own, as pyproj writes it.
        assert f'PROJECTION["{esri_name}"]' in pyproj.CRS(source).to_wkt("WKT1_ESRI")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs=source)
    path = str(tmp_path / "world.shp")
    _gorvex.write_vector(layer, path)
    prj = open(os.path.join(tmp_path, "world.prj")).read()
    if esri_name:
        assert f'PROJECTION["{esri_name}"]' in prj, prj
    else:
        assert 'PROJECTION["custom_proj4"]' in prj and source in prj, prj
    back = pyproj.CRS(pyogrio.read_info(path)["crs"])
    want = _places(pyproj.CRS(source))
    placed = np.isfinite(want).all(0)
    np.testing.assert_allclose(_places(back)[:, placed], want[:, placed], rtol=0, atol=0.01)
    # And we read our own .prj to the same places.
    ours = _gorvex.open_vector(path).layers[0]
    got = np.array(_gorvex.transform_points(LON, LAT, "EPSG:4326", ours.crs_wkt))
    np.testing.assert_allclose(got[:, placed], want[:, placed], rtol=0, atol=0.01)
