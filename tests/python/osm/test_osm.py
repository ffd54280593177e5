"""OpenStreetMap XML and PBF through open_vector. pyosmium writes the same
objects as .osm and as .osm.pbf (with each of its compressions); the GDAL
peer (pyogrio, black box) and shapely check layers and geometries."""
import math
import re

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

osmium = pytest.importorskip("osmium", reason="pyosmium writes the OSM fixtures")
shapely = pytest.importorskip("shapely", reason="shapely compares geometries")

LAYERS = ["points", "lines", "multilinestrings", "multipolygons", "other_relations"]
FIELD_COUNTS = [10, 10, 4, 25, 4]


def write_objects(path, fmt=None, empty=False):
    """A small town: tagged and untagged nodes, roads, buildings, a park with
    a pond (open outer ways, closed inner), a boundary, a bus route and a
    site relation; values with quotes, backslashes and non-ASCII text."""
    from osmium.osm.mutable import Node, Relation, Way
    w = osmium.SimpleWriter(osmium.io.File(str(path), fmt) if fmt else str(path))
    if empty:
        w.close()
        return
    grid = {}
    nid = 1
    for i in range(6):
        for j in range(6):
            grid[i, j] = nid
            tags = {}
            if (i, j) == (1, 1):
                tags = {"amenity": "cafe", "name": 'Caf\u00e9 "Zur Linde" \\ 1', "name:en": "Lime", "source": "x"}
            elif (i, j) == (2, 3):
                tags = {"created_by": "JOSM", "source": "survey"}
            elif (i, j) == (4, 4):
                tags = {"note": "check", "highway": "bus_stop", "ref": "7"}
            w.add_node(Node(id=nid, location=(13.37 + i * 0.0012345678, 52.51 + j * 0.0009876543), tags=tags))
            nid += 1
    g = grid
    w.add_way(Way(id=100, nodes=[g[0, 0], g[1, 0], g[2, 0], g[3, 0]],
                  tags={"highway": "primary", "bridge": "yes", "layer": " 2 ", "name": "Main"}))
    w.add_way(Way(id=101, nodes=[g[0, 1], g[1, 2], g[0, 3]], tags={"railway": "rail", "tunnel": "true"}))
    w.add_way(Way(id=102, nodes=[g[3, 3], g[4, 3], g[4, 4], g[3, 4], g[3, 3]], tags={"building": "yes"}))
    w.add_way(Way(id=103, nodes=[g[5, 0], g[5, 1], g[4, 1], g[5, 0]], tags={"area": "yes"}))
    w.add_way(Way(id=104, nodes=[g[0, 4], g[1, 4], g[1, 5], g[0, 5], g[0, 4]], tags={"name": "ring road"}))
    w.add_way(Way(id=105, nodes=[g[2, 2], g[2, 5], g[3, 5]], tags={}))            # park outer, part 1
    w.add_way(Way(id=106, nodes=[g[3, 5], g[5, 5], g[5, 2], g[2, 2]], tags={}))   # park outer, part 2
    w.add_way(Way(id=107, nodes=[g[3, 3], g[4, 3], g[4, 4], g[3, 3]], tags={"natural": "water"}))  # pond
    w.add_way(Way(id=108, nodes=[g[0, 0], g[0, 5], g[5, 5], g[5, 0], g[0, 0]], tags={"boundary": "administrative"}))
    w.add_way(Way(id=109, nodes=[g[1, 1], g[2, 1]], tags={"highway": "residential", "oneway": "yes"}))
    w.add_relation(Relation(id=200, members=[("w", 105, "outer"), ("w", 106, "outer"), ("w", 107, "inner")],
                            tags={"type": "multipolygon", "leisure": "park", "name": "Park"}))
    w.add_relation(Relation(id=201, members=[("w", 108, "outer"), ("r", 200, "subarea")],
                            tags={"type": "boundary", "admin_level": "8", "name": "Town"}))
    w.add_relation(Relation(id=202, members=[("w", 100, ""), ("w", 109, ""), ("n", g[4, 4], "stop")],
                            tags={"type": "route", "route": "bus", "ref": "7"}))
    w.add_relation(Relation(id=203, members=[("n", g[1, 1], ""), ("w", 102, ""), ("w", 101, ""), ("n", 9999, "")],
                            tags={"type": "site", "name": "Campus"}))
    w.add_relation(Relation(id=204, members=[("w", 105, "outer"), ("w", 999, "outer")],
                            tags={"type": "multipolygon", "name": "broken"}))
    w.close()


def hstore(text):
    if text is None:
        return None
    pairs = re.findall(r'"((?:[^"\\]|\\.)*)"=>"((?:[^"\\]|\\.)*)"', text)
    return sorted(pairs)


def read(path):
    ds = _gorvex.open_vector(str(path))
    return {layer.name: layer for layer in ds.layers}


def snapshot(layers, exact_points=True):
    """Per layer: field names, and per feature the values (other_tags as a
    sorted pair list) and the geometry."""
    out = {}
    for name, layer in layers.items():
        cols = layer.columns()
        geoms = [shapely.from_wkb(b) if b is not None else None for b in layer.to_wkb()]
        n = len(geoms)
        rows = []
        for i in range(n):
            values = {k: (hstore(v[i]) if k == "other_tags" else v[i]) for k, v in cols.items()}
            rows.append((values, geoms[i]))
        out[name] = (list(layer.fields), rows)
    return out


@pytest.fixture(scope="module")
def town(tmp_path_factory):
    d = tmp_path_factory.mktemp("osm")
    paths = {"xml": d / "town.osm"}
    write_objects(paths["xml"])
    for compression in ("zlib", "none", "lz4"):
        p = d / f"town-{compression}.osm.pbf"
        write_objects(p, f"pbf,pbf_compression={compression}")
        paths[compression] = p
    return paths


def test_five_layers_with_their_fields_also_when_empty(tmp_path):
    for suffix, fmt in ((".osm", None), (".osm.pbf", None)):
        path = tmp_path / ("empty" + suffix)
        write_objects(path, fmt, empty=True)
        layers = _gorvex.open_vector(str(path)).layers
        assert [layer.name for layer in layers] == LAYERS
        assert [len(layer.fields) for layer in layers] == FIELD_COUNTS
        assert all(layer.crs == "EPSG:4326" for layer in layers)
        assert all(len(layer.to_wkb()) == 0 for layer in layers)
        assert list(layers[3].fields)[:3] == ["osm_id", "osm_way_id", "name"]
        assert layers[1].fields["z_order"] == "Integer"


@pytest.mark.parametrize("compression", ["zlib", "none", "lz4"])
def test_xml_and_pbf_of_the_same_objects_give_the_same_layers(town, compression):
    xml = snapshot(read(town["xml"]))
    pbf = snapshot(read(town[compression]))
    assert list(xml) == LAYERS == list(pbf)
    for name in LAYERS:
        xf, xrows = xml[name]
        pf, prows = pbf[name]
        assert xf == pf
        assert len(xrows) == len(prows), name
        for (xv, xg), (pv, pg) in zip(xrows, prows):
            assert xv == pv, name
            if name == "points":
                # The PBF point is n * 100 * 1e-9: it may differ in the last bit.
                assert math.isclose(xg.x, pg.x, rel_tol=4e-16) and math.isclose(xg.y, pg.y, rel_tol=4e-16)
            else:
                assert shapely.equals_exact(xg, pg, tolerance=0), name


def test_town_layers_hold_what_the_objects_say(town):
    layers = read(town["zlib"])
    cols = {name: layer.columns() for name, layer in layers.items()}
    assert cols["points"]["osm_id"] == ["8", "29"]
    assert cols["points"]["name"][0] == 'Caf\u00e9 "Zur Linde" \\ 1'
    assert hstore(cols["points"]["other_tags"][0]) == [("amenity", "cafe"), ("name:en", "Lime")]
    assert cols["points"]["other_tags"][1] is None or "note" not in cols["points"]["other_tags"][1]
    lines = dict(zip(cols["lines"]["osm_id"], cols["lines"]["z_order"]))
    # 104 (closed, only a name) is a line; 102, 103, 107, 108 are not.
    assert lines == {"100": 37, "101": -5, "104": 0, "109": 3}
    mp = layers["multipolygons"]
    ids = list(zip(cols["multipolygons"]["osm_id"], cols["multipolygons"]["osm_way_id"]))
    # Relations first (200 park, 201 boundary; 204 misses a way), then area ways
    # not used as closed outer rings (108 was consumed by 201; 103 is noise only).
    assert ids == [("200", None), ("201", None), (None, "102"), (None, "107")]
    park = shapely.from_wkb(mp.to_wkb()[0])
    assert park.geom_type == "MultiPolygon" and park.is_valid
    assert len(park.geoms) == 1 and len(park.geoms[0].interiors) == 1
    pond = shapely.from_wkb(mp.to_wkb()[3]).geoms[0]
    assert park.geoms[0].interiors[0].equals(pond.exterior)
    assert cols["multilinestrings"]["osm_id"] == ["202"]
    assert len(shapely.from_wkb(layers["multilinestrings"].to_wkb()[0]).geoms) == 2
    gc = shapely.from_wkb(layers["other_relations"].to_wkb()[0])
    assert [g.geom_type for g in gc.geoms] == ["Point", "Polygon", "LineString"]


def test_gdal_peer_reads_the_same_features(town):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL peer) is the OSM oracle")
    ours = read(town["zlib"])
    for name in LAYERS:
        theirs = pyogrio.read_dataframe(str(town["zlib"]), layer=name)
        cols = ours[name].columns()
        assert len(theirs) == len(cols["osm_id"]), name
        for field in cols:
            values = [None if v is None or v != v else v for v in theirs[field]]
            if field == "other_tags":
                assert [hstore(v) for v in values] == [hstore(v) for v in cols[field]], name
            else:
                assert values == cols[field], (name, field)
        for g_theirs, wkb in zip(theirs.geometry, ours[name].to_wkb()):
            g_ours = shapely.from_wkb(wkb)
            assert g_ours.equals_exact(g_theirs, tolerance=1e-7) or g_ours.normalize().equals_exact(
                g_theirs.normalize(), tolerance=1e-7), name


def test_content_decides_not_the_extension(town, tmp_path):
    swapped = tmp_path / "really-pbf.osm"
    swapped.write_bytes(town["zlib"].read_bytes())
    xml_named_pbf = tmp_path / "really-xml.osm.pbf"
    xml_named_pbf.write_bytes(b"\xef\xbb\xbf\n\n" + town["xml"].read_bytes())
    a, b = snapshot(read(swapped)), snapshot(read(xml_named_pbf))
    for name in LAYERS:
        assert len(a[name][1]) == len(b[name][1])


@pytest.mark.parametrize("content, message", [
    (b" " * 600 + b"<osm/>", "OSM PBF: BlobHeader of 538976288 bytes"),
    (b"\x00\x00\x00\x0d\x0a\x09OSMHeader", "OSM PBF: truncated file"),
    (b"<osm><way id='1'><node id='2'></way></osm>",
     "OSM XML: ill-formed document: expected `</node>`, but `</way>` was found"),
])
def test_bad_files_raise_invalid_data(tmp_path, content, message):
    path = tmp_path / "bad.osm.pbf"
    path.write_bytes(content)
    with pytest.raises(InvalidDataError, match=re.escape(message)):
        _gorvex.open_vector(str(path))


def test_truncated_pyosmium_file_fails_cleanly(town, tmp_path):
    data = town["zlib"].read_bytes()
    for cut in (len(data) - 1, len(data) // 2, 20):
        path = tmp_path / f"cut{cut}.osm.pbf"
        path.write_bytes(data[:cut])
        with pytest.raises(InvalidDataError, match="^OSM PBF: "):
            _gorvex.open_vector(str(path))


SQUARE = {20: (20, 20), 21: (21, 20), 22: (21, 21), 23: (20, 21), 30: (30, 30), 31: (31, 30), 32: (31, 31)}
OPEN_PAIR = {107: [20, 21, 22], 108: [22, 23, 20]}


@pytest.mark.parametrize("ways, tags, outers", [
    (OPEN_PAIR, {107: {"name": "w107"}}, [107, 108]),  # a named line among the ring's ways
    ({105: [20, 21, 22, 23, 20]}, {105: {"name": "n"}}, [105]),  # closed, but no area
    ({105: [20, 21, 22, 23, 20]}, {105: {"name": "a", "landuse": "x"}}, [105]),
    ({105: [20, 21, 22, 23, 20]}, {105: {"name": "a", "building": "no"}}, [105]),
    ({105: [20, 21, 22, 23, 20], 106: [30, 31, 32, 30]}, {105: {"name": "a"}, 106: {"name": "b", "building": "yes"}},
     [105, 106]),
    ({105: [30, 31, 32, 30], **OPEN_PAIR}, {105: {"name": "a", "building": "yes"}}, [105, 107, 108]),
    ({105: [30, 31, 32, 30], **OPEN_PAIR}, {107: {"name": "a"}}, [107, 108, 105]),
])
def test_untagged_multipolygon_takes_tags_from_an_outer_area_way_as_gdal_does(tmp_path, ways, tags, outers):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL peer) is the OSM oracle")
    lines = ['<?xml version="1.0"?>', '<osm version="0.6">']
    lines += [f'<node id="{i}" lat="{lat}" lon="{lon}"/>' for i, (lon, lat) in SQUARE.items()]
    for i, refs in ways.items():
        body = "".join(f'<nd ref="{r}"/>' for r in refs)
        body += "".join(f'<tag k="{k}" v="{v}"/>' for k, v in tags.get(i, {}).items())
        lines.append(f'<way id="{i}">{body}</way>')
    members = "".join(f'<member type="way" ref="{w}" role="outer"/>' for w in outers)
    lines += [f'<relation id="900">{members}<tag k="type" v="multipolygon"/></relation>', "</osm>"]
    path = tmp_path / "mp.osm"
    path.write_text("\n".join(lines))
    theirs = pyogrio.read_dataframe(str(path), layer="multipolygons")
    got = read(path)["multipolygons"].columns()
    for field in ("osm_id", "osm_way_id", "name", "type", "building", "landuse", "other_tags"):
        assert got[field] == [None if v is None or v != v else v for v in theirs[field]], field
