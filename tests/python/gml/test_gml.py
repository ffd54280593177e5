"""GML through open_vector and write_vector: lxml parses both written files,
GDAL (through pyogrio, as a black box) reads ours and writes files we read."""
import pytest

import _gorvex

lxml_etree = pytest.importorskip("lxml.etree", reason="lxml is the XML oracle")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the GML oracle")
shapely = pytest.importorskip("shapely", reason="shapely compares geometries")

FEATURES = [
    ({"type": "Point", "coordinates": [7.25, 50.5]}, {"name": "a & b", "n": 3, "r": 2.5, "day": "2024-02-09"}),
    ({"type": "LineString", "coordinates": [[0, 0], [1.5, 2], [3, 4]]}, {"name": "<line>", "n": -7, "r": None,
                                                                      "day": None}),
    ({"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]], [[1, 1], [2, 1], [2, 2], [1, 1]]]},
     {"name": "", "n": None, "r": 1e-7, "day": "2024-12-31"}),
    ({"type": "MultiPolygon", "coordinates": [[[[10, 10], [11, 10], [11, 11], [10, 10]]],
                                              [[[20, 20], [21, 20], [21, 21], [20, 20]]]]},
     {"name": "multi", "n": 0, "r": -0.5, "day": None}),
]


def source_layer(crs="EPSG:4326"):
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": g, "properties": p} for g, p in FEATURES]}, crs=crs)
    layer.name = "roads"
    return layer


def write_ours(tmp_path, crs="EPSG:4326", name="roads.gml"):
    path = tmp_path / name
    _gorvex.write_vector(source_layer(crs), str(path))
    return path


@pytest.mark.parametrize("crs", ["EPSG:4326", "EPSG:32633"])
def test_lxml_parses_both_files_and_gdal_reads_ours(tmp_path, crs):
    path = write_ours(tmp_path, crs)
    schema = path.with_suffix(".xsd")
    gml_root = lxml_etree.parse(str(path)).getroot()
    xsd_root = lxml_etree.parse(str(schema)).getroot()
    assert gml_root.tag == "{http://ogr.maptools.org/}FeatureCollection"
    assert xsd_root.tag == "{http://www.w3.org/2001/XMLSchema}schema"
    members = gml_root.findall("{http://ogr.maptools.org/}featureMember")
    assert len(members) == len(FEATURES)

    meta, _, geoms, values = pyogrio.raw.read(str(path))
    names = list(meta["fields"])
    assert names == ["gml_id", "name", "n", "r", "day"]
    assert pyogrio.read_info(str(path))["crs"] == crs
    for i, (g, p) in enumerate(FEATURES):
        assert shapely.from_wkb(geoms[i]).equals(shapely.geometry.shape(g)), i
        assert values[0][i] == f"roads.{i}"
        assert (values[1][i] or "") == p["name"]
    assert list(values[2][[0, 1, 3]]) == [3, -7, 0]
    assert values[3][0] == 2.5 and values[3][2] == 1e-7


def test_write_then_open_keeps_values_and_crs(tmp_path):
    path = write_ours(tmp_path)
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.crs == "EPSG:4326"
    got = layer.to_geojson()["features"]
    assert [f["geometry"] for f in got] == [source_layer().to_geojson()["features"][i]["geometry"]
                                           for i in range(len(FEATURES))]
    for f, (_, p) in zip(got, FEATURES):
        props = dict(f["properties"])
        assert props.pop("gml_id").startswith("roads.")
        # An empty text is written as an empty element, which reads as Null.
        assert props == {k: (None if v == "" else v) for k, v in p.items()}


@pytest.mark.parametrize("fmt", ["GML2", "GML3", "GML3.2"])
def test_we_read_gdal_written_gml(tmp_path, fmt):
    import numpy as np
    path = tmp_path / "gdal.gml"
    geoms = [shapely.geometry.shape(g) for g, _ in FEATURES]
    wkb = np.array([shapely.to_wkb(g) for g in geoms], dtype=object)
    names = np.array([p["name"] for _, p in FEATURES], dtype=object)
    counts = np.array([5, 6, 7, 8], dtype=np.int32)
    reals = np.array([0.5, 1.25, -3.0, 1e10])
    pyogrio.raw.write(str(path), wkb, [names, counts, reals], ["name", "n", "r"], driver="GML", crs="EPSG:4326",
                      geometry_type="Unknown", layer="things", dataset_options={"FORMAT": fmt})
    layers = _gorvex.open_vector(str(path)).layers
    assert [layer.name for layer in layers] == ["things"]
    got = layers[0].to_geojson()["features"]
    assert len(got) == len(FEATURES)
    for f, g, name, n, r in zip(got, geoms, names, counts, reals):
        assert shapely.geometry.shape(f["geometry"]).equals(g), fmt
        assert (f["properties"]["name"] or "") == name
        assert f["properties"]["n"] == n and f["properties"]["r"] == r


def test_bad_input_errors(tmp_path):
    import gorvex.errors as errors
    empty = tmp_path / "empty.gml"
    empty.write_text('<wfs:FeatureCollection xmlns:wfs="x"></wfs:FeatureCollection>')
    with pytest.raises(errors.InvalidDataError, match="GML: no features"):
        _gorvex.open_vector(str(empty))
    broken = tmp_path / "broken.gml"
    broken.write_text("<FeatureCollection></FeatureCollection></x>")
    with pytest.raises(errors.InvalidDataError, match="^XML: "):
        _gorvex.open_vector(str(broken))


# Files recognised by content only (no claimed extension) are read by the
# vector library's own readers: one layer, named after the file (GML: after
# its feature type); GPX gives its five layers, waypoints first.
@pytest.mark.parametrize("name,text,layer", [
    ("wfs.xml", '<wfs:FeatureCollection xmlns:gml="http://www.opengis.net/gml" xmlns:wfs="w"><gml:featureMember>'
                '<t><n>1</n></t></gml:featureMember></wfs:FeatureCollection>', "t"),
    ("doc.xml", '<kml xmlns="http://www.opengis.net/kml/2.2"><Placemark><name>a</name></Placemark></kml>', "doc"),
    ("track", '<gpx version="1.1"><wpt lat="1" lon="2"/></gpx>', "waypoints"),
])
def test_xml_formats_recognised_by_content(tmp_path, name, text, layer):
    path = tmp_path / name
    path.write_text(text)
    layers = _gorvex.open_vector(str(path)).layers
    assert layers[0].name == layer


# Text values with white space around them, as written into the file; GDAL
# (through pyogrio) reads the same file: the indentation before a text goes,
# the white space after it stays, a blank-only text is an empty text and an
# empty element is null.
WHITE_SPACE = [" lead", "trail  ", "\n\t  nl\n  ", "\u00a0nbsp\u00a0", "   ", "a  b", None, "x"]


def test_text_values_keep_their_white_space_as_gdal_reads_them(tmp_path):
    members = "".join(
        f'<gml:featureMember><ogr:t gml:id="t.{i}"><ogr:n>{i}</ogr:n>'
        + ("<ogr:s></ogr:s>" if v is None else f"<ogr:s>{v}</ogr:s>") + "</ogr:t></gml:featureMember>"
        for i, v in enumerate(WHITE_SPACE))
    path = tmp_path / "w.gml"
    path.write_text('<?xml version="1.0" encoding="utf-8" ?><ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/"'
                    f' xmlns:gml="http://www.opengis.net/gml">{members}</ogr:FeatureCollection>', encoding="utf-8")
    got = _gorvex.open_vector(str(path)).layers[0].columns()["s"]
    # The reference writes a .gfs beside the file it reads: read a copy.
    ref = tmp_path / "ref" / "w.gml"
    ref.parent.mkdir()
    ref.write_bytes(path.read_bytes())
    want = pyogrio.read_dataframe(str(ref), read_geometry=False)["s"].tolist()
    assert got == [None if not isinstance(v, str) else v for v in want]


NESTED = [  # the properties of two features, as element text of a:T
    ['<a:n>1</a:n><a:addr><a:street>Main</a:street><a:no>5</a:no></a:addr>',
     '<a:n>2</a:n><a:addr><a:street>Side</a:street></a:addr>'],
    # a name taken by a direct property or an earlier path: the whole path
    ['<a:n>1</a:n><a:addr><a:street>Main</a:street><a:n>9</a:n><a:city><a:name>X</a:name></a:city></a:addr>'
     '<a:other><a:street>Q</a:street></a:other>',
     '<a:n>2</a:n><a:addr><a:street>Side</a:street></a:addr>'],
    # a time period is GML's own value, no property
    ['<a:n>1</a:n><a:valid><gml:TimePeriod gml:id="p1"><gml:beginPosition>2020-01-01</gml:beginPosition>'
     '</gml:TimePeriod></a:valid><a:info><a:k>v</a:k></a:info>',
     '<a:n>2</a:n>'],
]


@pytest.mark.parametrize("members", NESTED)
def test_nested_properties_are_read_as_gdal_flattens_them(tmp_path, members):
    point = '<a:g><gml:Point srsName="urn:ogc:def:crs:EPSG::4326"><gml:pos>50 7</gml:pos></gml:Point></a:g>'
    body = "".join(f'<wfs:member><a:T gml:id="t{i}">{m}{point}</a:T></wfs:member>' for i, m in enumerate(members))
    path = tmp_path / "nested.gml"
    path.write_text('<?xml version="1.0"?><wfs:FeatureCollection xmlns:wfs="http://www.opengis.net/wfs/2.0" '
                    f'xmlns:gml="http://www.opengis.net/gml/3.2" xmlns:a="x">{body}</wfs:FeatureCollection>')
    got = _gorvex.open_vector(str(path)).layers[0].columns()
    # The reference writes a .gfs beside the file it reads: read a copy.
    ref = tmp_path / "ref" / "nested.gml"
    ref.parent.mkdir()
    ref.write_bytes(path.read_bytes())
    want = pyogrio.read_dataframe(str(ref), read_geometry=False)
    assert list(got) == list(want.columns)
    for name in want.columns:
        # The reference types a date as a date-time at midnight; we keep the date.
        values = [None if v is None or v != v else v.date().isoformat() if hasattr(v, "date") else v
                  for v in want[name]]
        assert got[name] == values, name
