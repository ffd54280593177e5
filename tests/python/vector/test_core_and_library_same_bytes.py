"""Where the core's drivers and the secondary libraries both read a format,
the same file gives the same layers, fields, values, geometries and CRS by
either path: open_vector/open_raster take the core's reader, _library_open
the library's reader of the same driver. Files come from pyogrio (GDAL),
pyarrow, rasterio, pyosmium and, for TopoJSON, which GDAL does not write, our
writer."""
import json

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

NAMES = ["Fidji — Île", "a" * 200, "Zürich", "東京"]


def polygons():
    """Natural Earth-like features: multi-polygons with holes, long and
    non-ASCII names, 64-bit integers, decimals and dates."""
    hole = shapely.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], [[(2, 2), (4, 2), (4, 4), (2, 4)]])
    geoms = [shapely.MultiPolygon([hole, shapely.box(20, 20, 21.5, 22.25)]),
             shapely.MultiPolygon([shapely.box(-179.5, -80, -170, -70)]),
             shapely.MultiPolygon([shapely.box(8.5, 47.25, 8.75, 47.5)]),
             shapely.MultiPolygon([shapely.box(139.5, 35.5, 140, 36)])]
    fields = {"name": np.array(NAMES, dtype=object),
              "pop": np.array([9_007_199_254_740_993, -5, 0, 37_000_000], dtype="int64"),
              "area": np.array([906.5, 0.125, -3.75, 1e10]),
              "founded": np.array(["2001-01-31", "1291-08-01", "1868-10-23", "1999-12-31"], dtype="datetime64[D]")}
    return geoms, fields


def stamped():
    """polygons() with ISO date-time texts, with and without a fraction or a
    zone, and a column mixing dates with date-times (and a null): the JSON
    formats type such texts, and mixed columns fold to DateTime."""
    geoms, fields = polygons()
    fields["stamp"] = np.array(["2001-02-03T04:05:06", "1999-12-31T23:59:59.125", "2024-05-01T10:00:00Z",
                                "2024-05-01 10:00:00+02:00"], dtype=object)
    fields["seen"] = np.array(["2001-02-03", "2001-02-03T04:05:06.5-03:30", None, "1868-10-23"], dtype=object)
    fields["near"] = np.array(["2001-02-03T04:05", "2001-02-03", "2001-02-03T04:05:06", "10:00:00"], dtype=object)
    return geoms, fields


def points():
    _, fields = polygons()
    return [shapely.Point(8.5, 47.25), shapely.Point(-122.25, 37.75), shapely.Point(139.75, 35.5),
            shapely.Point(-179.5, -80)], fields


def waypoints():
    geoms = [shapely.Point(8.5, 47.25), shapely.Point(-122.25, 37.75), shapely.Point(139.75, 35.5)]
    return geoms, {"name": np.array(NAMES[:1] + NAMES[2:], dtype=object), "ele": np.array([408.5, -3.25, 40.0])}


def ogr(tmp_path, driver, ext, make=polygons, **options):
    geoms, fields = make()
    path = tmp_path / f"made.{ext}"
    gtype = "MultiPolygon" if make in (polygons, stamped) else "Point"
    pyogrio.raw.write(str(path), np.array(shapely.to_wkb(geoms), dtype=object), list(fields.values()),
                      list(fields), geometry_type=gtype, crs="EPSG:4326", driver=driver, **options)
    return path


def geoparquet(tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    pyproj = pytest.importorskip("pyproj")
    geoms, fields = polygons()
    geo = {"version": "1.1.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["MultiPolygon"],
                                    "crs": pyproj.CRS.from_epsg(4326).to_json_dict()}}}
    table = pa.table({**{k: pa.array(v) for k, v in fields.items()},
                      "geometry": pa.array(shapely.to_wkb(geoms), pa.binary())})
    path = tmp_path / "made.parquet"
    pq.write_table(table.replace_schema_metadata({"geo": json.dumps(geo)}), path)
    return path


def topojson(tmp_path):
    path = tmp_path / "made.topojson"
    made = ogr(tmp_path, "GeoJSON", "geojson", make=stamped)
    _gorvex.open_vector(str(made)).layers[0].write(str(path), driver="TopoJSON")
    return path


# Driver name, maker of the file.
VECTORS = [
    ("GeoJSON", lambda t: ogr(t, "GeoJSON", "geojson", make=stamped)),
    ("TopoJSON", topojson),
    ("FlatGeobuf", lambda t: ogr(t, "FlatGeobuf", "fgb")),
    ("ESRI Shapefile", lambda t: ogr(t, "ESRI Shapefile", "shp", ENCODING="UTF-8")),
    ("GPKG", lambda t: ogr(t, "GPKG", "gpkg")),
    ("Parquet", geoparquet),
    ("MapInfo File", lambda t: ogr(t, "MapInfo File", "mif", FORMAT="MIF")),
    ("KML", lambda t: ogr(t, "KML", "kml")),
    ("KMZ", lambda t: ogr(t, "LIBKML", "kmz")),
    ("GPX", lambda t: ogr(t, "GPX", "gpx", make=waypoints, layer="waypoints")),
    ("GML", lambda t: ogr(t, "GML", "gml", FORMAT="GML3")),
    ("GML", lambda t: ogr(t, "GML", "gml", make=points, FORMAT="GML3.2")),
]
VECTOR_IDS = [v[0] for v in VECTORS[:-1]] + ["GML-points"]

# Where the two readers model a format differently. The core follows the
# layer model other programs give these formats; the library keeps one layer
# with the fields the file itself holds. The data both read is the same.
MODEL_DIFFERS = {
}
def cases(strict_differences):
    out = []
    for v in VECTORS:
        if strict_differences and v[0] in MODEL_DIFFERS:
            out.append(pytest.param(*v, marks=pytest.mark.xfail(reason=MODEL_DIFFERS[v[0]], strict=True)))
        else:
            out.append(v)
    return out


def snapshot(ds):
    """What a reader made of a file, in comparable form."""
    out = []
    for layer in ds.layers:
        out.append({"name": layer.name, "crs": layer.crs, "geometry_type": layer.geometry_type,
                    "fields": layer.fields, "columns": layer.columns(),
                    "wkb": [None if g is None else shapely.normalize(shapely.from_wkb(g)).wkt for g in layer.to_wkb()]})
    return ds.driver, out


def both(tmp_path, driver, make):
    path = make(tmp_path)
    return snapshot(_gorvex.open_vector(str(path))), snapshot(_gorvex._library_open(str(path), driver))


@pytest.mark.parametrize("driver, make", cases(False), ids=VECTOR_IDS)
def test_core_and_library_read_the_same_data(tmp_path, driver, make):
    """Features, geometries, CRS and the values (and types) of every field the
    library reads agree with the core's field of that name."""
    (core_driver, core), (library_driver, library) = both(tmp_path, driver, make)
    assert core_driver == library_driver == driver
    core, library = [[layer for layer in s if layer["wkb"]] for s in (core, library)]
    assert len(core) == len(library) == 1
    want, got = core[0], library[0]
    assert got["wkb"] == want["wkb"]
    assert got["crs"] == want["crs"] == "EPSG:4326"
    by_folded_name = {name.casefold(): name for name in want["fields"]}
    assert got["fields"]
    for name, kind in got["fields"].items():
        theirs = by_folded_name[name.casefold()]
        assert (name, kind) == (name, want["fields"][theirs])
        assert got["columns"][name] == want["columns"][theirs], name


@pytest.mark.parametrize("driver, make", cases(True), ids=VECTOR_IDS)
def test_core_and_library_give_the_same_layers_and_fields(tmp_path, driver, make):
    core, library = both(tmp_path, driver, make)
    assert library == core


@pytest.mark.parametrize("driver, make", VECTORS[:2], ids=VECTOR_IDS[:2])
def test_json_formats_type_date_times_as_gdal_does(tmp_path, driver, make):
    """Date-time texts, alone or mixed with dates, make DateTime fields by
    either reader, as GDAL types the GeoJSON; other texts stay Text."""
    (_, core), (_, library) = both(tmp_path, driver, make)
    for layers in (core, library):
        fields = layers[0]["fields"]
        assert (fields["stamp"], fields["seen"], fields["near"]) == ("DateTime", "DateTime", "Text")
    if driver == "GeoJSON":
        info = pyogrio.read_info(str(tmp_path / "made.geojson"))
        dtypes = dict(zip(info["fields"], info["dtypes"]))
        assert [str(dtypes[k]) for k in ("stamp", "seen", "near")] == ["datetime64[ms]"] * 2 + ["object"]


GPX_DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<gpx version="{version}" creator="t" xmlns:x="http://example.com/x">
 <wpt lat="47.25" lon="8.5"><ele>408.5</ele><time>2024-05-01T10:00:00Z</time><name> Zürich </name>
  <sat>7</sat><url>http://a</url><urlname>A</urlname><link href="http://b"><text>B</text></link>
  <extensions><x:speed>12.5</x:speed><x:note>late</x:note></extensions></wpt>
 <wpt lat="-33.875" lon="151.0625"><name>Sydney</name><sat>many</sat><extensions><x:speed>3</x:speed></extensions></wpt>
 <wpt lon="1"><name>no lat</name></wpt>
 <rte><name>r</name><number>4</number><url>http://r</url>
  <rtept lat="45" lon="6"><ele>400</ele></rtept><rtept lat="45.125" lon="6.0625"/></rte>
 <trk><name>t</name><trkseg><trkpt lat="40" lon="5"><ele>1</ele><course>90</course><speed>2.5</speed></trkpt>
  <trkpt lat="40.001" lon="5.25"/></trkseg><trkseg/><trkseg><trkpt lat="41" lon="5"/><trkpt lat="41.5" lon="5"/></trkseg></trk>
 <trk><trkseg/></trk>
</gpx>"""


@pytest.mark.parametrize("version", ["1.0", "1.1"])
def test_gpx_documents_read_alike(tmp_path, version):
    """Waypoints, routes and tracks with their points, both versions' fixed
    fields, links, extensions and records without coordinates: the same five
    layers by either reader."""
    path = tmp_path / "walk.gpx"
    path.write_text(GPX_DOCUMENT.format(version=version), encoding="utf-8")
    core, library = snapshot(_gorvex.open_vector(str(path))), snapshot(_gorvex._library_open(str(path), "GPX"))
    assert [layer["name"] for layer in core[1]] == ["waypoints", "routes", "tracks", "route_points", "track_points"]
    assert all(layer["wkb"] for layer in core[1])
    assert library == core


KML_FOLDERS = """<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>trip</name>
<Style id="red"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle></Style>
<StyleMap id="hl"><Pair><key>normal</key><styleUrl>#red</styleUrl></Pair></StyleMap>
<Schema name="stop" id="stop"><SimpleField name="pop" type="string"/><SimpleField name="km" type="double"/>
<SimpleField name="n" type="int"/><SimpleField name="open" type="bool"/></Schema>
<Folder><name>Stops</name>
<Placemark id="s1"><name> Zürich </name><TimeStamp><when>2024-05-01T10:00:00Z</when></TimeStamp>
<ExtendedData><SchemaData schemaUrl="#stop"><SimpleData name="pop">0042</SimpleData>
<SimpleData name="km">12.5</SimpleData><SimpleData name="n">7</SimpleData><SimpleData name="open">1</SimpleData>
</SchemaData></ExtendedData><Point><coordinates>8.5,47.25,408</coordinates></Point></Placemark>
<Placemark><styleUrl>#hl</styleUrl><ExtendedData><SchemaData schemaUrl="#stop">
<SimpleData name="n">x</SimpleData></SchemaData></ExtendedData>
<Point><coordinates>9,46</coordinates></Point></Placemark>
</Folder>
<Folder><name>Legs</name><Folder><name>Stops</name></Folder>
<Placemark><name>leg</name><Style><PolyStyle><color>7f00ff00</color></PolyStyle></Style><visibility>0</visibility>
<LineString><tessellate>1</tessellate><coordinates>8.5,47.25 9,46</coordinates></LineString></Placemark>
<GroundOverlay><name>map</name><drawOrder>2</drawOrder><Icon><href>map.png</href></Icon>
<LatLonBox><north>47</north><south>46</south><east>9</east><west>8</west></LatLonBox></GroundOverlay>
</Folder></Document></kml>
"""


@pytest.mark.parametrize("driver, name", [("KML", "trip.kml"), ("KMZ", "trip.kmz")])
def test_kml_folders_styles_and_schema_read_alike(tmp_path, driver, name):
    """A document of several folders (one empty, one named twice), shared and
    inline styles, a Schema and a ground overlay: both readers give the same
    layers, fields, types and values, in a KML file and in a KMZ archive."""
    import zipfile
    path = tmp_path / name
    if driver == "KML":
        path.write_text(KML_FOLDERS)
    else:
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("doc.kml", KML_FOLDERS)
    core, library = snapshot(_gorvex.open_vector(str(path))), snapshot(_gorvex._library_open(str(path), driver))
    assert [(layer["name"], len(layer["wkb"])) for layer in core[1]] == [("Stops", 2), ("Legs", 2), ("Stops (2)", 0)]
    assert library == core


def test_osm_ways_read_alike(tmp_path):
    """The core gives the five layers other readers give OpenStreetMap data;
    the library one layer of its tagged ways (osm_id an Integer, every tag in
    osm_tags). The ways themselves agree."""
    osmium = pytest.importorskip("osmium")
    from osmium.osm.mutable import Node, Way
    path = tmp_path / "town.osm.pbf"
    w = osmium.SimpleWriter(str(path))
    for i in range(1, 7):
        w.add_node(Node(id=i, location=(8.5 + i * 0.0012345678, 47.25 + i * 0.0009876543),
                        tags={"name": "Zürich", "amenity": "cafe"} if i == 1 else {}))
    w.add_way(Way(id=10, nodes=[1, 2, 3], tags={"highway": "primary", "name": "Hauptstraße"}))
    w.add_way(Way(id=11, nodes=[4, 5, 6], tags={"highway": "residential"}))
    w.close()
    core = {layer.name: layer for layer in _gorvex.open_vector(str(path)).layers}["lines"]
    (library,) = _gorvex._library_open(str(path), "OSM").layers
    want, got = core.columns(), library.columns()
    assert [str(i) for i in got["osm_id"]] == want["osm_id"] == ["10", "11"]
    assert (got["name"], got["highway"]) == (want["name"], want["highway"])
    assert library.to_wkb() == core.to_wkb()
    assert library.crs == core.crs == "EPSG:4326"


GRID_TRANSFORM = (500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0)

# Driver, file name, stored type, nodata.
RASTERS = [("AAIGrid", "grid.asc", "float32", -9999.0), ("AAIGrid", "ints.asc", "int32", -1.0),
           ("EHdr", "grid.flt", "float32", -9999.0), ("ENVI", "grid.dat", "int16", -32768.0),
           ("SAGA", "grid.sdat", "float32", -99999.0),
           ("PNG", "grid.png", "uint8", None), ("JP2", "grid.jp2", "uint16", None)]
RASTER_IDS = [f"{r[0]}-{r[2]}" for r in RASTERS]


@pytest.mark.parametrize("driver, name, dtype, nodata", RASTERS, ids=RASTER_IDS)
def test_core_and_library_read_the_same_grid(tmp_path, driver, name, dtype, nodata):
    rasterio = pytest.importorskip("rasterio")
    import rasterio.shutil
    a = (np.arange(6 * 7).reshape(6, 7) * 3 + 1).astype(dtype)
    if nodata is not None:
        a[2, 3] = nodata
    if dtype == "float32":
        a[4, 4] = -2.125
    path = tmp_path / name
    mem = rasterio.MemoryFile()
    with mem.open(driver="GTiff", width=7, height=6, count=1, dtype=dtype, crs="EPSG:32633", nodata=nodata,
                  transform=rasterio.Affine.from_gdal(*GRID_TRANSFORM)) as src:
        src.write(a, 1)
        rasterio.shutil.copy(src, path, driver={"JP2": "JP2OpenJPEG"}.get(driver, driver),
                             **({"REVERSIBLE": "YES", "QUALITY": "100"} if driver == "JP2" else {}))
    core, library = _gorvex.open_raster(str(path)), _gorvex._library_open(str(path), driver)
    assert core.driver == driver
    got = (library.driver, library.transform, library.nodata, library.crs)
    assert got == (core.driver, core.transform, core.nodata, core.crs)
    np.testing.assert_array_equal(library.read().astype("float64"), core.read().astype("float64"))
    np.testing.assert_array_equal(core.read()[0].astype("float64"), a.astype("float64"))
    # Both pick the same type (Esri ASCII: int32 or float32 from the text).
    assert library.dtype == core.dtype


def test_library_open_refuses_drivers_the_library_does_not_read(tmp_path):
    with pytest.raises(InvalidArgumentError, match="the library reads no CSV files"):
        _gorvex._library_open(str(tmp_path / "x.csv"), "CSV")
