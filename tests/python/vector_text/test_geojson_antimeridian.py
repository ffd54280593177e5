"""RFC 7946 GeoJSON written with geometries cut at the antimeridian, as the
reference writer (GDAL through pyogrio, RFC7946=YES) cuts them: longitudes
beyond +-180 are cut on the plane and moved into range, and shapes
reprojected from a projected CRS are cut where that CRS's plane takes them
across +-180."""
import json

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the RFC 7946 reference writer")
shapely = pytest.importorskip("shapely")
pyproj = pytest.importorskip("pyproj")
gpd = pytest.importorskip("geopandas")

# Longitude/latitude geometries that run beyond +-180.
BEYOND = {
    "point": {"type": "Point", "coordinates": [190, 5]},
    "multipoint": {"type": "MultiPoint", "coordinates": [[190, 5], [-200, 1]]},
    "line east": {"type": "LineString", "coordinates": [[170, 0], [190, 10]]},
    "line west": {"type": "LineString", "coordinates": [[-170, 0], [-190, 10]]},
    "line from 0 to 200": {"type": "LineString", "coordinates": [[0, 0], [100, 1], [200, 2]]},
    "line with z": {"type": "LineString", "coordinates": [[170, 0, 1], [190, 10, 3]]},
    "multiline": {"type": "MultiLineString", "coordinates": [[[170, 0], [190, 10]], [[0, 0], [1, 1]]]},
    "polygon across": {"type": "Polygon", "coordinates": [[[170, -10], [190, -10], [190, 10], [170, 10], [170, -10]]]},
    "polygon beyond": {"type": "Polygon", "coordinates": [[[190, -10], [200, -10], [200, 10], [190, 10], [190, -10]]]},
    "polygon with hole across": {"type": "Polygon", "coordinates": [
        [[160, -10], [200, -10], [200, 10], [160, 10], [160, -10]],
        [[175, -1], [185, -1], [185, 1], [175, 1], [175, -1]]]},
    "polygon with hole aside": {"type": "Polygon", "coordinates": [
        [[160, -10], [200, -10], [200, 10], [160, 10], [160, -10]],
        [[165, -1], [170, -1], [170, 1], [165, 1], [165, -1]]]},
    # In range: written as stored (a long way round on the plane is what it says).
    "line long way in range": {"type": "LineString", "coordinates": [[170, 0], [-170, 10]]},
}

# Shapes reprojected from projected CRSs: around the antimeridian in a
# Pacific-centred Mercator (EPSG:3832, central meridian 150), where they are
# cut, and wide shapes through 0 in Web Mercator, which stay whole.
REPROJECTED = {
    3832: {
        "line": [(170, 0), (179, 5), (-175, 8), (-170, 10)],
        "polygon": ([(170, -10), (-170, -10), (-170, 10), (170, 10)], []),
        "polygon with hole across": ([(160, -10), (-160, -10), (-160, 10), (160, 10)],
                                     [[(175, -1), (-175, -1), (-175, 1), (175, 1)]]),
        "polygon with hole aside": ([(160, -10), (-160, -10), (-160, 10), (160, 10)],
                                    [[(165, -1), (170, -1), (170, 1), (165, 1)]]),
        "wide line": [(-170, 0), (0, 2), (170, 5)],
        "point": (-179.5, 3),
    },
    3857: {
        "wide polygon": ([(-170, -10), (170, -10), (170, 10), (-170, 10)], []),
        "wide line": [(-170, 0), (0, 2), (170, 5)],
        "line": [(170, 0), (179, 5), (-175, 8), (-170, 10)],
    },
}


def features(path):
    return [shapely.geometry.shape(f["geometry"]) for f in json.load(open(path))["features"]]


def assert_same_shape(ours, theirs, tolerance):
    assert ours.geom_type == theirs.geom_type
    assert shapely.get_num_geometries(ours) == shapely.get_num_geometries(theirs)
    assert shapely.hausdorff_distance(ours, theirs) < tolerance
    if ours.geom_type.endswith("Polygon"):
        # The reference joins a hole cut open into its exterior; ours keeps
        # the hole's pieces as holes touching the cut: the same area.
        assert abs(ours.area - theirs.area) < 1e-6 * theirs.area
        assert ours.buffer(0).symmetric_difference(theirs.buffer(0)).area < 1e-6 * theirs.area
    xs = shapely.get_coordinates(ours)[:, 0]
    assert ((xs >= -180) & (xs <= 180)).all()


def write_both(tmp_path, src):
    ours, ref = str(tmp_path / "ours.geojson"), str(tmp_path / "ref.geojson")
    _gorvex.write_vector(_gorvex.open_vector(src).layers[0], ours, options={"RFC7946": "YES"})
    pyogrio.write_dataframe(pyogrio.read_dataframe(src), ref, RFC7946="YES")
    return ours, ref


@pytest.mark.parametrize("name", list(BEYOND))
def test_longitudes_beyond_180_are_cut_as_the_reference_cuts_them(tmp_path, name):
    src = tmp_path / "src.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": BEYOND[name], "properties": {"n": 1}}]}))
    ours, ref = write_both(tmp_path, str(src))
    [got], [want] = features(ours), features(ref)
    assert_same_shape(got, want, 1e-9)
    if BEYOND[name]["type"] == "LineString" and "z" in name:
        assert shapely.get_coordinates(got, include_z=True)[:, 2].tolist() == [1, 2, 2, 3]


@pytest.mark.parametrize("code", list(REPROJECTED))
def test_reprojected_shapes_are_cut_where_the_reference_cuts_them(tmp_path, code):
    to_source = pyproj.Transformer.from_crs(4326, code, always_xy=True)

    def ring(points):
        return [to_source.transform(*p) for p in points]

    shapes = []
    for spec in REPROJECTED[code].values():
        if isinstance(spec, tuple) and isinstance(spec[0], list):
            shapes.append(shapely.Polygon(ring(spec[0]), [ring(h) for h in spec[1]]))
        elif isinstance(spec, tuple):
            shapes.append(shapely.Point(to_source.transform(*spec)))
        else:
            shapes.append(shapely.LineString(ring(spec)))
    src = str(tmp_path / "src.gpkg")
    pyogrio.write_dataframe(gpd.GeoDataFrame({"name": list(REPROJECTED[code])}, geometry=shapes, crs=code), src)
    ours, ref = write_both(tmp_path, src)
    for name, got, want in zip(REPROJECTED[code], features(ours), features(ref)):
        if (code, name) == (3857, "line"):
            # On the Web Mercator plane the segment from 179 to -175 runs the
            # long way, through 0: ours keeps it so (uncut, as RFC 7946 reads
            # an uncut segment); the reference cuts it the short way, across
            # the antimeridian, which is another line.
            assert got.geom_type == "LineString" and want.geom_type == "MultiLineString"
            assert shapely.get_coordinates(got).ravel().tolist() == pytest.approx(
                [v for p in REPROJECTED[code][name] for v in p], abs=1e-9)
            continue
        # The reference finds a line's crossing on the projected segment,
        # ours on the lon/lat one: a few hundredths of a degree apart.
        assert_same_shape(got, want, 0.01 if "line" in name else 1e-6), name


def test_two_point_line_reprojected_across_the_antimeridian_is_split_too(tmp_path):
    # The reference leaves a line of two positions whole (170 -> -170 then
    # reads the long way round the world); it is split like longer lines.
    to_3832 = pyproj.Transformer.from_crs(4326, 3832, always_xy=True)
    line = shapely.LineString([to_3832.transform(170, 0), to_3832.transform(-170, 10)])
    src = str(tmp_path / "src.gpkg")
    pyogrio.write_dataframe(gpd.GeoDataFrame({"n": [1]}, geometry=[line], crs=3832), src)
    out = str(tmp_path / "out.geojson")
    _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out, options={"RFC7946": "YES"})
    [got] = features(out)
    assert got.geom_type == "MultiLineString"
    west, east = got.geoms
    assert shapely.get_coordinates(west)[:, 0].tolist() == pytest.approx([170, 180])
    assert shapely.get_coordinates(east)[:, 0].tolist() == pytest.approx([-180, -170])


def test_without_rfc7946_coordinates_are_written_as_stored(tmp_path):
    src = tmp_path / "src.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": BEYOND["line east"], "properties": {}}]}))
    out = str(tmp_path / "out.geojson")
    _gorvex.write_vector(_gorvex.open_vector(str(src)).layers[0], out)
    assert json.load(open(out))["features"][0]["geometry"] == {"type": "LineString",
                                                                "coordinates": [[170.0, 0.0], [190.0, 10.0]]}
