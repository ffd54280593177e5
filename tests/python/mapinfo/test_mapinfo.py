"""MapInfo TAB tables and MIF/MID pairs through open_vector and write_vector:
a table built byte by byte (make_tab_fixture.py), GDAL's MapInfo driver
through pyogrio reading what we write and writing what we read, and the
errors users see."""
import math
import sys
from pathlib import Path

import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError, UnsupportedError

sys.path.insert(0, str(Path(__file__).parent))
import make_tab_fixture  # noqa: E402


def features(path):
    layer = _gorvex.open_vector(str(path)).layers[0]
    return layer, layer.to_geojson()["features"]


def fids(layer):
    pa = pytest.importorskip("pyarrow", reason="pyarrow reads the fid column")
    return pa.table(layer.to_arrow(fid_column="fid")).column("fid").to_pylist()


def flat(coords):
    """All (x, y) pairs of a GeoJSON coordinate array."""
    if coords and isinstance(coords[0], (int, float)):
        return [tuple(coords[:2])]
    return [p for c in coords for p in flat(c)]


def assert_points(got, want):
    """Two lists of (x, y) pairs are equal pair by pair within float noise."""
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        assert g == pytest.approx(tuple(w)), (got, want)


def test_struct_fixture_gives_fids_values_and_geometries(tmp_path):
    expected = make_tab_fixture.build(tmp_path)
    layer, feats = features(tmp_path / "fixture.tab")
    assert fids(layer) == [1, 2, 4, 5, 6, 7, 8, 9, 10]  # record 3 is deleted
    assert layer.crs == "EPSG:4326"
    assert [f["properties"]["name"] for f in feats][:2] == ["r1é", "r2é"]  # WindowsLatin1
    assert [f["properties"]["n"] for f in feats] == [10, 20, 40, 50, 60, 70, 80, 90, 100]
    by_fid = dict(zip(fids(layer), (f["geometry"] for f in feats)))
    for fid, (kind, want) in expected.items():
        got = by_fid[fid]
        if kind == "Arc":
            pts = flat(got["coordinates"])
            assert got["type"] == "LineString" and len(pts) == 47 and pts[-1] == pts[-2]
            assert pts[0] == pytest.approx((2, 1)) and pts[-1] == pytest.approx((1, 2))
        elif kind == "Ellipse":
            ring = got["coordinates"][0]
            assert got["type"] == "Polygon" and len(ring) == 182  # 181 points, closed by GeoJSON
            assert ring[0] == pytest.approx([4, 1])
        elif kind == "GeometryCollection":
            assert [g["type"] for g in got["geometries"]] == ["Polygon", "MultiPoint"]
            assert_points(flat(got["geometries"][0]["coordinates"]), want[0][1] + [want[0][1][0]])
            assert_points(flat(got["geometries"][1]["coordinates"]), want[1][1])
        elif kind == "Polygon":
            rings = got["coordinates"]
            assert got["type"] == "Polygon" and len(rings) == 2
            for ring, w in zip(rings, want):
                assert_points(flat(ring), w + [w[0]])
        else:
            assert got["type"] == kind, fid
            assert_points(flat(got["coordinates"]), want)


def test_gdal_reads_the_struct_fixture_as_we_do(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the TAB oracle")
    shapely = pytest.importorskip("shapely", reason="shapely compares geometries")
    make_tab_fixture.build(tmp_path, collection=False)
    layer, feats = features(tmp_path / "fixture.tab")
    theirs = pyogrio.read_dataframe(tmp_path / "fixture.tab", fid_as_index=True)
    ours = dict(zip(fids(layer), feats))
    # GDAL numbers records from 1 as we do; arcs, ellipses and text anchors
    # are drawn by each reader its own way.
    for fid in (1, 2, 4, 5, 9):
        g = shapely.geometry.shape(ours[fid]["geometry"])
        assert g.equals_exact(theirs.geometry[fid], 1e-9), fid
        assert ours[fid]["properties"]["name"] == theirs["name"][fid]


def sample_layer():
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.5, 50.25]},
         "properties": {"id": 1, "name": "a é", "r": 0.5, "ok": True, "d": "2024-05-06", "big": 3000000000}},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [
            [[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]], [[1, 1], [1, 2], [2, 2], [2, 1], [1, 1]]]},
         "properties": {"id": 2, "name": 'say "hi"', "r": -1.25, "ok": False, "d": "2024-05-07", "big": 1}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0.5]]},
         "properties": {"id": 3, "name": "x", "r": 2.0, "ok": False, "d": "2024-05-08", "big": 2}},
        {"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": [[1, 2], [3, 4]]},
         "properties": {"id": 4, "name": "y", "r": 3.0, "ok": True, "d": "2024-05-09", "big": 3}},
        {"type": "Feature", "geometry": {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 2]], [[5, 5], [6, 7]]]},
         "properties": {"id": 5, "name": "z", "r": 4.0, "ok": True, "d": "2024-05-10", "big": 4}},
        {"type": "Feature", "geometry": {"type": "MultiPolygon", "coordinates": [
            [[[0, 0], [1, 0], [1, 1], [0, 0]]], [[[5, 5], [6, 5], [6, 6], [5, 5]]]]},
         "properties": {"id": 6, "name": "w", "r": 5.0, "ok": False, "d": "2024-05-11", "big": 5}},
    ]}
    return _gorvex.Layer.from_geojson(fc, name="sample", crs="EPSG:4326"), fc


@pytest.mark.parametrize("ext", ["tab", "mif"])
def test_gdal_reads_what_we_write(tmp_path, ext):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the MapInfo oracle")
    shapely = pytest.importorskip("shapely", reason="shapely compares geometries")
    layer, fc = sample_layer()
    path = tmp_path / f"out.{ext}"
    _gorvex.write_vector(layer, str(path))
    theirs = pyogrio.read_dataframe(path)
    assert theirs.crs.to_epsg() == 4326
    assert len(theirs) == len(fc["features"])
    for i, f in enumerate(fc["features"]):
        want = shapely.geometry.shape(f["geometry"])
        got = theirs.geometry[i]
        # Regions read back as MultiPolygons in some readers: compare shapes.
        assert got.normalize().equals_exact(want.normalize(), 1e-6) or got.equals(want), (i, got.wkt)
        for key in ("id", "name", "r", "ok", "big"):
            assert theirs[key][i] == f["properties"][key], (i, key)
        assert str(theirs["d"][i])[:10] == f["properties"]["d"]


@pytest.mark.parametrize("ext", ["tab", "mif"])
def test_we_read_what_gdal_writes(tmp_path, ext):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the MapInfo oracle")
    gpd = pytest.importorskip("geopandas", reason="geopandas hands the frame to pyogrio")
    shapely = pytest.importorskip("shapely", reason="shapely makes the geometries")
    geoms = [shapely.Point(1.5, 2.25), shapely.LineString([(0, 0), (3, 4), (5, -1)]),
             shapely.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], [[(2, 2), (3, 2), (3, 3)]]),
             shapely.MultiPoint([(1, 1), (2, 3)])]
    df = gpd.GeoDataFrame({"n": [1, 2, 3, 4], "name": ["a", "b é", "c", "d"], "x": [0.5, 1.5, 2.5, 3.5],
                           "ok": [True, False, True, False]}, geometry=geoms, crs="EPSG:32633")
    path = tmp_path / f"gdal.{ext}"
    pyogrio.write_dataframe(df, path, driver="MapInfo File")
    # What GDAL reads back from its own file is the reference (its writer
    # splits the multipoint into points, for one).
    theirs = pyogrio.read_dataframe(path)
    layer, feats = features(path)
    assert layer.crs == "EPSG:32633"
    assert len(feats) == len(theirs)
    for i, f in enumerate(feats):
        got = shapely.geometry.shape(f["geometry"])
        assert got.equals_exact(theirs.geometry[i], 1e-6) or got.equals(theirs.geometry[i]), (i, got.wkt)
        for key in ("n", "x", "ok"):
            assert f["properties"][key] == theirs[key][i], (i, key)
        assert f["properties"]["name"].rstrip() == theirs["name"][i].rstrip()


def test_errors_users_see(tmp_path):
    mif = tmp_path / "bad.mif"
    mif.write_text("Version 300\nColumns 0\nData\nCircle 1 2 3\n")
    with pytest.raises(InvalidDataError, match="MIF: cannot read the geometry 'circle'"):
        _gorvex.open_vector(str(mif))
    raster = tmp_path / "img.tab"
    raster.write_text("!table\nDefinition Table\n  Type RASTER\n")
    with pytest.raises(UnsupportedError, match="MapInfo TAB: raster tables are not supported"):
        _gorvex.open_vector(str(raster))
    layer, _ = sample_layer()
    with pytest.raises(InvalidArgumentError):
        _gorvex.write_vector(layer, str(tmp_path / "out.mid"), driver="MapInfo File")
    assert not list(tmp_path.glob("out*"))
    broken = tmp_path / "broken.tab"
    _gorvex.write_vector(layer, str(broken))
    data = bytearray((tmp_path / "broken.map").read_bytes())
    data[0x100:0x104] = b"\0\0\0\0"
    (tmp_path / "broken.map").write_bytes(bytes(data))
    with pytest.raises(InvalidDataError, match="MapInfo TAB: not a .map file"):
        _gorvex.open_vector(str(broken))


def test_rewriting_keeps_old_files_when_refused(tmp_path):
    layer, _ = sample_layer()
    path = tmp_path / "t.tab"
    _gorvex.write_vector(layer, str(path))
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    wide = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": None, "properties": {f"f{i}": i for i in range(2100)}}]})
    with pytest.raises(UnsupportedError):
        _gorvex.write_vector(wide, str(path))
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


BESSEL_TM = ("+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
             "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs")


@pytest.mark.parametrize("ext", ["tab", "mif"])
@pytest.mark.parametrize("crs, lonlat", [(BESSEL_TM, (9.5, 50.0)), ("EPSG:27700", (-2.0, 53.0)),
                                         ("EPSG:2056", (8.0, 47.0)), ("EPSG:28992", (5.4, 52.2))])
def test_coordsys_places_points_as_the_crs_does(tmp_path, ext, crs, lonlat):
    """Datums by name (OSGB36 is 79, never NonEarth), shifts as datum 9999 (a
    TOWGS84 node never makes a Bessel grid WGS 84: 445 m), projections 25
    and 31. We read back a CRS that puts a point where pyproj does; GDAL reads
    our file as it reads the file it writes itself for the CRS (its MapInfo
    datums carry no shift pyproj would apply, so that is the bar for it)."""
    pyproj = pytest.importorskip("pyproj")
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the MapInfo oracle")
    geopandas = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")

    def place(text):
        return pyproj.Transformer.from_crs(4326, pyproj.CRS(text), always_xy=True).transform(*lonlat)

    x, y = place(crs)
    path, theirs = str(tmp_path / f"t.{ext}"), str(tmp_path / f"g.{ext}")
    _gorvex.Layer.from_geojson({"type": "Feature", "properties": {"n": 1},
                                "geometry": {"type": "Point", "coordinates": [x, y]}}, crs=crs).write(path)
    pyogrio.write_dataframe(geopandas.GeoDataFrame({"n": [1]}, geometry=[shapely.Point(x, y)], crs=crs), theirs,
                            driver="MapInfo File")
    def off(text):
        return math.hypot(*(a - b for a, b in zip(place(text), (x, y))))

    # A clause holds a seven-parameter shift, not the grid pyproj takes for
    # Amersfoort: a few decimetres there, nothing elsewhere.
    ours = _gorvex.open_vector(path)[0].crs
    assert ours and off(ours) < 1.0
    gdal_ours, gdal_theirs = pyogrio.read_info(path)["crs"], pyogrio.read_info(theirs)["crs"]
    # GDAL drops the shift of a 9999 clause it matches to one of its named
    # datums (Amersfoort's goes to "Bosnia-Herzegovina"); it loses as much on
    # its own file.
    assert gdal_ours and off(gdal_ours) <= off(gdal_theirs) + 1.0


@pytest.mark.parametrize("ext", ["tab", "mif"])
@pytest.mark.parametrize("code", [2056, 28992, 27700])
def test_gdal_coordsys_reads_with_a_crs(tmp_path, ext, code):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio writes the MapInfo files")
    geopandas = pytest.importorskip("geopandas")
    shapely = pytest.importorskip("shapely")
    path = str(tmp_path / f"g.{ext}")
    df = geopandas.GeoDataFrame({"n": [1]}, geometry=[shapely.Point(100000, 400000)], crs=f"EPSG:{code}")
    pyogrio.write_dataframe(df, path, driver="MapInfo File")
    assert _gorvex.open_vector(path)[0].crs is not None
