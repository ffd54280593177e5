"""Empty geometries in CSV WKT columns, against GDAL's CSV driver (pyogrio):
written in the "KIND EMPTY" form every WKT reader takes, and a column whose
first value is such a text is still the geometry column."""
import json

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the CSV reference")
shapely = pytest.importorskip("shapely")

EMPTY = [
    ("MultiPoint", {"type": "MultiPoint", "coordinates": []}),
    ("MultiLineString", {"type": "MultiLineString", "coordinates": []}),
    ("MultiPolygon", {"type": "MultiPolygon", "coordinates": []}),
    ("GeometryCollection", {"type": "GeometryCollection", "geometries": []}),
    ("LineString", {"type": "LineString", "coordinates": []}),
]
LATER = [{"type": "Point", "coordinates": [1.5, 2.5]},
         {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}]


def geojson_file(tmp_path, geometries):
    path = tmp_path / "src.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": g, "properties": {"i": i}} for i, g in enumerate(geometries)]}))
    return str(path)


@pytest.mark.parametrize("kind, geometry", EMPTY, ids=[k for k, _ in EMPTY])
def test_empty_geometries_are_written_as_wkt_the_reference_reads(tmp_path, kind, geometry):
    src = geojson_file(tmp_path, [geometry] + LATER)
    out = str(tmp_path / "ours.csv")
    _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out)
    assert open(out).read().splitlines()[1].split(",")[0].strip('"') == kind.upper() + " EMPTY"
    frame = pyogrio.read_dataframe(out)
    assert frame.geometry[0].geom_type == kind and frame.geometry[0].is_empty
    assert [g.wkt for g in frame.geometry[1:]] == [shapely.geometry.shape(g).wkt for g in LATER]


@pytest.mark.parametrize("kind, geometry", EMPTY, ids=[k for k, _ in EMPTY])
def test_a_wkt_column_opening_with_an_empty_geometry_keeps_its_geometries(tmp_path, kind, geometry):
    ref = str(tmp_path / "ref.csv")
    pyogrio.write_dataframe(pyogrio.read_dataframe(geojson_file(tmp_path, [geometry] + LATER)), ref,
                            GEOMETRY="AS_WKT")
    want = pyogrio.read_dataframe(ref)
    features = _gorvex.open_vector(ref).layers[0].to_geojson()["features"]
    assert [shapely.geometry.shape(f["geometry"]).wkt for f in features[1:]] == [g.wkt for g in want.geometry[1:]]
    # The empty geometry itself reads as the empty of its kind, as the
    # reference reads it, from its file and from ours.
    for ours in (ref, str(tmp_path / "ours.csv")):
        if ours != ref:
            _gorvex.write_vector(_gorvex.open_vector(ref).layers[0], ours)
        got = [f["geometry"] for f in _gorvex.open_vector(ours).layers[0].to_geojson()["features"]]
        assert [shapely.geometry.shape(g).geom_type for g in got] == [g.geom_type for g in want.geometry]
        assert shapely.geometry.shape(got[0]).is_empty and want.geometry[0].is_empty
