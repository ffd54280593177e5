"""OpenStreetMap extracts as the world makes them: cut out of a larger area,
so ways name nodes and relations name members that are not in the file.
The extract in pyogrio's test fixtures and extracts cut with pyosmium
(osm_cut.py) read with the layers and features the GDAL peer (pyogrio, black
box) gives; ids that appear twice, which the peer refuses, resolve to their
last version."""
import os
import warnings

import pytest

import _gorvex

osmium = pytest.importorskip("osmium", reason="pyosmium writes and cuts the OSM fixtures")

from osm_cut import cut, write_area  # noqa: E402

LAYERS = ["points", "lines", "multilinestrings", "multipolygons", "other_relations"]
# Longitude/latitude box of the cut: the middle of the 16 x 16 node grid.
BOX = (8.0045, 47.0045, 8.0105, 47.0105)


def feature_ids(layer_columns):
    """(osm_id, osm_way_id) per feature, in a stable order."""
    ids = layer_columns["osm_id"]
    way_ids = layer_columns.get("osm_way_id", [None] * len(ids))
    return sorted(zip(ids, way_ids), key=repr)


def ours(path):
    assert _gorvex.list_layers(str(path)) == LAYERS
    layers = _gorvex.open_vector(str(path)).layers
    return {layer.name: feature_ids(layer.columns()) for layer in layers}


@pytest.fixture(scope="module")
def peer():
    """The GDAL peer's features per layer. Its default node index needs
    ascending node ids, which extracts like pyogrio's own fixture lack."""
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL peer) is the OSM oracle")
    import pyogrio.raw

    def read(path):
        out = {}
        for name in pyogrio.list_layers(str(path))[:, 0]:
            with warnings.catch_warnings():
                # The peer notes the degenerate rings of cut areas.
                warnings.simplefilter("ignore", RuntimeWarning)
                meta, _, _, fields = pyogrio.raw.read(str(path), layer=name)
            columns = {f: list(values) for f, values in zip(meta["fields"], fields)}
            out[name] = feature_ids(columns)
        return out

    pyogrio.set_gdal_config_options({"OSM_USE_CUSTOM_INDEXING": "NO"})
    yield read
    pyogrio.set_gdal_config_options({"OSM_USE_CUSTOM_INDEXING": None})


def test_pyogrio_fixture_extract_reads_as_the_peer_reads_it(peer):
    pyogrio = pytest.importorskip("pyogrio", reason="the fixture ships with pyogrio")
    path = os.path.join(os.path.dirname(pyogrio.__file__), "tests", "fixtures", "sample.osm.pbf")
    if not os.path.exists(path):
        pytest.skip("this pyogrio build ships no sample.osm.pbf")
    got, want = ours(path), peer(path)
    assert list(want) == LAYERS
    assert {k: len(v) for k, v in got.items()} == {k: len(v) for k, v in want.items()}
    assert got == want
    assert sum(len(v) for v in got.values()) > 50  # the extract is not read as nearly empty


@pytest.fixture(scope="module")
def extracts(tmp_path_factory):
    """Cuts of the area in XML and in PBF (two compressions); `repeated`
    area files repeat a relation id (which the peer reads as well)."""
    made = {}
    for repeated in ((), ("relation",)):
        d = tmp_path_factory.mktemp("area")
        area = d / "area.osm.pbf"
        write_area(area, repeated=repeated)
        for name, fmt in (("cut.osm", None), ("cut-zlib.osm.pbf", None), ("cut-none.osm.pbf", "pbf,pbf_compression=none")):
            cut(area, d / name, BOX, fmt)
            made[repeated, name] = d / name
        made[repeated, "area"] = area
    return made


@pytest.mark.parametrize("repeated", [(), ("relation",)], ids=["unique-ids", "repeated-relation"])
@pytest.mark.parametrize("name", ["cut.osm", "cut-zlib.osm.pbf", "cut-none.osm.pbf", "area"])
def test_cut_extracts_read_as_the_peer_reads_them(extracts, peer, repeated, name):
    path = extracts[repeated, name]
    got, want = ours(path), peer(path)
    assert {k: len(v) for k, v in got.items()} == {k: len(v) for k, v in want.items()}
    assert got == want


def write_cut_objects(path):
    """Ways and relations an extract cut short, one rule each: ways with
    none, one or some of their nodes; closed areas keeping their first node,
    another node, or none; relations of every kind whose members are
    missing or cut to one node; relations of relations and a cycle."""
    from osmium.osm.mutable import Node, Relation, Way
    w = osmium.SimpleWriter(str(path))
    for i, (lon, lat) in enumerate([(0, 0), (1, 0), (1, 1), (0.6, 0.2), (0.8, 0.2), (0.8, 0.3)], start=1):
        w.add_node(Node(id=i, location=(lon, lat)))
    road, building = {"highway": "primary"}, {"building": "yes"}
    for wid, refs, tags in [
            (10, [1, 99], road), (11, [98, 99], road), (12, [1, 2], road), (16, [1], road),
            (17, [1, 2, 3, 95], building), (21, [1, 98, 1], road),
            (13, [1, 98, 97, 1], building), (14, [96, 98, 97, 96], building), (15, [1, 2, 97, 1], building),
            (18, [1, 2, 3, 1], building), (19, [1, 2, 3, 94, 1], building), (20, [98, 1, 97, 98], building),
            (22, [4, 5, 6, 4], {}), (23, [98, 1, 2, 98], building)]:
        w.add_way(Way(id=wid, nodes=refs, tags=tags))
    area, route = {"type": "multipolygon", "landuse": "x"}, {"type": "route"}
    for rid, members, tags in [
            (30, [("w", 18, "outer"), ("w", 500, "inner")], area),
            (31, [("w", 18, "outer"), ("w", 501, "outer")], area),
            (32, [("w", 500, "outer")], area),
            (41, [("w", 18, "outer"), ("w", 11, "inner")], area),
            (42, [("w", 18, "outer"), ("w", 10, "inner")], area),
            (43, [("w", 18, "outer"), ("w", 22, "inner")], area),
            (44, [("w", 18, "outer"), ("w", 22, "inner"), ("w", 21, "inner")], area),
            (33, [("w", 12, ""), ("w", 500, "")], route), (34, [("w", 500, "")], route),
            (35, [("w", 11, "")], route), (40, [("w", 16, "")], route),
            (45, [("w", 10, ""), ("w", 18, "")], route),
            (36, [("n", 1, ""), ("n", 93, "")], {"name": "a"}),
            (37, [("n", 93, ""), ("r", 36, "")], {"name": "b"}),
            (38, [("w", 11, "")], {"name": "c"}), (39, [("w", 10, ""), ("w", 13, "")], {"name": "d"}),
            (46, [("w", 20, "")], {"name": "e"}),
            (47, [("r", 47, ""), ("r", 48, "")], {"name": "f"}),
            (48, [("r", 47, ""), ("n", 2, "")], {"name": "g"})]:
        w.add_relation(Relation(id=rid, members=members, tags=tags))
    w.close()


@pytest.mark.parametrize("name", ["cut-rules.osm", "cut-rules.osm.pbf"])
def test_each_way_and_member_an_extract_cuts_short_is_treated_as_the_peer_treats_it(peer, tmp_path, name):
    path = tmp_path / name
    write_cut_objects(path)
    got, want = ours(path), peer(path)
    assert got == want
    # Lines need two nodes in the file; a route keeps its ways that have them.
    assert got["lines"] == [("12", None), ("17", None), ("21", None)]
    assert got["multilinestrings"] == [("33", None), ("45", None)]


def test_cut_extract_has_the_dangling_references_it_is_meant_to_have(extracts):
    """Guards the fixture: the cut must keep ways and relations whose nodes
    and members are outside it, or the tests above prove nothing."""
    nodes, refs, members = set(), set(), []
    for o in osmium.FileProcessor(str(extracts[(), "cut-zlib.osm.pbf"])):
        if o.is_node():
            nodes.add(o.id)
        elif o.is_way():
            refs.update(r.ref for r in o.nodes)
        else:
            members.extend((m.type, m.ref) for m in o.members)
    assert len(refs - nodes) > 20
    kinds = {t for t, _ in members}
    assert kinds == {"n", "w", "r"}
    layers = ours(extracts[(), "cut-zlib.osm.pbf"])
    assert all(layers[name] for name in LAYERS)


def test_ids_given_twice_resolve_to_their_last_version(tmp_path):
    """The peer refuses a node or way id that appears twice; here the later
    object replaces the earlier, and a way listed twice is a line twice."""
    area = tmp_path / "area.osm.pbf"
    write_area(area, repeated=("node", "way", "relation"))
    for name in ("cut.osm", "cut.osm.pbf"):
        cut(area, tmp_path / name, BOX)
    xml, pbf = (_gorvex.open_vector(str(tmp_path / n)).layers for n in ("cut.osm", "cut.osm.pbf"))
    for x, p in zip(xml, pbf):
        # Tags reach other_tags in document order from XML, by key from PBF.
        x_cols, p_cols = x.columns(), p.columns()
        x_cols.pop("other_tags"), p_cols.pop("other_tags")
        assert x_cols == p_cols, x.name
    cols = {layer.name: layer.columns() for layer in pbf}
    # The moved node 1119 is a traffic signal point; the street 3 given again
    # as a service road is that road both times it is listed.
    assert "1119" in cols["points"]["osm_id"]
    assert cols["points"]["highway"][cols["points"]["osm_id"].index("1119")] == "traffic_signals"
    street = [h for i, h in zip(cols["lines"]["osm_id"], cols["lines"]["highway"]) if i == "3"]
    assert street == ["service", "service"]
    # Route 7 is given twice: both versions are relations of their own.
    assert cols["multilinestrings"]["osm_id"].count("7") == 2
