"""The library OSM reader's osm_tags column is JSON whatever the tag texts
hold: every value parses with json.loads back to the tags written."""
import json

import pytest

import _gorvex

TAGS = [
    {"highway": "primary", "name": "Hauptstraße"},
    {"note": "line\nbreak\ttab\rreturn", "name": 'quote " and \\ backslash'},
    {"note": "bell\x07 escape\x1b form\x0c back\x08 unit\x1f del\x7f", "fixme": "\x01\x02"},
    {"name:zh": "北京 \U0001d11e", "ref": "/"},
]


def test_every_osm_tags_value_is_the_tags_as_json(tmp_path):
    osmium = pytest.importorskip("osmium", reason="pyosmium writes the OSM fixture")
    from osmium.osm.mutable import Node, Way
    path = tmp_path / "tags.osm.pbf"
    w = osmium.SimpleWriter(str(path))
    for i in range(1, 9):
        w.add_node(Node(id=i, location=(8.5 + i * 0.001, 47.25 + i * 0.001)))
    for k, tags in enumerate(TAGS):
        w.add_way(Way(id=100 + k, nodes=[2 * k + 1, 2 * k + 2], tags=tags))
    w.close()
    (layer,) = _gorvex._library_open(str(path), "OSM").layers
    columns = layer.columns()
    assert [int(i) for i in columns["osm_id"]] == [100, 101, 102, 103]
    assert [json.loads(v) for v in columns["osm_tags"]] == TAGS
