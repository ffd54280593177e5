"""GeoTIFF keys in units other than metres and degrees, and user-defined
systems on a registry datum, against GDAL (rasterio) and PROJ (pyproj).

- A projected CRS in any EPSG linear unit, or a geographic one in any EPSG
  angular unit, read from the keys GDAL writes and written again by us, is
  read back by rasterio as a CRS that places points where pyproj places them
  for the CRS given, and the unit goes out under its EPSG code.
- Keys that name a registry datum (GeogGeodeticDatumGeoKey) under a
  user-defined geographic system give a `crs_wkt` on which pyproj applies
  the same datum shift as it does for the datum's own EPSG geographic CRS."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes and reads the GeoTIFFs")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes and reads the key directory")
from rasterio.transform import from_origin  # noqa: E402

METRES = 0.01


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def _keys(path):
    with tifffile.TiffFile(path) as t:
        directory = t.pages[0].tags[34735].value
    return {directory[i]: directory[i + 3] for i in range(4, len(directory), 4) if directory[i + 1] == 0}


def _gdal_file(path, crs):
    with _quiet(rasterio.open, path, "w", driver="GTiff", width=4, height=4, count=1, dtype="uint8", crs=crs,
                transform=from_origin(1000.5, 2000.25, 10, 10)) as d:
        d.write(np.zeros((1, 4, 4), "uint8"))


def _rewritten_crs(tmp_path, crs):
    """rasterio's reading of the file we write for the one GDAL wrote with
    `crs`, and the keys of ours."""
    src, out = str(tmp_path / "src.tif"), str(tmp_path / "out.tif")
    _gdal_file(src, crs)
    _gorvex.write_raster(_gorvex.open_raster(src), out)
    with rasterio.open(out) as d:
        assert d.crs is not None
        return _quiet(pyproj.CRS, d.crs.to_wkt()), _keys(out)


def _transform(src, dst, xs, ys):
    t = _quiet(pyproj.Transformer.from_crs, src, dst, always_xy=True)
    return np.asarray(t.transform(xs, ys))


# EPSG linear units (code, name, metres per unit) of the registry.
LINEAR = [
    (9002, "foot", 0.3048), (9003, "US survey foot", 1200 / 3937), (9005, "Clarke's foot", 0.3047972654),
    (9014, "fathom", 1.8288), (9030, "nautical mile", 1852.0), (9031, "German legal metre", 1.0000135965),
    (9033, "US survey chain", 20.11684023368047), (9036, "kilometre", 1000.0),
    (9037, "Clarke's yard", 0.9143917962), (9038, "Clarke's chain", 20.1166195164),
    (9039, "Clarke's link", 0.201166195164), (9040, "British yard (Sears 1922)", 0.9143984146160287),
    (9041, "British foot (Sears 1922)", 0.3047994715386762), (9042, "British chain (Sears 1922)", 20.116765121552632),
    (9051, "British foot (Benoit 1895 A)", 0.3047997333333333),
    (9062, "British chain (Benoit 1895 B)", 20.116782494375872), (9070, "British foot (1865)", 0.30480083333333335),
    (9080, "Indian foot", 0.30479951024814694), (9084, "Indian yard", 0.9143985307444408),
    (9093, "Statute mile", 1609.344), (9094, "Gold Coast foot", 0.3047997101815088),
    (9095, "British foot (1936)", 0.3048007491), (9096, "yard", 0.9144), (9097, "chain", 20.1168),
    (9098, "link", 0.201168), (9301, "British chain (Sears 1922 truncated)", 20.116756),
]


def _projected_wkt(code, name, metres):
    return (f'PROJCS["p",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
            f'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
            f'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],'
            f'PARAMETER["false_easting",{500000 / metres!r}],PARAMETER["false_northing",{1000 / metres!r}],'
            f'UNIT["{name}",{metres!r},AUTHORITY["EPSG","{code}"]]]')


@pytest.mark.parametrize("code, name, metres", LINEAR, ids=[str(r[0]) for r in LINEAR])
def test_projected_unit_is_written_as_its_code(tmp_path, code, name, metres):
    wkt = _projected_wkt(code, name, metres)
    back, keys = _rewritten_crs(tmp_path, wkt)
    assert keys[3076] == code
    lon, lat = [10.0, 8.0, 11.0], [45.0, 47.0, 43.0]
    given = _quiet(pyproj.CRS, wkt)
    expected = _transform("EPSG:4326", given, lon, lat)
    got = _transform("EPSG:4326", back, lon, lat)
    assert np.max(np.abs(got - expected)) * metres <= METRES


# Grids given as PROJ strings in another linear unit, written by us: the false
# origin goes into the keys in the grid's unit (UTM's 500 km east and 10,000 km
# north included), so rasterio reads the file's CRS to the string's place.
WRITTEN_IN_UNITS = [
    (f"+proj=utm +zone={zone}{south} +datum=WGS84 +units={unit}", (lon, lat))
    for unit in ("ft", "us-ft", "km", "ch", "link", "yd")
    for zone, south, lon, lat in ((15, "", -93.0, 40.0), (33, " +south", 14.0, -30.0))
] + [
    ("+proj=tmerc +lat_0=10 +lon_0=15 +k=0.9996 +x_0=1000 +y_0=3000 +ellps=GRS80 +units=ch", (14.0, 50.0)),
    ("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=1000 +y_0=2000 +datum=NAD83 +units=us-ft",
     (-93.0, 40.0)),
    ("+proj=aea +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=1000 +y_0=2000 +datum=NAD83 +units=yd", (-93.0, 40.0)),
    ("+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=1000 +y_0=2000 +datum=WGS84 +units=ft", (-40.0, 75.0)),
    ("+proj=merc +lon_0=10 +x_0=1000 +y_0=2000 +datum=WGS84 +units=km", (14.0, 40.0)),
]


@pytest.mark.parametrize("text, lonlat", WRITTEN_IN_UNITS, ids=[r[0] for r in WRITTEN_IN_UNITS])
def test_grid_in_another_unit_is_written_in_place(tmp_path, text, lonlat):
    path = str(tmp_path / "a.tif")
    raster = _gorvex.Raster.from_array(np.zeros((1, 2, 2), "uint8"), (0, 1, 0, 0, 0, -1), crs=text)
    _gorvex.write_raster(raster, path)
    with rasterio.open(path) as d:
        back = _quiet(pyproj.CRS, d.crs.to_wkt())
    lon, lat = [lonlat[0], lonlat[0] + 1.5, lonlat[0] - 2.0], [lonlat[1], lonlat[1] - 1.0, lonlat[1] + 2.0]
    given = _quiet(pyproj.CRS, text)
    metres = given.axis_info[0].unit_conversion_factor
    expected = _transform("EPSG:4326", given, lon, lat)
    got = _transform("EPSG:4326", back, lon, lat)
    assert np.max(np.abs(got - expected)) * metres <= METRES, d.crs.to_wkt()


# EPSG angular units (code, name, radians per unit).
ANGULAR = [
    (9101, "radian", 1.0), (9103, "arc-minute", 0.000290888208665722), (9104, "arc-second", 4.84813681109536e-06),
    (9105, "grad", 0.015707963267949), (9109, "microradian", 1e-06),
    (9112, "centesimal minute", 0.00015707963267949), (9113, "centesimal second", 1.5707963267949e-06),
    (9114, "mil_6400", 0.000981747704246809),
]


@pytest.mark.parametrize("code, name, radians", ANGULAR, ids=[str(r[0]) for r in ANGULAR])
def test_geographic_unit_is_written_as_its_code(tmp_path, code, name, radians):
    wkt = (f'GEOGCS["g",DATUM["d",SPHEROID["International 1924",6378388,297]],PRIMEM["Greenwich",0],'
           f'UNIT["{name}",{radians!r},AUTHORITY["EPSG","{code}"]]]')
    back, keys = _rewritten_crs(tmp_path, wkt)
    assert keys[2054] == code
    given = _quiet(pyproj.CRS, wkt)
    lon, lat = np.radians([5.0, 8.0, -3.0]) / radians, np.radians([45.0, 47.0, -43.0]) / radians
    got = _transform(given, back, lon, lat)
    assert np.max(np.abs(got - np.array([lon, lat]))) * radians <= np.radians(1e-7)


def _user_defined_keys(path, datum, projected):
    """A GeoTIFF whose keys name `datum` under a user-defined geographic
    system (no geographic CRS code), projected by a transverse Mercator."""
    keys = [(1024, 0, 1, 1 if projected else 2), (1025, 0, 1, 1), (2048, 0, 1, 32767), (2050, 0, 1, datum),
            (2054, 0, 1, 9102)]
    doubles = []
    if projected:
        keys += [(3072, 0, 1, 32767), (3074, 0, 1, 32767), (3075, 0, 1, 1), (3076, 0, 1, 9001),
                 (3080, 34736, 1, 0), (3081, 34736, 1, 1), (3082, 34736, 1, 2), (3083, 34736, 1, 3),
                 (3092, 34736, 1, 4)]
        doubles = [9.0, 0.0, 500000.0, 0.0, 0.9996]
    keys.sort()
    directory = [1, 1, 0, len(keys)] + [v for k in keys for v in k]
    extra = [(33550, "d", 3, (1.0, 1.0, 0.0), True), (33922, "d", 6, (0, 0, 0, 1000, 2000, 0), True),
             (34735, "H", len(directory), directory, True)]
    if doubles:
        extra.append((34736, "d", len(doubles), doubles, True))
    tifffile.imwrite(path, np.zeros((4, 4), "uint8"), extratags=extra)


# (datum code, its geographic CRS, a point of its area (lon, lat)).
DATUMS = [(6267, 4267, -100.0, 40.0), (6272, 4272, 173.0, -41.0), (6618, 4618, -60.0, -20.0),
          (6275, 4275, 2.0, 47.0), (6230, 4230, 10.0, 50.0), (6277, 4277, -2.0, 53.0), (6152, 4152, -100.0, 40.0)]


@pytest.mark.parametrize("projected", [False, True], ids=["geographic", "projected"])
@pytest.mark.parametrize("datum, geographic, lon, lat", DATUMS, ids=[str(r[0]) for r in DATUMS])
def test_registry_datum_of_user_defined_keys_keeps_its_shift(tmp_path, datum, geographic, lon, lat, projected):
    path = str(tmp_path / "u.tif")
    _user_defined_keys(path, datum, projected)
    ours = _quiet(pyproj.CRS, _gorvex.open_raster(path).crs_wkt)
    assert ours.datum.to_json_dict()["id"] == {"authority": "EPSG", "code": datum}
    # Where pyproj takes a point of the datum in WGS 84: as for the datum's
    # own EPSG geographic CRS, and as for GDAL's reading of the same keys.
    want = _transform(f"EPSG:{geographic}", "EPSG:4326", [lon], [lat])
    got = _transform(ours.geodetic_crs, "EPSG:4326", [lon], [lat])
    assert np.max(np.abs(got - want)) <= 1e-7
    with rasterio.open(path) as d:
        gdal = _transform(_quiet(pyproj.CRS, d.crs.to_wkt()).geodetic_crs, "EPSG:4326", [lon], [lat])
    assert np.max(np.abs(got - gdal)) <= 1e-7
