"""GPX through open_vector, write_vector and VectorDataset.write, with gpxpy
as the independent reader and writer and pyproj for the reprojection."""
import pytest

import _gorvex

gpxpy = pytest.importorskip("gpxpy", reason="gpxpy is the GPX oracle")


def make_gpxpy_document(version):
    import gpxpy.gpx as g
    doc = g.GPX()
    for i in range(3):
        w = g.GPXWaypoint(latitude=10 + i / 7, longitude=-20 - i / 3, elevation=100 + i, name=f"w{i}")
        doc.waypoints.append(w)
    route = g.GPXRoute(name="r")
    for i in range(4):
        route.points.append(g.GPXRoutePoint(latitude=1 + i, longitude=2 + i / 9, name=f"p{i}"))
    doc.routes.append(route)
    for t in range(2):
        track = g.GPXTrack(name=f"t{t}")
        for s in range(2):
            seg = g.GPXTrackSegment()
            for i in range(3):
                seg.points.append(g.GPXTrackPoint(latitude=40 + t + s / 10 + i / 1000, longitude=5 + i / 3,
                                                  elevation=float(i)))
            track.segments.append(seg)
        doc.tracks.append(track)
    if version == "1.1-extensions":
        import xml.etree.ElementTree as ET
        ext = ET.Element("{http://example.com/x}speed")
        ext.text = "12.5"
        doc.waypoints[0].extensions.append(ext)
        doc.nsmap["x"] = "http://example.com/x"
        return doc.to_xml(version="1.1")
    return doc.to_xml(version=version)


def coords(layer):
    out = []
    for f in layer.to_geojson()["features"]:
        g = f["geometry"]
        out.append(None if g is None else g["coordinates"])
    return out


@pytest.mark.parametrize("version", ["1.0", "1.1", "1.1-extensions"])
def test_we_read_gpxpy_files(tmp_path, version):
    text = make_gpxpy_document(version)
    path = tmp_path / "in.gpx"
    path.write_text(text)
    theirs = gpxpy.parse(text)
    layers = {layer.name: layer for layer in _gorvex.open_vector(str(path)).layers}
    assert list(layers) == ["waypoints", "routes", "tracks", "route_points", "track_points"]
    assert coords(layers["waypoints"]) == [[w.longitude, w.latitude] for w in theirs.waypoints]
    wpt = layers["waypoints"].to_geojson()["features"]
    assert [f["properties"]["name"] for f in wpt] == ["w0", "w1", "w2"]
    assert [f["properties"]["ele"] for f in wpt] == [w.elevation for w in theirs.waypoints]
    assert coords(layers["routes"]) == [[[p.longitude, p.latitude] for p in r.points] for r in theirs.routes]
    assert coords(layers["tracks"]) == [[[[p.longitude, p.latitude] for p in s.points] for s in t.segments]
                                        for t in theirs.tracks]
    assert len(layers["track_points"].to_geojson()["features"]) == 12
    if version == "1.1-extensions":
        assert wpt[0]["properties"]["x_speed"] == 12.5
        assert wpt[1]["properties"]["x_speed"] is None


def five_layers(tmp_path):
    path = tmp_path / "src.gpx"
    path.write_text(make_gpxpy_document("1.1"))
    return _gorvex.open_vector(str(path))


def test_gpxpy_reads_ours_and_round_trip_keeps_lines(tmp_path):
    ds = five_layers(tmp_path)
    out = tmp_path / "out.gpx"
    ds.write(str(out))
    theirs = gpxpy.parse(out.read_text())
    src = gpxpy.parse(make_gpxpy_document("1.1"))
    assert len(theirs.waypoints) == 3 and len(theirs.routes) == 1 and len(theirs.tracks) == 2
    for a, b in zip(theirs.tracks, src.tracks):
        assert [[(p.latitude, p.longitude, p.elevation) for p in s.points] for s in a.segments] == \
               [[(p.latitude, p.longitude, p.elevation) for p in s.points] for s in b.segments]
    assert [p.name for p in theirs.routes[0].points] == ["p0", "p1", "p2", "p3"]
    again = {layer.name: layer for layer in _gorvex.open_vector(str(out)).layers}
    first = {layer.name: layer for layer in ds.layers}
    for name in ("routes", "tracks", "route_points", "track_points"):
        assert again[name].to_geojson()["features"] == first[name].to_geojson()["features"], name


def test_single_layer_write_vector_and_refusal(tmp_path):
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": {"name": "a"}},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 1], [0, 0]]]},
         "properties": {"name": "b"}}]})
    out = tmp_path / "bad.gpx"
    with pytest.raises(_gorvex_errors().UnsupportedError, match="GPX holds points and lines, not Polygon"):
        _gorvex.write_vector(layer, str(out))
    assert not out.exists()


def _gorvex_errors():
    import gorvex.errors
    return gorvex.errors


def test_projected_layer_is_written_in_lon_lat(tmp_path):
    pyproj = pytest.importorskip("pyproj", reason="pyproj is the reprojection oracle")
    xy = [(1113194.9, 6446275.8), (-200000.0, 100000.0)]
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": list(p)}, "properties": {}} for p in xy]},
        crs="EPSG:3857")
    out = tmp_path / "m.gpx"
    _gorvex.write_vector(layer, str(out))
    theirs = gpxpy.parse(out.read_text())
    to_ll = pyproj.Transformer.from_crs(3857, 4326, always_xy=True)
    for w, (x, y) in zip(theirs.waypoints, xy):
        lon, lat = to_ll.transform(x, y)
        assert w.longitude == pytest.approx(lon, abs=1e-9)
        assert w.latitude == pytest.approx(lat, abs=1e-9)
