"""The vector library's own writers make files other programs read with the
same values, types and CRS, and its readers read the files those programs
write as they read them. One table, both directions: the library's writer
(_library_write_vector) read by the reference, the reference's writer read by
the library (_library_open). References: pyogrio (GDAL), pyshp, gpxpy and
pyarrow with geopandas/pyproj. Data is Natural Earth-like and made here."""
import datetime
import json
import re

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pyogrio = pytest.importorskip("pyogrio")
pyproj = pytest.importorskip("pyproj")
shapely = pytest.importorskip("shapely")

NAMES = ["Fidji — Île", "Zürich", None, "東京"]
NOTES = ["ü" * 300, "short", None, "a, b; \"c\" <d> & e " * 20]
POP = [5_000_000_123, -3_000_000_000, None, 37_000_000]
AREA = [906.5, 0.125, None, -3.75]
FOUNDED = [datetime.date(2001, 1, 31), datetime.date(1291, 8, 1), None, datetime.date(1999, 12, 31)]
UTM = 32633


def projected(x, y, *z):
    return (500_000 + x * 1000, 5_000_000 + y * 1000, *z)


def polygons(epsg):
    shell = [(0, 0), (10, 0), (10, 10), (0, 10)]
    hole = [(2, 2), (2, 4), (4, 4), (4, 2)]
    geoms = [shapely.MultiPolygon([shapely.Polygon(shell, [hole]), shapely.box(20, 20, 21.5, 22.25)]),
             shapely.MultiPolygon([shapely.box(-179.5, -80, -170, -70)]),
             shapely.MultiPolygon([shapely.box(8.5, 47.25, 8.75, 47.5)]),
             shapely.MultiPolygon([shapely.Polygon(shell[::-1], [hole[::-1]])])]
    return geoms if epsg == 4326 else [shapely.transform(g, lambda c: c * 1000 + [500_000, 5_000_000]) for g in geoms]


def points_z(epsg):
    coords = [(8.5, 47.25, 408.5), (-122.25, 37.75, -3.25), (139.75, 35.5, 0.0), (0.125, -0.5, 8848.75)]
    return [shapely.Point(*(c if epsg == 4326 else projected(*c))) for c in coords]


def lines(epsg):
    return [shapely.LineString([(0, 0), (1.5, 2.25), (3, 1)]), shapely.LineString([(-170, -80), (-169.5, -79.75)]),
            shapely.LineString([(8.5, 47.25), (8.75, 47.5)]), shapely.LineString([(139.5, 35.5), (140, 36)])]


def source(geometry, epsg, long_texts=True):
    """The data as an Arrow table: WKB geometries and typed, nullable columns."""
    columns = {"name": pa.array(NAMES, pa.string()),
               "pop": pa.array(POP, pa.int64()),
               "area": pa.array(AREA, pa.float64()),
               "founded": pa.array(FOUNDED, pa.date32())}
    if long_texts:
        columns["notes"] = pa.array(NOTES, pa.string())
    wkb = pa.array(shapely.to_wkb(geometry(epsg), include_srid=False), pa.binary())
    return pa.table({**columns, "geometry": wkb})


def xfail(reason):
    return pytest.mark.xfail(strict=True, reason=reason)


# The library's field kind of each Arrow type the references read.
KIND = {pa.string(): "Text", pa.large_string(): "Text", pa.int64(): "Integer", pa.float64(): "Float",
        pa.date32(): "Date", pa.timestamp("ms"): "DateTime"}


# Reference adapters: write(table, path, epsg, case) and read(path) ->
# (epsg, {field: arrow type}, {field: values}, geometries).

def ogr_write(table, path, epsg, case):
    gtype = {"polygons": "MultiPolygon", "points_z": "Point Z", "lines": "LineString"}[case.geometry.__name__]
    if case.fmt == "GPX":
        # GDAL's GPX layers take no Arrow fields, and the elevation as the 'ele' field.
        geoms = shapely.from_wkb(table["geometry"].to_pylist())
        pyogrio.raw.write(str(path), np.array(shapely.to_wkb(shapely.force_2d(geoms)), dtype=object),
                          [np.array(table["name"].to_pylist(), dtype=object), shapely.get_z(geoms)],
                          ["name", "ele"], driver="GPX", geometry_type="Point", crs="EPSG:4326")
        return
    pyogrio.raw.write_arrow(table, str(path), driver=case.ogr, geometry_name="geometry", geometry_type=gtype,
                            crs=f"EPSG:{epsg}", **case.ogr_options)


def ogr_read(path, layer=None):
    meta, table = pyogrio.raw.read_arrow(str(path), layer=layer)
    geoms = shapely.from_wkb(table.column(meta["geometry_name"] or "wkb_geometry").to_pylist())
    fields = {f.name: f.type for f in table.schema if f.name in meta["fields"]}
    return meta["crs"], fields, {n: table.column(n).to_pylist() for n in fields}, list(geoms)


def pyshp_write(table, path, epsg, case):
    shapefile = pytest.importorskip("shapefile")
    kinds = {pa.string(): ("C", 254, 0), pa.int64(): ("N", 18, 0), pa.float64(): ("F", 24, 15),
             pa.date32(): ("D", 8, 0)}
    with shapefile.Writer(str(path), encoding="utf-8") as w:
        for f in table.schema:
            if f.name != "geometry":
                kind, size, decimals = kinds[f.type]
                w.field(f.name, kind, size=size, decimal=decimals)
        for row, geom in zip(table.drop(["geometry"]).to_pylist(), shapely.from_wkb(table["geometry"].to_pylist())):
            if geom.geom_type == "Point":
                # pyshp's GeoJSON import takes no points: its point calls do.
                w.pointz(geom.x, geom.y, geom.z) if geom.has_z else w.point(geom.x, geom.y)
            else:
                w.shape(shapely.geometry.mapping(geom))
            w.record(**row)
    path.with_suffix(".prj").write_text(pyproj.CRS.from_epsg(epsg).to_wkt(pyproj.enums.WktVersion.WKT1_ESRI))
    path.with_suffix(".cpg").write_text("UTF-8")


def shape_of(s):
    """A pyshp shape as a shapely geometry, points with their z."""
    if s.shapeType in (1, 11):
        return shapely.Point(*s.points[0], *s.z[:1]) if s.shapeType == 11 else shapely.Point(*s.points[0])
    return shapely.geometry.shape(s.__geo_interface__)


def pyshp_read(path):
    shapefile = pytest.importorskip("shapefile")
    with shapefile.Reader(str(path), encoding="utf-8") as r:
        fields = r.fields[1:]
        types = {}
        for name, kind, size, decimals in fields:
            types[name] = {"C": pa.string(), "D": pa.date32(), "L": pa.bool_()}.get(kind) or (
                pa.float64() if decimals else pa.int64())
        values = {name: [rec[name] for rec in r.records()] for name, *_ in fields}
        geoms = [shape_of(s) for s in r.shapes()]
    # pyshp gives what the dBase text says: no value is an empty field.
    for name, kind, *_ in fields:
        values[name] = [None if v in ("", b"") else v for v in values[name]]
    return pyproj.CRS(path.with_suffix(".prj").read_text()).to_epsg(min_confidence=25), types, values, geoms


def gpxpy_write(table, path, epsg, case):
    gpxpy = pytest.importorskip("gpxpy")
    import gpxpy.gpx
    doc = gpxpy.gpx.GPX()
    for row, geom in zip(table.to_pylist(), shapely.from_wkb(table["geometry"].to_pylist())):
        doc.waypoints.append(gpxpy.gpx.GPXWaypoint(latitude=geom.y, longitude=geom.x, elevation=geom.z,
                                                   name=row["name"]))
    path.write_text(doc.to_xml())


def gpxpy_read(path):
    gpxpy = pytest.importorskip("gpxpy")
    doc = gpxpy.parse(path.read_text())
    geoms = [shapely.Point(w.longitude, w.latitude, w.elevation) for w in doc.waypoints]
    return 4326, {"name": pa.string()}, {"name": [w.name for w in doc.waypoints]}, geoms


def parquet_write(table, path, epsg, case):
    gpd = pytest.importorskip("geopandas")
    frame = gpd.GeoDataFrame(table.drop(["geometry"]).to_pandas(types_mapper=lambda t: pd_type(t)),
                             geometry=shapely.from_wkb(table["geometry"].to_pylist()), crs=f"EPSG:{epsg}")
    frame.to_parquet(path)


def pd_type(t):
    import pandas as pd
    return {pa.string(): pd.StringDtype(), pa.int64(): pd.Int64Dtype(), pa.float64(): pd.Float64Dtype()}.get(t)


def parquet_read(path):
    gpd = pytest.importorskip("geopandas")
    table = pq.read_table(path)
    geo = json.loads(table.schema.metadata[b"geo"])
    column = geo["primary_column"]
    crs = gpd.read_parquet(path).crs
    fields = {f.name: f.type for f in table.schema if f.name != column}
    return (crs.to_epsg() if crs else None), fields, {n: table.column(n).to_pylist() for n in fields}, \
        list(shapely.from_wkb(table.column(column).to_pylist()))


def topology_write(table, path, epsg, case):
    """The usual TopoJSON (GDAL reads it but writes none): each feature a
    geometry of one GeometryCollection object, with its properties, every
    ring one arc, coordinates not quantized."""
    arcs, geometries = [], []
    for row, geom in zip(table.drop(["geometry"]).to_pylist(), shapely.from_wkb(table["geometry"].to_pylist())):
        props = {k: plain(v) for k, v in row.items()}
        if geom.geom_type == "Point":
            geometries.append({"type": "Point", "coordinates": list(geom.coords[0]), "properties": props})
            continue
        polygons = []
        for polygon in geom.geoms:
            rings = []
            for ring in [polygon.exterior, *polygon.interiors]:
                arcs.append([list(c) for c in ring.coords])
                rings.append([len(arcs) - 1])
            polygons.append(rings)
        geometries.append({"type": "MultiPolygon", "arcs": polygons, "properties": props})
    path.write_text(json.dumps({"type": "Topology", "arcs": arcs, "objects": {
        "countries": {"type": "GeometryCollection", "geometries": geometries}}}, ensure_ascii=False))


class Case:
    def __init__(self, fmt, driver, ext, reference, geometry, epsg=4326, ogr=None, long_texts=True, types=None,
                 columns=None, nulls=True, reported_epsg="same", trims_texts=False, ours=(), theirs=(),
                 **ogr_options):
        self.fmt, self.driver, self.ext, self.reference = fmt, driver, ext, reference
        self.geometry, self.epsg, self.ogr, self.long_texts = geometry, epsg, ogr or driver, long_texts
        # Where the format holds a type differently: {field: (as the reference reads ours, as we read theirs)}.
        self.types = types or {}
        self.columns, self.nulls, self.trims_texts = columns, nulls, trims_texts
        # The CRS the reference reports where the format itself names none.
        self.reported_epsg = epsg if reported_epsg == "same" else reported_epsg
        self.ogr_options = ogr_options
        # xfail marks of each direction: ours read by the reference, theirs by us.
        self.marks = {"ours": ours, "theirs": theirs}

    @property
    def id(self):
        return f"{self.fmt}-{self.reference}-{self.geometry.__name__}-{self.epsg}"

    def write(self, table, path):
        return {"pyogrio": ogr_write, "pyshp": pyshp_write, "gpxpy": gpxpy_write, "topology": topology_write,
                "pyarrow": parquet_write}[self.reference](table, path, self.epsg, self)

    def read(self, path):
        if self.reference in ("pyogrio", "topology"):
            crs, types, values, geoms = ogr_read(path, layer="waypoints" if self.fmt == "GPX" else None)
            if self.fmt == "GPX":
                # GDAL keeps a waypoint's elevation in 'ele'; the library and
                # gpxpy take it as the point's z.
                geoms = [shapely.Point(g.x, g.y, z) for g, z in zip(geoms, values["ele"])]
            return pyproj.CRS(crs).to_epsg() if crs else None, types, values, geoms
        return {"pyshp": pyshp_read, "gpxpy": gpxpy_read, "pyarrow": parquet_read}[self.reference](path)


KML_TYPES = {"founded": (pa.string(), "Text")}  # GDAL's KML types dates so
KML = dict(types=KML_TYPES, trims_texts=True)  # GDAL's KML reader trims white space around every value
FGB_DATES = {"founded": (pa.timestamp("ms"), "DateTime")}  # FlatGeobuf has date-times only
MIF = dict(nulls=False, FORMAT="MIF")  # MIF holds no nulls: GDAL reads 0 and ''
CASES = [
    Case("Shapefile", "ESRI Shapefile", "shp", "pyogrio", polygons, long_texts=False, ENCODING="UTF-8"),
    Case("Shapefile", "ESRI Shapefile", "shp", "pyogrio", points_z, UTM, long_texts=False, ENCODING="UTF-8"),
    Case("Shapefile", "ESRI Shapefile", "shp", "pyshp", polygons, UTM, long_texts=False),
    Case("Shapefile", "ESRI Shapefile", "shp", "pyshp", points_z, long_texts=False),
    Case("GeoJSON", "GeoJSON", "geojson", "pyogrio", polygons),
    # GDAL reads a GeoJSON with z coordinates and no "crs" as WGS 84 3D.
    Case("GeoJSON", "GeoJSON", "geojson", "pyogrio", points_z, reported_epsg=4979),
    Case("FlatGeobuf", "FlatGeobuf", "fgb", "pyogrio", polygons, UTM, types=FGB_DATES, SPATIAL_INDEX="NO"),
    Case("FlatGeobuf", "FlatGeobuf", "fgb", "pyogrio", points_z, types=FGB_DATES),
    Case("GeoPackage", "GPKG", "gpkg", "pyogrio", polygons),
    Case("GeoPackage", "GPKG", "gpkg", "pyogrio", points_z, UTM),
    Case("GML", "GML", "gml", "pyogrio", polygons, FORMAT="GML3"),
    Case("GML", "GML", "gml", "pyogrio", points_z, UTM, FORMAT="GML3.2"),
    Case("MapInfo", "MapInfo File", "mif", "pyogrio", polygons, **MIF),
    Case("MapInfo", "MapInfo File", "mif", "pyogrio", lines, **MIF),
    # TopoJSON names no CRS; GDAL reports none, the library WGS 84.
    Case("TopoJSON", "TopoJSON", "topojson", "topology", polygons, reported_epsg=None),
    Case("KML", "KML", "kml", "pyogrio", polygons, **KML),
    Case("KML", "KML", "kml", "pyogrio", points_z, **KML),
    Case("GPX", "GPX", "gpx", "pyogrio", points_z, columns=["name"]),
    Case("GPX", "GPX", "gpx", "gpxpy", points_z, columns=["name"]),
    Case("GeoParquet", "Parquet", "parquet", "pyarrow", polygons),
    Case("GeoParquet", "Parquet", "parquet", "pyarrow", points_z, UTM),
]


def params(direction):
    return [pytest.param(c, id=c.id, marks=c.marks[direction]) for c in CASES]


def data(case):
    table = source(case.geometry, case.epsg, case.long_texts)
    if case.columns:
        table = table.select([*case.columns, "geometry"])
    if not case.nulls:
        table = table.filter(pa.array([v is not None for v in NAMES]))
    return table


def plain(value):
    """A value in comparable form: dates as ISO text, reals rounded where a
    text format holds them in decimal."""
    if isinstance(value, (datetime.date, datetime.datetime)):
        value = value.isoformat()
    if isinstance(value, str) and re.fullmatch(r"\d{4}-\d\d-\d\d([T ]00:00:00(\.0+)?Z?)?", value):
        return value[:10]  # a date, or a date-time at midnight where the format has only those
    if isinstance(value, float):
        return round(value, 9)
    return value


def same_geometries(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g is not None
        assert shapely.has_z(g) == shapely.has_z(w), (g.wkt, w.wkt)
        # Polygons and multi-polygons alike: GeoJSON-like readers keep what the
        # file says, Shapefile readers what the rings say.
        g = shapely.normalize(shapely.MultiPolygon([g]) if g.geom_type == "Polygon" else g)
        w = shapely.normalize(shapely.MultiPolygon([w]) if w.geom_type == "Polygon" else w)
        assert shapely.equals_exact(g, w, tolerance=1e-7), (g.wkt, w.wkt)
        np.testing.assert_allclose(shapely.get_coordinates(g, include_z=True),
                                   shapely.get_coordinates(w, include_z=True), atol=1e-7)


def library_read(path, driver):
    layers = [layer for layer in _gorvex._library_open(str(path), driver).layers if layer.to_wkb()]
    assert len(layers) == 1
    layer = layers[0]
    geoms, columns = list(shapely.from_wkb(layer.to_wkb())), layer.columns()
    if driver == "GPX":
        # The waypoints layer keeps the elevation in 'ele', as GDAL does.
        geoms = [shapely.Point(g.x, g.y, z) for g, z in zip(geoms, columns["ele"])]
    return layer.crs, layer.fields, columns, geoms


def by_name(names, name):
    """The reference's name of a field (KML and GDAL's GPX capitalise some)."""
    found = [n for n in names if n.casefold() == name.casefold()]
    assert found, (name, list(names))
    return found[0]


@pytest.mark.parametrize("case", params("ours"))
def test_reference_reads_what_the_library_writes(tmp_path, case):
    table = data(case)
    layer = _gorvex.Layer.from_arrow(table, crs=f"EPSG:{case.epsg}")
    path = tmp_path / f"ours.{case.ext}"
    _gorvex._library_write_vector(layer, str(path), case.fmt)
    epsg, types, values, geoms = case.read(path)
    assert epsg == case.reported_epsg
    for field in table.schema:
        if field.name == "geometry":
            continue
        name = by_name(types, field.name)
        want_type = case.types.get(field.name, (field.type,))[0]
        assert (name, types[name]) == (name, want_type)
        want = [plain(v) for v in table[field.name].to_pylist()]
        if want_type == pa.string() != field.type:
            want = [None if v is None else str(v) for v in want]  # held as text: the text written
        if case.trims_texts:
            want = [v.strip() if isinstance(v, str) else v for v in want]
        assert (name, [plain(v) for v in values[name]]) == (name, want)
    same_geometries(geoms, shapely.from_wkb(table["geometry"].to_pylist()))


@pytest.mark.parametrize("case", params("theirs"))
def test_library_reads_what_the_reference_writes(tmp_path, case):
    table = data(case)
    path = tmp_path / f"theirs.{case.ext}"
    case.write(table, path)
    crs, kinds, columns, geoms = library_read(path, case.driver)
    assert crs == f"EPSG:{case.epsg}"
    _, want_types, want_values, want_geoms = case.read(path)
    for field in table.schema:
        if field.name == "geometry":
            continue
        name, theirs = by_name(kinds, field.name), by_name(want_types, field.name)
        want_kind = case.types.get(field.name, (None, KIND.get(want_types[theirs])))[1]
        assert (name, kinds[name]) == (name, want_kind)
        assert (name, [plain(v) for v in columns[name]]) == (name, [plain(v) for v in want_values[theirs]])
    same_geometries(geoms, want_geoms)


def test_texts_longer_than_dbase_holds_are_refused(tmp_path):
    """dBase character fields end at 254 bytes: the Shapefile writer refuses a
    longer text rather than cutting it, and leaves no file behind. (MIF
    declares Char(254) too, but GDAL reads longer values whole.)"""
    layer = _gorvex.Layer.from_arrow(source(polygons, 4326))
    path = tmp_path / "long.shp"
    with pytest.raises(InvalidDataError, match="field 'notes' of feature 0 holds a value of 600 bytes"):
        _gorvex._library_write_vector(layer, str(path), "Shapefile")
    assert list(tmp_path.iterdir()) == []
