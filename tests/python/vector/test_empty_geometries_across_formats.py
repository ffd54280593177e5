"""Empty geometries, 2-D and with z or m, through every vector format we read
and write, against GDAL (pyogrio, a black box) reading the same files: an
empty keeps its kind and its dimensions wherever the format can carry them,
and is never read as no geometry, nor written as one GDAL takes for a
position."""
import json
import sqlite3

import pytest

pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the reference reader")
shapely = pytest.importorskip("shapely")
pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

import _gorvex

# ISO WKB of each empty, as GDAL writes it into a GeoPackage.
EMPTIES = {
    "POINT EMPTY": "0101000000000000000000f87f000000000000f87f",
    "LINESTRING EMPTY": "010200000000000000",
    "POLYGON EMPTY": "010300000000000000",
    "MULTIPOINT EMPTY": "010400000000000000",
    "MULTILINESTRING EMPTY": "010500000000000000",
    "MULTIPOLYGON EMPTY": "010600000000000000",
    "GEOMETRYCOLLECTION EMPTY": "010700000000000000",
    "POINT Z EMPTY": "01e9030000000000000000f87f000000000000f87f000000000000f87f",
    "LINESTRING Z EMPTY": "01ea03000000000000",
    "POLYGON Z EMPTY": "01eb03000000000000",
    "MULTIPOINT Z EMPTY": "01ec03000000000000",
    "MULTIPOLYGON Z EMPTY": "01ee03000000000000",
    "LINESTRING M EMPTY": "01d207000000000000",
    "POLYGON ZM EMPTY": "01bb0b000000000000",
}
DRIVERS = {"gpkg": "GPKG", "geojson": "GeoJSON", "csv": "CSV", "kml": "KML", "gml": "GML",
           "shp": "ESRI Shapefile", "fgb": "FlatGeobuf"}
OPTIONS = {"CSV": {"GEOMETRY": "AS_WKT"}, "FlatGeobuf": {"SPATIAL_INDEX": "NO"}}

# Where our file differs from GDAL's own on purpose (format, empty): the
# value pyogrio reads from ours instead, with the reason.
WRITTEN_DEPARTURES = {
    # GDAL's GML writer drops every empty to no geometry; ours are written as
    # empty GML geometries, which GDAL reads back as the 2-D empties of their
    # kinds (the empty point alone has no GML form and goes out as none).
    **{("gml", name): "01" + (int.from_bytes(bytes.fromhex(hex_[2:10]), "little") % 1000).to_bytes(4, "little").hex()
       + "00000000" for name, hex_ in EMPTIES.items() if not name.startswith("POINT")},
    # CSV WKT is written without m values, empty or not.
    ("csv", "LINESTRING M EMPTY"): "010200000000000000",
    ("csv", "POLYGON ZM EMPTY"): "01eb03000000000000",
    # A point of NaN x and y is kept as that point where the format stores
    # one (GDAL writes none), and reads back as the empty point.
    ("fgb", "POINT EMPTY"): EMPTIES["POINT EMPTY"],
    ("fgb", "POINT Z EMPTY"): EMPTIES["POINT Z EMPTY"],
    ("shp", "POINT EMPTY"): EMPTIES["POINT EMPTY"],
    ("shp", "POINT Z EMPTY"): EMPTIES["POINT Z EMPTY"],
}


def one_row(hex_):
    return pa.table({"i": [0], "geometry": pa.array([bytes.fromhex(hex_)], pa.binary())})


def gdal_write(table, path, driver):
    pyogrio.write_arrow(table, str(path), driver=driver, geometry_name="geometry", geometry_type="Unknown",
                        crs="EPSG:4326", layer_options=OPTIONS.get(driver))


def gdal_wkb(path):
    """The geometry pyogrio reads from the file's one row, as ISO WKB hex."""
    if str(path).endswith(".fgb"):
        # read_arrow fails on a FlatGeobuf row without a geometry.
        g = pyogrio.read_dataframe(str(path)).geometry.iloc[0]
        return None if g is None else shapely.to_wkb(g, flavor="iso", output_dimension=4).hex()
    meta, table = pyogrio.read_arrow(str(path))
    value = table.column(meta["geometry_name"] or "wkb_geometry").to_pylist()[0]
    return None if value is None else bytes(value).hex()


def our_wkb(path):
    value = pa.table(_gorvex.open_vector(str(path)).layers[0].to_arrow()).column("geometry").to_pylist()[0]
    return None if value is None else bytes(value).hex()


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """Per empty: GDAL's GeoPackage of it, and GDAL's own file of it in every format."""
    out = {}
    for name, hex_ in EMPTIES.items():
        folder = tmp_path_factory.mktemp(name.replace(" ", "_"))
        files = {"src": folder / "src.gpkg"}
        gdal_write(one_row(hex_), files["src"], "GPKG")
        for ext, driver in DRIVERS.items():
            files[ext] = folder / f"theirs.{ext}"
            gdal_write(one_row(hex_), files[ext], driver)
        out[name] = files
    return out


@pytest.mark.parametrize("ext", sorted(DRIVERS))
@pytest.mark.parametrize("name", list(EMPTIES))
def test_gdal_files_read_as_gdal_reads_them(sources, name, ext):
    path = sources[name][ext]
    want = gdal_wkb(path)
    if ext == "kml" and name == "POINT Z EMPTY":
        # GDAL's KML point is written with a NaN height, which GDAL reads
        # 2-D and we read 3-D: both the empty point.
        assert our_wkb(path) == EMPTIES[name]
        return
    assert our_wkb(path) == want


@pytest.mark.parametrize("ext", sorted(DRIVERS) + ["parquet"])
@pytest.mark.parametrize("name", list(EMPTIES))
def test_converted_files_read_in_gdal_as_gdal_writes_them(sources, tmp_path, name, ext):
    ours = tmp_path / f"ours.{ext}"
    if (ext, name) == ("shp", "GEOMETRYCOLLECTION EMPTY"):
        # A shapefile has no collection type: refused, with nothing written
        # (GDAL writes the feature without its geometry).
        with pytest.raises(Exception, match="shapefile"):
            _gorvex.convert(str(sources[name]["src"]), str(ours))
        assert not ours.exists()
        return
    _gorvex.convert(str(sources[name]["src"]), str(ours))
    if ext == "parquet":
        # No GeoParquet in GDAL here: the column itself is the empty as given.
        got = pq.read_table(str(ours)).column("geometry").to_pylist()[0]
        assert bytes(got).hex() == EMPTIES[name]
        return
    want = WRITTEN_DEPARTURES.get((ext, name), gdal_wkb(sources[name][ext]))
    assert gdal_wkb(ours) == want


def gpkg_blob(path):
    """(empty flag, WKB hex) of the one geometry blob of a GeoPackage."""
    with sqlite3.connect(str(path)) as db:
        table, column = db.execute("SELECT table_name, column_name FROM gpkg_geometry_columns").fetchone()
        blob = db.execute(f'SELECT "{column}" FROM "{table}"').fetchone()[0]
    assert blob[:2] == b"GP"
    header = 8 + {0: 0, 1: 32, 2: 48, 3: 48, 4: 64}[(blob[3] >> 1) & 7]
    return bool(blob[3] & 0x10), blob[header:].hex()


@pytest.mark.parametrize("writer", ["core", "library"])
@pytest.mark.parametrize("name", list(EMPTIES))
def test_gpkg_blobs_encoded_as_gdal_encodes_them(sources, tmp_path, name, writer):
    # From GDAL's CSV, so that our writer encodes the blob rather than copy it.
    ours = tmp_path / "ours.gpkg"
    if writer == "core":
        _gorvex.convert(str(sources[name]["csv"]), str(ours))
    else:
        _gorvex._library_write_vector(_gorvex.open_vector(str(sources[name]["csv"]))[0], str(ours), "GeoPackage")
    assert gpkg_blob(ours) == gpkg_blob(sources[name]["gpkg"])
    # The library's writer declares a layer of mixed kinds with z or m as
    # GEOMETRY with those flags, a layer type pyogrio does not take: GDAL
    # reads back the 2D empties only.
    if writer == "core" or name.split()[1] == "EMPTY":
        assert gdal_wkb(ours) == gdal_wkb(sources[name]["gpkg"])


# GeoJSON texts whose coordinates are empty arrays, or missing.
GEOJSON = [
    '{"type":"Polygon","coordinates":[]}',
    '{"type":"LineString","coordinates":[]}',
    '{"type":"MultiPolygon","coordinates":[]}',
    '{"type":"MultiPolygon","coordinates":[[]]}',
    '{"type":"MultiLineString","coordinates":[]}',
    '{"type":"MultiLineString","coordinates":[[]]}',
    '{"type":"MultiPoint","coordinates":[]}',
    '{"type":"GeometryCollection","geometries":[]}',
    '{"type":"Point","coordinates":[]}',
    '{"type":"Polygon"}',
    '{"type":"LineString","coordinates":null}',
    '{"type":"MultiPolygon","coordinates":[[],[[[0,0],[1,0],[1,1],[0,0]]]]}',
]


@pytest.mark.parametrize("geometry", GEOJSON)
def test_geojson_empty_coordinates_read_as_gdal_reads_them(tmp_path, geometry):
    path = tmp_path / "g.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"i": 0}, "geometry": json.loads(geometry)}]}))
    want = gdal_wkb(path)
    assert our_wkb(path) == want
    if want is None:
        return
    # The same object handed over as Python data reads as the same kind.
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"i": 0}, "geometry": json.loads(geometry)}]})
    value = pa.table(layer.to_arrow()).column("geometry").to_pylist()[0]
    got, expected = shapely.from_wkb(value), shapely.from_wkb(bytes.fromhex(want))
    assert (got.geom_type, got.is_empty, got.wkt) == (expected.geom_type, expected.is_empty, expected.wkt)
