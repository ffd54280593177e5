"""The datum shift a WKT text states must move points as pyproj moves them, in
every form writers give it: a TOWGS84 node (WKT1) and a bound CRS (WKT2
BOUNDCRS: the source CRS with its abridged transformation to WGS 84, which PROJ
and GDAL write for every CRS that carries a shift), on the grids the core reads
itself and on the world projections that kxprojection reads for it. Dropping
the shift put points 100-200 m off."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of these tests")

# (PROJ definition with a shift, lon/lat of a sample point inside its area)
SHIFTED = [
    ("+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
     "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs", (9.5, 50.2)),
    ("+proj=longlat +ellps=intl +towgs84=-87,-98,-121 +no_defs", (2.0, 45.0)),
    ("+proj=longlat +ellps=bessel +towgs84=582,105,414,1.04,0.35,-3.08,8.3 +no_defs", (10.0, 51.0)),
    ("+proj=utm +zone=33 +ellps=krass +towgs84=23.92,-141.27,-80.9,0,0.35,0.82,-0.12 +units=m +no_defs",
     (15.0, 50.0)),
    ("+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 +ellps=clrk80ign "
     "+towgs84=-168,-60,320 +units=us-ft +no_defs", (2.3, 48.8)),
    # World projections: read by kxprojection, not by the core's converter.
    ("+proj=robin +lon_0=0 +ellps=intl +towgs84=-87,-98,-121 +units=m +no_defs", (2.0, 45.0)),
    ("+proj=eck4 +lon_0=10 +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=us-ft +no_defs",
     (9.5, 50.2)),
    ("+proj=moll +ellps=clrk66 +towgs84=-8,160,176 +units=m +no_defs", (-95.0, 40.0)),
]


def _text(proj, form):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pyproj.CRS.from_proj4(proj).to_wkt(form)


def _coordinate_frame(text):
    """The same shift stated with the coordinate-frame convention: rotations
    of the opposite sign under that method's name."""
    head, _, op = text.partition("ABRIDGEDTRANSFORMATION[")
    op = op.replace("Position Vector transformation (geog2D domain)", "Coordinate Frame rotation (geog2D domain)")
    op = op.replace('ID["EPSG",9606]', 'ID["EPSG",9607]')
    for axis in "XYZ":
        key = f'PARAMETER["{axis}-axis rotation",'
        start = op.index(key) + len(key)
        end = op.index(",", start)
        op = op[:start] + repr(-float(op[start:end])) + op[end:]
    return head + "ABRIDGEDTRANSFORMATION[" + op


def _cases():
    for proj, point in SHIFTED:
        name = proj.split()[0][6:] + " " + proj.split()[1].partition("=")[2]
        yield pytest.param(_text(proj, "WKT1_GDAL"), point, id=name + " TOWGS84")
        bound = _text(proj, "WKT2_2019")
        assert bound.startswith("BOUNDCRS[")
        yield pytest.param(bound, point, id=name + " bound")
        if "Position Vector" in bound:
            yield pytest.param(_coordinate_frame(bound), point, id=name + " bound coordinate frame")
        if proj.startswith(("+proj=longlat", "+proj=utm")):
            # A 3D CRS is bound to WGS 84 in 3D (EPSG 4979).
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                bound_3d = pyproj.CRS.from_proj4(proj).to_3d().to_wkt()
            assert 'ID["EPSG",4979]' in bound_3d
            yield pytest.param(bound_3d, point, id=name + " bound 3D")


@pytest.mark.parametrize("text,point", list(_cases()))
def test_stated_shift_moves_points_as_pyproj_does(text, point):
    crs = pyproj.CRS.from_wkt(text)
    plain = crs.source_crs if crs.is_bound else crs
    lon, lat = np.array([point[0], point[0] + 0.5]), np.array([point[1], point[1] - 0.3])
    if plain.is_geographic:
        xs, ys = lon, lat
    else:
        xs, ys = pyproj.Transformer.from_crs(plain.geodetic_crs, plain, always_xy=True).transform(lon, lat)
    want_lon, want_lat = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(xs, ys)
    got_lon, got_lat = _gorvex.transform_points(xs, ys, text, "EPSG:4326")
    metres = np.hypot((got_lon - want_lon) * 111320 * np.cos(np.radians(want_lat)), (got_lat - want_lat) * 110540)
    assert metres.max() < 0.01, metres

    # And back: WGS 84 into the CRS of the text.
    back_x, back_y = _gorvex.transform_points(want_lon, want_lat, "EPSG:4326", text)
    scale = 111320.0 if plain.is_geographic else plain.axis_info[0].unit_conversion_factor
    assert np.hypot(back_x - xs, back_y - ys).max() * scale < 0.01


def _bound(source_wkt, towgs84):
    """A bound CRS stating its own position-vector shift for a registry CRS."""
    names = ["X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation",
             "Y-axis rotation", "Z-axis rotation"]
    params = [f'PARAMETER["{n}",{v}]' for n, v in zip(names, towgs84)]
    params.append(f'PARAMETER["Scale difference",{1 + towgs84[6] * 1e-6!r}]')
    return (f"BOUNDCRS[SOURCECRS[{source_wkt}],TARGETCRS[{pyproj.CRS.from_epsg(4326).to_wkt()}],"
            'ABRIDGEDTRANSFORMATION["own shift",METHOD["Position Vector transformation (geog2D domain)",'
            f'ID["EPSG",9606]],{",".join(params)}]]')


# (code, lon/lat inside its area, a shift other than the registry's operations)
CODED = [
    (31467, (9.5, 50.2), [500, 50, 400, 0.2, 0.05, -2.5, 6.7]),
    (27700, (-2.0, 53.0), [400, -100, 500, 0.15, 0.25, 0.84, -20.5]),
    (28992, (5.5, 52.0), [500, 50, 400, 1.9, -1.7, 9.1, 4.07]),
    (4314, (10.0, 51.0), [500, 50, 400, 0.2, 0.05, -2.5, 6.7]),
]


@pytest.mark.parametrize("code,point,towgs84", CODED, ids=[str(c) for c, _, _ in CODED])
def test_stated_shift_of_a_registry_crs_wins_over_the_registry_operations(code, point, towgs84):
    text = _bound(pyproj.CRS.from_epsg(code).to_wkt(), towgs84)
    crs = pyproj.CRS.from_wkt(text)
    plain = crs.source_crs
    xs, ys = pyproj.Transformer.from_crs(plain.geodetic_crs, plain, always_xy=True).transform(
        np.array([point[0], point[0] + 0.2]), np.array([point[1], point[1] - 0.2]))
    want_lon, want_lat = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(xs, ys)
    got_lon, got_lat = _gorvex.transform_points(xs, ys, text, "EPSG:4326")
    metres = np.hypot((got_lon - want_lon) * 111320 * np.cos(np.radians(want_lat)), (got_lat - want_lat) * 110540)
    assert metres.max() < 0.01, metres


@pytest.mark.parametrize("proj,point", [SHIFTED[0], SHIFTED[5]], ids=["tmerc", "robin"])
def test_flatgeobuf_from_gdal_keeps_its_bound_crs_shift(tmp_path, proj, point):
    # GDAL stores a FlatGeobuf CRS as WKT2: a BOUNDCRS for a CRS with a shift.
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes the FlatGeobuf")
    gpd = pytest.importorskip("geopandas", reason="geopandas hands the frame to pyogrio")
    shapely = pytest.importorskip("shapely", reason="shapely makes the points")
    crs = pyproj.CRS.from_proj4(proj)
    to_plane = pyproj.Transformer.from_crs(crs.source_crs.geodetic_crs, crs.source_crs, always_xy=True)
    xs, ys = to_plane.transform([point[0], point[0] + 0.5], [point[1], point[1] - 0.3])
    path = str(tmp_path / "shifted.fgb")
    frame = gpd.GeoDataFrame({"n": [1, 2]}, geometry=[shapely.Point(x, y) for x, y in zip(xs, ys)], crs=crs)
    pyogrio.write_dataframe(frame, path)

    layer = _gorvex.open_vector(path).layers[0].to_crs("EPSG:4326")
    # The spatial index of the file orders the features along its curve.
    features = sorted(layer.to_geojson()["features"], key=lambda f: f["properties"]["n"])
    got = np.array([f["geometry"]["coordinates"] for f in features])
    want_lon, want_lat = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(np.array(xs), np.array(ys))
    metres = np.hypot((got[:, 0] - want_lon) * 111320 * np.cos(np.radians(want_lat)), (got[:, 1] - want_lat) * 110540)
    assert metres.max() < 0.01, metres


# World projections on a named datum without a stated shift: the datum is
# identified and shifts as the registry's geographic CRS does.
NAMED = [
    ('PROJCS["World_Robinson",GEOGCS["GCS_European_1950",DATUM["D_European_1950",'
     'SPHEROID["International_1924",6378388.0,297.0]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],'
     'PROJECTION["Robinson"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],'
     'PARAMETER["Central_Meridian",0.0],UNIT["Meter",1.0]]', [(-3.0, 40.0), (10.0, 50.0), (25.0, 38.0)]),
    (_text("+proj=eck4 +datum=NAD27 +units=m +no_defs", "WKT1_GDAL"), [(-80.0, 35.0)]),
    (_text("+proj=moll +lon_0=-100 +datum=NAD27 +units=m +no_defs", "WKT2_2019"), [(-100.0, 45.0)]),
]


@pytest.mark.parametrize("text,points", NAMED, ids=["esri robinson ED50", "eck4 NAD27", "moll NAD27 wkt2"])
def test_world_projection_on_a_named_datum_shifts_as_pyproj_does(text, points):
    crs = pyproj.CRS.from_wkt(text)
    lon, lat = np.array(points).T
    xs, ys = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(lon, lat)
    want_lon, want_lat = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True).transform(xs, ys)
    got_lon, got_lat = _gorvex.transform_points(xs, ys, text, "EPSG:4326")
    metres = np.hypot((got_lon - want_lon) * 111320 * np.cos(np.radians(want_lat)), (got_lat - want_lat) * 110540)
    assert metres.max() < 0.01, metres
