"""The vector tile fixture suite's invalid tiles, read in place from the corpus.

The suite marks each tile that breaks the format in its info.json. The two
reference decoders part ways on them (mapbox-vector-tile stops on some, GDAL
refuses others or drops the feature), so each row below says what we do and
why: refused with an InvalidDataError naming the fault where the tile cannot
be read for what it says, read where every reader keeps the same data.
"""
import json

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")

FIXTURES = "mapbox+mvt-fixtures/fixtures"


class Refused(str):
    """The text the InvalidDataError must contain."""


# fixture -> (outcome, why). A read outcome maps each layer name to the WKT of
# its features' geometries (None: a feature without one), in tile
# coordinates with y up, as a tile read alone is kept.
CASES = {
    # Both references refuse these.
    "006": (Refused("feature 0: unknown geometry type 8"), "no such geometry type"),
    "044": (Refused("feature 0: a ClosePath command in a point geometry"), "commands begin with ClosePath"),
    "048": (Refused("a ClosePath command of count 0 (the count is 1)"), "ClosePath of count 0"),
    "051": (Refused("MoveTo of count 536870911 runs past the 2 values left"), "a count far past the data"),
    "061": (Refused("a ClosePath command in a line string geometry"), "a line string closed like a ring"),
    # One reference refuses, the other drops the feature or its geometry:
    # what it held is lost either way, so the tile is refused with its fault.
    "005": (Refused("1 tag indexes, not key/value pairs"), "an odd count of tag indexes"),
    "011": (Refused("tag value 0 holds no value of a kind the format names"), "a tag names a value of no known kind"),
    "040": (Refused("tag key 2 past the layer's 1 keys"), "a tag names a key the layer lacks"),
    "041": (Refused("tag key 106 past the layer's 1 keys"), "tag indexes written as floats"),
    "042": (Refused("tag value 2 past the layer's 1 values"), "a tag names a value the layer lacks"),
    "045": (Refused("MoveTo of count 1 runs past the 1 values left"), "a point of one coordinate"),
    "052": (Refused("MoveTo of count 2 runs past the 1 values left"), "fewer points than the count"),
    "058": (Refused("LineTo of count 536870911 runs past the 4 values left"), "a count far past the data"),
    # GDAL refuses, mapbox-vector-tile reads a guess: the suite calls them
    # fatal, and a field of the wrong wire kind or an unknown version is no
    # tile this format's rules describe.
    "007": (Refused("layer 0: the version is encoded as a length-delimited field"), "version as text"),
    "008": (Refused("layer 'hello': the extent is encoded as a length-delimited field"), "extent as text"),
    "012": (Refused("layer 'hello': version 99 (versions 1 and 2 are read)"), "an unknown version"),
    "013": (Refused("layer 'hello': a key is encoded as a varint field"), "a key as a number"),
    "014": (Refused("layer 0 has no name"), "a layer without a name cannot be addressed"),
    "023": (Refused("layer 0 has no name"), "a layer without a name cannot be addressed"),
    "047": (Refused("a ClosePath command of count 2 (the count is 1)"), "ClosePath of count 2"),
    # Both references read this one, its value unused; a Value field of the
    # wrong wire kind is still a broken tile (GDAL and mapbox-vector-tile
    # would give a number where the tile says text, were a tag to use it).
    "010": (Refused("value 0: string value is encoded as a varint field"), "a string value written as a number"),
    # Read: the fault costs no data, and GDAL keeps the same.
    "003": ({"hello": [None]}, "no geometry type: the feature is kept without a geometry, as GDAL keeps it"),
    "004": ({"hello": [None]}, "no geometry field: the feature is kept without one, as both references keep it"),
    "024": ({"howdy": ["POINT (25 4079)"]}, "no version field: read as version 1, as both references read it"),
    "026": ({"howdy": ["POINT (25 4079)"]}, "a value of an unknown kind that no tag names is passed over"),
    "030": ({"hello": ["MULTIPOINT ((0 4096), (0 4096))"]},
            "a geometry field given twice is one list by the wire format's rule, as mapbox-vector-tile reads it"),
    "046": ({"hello": ["LINESTRING (2 4094, 2 4086, 2 4086)"]}, "a repeated vertex is kept, as both references keep it"),
    "015": ({"hello": ["POINT (25 4079)", "POINT (31 4054)"]},
            "two layers of one name are one layer here (layers are addressed by name); GDAL lists both, "
            "mapbox-vector-tile keeps the last"),
}


def invalid_fixtures(corpus):
    out = []
    for info in sorted((corpus / FIXTURES).glob("*/info.json")):
        if not json.loads(info.read_text()).get("validity", {}).get("v2", True):
            out.append(info.parent.name)
    return out


def test_every_invalid_fixture_has_its_row(corpus):
    found = invalid_fixtures(corpus)
    assert found, "the fixture suite has no invalid tiles here"
    assert sorted(CASES) == found


@pytest.mark.parametrize("fixture", sorted(CASES))
def test_invalid_fixture(fixture, corpus):
    want, why = CASES[fixture]
    path = str(corpus / FIXTURES / fixture / "tile.mvt")
    if isinstance(want, Refused):
        with pytest.raises(InvalidDataError) as e:
            _gorvex.open_vector(path)
        assert "MVT: " in str(e.value) and want in str(e.value), why
        return
    ds = _gorvex.open_vector(path)
    got = {}
    for layer in ds.layers:
        table = pa.table(layer.to_arrow(geometry_column="__g__"))
        got[layer.name] = [None if g is None else shapely.from_wkb(g).wkt for g in table.column("__g__").to_pylist()]
    assert got == want, why
