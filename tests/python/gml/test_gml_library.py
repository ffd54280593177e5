"""The vector library's GML reader and writer against GDAL (through pyogrio,
a black box) both ways, on Natural Earth-like data made here: GDAL writes
GML 2, GML 3 and GML 3.2 with its application schema; the library reads each
as GDAL reads it (the same file under an .xml name, which the core's driver
does not claim) and as the core's GML driver reads the same bytes; the
library writes the layer back and GDAL reads that with the same geometries,
field types, values and CRS."""
import math
import shutil

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the GML oracle")
shapely = pytest.importorskip("shapely", reason="shapely compares geometries")
np = pytest.importorskip("numpy")

FORMATS = ["GML2", "GML3", "GML3.2"]

COUNTRIES = [
    shapely.MultiPolygon([
        shapely.Polygon([(177.2, -17.1), (178.4, -17.3), (178.7, -18.1), (177.4, -18.2)],
                        [[(177.6, -17.5), (177.9, -17.5), (177.9, -17.8)]]),
        shapely.Polygon([(-180.0, -16.0), (-179.8, -16.0), (-179.9, -16.3)])]),
    shapely.LineString([(-0.1275, 51.507222), (2.3522, 48.8566), (13.404954, 52.520008)]),
    shapely.MultiLineString([[(8.5417, 47.3769), (7.4474, 46.948)], [(6.1432, 46.2044), (6.6323, 46.5197)]]),
    shapely.Point(139.6917, 35.6895),
    shapely.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], [[(2, 2), (2, 4), (4, 4), (4, 2)]]),
]
FIELDS = {
    "name": np.array(["Fiji", "Grand Tour — Ünïcödé", "Zürich & Genève <CH>", None, "東京"], dtype=object),
    "notes": np.array(["x" * 300, "a long text, with commas; and \"quotes\"", None, "ok", ""], dtype=object),
    "pop": np.array([905502, -5, 9223372036854775807, 0, -9223372036854775807], dtype=np.int64),
    "rank": np.array([1, 2, 2147483647, 0, -7], dtype=np.int32),
    "gdp": np.array([906.5, 3.0, 1e-7, np.nan, -123456.789]),
    "since": np.array(["1970-10-10", "1999-12-31", None, "2020-02-29", "0001-01-01"], dtype="datetime64[D]"),
    "flag": np.array([True, False, True, False, True]),
    "updated": np.array(["2001-01-02T03:04:05", "1999-12-31T23:59:59", None, "2020-02-29T00:00:00",
                         "1970-01-01T12:00:00"], dtype="datetime64[s]"),
}
TYPES = {"name": "Text", "notes": "Text", "pop": "Integer", "rank": "Integer", "gdp": "Float", "since": "Date",
         "flag": "Boolean", "updated": "DateTime"}
POINTS_Z = [shapely.Point(7.25, 50.5, 101.5), shapely.Point(-70.5, -33.25, -3.75), shapely.Point(0.1, 0.2, 0)]


def gdal_write(path, geoms, fields, fmt, geometry_type, crs="EPSG:4326"):
    wkb = np.array([shapely.to_wkb(g) for g in geoms], dtype=object)
    pyogrio.raw.write(str(path), wkb, list(fields.values()), list(fields), driver="GML", crs=crs,
                      geometry_type=geometry_type, layer=path.stem, dataset_options={"FORMAT": fmt})


def library_layer(gml_path):
    """The same bytes under a name only the library claims; the schema beside
    keeps its name, as GDAL's does."""
    xml_path = gml_path.with_suffix(".xml")
    shutil.copy(gml_path, xml_path)
    layers = _gorvex.open_vector(str(xml_path)).layers
    assert len(layers) == 1
    return layers[0]


def is_missing(v):
    return v is None or (isinstance(v, float) and math.isnan(v)) or (isinstance(v, np.datetime64) and np.isnat(v))


def plain(v):
    """A source value as the library hands it out."""
    if is_missing(v):
        return None
    if isinstance(v, np.datetime64):
        return np.datetime_as_string(v, unit="D" if v.dtype == np.dtype("datetime64[D]") else "s")
    if isinstance(v, np.generic):
        return v.item()
    return v


def blank_none(v):
    # An empty text is written as an empty element, which reads as null.
    return None if v == "" else v


def same_geometry(got, want):
    got, want = shapely.normalize(got), shapely.normalize(want)
    assert shapely.has_z(got) == shapely.has_z(want), (got.wkt, want.wkt)
    assert shapely.equals_exact(got, want, tolerance=1e-9), (got.wkt, want.wkt)


def check_library_layer(layer, geoms, fields, types, name, crs="EPSG:4326"):
    assert layer.name == name
    assert layer.crs == crs
    assert layer.fields == {"gml_id": "Text", **types}
    features = layer.to_geojson()["features"]
    assert len(features) == len(geoms)
    for i, (f, g) in enumerate(zip(features, geoms)):
        same_geometry(shapely.geometry.shape(f["geometry"]), g)
        assert f["properties"]["gml_id"] == f"{name}.{i}"
        for field, values in fields.items():
            got, want = f["properties"][field], blank_none(plain(values[i]))
            assert got == want, (field, i, got, want)


@pytest.mark.parametrize("fmt", FORMATS)
def test_gdal_written_gml_reads_as_gdal_and_the_core_read_it(tmp_path, fmt):
    path = tmp_path / "countries.gml"
    gdal_write(path, COUNTRIES, FIELDS, fmt, "Unknown")
    assert path.with_suffix(".xsd").exists()
    layer = library_layer(path)
    check_library_layer(layer, COUNTRIES, FIELDS, TYPES, "countries")

    # GDAL sees the same rows in its own file.
    meta, _, _, values = pyogrio.raw.read(str(path))
    fields = list(meta["fields"])
    features = layer.to_geojson()["features"]
    for field in FIELDS:
        column = values[fields.index(field)]
        assert [blank_none(plain(v)) for v in column] == [f["properties"][field] for f in features], field

    # The core's driver on the same bytes gives the same layer.
    core = _gorvex.open_vector(str(path)).layers
    assert [c.name for c in core] == [layer.name]
    assert core[0].fields == layer.fields
    assert core[0].crs == layer.crs
    assert core[0].to_geojson()["features"] == features


@pytest.mark.parametrize("crs", ["EPSG:4326", "EPSG:3857"])
@pytest.mark.parametrize("fmt", FORMATS)
def test_gdal_written_3d_points(tmp_path, fmt, crs):
    path = tmp_path / "peaks.gml"
    gdal_write(path, POINTS_Z, {"name": np.array(["Köln", "Santiago", "null island"], dtype=object)}, fmt,
               "Point Z", crs=crs)
    layer = library_layer(path)
    check_library_layer(layer, POINTS_Z, {"name": ["Köln", "Santiago", "null island"]}, {"name": "Text"}, "peaks",
                        crs)
    # A 3D pos without srsDimension is 3D for the core's driver too.
    core = _gorvex.open_vector(str(path)).layers[0]
    assert core.to_geojson()["features"] == layer.to_geojson()["features"]


def read_with_gdal(path):
    meta, _, geoms, values = pyogrio.raw.read(str(path))
    return meta, [shapely.from_wkb(g) for g in geoms], dict(zip(meta["fields"], values))


@pytest.mark.parametrize("fmt", FORMATS)
def test_library_written_gml_reads_in_gdal(tmp_path, fmt):
    source = tmp_path / "countries.gml"
    gdal_write(source, COUNTRIES, FIELDS, fmt, "Unknown")
    out = tmp_path / "out" / "ours.gml"
    out.parent.mkdir()
    _gorvex._library_write_vector(library_layer(source), str(out), "GML")
    assert out.with_suffix(".xsd").exists()

    want_meta, want_geoms, want = read_with_gdal(source)
    meta, geoms, got = read_with_gdal(out)
    assert meta["crs"] == "EPSG:4326"
    # GDAL names the id column after the id attribute: fid in GML 2, gml_id after it.
    assert list(meta["fields"]) == ["gml_id", *FIELDS]
    assert list(meta["fields"])[1:] == list(want_meta["fields"])[1:]
    assert list(meta["dtypes"]) == list(want_meta["dtypes"])
    for g, w in zip(geoms, COUNTRIES):
        same_geometry(g, w)
    for field in FIELDS:
        assert [blank_none(plain(v)) for v in got[field]] == [blank_none(plain(v)) for v in want[field]], field
    # Ids round-trip: the features keep the names GDAL gave them.
    assert list(got["gml_id"]) == [f"countries.{i}" for i in range(len(COUNTRIES))]

    # And the library reads its own file back with the same layer.
    again = library_layer(out)
    assert again.fields == {"gml_id": "Text", **TYPES}
    assert again.to_geojson()["features"] == library_layer(source).to_geojson()["features"]


def test_library_written_3d_points_and_projected_crs(tmp_path):
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": shapely.geometry.mapping(p), "properties": {"name": n, "n": i}}
        for i, (p, n) in enumerate(zip(POINTS_Z, ["Köln", "Santiago", "null island"]))]}, crs="EPSG:4326")
    out = tmp_path / "peaks.gml"
    _gorvex._library_write_vector(layer, str(out), "GML")
    meta, geoms, got = read_with_gdal(out)
    assert meta["geometry_type"] == "Point Z"
    assert meta["crs"] == "EPSG:4326"
    for g, w in zip(geoms, POINTS_Z):
        same_geometry(g, w)
    assert list(got["name"]) == ["Köln", "Santiago", "null island"]
    assert list(got["n"]) == [0, 1, 2] and got["n"].dtype == np.int32

    projected = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [500000.25, 5500000.5]},
         "properties": {"n": 1}}]}, crs="EPSG:32633")
    out = tmp_path / "utm.gml"
    _gorvex._library_write_vector(projected, str(out), "GML")
    meta, geoms, _ = read_with_gdal(out)
    assert meta["crs"] == "EPSG:32633"
    assert (geoms[0].x, geoms[0].y) == (500000.25, 5500000.5)


@pytest.mark.parametrize("srs, x, y", [
    ("urn:ogc:def:crs:EPSG::4326", 13.4, 52.5),
    ("EPSG:4326", 52.5, 13.4),
    ("http://www.opengis.net/gml/srs/epsg.xml#4326", 52.5, 13.4),
])
def test_srs_name_forms_set_axis_order_as_gdal_reads_them(tmp_path, srs, x, y):
    text = ('<?xml version="1.0"?><ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" '
            'xmlns:gml="http://www.opengis.net/gml"><gml:featureMember><ogr:p><ogr:geometryProperty>'
            f'<gml:Point srsName="{srs}"><gml:pos>52.5 13.4</gml:pos></gml:Point></ogr:geometryProperty>'
            '<ogr:n>1</ogr:n></ogr:p></gml:featureMember></ogr:FeatureCollection>')
    path = tmp_path / "p.gml"
    path.write_text(text)
    _, _, geoms, _ = pyogrio.raw.read(str(path))
    gdal = shapely.from_wkb(geoms[0])
    assert (gdal.x, gdal.y) == (x, y)
    layer = library_layer(path)
    assert layer.crs == "EPSG:4326"
    assert layer.to_geojson()["features"][0]["geometry"]["coordinates"] == [x, y]


@pytest.mark.parametrize("suffix, message", [("xml", "unsupported geometry element gml:Spiral"),
                                             ("gml", "GML geometry element Spiral cannot be read")])
def test_unknown_geometry_element_is_an_error(tmp_path, suffix, message):
    # Both readers refuse it rather than give the feature no geometry.
    import gorvex.errors as errors
    path = tmp_path / f"odd.{suffix}"
    path.write_text('<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" '
                    'xmlns:gml="http://www.opengis.net/gml"><gml:featureMember><ogr:p><ogr:geometryProperty>'
                    '<gml:Spiral><gml:pos>1 2</gml:pos></gml:Spiral></ogr:geometryProperty><ogr:when>'
                    '<gml:TimeInstant><gml:timePosition>2020</gml:timePosition></gml:TimeInstant></ogr:when>'
                    '</ogr:p></gml:featureMember></ogr:FeatureCollection>')
    with pytest.raises(errors.GorvexError, match=message):
        _gorvex.open_vector(str(path))
