"""MapInfo CoordSys clauses of projected CRSs that were written as NonEarth
(the CRS lost): the State Plane grid in US survey feet (EPSG:2263) through
the library's MapInfo writer too, the polar Lambert azimuthal grid
(projection 29) and the S-JTSK Krovak grid counting easting and northing
(projection 32). A point written in the CRS must read back where pyproj puts
it: through our reader within 1 cm, and through GDAL's within 1 cm or as GDAL
reads the file it writes itself for the CRS. A CRS no clause states stays
NonEarth: GDAL must never read a CRS from our file that puts the point
elsewhere."""
import math
import warnings

import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the MapInfo oracle")
geopandas = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely")


def _write_core(layer, path):
    layer.write(path)


def _write_library(layer, path):
    _gorvex._library_write_vector(layer, path, "MapInfo")


WRITERS = {"core-mif": (_write_core, "mif"), "core-tab": (_write_core, "tab"), "library-mif": (_write_library, "mif")}

# (code, a point of its area in longitude/latitude, the projection number
# the clause must use).
STATED = [
    (2263, (-73.95, 40.75), 3),    # NAD83 / New York Long Island (ftUS)
    (3571, (170.0, 75.0), 29),     # WGS 84 / North Pole LAEA Bering Sea
    (3574, (-40.0, 80.0), 29),     # WGS 84 / North Pole LAEA Atlantic
    (5514, (14.42, 50.09), 32),    # S-JTSK / Krovak East North
]


def _place(code, lonlat):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pyproj.Transformer.from_crs(4326, pyproj.CRS(code), always_xy=True).transform(*lonlat)


def _off(crs_text, code, lonlat):
    """Metres between the point placed by `crs_text` and by the code (the
    CRS's own unit converted)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = pyproj.CRS(crs_text)
    want = pyproj.CRS.from_epsg(code)
    a, b = _place(got, lonlat), _place(want, lonlat)
    return math.hypot(a[0] - b[0], a[1] - b[1]) * want.axis_info[0].unit_conversion_factor


def _layer(code, lonlat):
    x, y = _place(f"EPSG:{code}", lonlat)
    return _gorvex.Layer.from_geojson({"type": "Feature", "properties": {"n": 1},
                                       "geometry": {"type": "Point", "coordinates": [x, y]}}, crs=f"EPSG:{code}")


def _clause(path):
    mif = path if path.endswith(".mif") else None
    if mif is None:
        return None
    return next(line for line in open(mif, encoding="latin-1") if line.startswith("CoordSys"))


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("code,lonlat,number", STATED)
def test_clause_states_the_crs(tmp_path, writer, code, lonlat, number):
    write, ext = WRITERS[writer]
    path = str(tmp_path / f"ours.{ext}")
    write(_layer(code, lonlat), path)
    if ext == "mif":
        assert _clause(path).startswith(f"CoordSys Earth Projection {number},"), _clause(path)
    ours = _gorvex.open_vector(path)[0].crs
    assert ours is not None and _off(ours, code, lonlat) <= 0.01, ours
    gdal_ours = pyogrio.read_info(path)["crs"]
    assert gdal_ours, "GDAL finds no CRS"
    if _off(gdal_ours, code, lonlat) <= 0.01:
        return
    # GDAL reads projection 32 at scale 1 rather than S-JTSK's 0.9999 (128 m
    # at Prague): it reads the file it writes itself for the code no closer.
    theirs = str(tmp_path / f"theirs.{ext}")
    df = geopandas.GeoDataFrame({"n": [1]}, geometry=[shapely.Point(0, 0)], crs=f"EPSG:{code}")
    pyogrio.write_dataframe(df, theirs, driver="MapInfo File")
    assert _off(gdal_ours, code, lonlat) <= _off(pyogrio.read_info(theirs)["crs"], code, lonlat) + 0.01


# Grids no clause states, so they stay NonEarth. GDAL reads projection 29
# without a false origin (it writes EPSG:3035 so itself and reads it back
# 5,383 km away), projection 32 at scale 1 and always as easting/northing
# (its own files of 5513, 2065 and 8352 read back 1,750-1,790 km away), and
# takes no Affine clause into the CRS. Also a prime meridian other than
# Greenwich.
UNSTATED = [(3035, (10.0, 52.0)), (5513, (14.42, 50.09)), (2065, (14.42, 50.09)), (8352, (19.0, 48.7)),
            (5221, (14.42, 50.09)), (27572, (2.35, 48.85))]


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("code,lonlat", UNSTATED)
def test_gdal_never_reads_a_crs_that_moves_the_data(tmp_path, writer, code, lonlat):
    write, ext = WRITERS[writer]
    path = str(tmp_path / f"ours.{ext}")
    write(_layer(code, lonlat), path)
    gdal = pyogrio.read_info(path)["crs"]
    if gdal and "LOCAL_CS" not in gdal and "ENGCRS" not in gdal and "EngineeringCRS" not in gdal:
        assert _off(gdal, code, lonlat) <= 0.01, gdal
