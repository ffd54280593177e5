#!/usr/bin/env python3
"""Mutation fuzzing of every reader of the module.

Seeds are made with the module itself (one small function per format, see
SEED MAKERS below), mutated (bit flips, byte runs, inserted and deleted runs,
truncation, huge header integers, control characters in text) and each
mutant is opened and read through in a child process with a time and memory
cap. A mutant is a finding when the child dies by a signal, hangs, leaves a
sanitizer report, or raises anything other than a gorvex.errors exception.

    PYTHONPATH=build/dev/python:. python3 tools/fuzz.py --seconds 600
    python3 tools/fuzz.py --replay build/fuzz-findings/<id>   # one finding again

Findings are kept under --findings (default build/fuzz-findings), one folder
each with the mutated files and what happened. Exits 1 when there is one.

Adding a format: write a seed maker that returns a few small Seeds made with
the module and decorate it with @seed_maker("name"). Each Seed holds the
dataset's files (several for multi-file formats: one member is mutated at a
time) and says how the child reads it.
"""
import argparse
import dataclasses
import json
import os
import random
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback

# ---------------------------------------------------------------------------
# Seeds


@dataclasses.dataclass
class Seed:
    format: str
    files: dict            # file name -> bytes
    target: str            # the file that is opened
    kind: str = "dataset"  # "dataset": opened as a file and as bytes; "crs": a CRS text;
    #                        "arrow": an Arrow IPC stream read by pyarrow and passed to from_arrow;
    #                        "gpkg-update": a copy appended to and overwritten in place;
    #                        "store": a folder (file names hold "/"), opened eagerly and lazily;
    #                        "stac": a STAC document, opened, summarised and read as a mosaic


SEED_MAKERS = {}


def seed_maker(name):
    def register(fn):
        SEED_MAKERS[name] = fn
        return fn
    return register


def _layer(g, geometries, props=None, name="seed"):
    features = []
    for i, geom in enumerate(geometries):
        p = {"id": i, "name": f"n{i}", "ratio": i / 3, "ok": i % 2 == 0, "when": "2024-05-06"}
        if props:
            p.update(props)
        features.append({"type": "Feature", "geometry": geom, "properties": p})
    return g.Layer.from_geojson(json.dumps({"type": "FeatureCollection", "features": features}),
                                name=name, crs="EPSG:4326")


GEOMETRIES = [
    {"type": "Point", "coordinates": [10.5, 50.25]},
    {"type": "LineString", "coordinates": [[0, 0], [1, 1], [2, 0.5]]},
    {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]],
                                        [[1, 1], [1, 2], [2, 2], [2, 1], [1, 1]]]},
    {"type": "MultiPoint", "coordinates": [[1, 2], [3, 4]]},
    {"type": "MultiPolygon", "coordinates": [[[[5, 5], [6, 5], [6, 6], [5, 5]]]]},
    None,
]


@seed_maker("GeoTIFF")
def geotiff_seeds(g):
    import numpy as np
    seeds = []
    transform = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)
    cases = [
        ("u8.tif", np.arange(24 * 20, dtype="uint8").reshape(24, 20), {}),
        ("i16_deflate_tiled.tif", (np.arange(3 * 40 * 36) - 900).astype("int16").reshape(3, 40, 36),
         {"compress": "DEFLATE", "tile_size": 16}),
        ("f32_lzw.tif", np.linspace(-5, 5, 30 * 17, dtype="float32").reshape(30, 17), {"compress": "LZW"}),
        ("u16_packbits.tif", np.arange(2 * 9 * 11, dtype="uint16").reshape(2, 9, 11), {"compress": "PACKBITS"}),
        ("f64.tif", np.linspace(0, 1, 7 * 5).reshape(7, 5), {}),
        # Noise compresses little: its tiles take the literal-heavy inflater.
        ("u16_noise_deflate.tif", np.random.default_rng(3).integers(0, 4000, (32, 32), dtype="uint16"),
         {"compress": "DEFLATE", "tile_size": 16}),
    ]
    for name, array, options in cases:
        r = g.Raster.from_array(array, transform, crs="EPSG:32633", nodata=0)
        seeds.append(Seed("GeoTIFF", {name: r.to_bytes(name, **options)}, name))
    big = g.Raster.from_array(np.arange(600 * 520, dtype="uint16").reshape(600, 520) % 977, transform,
                              crs="EPSG:32633")
    seeds.append(Seed("COG", {"cog.tif": big.to_bytes("cog.tif", driver="COG", tile_size=256)}, "cog.tif"))
    return seeds


@seed_maker("TIFF image chunks")
def tiff_image_chunk_seeds(g):
    """Tiled TIFFs whose tiles are JPEG, WebP and JPEG XL images (tifffile
    with imagecodecs writes them; without them there are no seeds)."""
    import io
    import numpy as np
    try:
        import imagecodecs  # noqa: F401
        import tifffile
    except ImportError:
        return []
    y, x = np.mgrid[0:40, 0:48]
    rgb = np.stack([x * 5, y * 6, (x + y) * 3], -1).astype("uint8")
    seeds = []
    for name, kwargs in [("jpeg.tif", {"compression": "jpeg"}),
                         ("webp.tif", {"compression": "webp", "compressionargs": {"lossless": True}}),
                         ("jxl.tif", {"compression": "jpegxl", "compressionargs": {"lossless": True}})]:
        buf = io.BytesIO()
        tifffile.imwrite(buf, rgb, tile=(16, 16), photometric="rgb", **kwargs)
        seeds.append(Seed("GeoTIFF", {name: buf.getvalue()}, name))
    return seeds


@seed_maker("GeoJSON")
def geojson_seeds(g):
    return [Seed("GeoJSON", {"a.geojson": _layer(g, GEOMETRIES).to_bytes("a.geojson")}, "a.geojson")]


@seed_maker("GeoJSONSeq")
def geojson_seq_seeds(g):
    """Newline-delimited features, and the same with RFC 8142 record separators."""
    layer = _layer(g, GEOMETRIES)
    return [Seed("GeoJSONSeq", {name: layer.to_bytes(name)}, name) for name in ("a.geojsonl", "a.geojsons")]


@seed_maker("STAC")
def stac_seeds(g):
    """An item with a tiled GeoTIFF asset, an item collection with a next
    page, and a catalog with a child collection, all pointing at the same
    asset; each document is opened, summarised and read as a mosaic."""
    import numpy as np
    proj = "https://stac-extensions.github.io/projection/v1.1.0/schema.json"
    tif = g.Raster.from_array(np.arange(32 * 32, dtype="uint16").reshape(32, 32),
                              (500000.0, 10.0, 0.0, 4000320.0, 0.0, -10.0), crs="EPSG:32633", nodata=0)
    asset = tif.to_bytes("a.tif", tile_size=16)

    def item(i, date):
        return {"type": "Feature", "stac_version": "1.0.0", "stac_extensions": [proj], "id": f"i{i}",
                "collection": "c", "geometry": {"type": "Point", "coordinates": [15, 36]}, "bbox": [15, 36, 15, 36],
                "properties": {"datetime": date, "proj:epsg": 32633},
                "assets": {"B04": {"href": "a.tif", "type": "image/tiff", "roles": ["data"],
                                   "proj:bbox": [500000 + 80 * i, 4000000, 500320 + 80 * i, 4000320],
                                   "proj:shape": [32, 32], "eo:bands": [{"name": "red"}]},
                           "thumb": {"href": "t.png", "roles": ["thumbnail"]}},
                "links": [{"rel": "self", "href": f"i{i}.json"}]}
    dump = lambda d: json.dumps(d).encode()
    page2 = {"type": "FeatureCollection", "features": [item(2, "2021-01-01T00:00:00Z")], "links": []}
    items = {"type": "FeatureCollection", "features": [item(0, "2020-01-01T00:00:00Z")],
             "links": [{"rel": "next", "href": "page2.json", "method": "GET"}]}
    coll = {"type": "Collection", "stac_version": "1.0.0", "id": "c", "description": "",
            "links": [{"rel": "item", "href": "i1.json"}, {"rel": "items", "href": "page2.json"}]}
    cat = {"type": "Catalog", "stac_version": "1.0.0", "id": "cat", "description": "",
           "links": [{"rel": "child", "href": "coll.json"}, {"rel": "root", "href": "cat.json"}]}
    shared = {"a.tif": asset, "i1.json": dump(item(1, "2020-06-01T00:00:00Z")), "page2.json": dump(page2)}
    return [Seed("STAC item", {**shared, "item.json": dump(item(0, "2020-01-01T00:00:00Z"))}, "item.json", kind="stac"),
            Seed("STAC item collection", {**shared, "items.json": dump(items)}, "items.json", kind="stac"),
            Seed("STAC catalog", {**shared, "coll.json": dump(coll), "cat.json": dump(cat)}, "cat.json",
                 kind="stac")]


@seed_maker("TopoJSON")
def topojson_seeds(g):
    return [Seed("TopoJSON", {"a.topojson": _layer(g, GEOMETRIES).to_bytes("a.topojson")}, "a.topojson")]


@seed_maker("GPX")
def gpx_seeds(g):
    doc = (b'<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" xmlns:ogr="http://osgeo.org/gdal">\n'
           b'<wpt lat="1.5" lon="-2"><ele>3</ele><time>2024-01-02T03:04:05Z</time><name>a &amp; b</name>'
           b'<link href="http://x"><text>t</text></link><extensions><ogr:speed>1.5</ogr:speed></extensions></wpt>\n'
           b'<rte><name>r</name><rtept lat="1" lon="2"/><rtept lat="3" lon="4"><sat>5</sat></rtept></rte>\n'
           b'<trk><trkseg><trkpt lat="5" lon="6"/><trkpt lat="7" lon="8"/></trkseg><trkseg/></trk>\n</gpx>\n')
    v10 = (b'<gpx version="1.0"><wpt lat="1" lon="2"><url>u</url><urlname>n</urlname></wpt>'
           b'<trk><trkseg><trkpt lat="1" lon="1"><course>3</course><speed>2</speed></trkpt></trkseg></trk></gpx>')
    # The same document in UTF-16 and windows-1252: mutations reach the
    # transcoder (surrogates, odd lengths, declarations).
    wide = doc.decode().replace('"UTF-8"', '"UTF-16"').replace("a &amp; b", "a \u20ac \U0001F600").encode("utf-16")
    cp1252 = doc.replace(b'"UTF-8"', b'"windows-1252"').replace(b"a &amp; b", b"a \x80\x9f")
    return [Seed("GPX", {"a.gpx": doc}, "a.gpx"), Seed("GPX", {"v10.gpx": v10}, "v10.gpx"),
            Seed("GPX", {"w.gpx": wide}, "w.gpx"), Seed("GPX", {"c.gpx": cp1252}, "c.gpx")]


@seed_maker("XML vector library")
def xml_library_seeds(g):
    # Names the core's drivers do not claim (.xml, none): the vector library's
    # own GML, KML, GPX and KMZ readers.
    import io
    import zipfile
    gml = (b'<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml" srsName="urn:ogc:def:crs:EPSG::4326">'
           b'<gv:crsWkt>GEOGCS["x"]</gv:crsWkt><gml:featureMember><gv:feature fid="1"><gv:geometry>'
           b'<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList srsDimension="3">0 0 1 1 0 1 1 1 1 0 0 1'
           b'</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gv:geometry>'
           b'<gv:attr name="n" type="Integer">5</gv:attr><when>2020-01-31</when></gv:feature></gml:featureMember>'
           b'<gml:featureMember><f><the_geom><gml:GeometryCollection><gml:geometryMember><gml:Point>'
           b'<gml:coordinates>1,2,3</gml:coordinates></gml:Point></gml:geometryMember></gml:GeometryCollection>'
           b'</the_geom></f></gml:featureMember></gml:FeatureCollection>')
    kml = (b'<kml><Document><name>d</name><Folder><Placemark><name>p</name><ExtendedData>'
           b'<Data name="a"><value>1</value></Data><SchemaData><SimpleData name="b">2024-05-01</SimpleData>'
           b'</SchemaData></ExtendedData><MultiGeometry><Point><coordinates>1,2</coordinates></Point>'
           b'<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing>'
           b'</outerBoundaryIs></Polygon></MultiGeometry></Placemark></Folder></Document></kml>')
    gpx = (b'<gpx><wpt lat="1" lon="2"><ele>3</ele><time>2024-01-02T03:04:05Z</time><extensions>'
           b'<kxv:attr name="s">1.5</kxv:attr></extensions></wpt><rte><rtept lat="1" lon="2"/></rte>'
           b'<trk><trkseg><trkpt lat="5" lon="6"/></trkseg><trkseg><trkpt lat="7" lon="8"/></trkseg></trk></gpx>')
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("doc.kml", kml)
    return [Seed("GML", {"g.xml": gml}, "g.xml"), Seed("KML", {"k.xml": kml}, "k.xml"),
            Seed("GPX", {"gpx": gpx}, "gpx"), Seed("KMZ", {"kmz": buf.getvalue()}, "kmz"),
            Seed("KML", {"w.xml": b'<?xml version="1.0" encoding="UTF-16BE"?>'.decode().encode("utf-16-be")
                         + kml.decode().encode("utf-16-be")}, "w.xml")]


@seed_maker("XML")
def xml_seeds(g):
    # The tokenizer's corners, reached through the GPX reader: declaration,
    # DOCTYPE with an internal subset, comments, PIs, CDATA, references.
    doc = (b'\xef\xbb\xbf<?xml version="1.0"?>\n<!DOCTYPE gpx [<!ENTITY e "x&e;"> <!-- ] > -->]>\n'
           b'<!-- c -- c --><?pi data?><gpx a:x="1&#x41;&lt;" b:x=\'2\' bare y=z>\r\n'
           b'<wpt lat="1" lon="2"><name><![CDATA[<&>]]>&e;&#233;&#x1F600;</name></wpt></gpx>')
    return [Seed("XML", {"raw.gpx": doc}, "raw.gpx")]


@seed_maker("OSM")
def osm_seeds(g):
    """OSM XML by hand (every object kind, multipolygon, route, references)
    and OSM PBF written by pyosmium when it is installed."""
    doc = (b'<?xml version="1.0" encoding="UTF-8"?>\n<osm version="0.6">\n'
           b'<node id="1" lat="0" lon="0"><tag k="amenity" v="a &amp; &#233;"/></node>'
           b'<node id="2" lat="0" lon="1"/><node id="3" lat="1" lon="1"/><node id="4" lat="1" lon="0"/>'
           b'<way id="10"><nd ref="1"/><nd ref="2"/><nd ref="3"/></way>'
           b'<way id="11"><nd ref="3"/><nd ref="4"/><nd ref="1"/><tag k="highway" v="primary"/>'
           b'<tag k="layer" v="-1"/></way>'
           b'<way id="12"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="1"/><tag k="building" v="yes"/></way>'
           b'<relation id="20"><member type="way" ref="10" role="outer"/><member type="way" ref="11" role="outer"/>'
           b'<tag k="type" v="multipolygon"/></relation>'
           b'<relation id="21"><member type="way" ref="11" role=""/><tag k="type" v="route"/></relation>'
           b'<relation id="22"><member type="node" ref="1" role="x"/><member ref="20"/>'
           b'<tag k="name" v="n"/></relation>\n</osm>\n')
    seeds = [Seed("OSM", {"a.osm": doc}, "a.osm")]
    try:
        import osmium
        from osmium.osm.mutable import Node, Relation, Way
    except ImportError:
        return seeds
    with tempfile.TemporaryDirectory() as d:
        for compression in ("zlib", "none"):
            path = os.path.join(d, f"{compression}.osm.pbf")
            w = osmium.SimpleWriter(osmium.io.File(path, f"pbf,pbf_compression={compression}"))
            for i in range(1, 5):
                w.add_node(Node(id=i, location=(i % 2, i // 3), tags={"name": f"n{i}"} if i == 1 else {}))
            w.add_way(Way(id=10, nodes=[1, 2, 3], tags={}))
            w.add_way(Way(id=11, nodes=[3, 4, 1], tags={"highway": "road", "bridge": "yes"}))
            w.add_relation(Relation(id=20, members=[("w", 10, "outer"), ("w", 11, "outer")],
                                    tags={"type": "multipolygon", "landuse": "grass"}))
            w.add_relation(Relation(id=21, members=[("n", 1, ""), ("r", 20, "")], tags={"name": "r"}))
            w.close()
            name = os.path.basename(path)
            seeds.append(Seed("OSM", {name: open(path, "rb").read()}, name))
        # Extracts cut out of a larger area, as real ones are: ways and
        # relations crossing the cut name nodes and members the file lacks;
        # relations of relations, a relation cycle, a repeated id.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "osm"))
        import osm_cut
        area = os.path.join(d, "area.osm.pbf")
        osm_cut.write_area(area)
        for name in ("cut.osm.pbf", "cut.osm"):
            osm_cut.cut(area, os.path.join(d, name), (8.0065, 47.0065, 8.0095, 47.0095))
            seeds.append(Seed("OSM", {name: open(os.path.join(d, name), "rb").read()}, name))
    return seeds


@seed_maker("GML")
def gml_seeds(g):
    # Our GML 3.2 with its schema (mutants hit both files), and a GML 2
    # document with the old coordinate encodings and no schema.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "a.gml")
        layer = _layer(g, GEOMETRIES + [{"type": "GeometryCollection", "geometries": GEOMETRIES[:2]}],
                       {"text": "a\x01<b>"})
        layer.name = "a"
        g.write_vector(layer, path)
        files = {"a.gml": open(path, "rb").read(), "a.xsd": open(os.path.join(folder, "a.xsd"), "rb").read()}
    v2 = (b'<wfs:FeatureCollection xmlns:gml="http://www.opengis.net/gml" xmlns:wfs="w">'
          b'<gml:boundedBy><gml:Box srsName="EPSG:4326"><gml:coordinates>0,0 1,1</gml:coordinates></gml:Box>'
          b'</gml:boundedBy><gml:featureMember><t fid="t.1"><n>1</n><d>2024/01/02</d><g><gml:Polygon '
          b'srsName="urn:ogc:def:crs:EPSG::4326"><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates cs=";" '
          b'ts="|" decimal=",">0;0|1,5;0|1;1|0;0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>'
          b'<gml:innerBoundaryIs><gml:LinearRing><gml:coord><gml:X>0.1</gml:X><gml:Y>0.1</gml:Y></gml:coord>'
          b'</gml:LinearRing></gml:innerBoundaryIs></gml:Polygon></g></t></gml:featureMember>'
          b'<gml:featureMembers><t><g><gml:MultiSurface srsDimension="3"><gml:surfaceMember><gml:Surface>'
          b'<gml:patches><gml:PolygonPatch><gml:exterior><gml:LinearRing><gml:posList>0 0 1 1 0 1 1 1 1'
          b'</gml:posList></gml:LinearRing></gml:exterior></gml:PolygonPatch></gml:patches></gml:Surface>'
          b'</gml:surfaceMember></gml:MultiSurface></g></t></gml:featureMembers></wfs:FeatureCollection>')
    return [Seed("GML", files, "a.gml"), Seed("GML", {"v2.gml": v2}, "v2.gml")]


_KML_DOC = (
    b'<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2" '
    b'xmlns:gx="http://www.google.com/kml/ext/2.2"><Document><name>d</name>'
    b'<Schema name="s" id="s"><SimpleField name="n" type="int"/><SimpleField name="r" type="double"/></Schema>'
    b'<Style id="s0"><LineStyle><color>7f00ff00</color><width>3</width></LineStyle><PolyStyle><color>ff0000ff'
    b'</color></PolyStyle><IconStyle><Icon><href>a,b.png</href></Icon><hotSpot x="0.5" y="1"/></IconStyle>'
    b'<LabelStyle><scale>1.5</scale></LabelStyle></Style><StyleMap id="m"><Pair><key>normal</key><styleUrl>#s0'
    b'</styleUrl></Pair></StyleMap>'
    b'<Placemark id="p"><name>a</name><styleUrl>#m</styleUrl><TimeSpan><begin>2020</begin></TimeSpan>'
    b'<ExtendedData><SchemaData schemaUrl="#s"><SimpleData name="n">3.9</SimpleData><SimpleData name="r">x'
    b'</SimpleData></SchemaData><Data name="name"><value>v</value></Data></ExtendedData><MultiGeometry><Point>'
    b'<coordinates>1, 2, 3</coordinates></Point><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 '
    b'0,0</coordinates></LinearRing></outerBoundaryIs></Polygon><gx:Track><gx:coord>1 2 3</gx:coord></gx:Track>'
    b'</MultiGeometry></Placemark><Folder><name>f</name><GroundOverlay><LatLonBox><north>1</north><south>0'
    b'</south><east>1</east><west>0</west></LatLonBox></GroundOverlay><Placemark><Style><LineStyle><color>'
    b'ff0000ff</color></LineStyle></Style><gx:MultiTrack><gx:Track><gx:coord>1 2</gx:coord></gx:Track>'
    b'</gx:MultiTrack></Placemark></Folder></Document></kml>')


@seed_maker("KML")
def kml_seeds(g):
    written = _layer(g, GEOMETRIES, {"OGR_STYLE": "PEN(c:#FF0000,w:2px);BRUSH(fc:#00FF0080)"})
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "w.kml")
        g.write_vector(written, path)
        ours = open(path, "rb").read()
    return [Seed("KML", {"a.kml": _KML_DOC}, "a.kml"), Seed("KML", {"w.kml": ours}, "w.kml")]


@seed_maker("KMZ")
def kmz_seeds(g):
    import io
    import zipfile
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "w.kmz")
        g.write_vector([_layer(g, GEOMETRIES[:3]), _layer(g, GEOMETRIES[3:], name="other")], path)
        ours = open(path, "rb").read()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("doc.kml", b'<kml><Document><NetworkLink><name>n</name><Link><href>./layers/a.kml</href>'
                              b'</Link></NetworkLink></Document></kml>')
        z.writestr("layers/a.kml", _KML_DOC)
    return [Seed("KMZ", {"w.kmz": ours}, "w.kmz"), Seed("KMZ", {"l.kmz": buf.getvalue()}, "l.kmz")]


@seed_maker("CSV")
def csv_seeds(g):
    points = _layer(g, [{"type": "Point", "coordinates": [i, i / 2]} for i in range(5)])
    wkt = b'id,name,WKT\n1,"a, b",POINT (1 2)\n2,x,"POLYGON ((0 0,1 0,1 1,0 0))"\n3,,\n'
    return [Seed("CSV", {"a.csv": points.to_bytes("a.csv")}, "a.csv"),
            Seed("CSV", {"w.csv": wkt}, "w.csv")]


@seed_maker("Shapefile")
def shapefile_seeds(g):
    import io
    import zipfile
    seeds = []
    layers = {
        "pts": _layer(g, [{"type": "Point", "coordinates": [i, -i]} for i in range(4)], {"text": "é\x01"}),
        "polys": _layer(g, [GEOMETRIES[2], GEOMETRIES[4]]),
        "lines": _layer(g, [GEOMETRIES[1], {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 2]]]}]),
    }
    for name, layer in layers.items():
        archive = zipfile.ZipFile(io.BytesIO(layer.to_bytes(name + ".shp")))
        files = {member: archive.read(member) for member in archive.namelist()}
        seeds.append(Seed("Shapefile", files, name + ".shp"))
    return seeds


@seed_maker("Shapefile base path")
def shapefile_base_path_seeds(g):
    """Sets opened by their extensionless base path (an empty file of that
    name beside them): the vector library's own Shapefile reader."""
    import io
    import zipfile
    layer = _layer(g, [GEOMETRIES[2], GEOMETRIES[4]], {"text": "é"})
    archive = zipfile.ZipFile(io.BytesIO(layer.to_bytes("polys.shp")))
    files = {member: archive.read(member) for member in archive.namelist()}
    files["polys"] = b""
    return [Seed("Shapefile base path", files, "polys")]


@seed_maker("GeoParquet unclaimed")
def geoparquet_unclaimed_seeds(g):
    """Parquet files under an extension no driver claims, recognised by their
    "PAR1" magic: the vector library's own GeoParquet reader. One written by
    pyarrow (dictionary pages, Snappy, dates, timestamps, decimals)."""
    import datetime
    import decimal
    import io
    import pyarrow as pa
    import pyarrow.parquet as pq
    import shapely
    geoms = [shapely.Point(1, 2), shapely.box(0, 0, 1, 1), None]
    table = pa.table({
        "geometry": pa.array([None if x is None else shapely.to_wkb(x) for x in geoms], pa.binary()),
        "name": ["a", "b", "a"],
        "n": pa.array([1, None, 3], pa.int32()),
        "day": pa.array([datetime.date(2024, 1, 2)] * 3, pa.date32()),
        "stamp": pa.array([datetime.datetime(2024, 1, 2, 3, 4, 5)] * 3, pa.timestamp("us")),
        "price": pa.array([decimal.Decimal("1.25")] * 3, pa.decimal128(6, 2)),
    })
    table = table.replace_schema_metadata({"geo": json.dumps(
        {"version": "1.1.0", "primary_column": "geometry",
         "columns": {"geometry": {"encoding": "WKB", "crs": "EPSG:3857"}}})})
    out = io.BytesIO()
    pq.write_table(table, out, compression="snappy", row_group_size=2)
    return [Seed("GeoParquet unclaimed", {"points.gpq": out.getvalue()}, "points.gpq")]


def _zip_members(data):
    import io
    import zipfile
    archive = zipfile.ZipFile(io.BytesIO(data))
    return {member: archive.read(member) for member in archive.namelist()}


@seed_maker("GeoPackage")
def geopackage_seeds(g):
    # One file, several tables: the mutants hit the SQLite pages, the
    # GeoPackage tables and the geometry blobs.
    mixed = _layer(g, GEOMETRIES, {"text": "a\x01b"})
    lines = _layer(g, [GEOMETRIES[1], {"type": "MultiLineString", "coordinates": [[[0, 0], [1, 2]]]}],
                   name="lines")
    polys = _layer(g, [GEOMETRIES[2], GEOMETRIES[4]], name="polys")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "b.gpkg")
        g.write_vector([lines, polys], path)
        two = open(path, "rb").read()
    return [Seed("GeoPackage", {"a.gpkg": mixed.to_bytes("a.gpkg")}, "a.gpkg"),
            Seed("GeoPackage", {"b.gpkg": two}, "b.gpkg")]


@seed_maker("SQLite GeoPackage")
def sqlite_geopackage_seeds(g):
    """GeoPackages under names no driver claims (.sqlite, no extension):
    read by the vector library's own SQLite image. One file of the core's
    writer and one of Python's sqlite3 with 512-byte pages, whose rows span
    interior pages and overflow chains."""
    import sqlite3
    mixed = _layer(g, GEOMETRIES, {"text": "a\x01b"})
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "small")
        con = sqlite3.connect(path)
        con.execute("PRAGMA page_size=512")
        con.execute("CREATE TABLE gpkg_spatial_ref_sys (srs_name, srs_id INTEGER PRIMARY KEY, organization, "
                    "organization_coordsys_id, definition, description)")
        con.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84', 4326, 'EPSG', 4326, 'undefined', NULL)")
        con.execute("CREATE TABLE pts (fid INTEGER PRIMARY KEY, geom BLOB, note DECIMAL(10,2), big BLOB)")
        wkb = struct.pack("<2sBBi", b"GP", 0, 1, 4326) + struct.pack("<BIdd", 1, 1, 10.5, 50.25)
        con.executemany("INSERT INTO pts (geom, note, big) VALUES (?, ?, ?)",
                        [(wkb, i * 1.25, bytes(range(256)) * (8 if i % 5 == 0 else 0)) for i in range(40)])
        con.commit()
        con.close()
        small = open(path, "rb").read()
    return [Seed("SQLite GeoPackage", {"a.sqlite": mixed.to_bytes("a.gpkg")}, "a.sqlite"),
            Seed("SQLite GeoPackage", {"small": small}, "small")]


def _curve_wkbs():
    """Curved geometries as WKB (the module reads them, linearised, but does
    not write them): arcs, a compound curve, a curve polygon, a multicurve
    and a multisurface with z."""
    def header(code):
        return struct.pack("<BI", 1, code)

    def points(coords):
        return struct.pack("<I", len(coords)) + b"".join(struct.pack("<" + "d" * len(c), *c) for c in coords)

    def members(code, parts):
        return header(code) + struct.pack("<I", len(parts)) + b"".join(parts)

    arc = header(8) + points([(0, 0), (1, 1), (2, 0)])
    compound = members(9, [arc, header(2) + points([(2, 0), (0, 0)])])
    return [arc, header(8) + points([(10, 0), (12, 0), (10, 0)]), compound,
            members(10, [compound, header(8) + points([(0.5, 0.2), (1.5, 0.2), (0.5, 0.2)])]),
            members(11, [arc, header(2) + points([(5, 5), (6, 6)])]),
            members(1012, [members(1010, [header(1008) + points([(20, 0, 5), (22, 0, 5), (20, 0, 5)])])])]


@seed_maker("Curves")
def curve_seeds(g):
    """Curve WKB in a GeoPackage (the core's reader and, as .sqlite, the
    vector library's), in GeoParquet (core and library) and as WKT in CSV."""
    import io
    import sqlite3
    import pyarrow as pa
    import pyarrow.parquet as pq
    wkbs = _curve_wkbs()
    points = _layer(g, [{"type": "Point", "coordinates": [i, i]} for i in range(len(wkbs))])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "c.gpkg")
        with open(path, "wb") as f:
            f.write(points.to_bytes("c.gpkg"))
        con = sqlite3.connect(path)
        table, column = con.execute("SELECT table_name, column_name FROM gpkg_geometry_columns").fetchone()
        con.execute("UPDATE gpkg_geometry_columns SET geometry_type_name = 'GEOMETRY'")
        # The spatial index's triggers call geometry functions sqlite3 lacks,
        # and its point boxes would not fit the curves: it goes.
        for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'").fetchall():
            con.execute(f'DROP TRIGGER "{name}"')
        for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'rtree_%' "
                                   "AND sql LIKE '%VIRTUAL%'").fetchall():
            con.execute(f'DROP TABLE "{name}"')
        con.execute("DELETE FROM gpkg_extensions WHERE extension_name = 'gpkg_rtree_index'")
        rowids = [r[0] for r in con.execute(f'SELECT rowid FROM "{table}" ORDER BY rowid')]
        for rowid, wkb in zip(rowids, wkbs):
            blob = struct.pack("<2sBBi", b"GP", 0, 1, 4326) + wkb
            con.execute(f'UPDATE "{table}" SET "{column}" = ? WHERE rowid = ?', (blob, rowid))
        con.commit()
        con.close()
        gpkg = open(path, "rb").read()
    parquet = io.BytesIO()
    table = pa.table({"geometry": pa.array(wkbs, pa.binary()), "n": pa.array(range(len(wkbs)), pa.int32())})
    table = table.replace_schema_metadata({"geo": json.dumps(
        {"version": "1.1.0", "primary_column": "geometry", "columns": {"geometry": {"encoding": "WKB"}}})})
    pq.write_table(table, parquet)
    csv = (b'id,WKT\n1,"CIRCULARSTRING (0 0,1 1,2 0)"\n'
           b'2,"CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0,1 1,2 0),(2 0,0 0)))"\n'
           b'3,"MULTISURFACE Z (CURVEPOLYGON Z (CIRCULARSTRING Z (20 0 5,22 0 5,20 0 5)))"\n')
    seeds = [Seed("Curves", {"c.gpkg": gpkg}, "c.gpkg"), Seed("Curves", {"c.sqlite": gpkg}, "c.sqlite"),
             Seed("Curves", {"c.parquet": parquet.getvalue()}, "c.parquet"),
             Seed("Curves", {"c.gpq": parquet.getvalue()}, "c.gpq"), Seed("Curves", {"c.csv": csv}, "c.csv")]
    # FlatGeobuf and GML curves as GDAL writes them, when pyogrio is there.
    try:
        import numpy as np
        import pyogrio
    except ImportError:
        return seeds
    with tempfile.TemporaryDirectory() as folder:
        for driver, name in (("FlatGeobuf", "c.fgb"), ("GML", "c.gml")):
            path = os.path.join(folder, name)
            pyogrio.raw.write(path, np.array(wkbs, dtype=object), field_data=[], fields=[],
                              geometry_type="Unknown", driver=driver, crs="EPSG:3857")
            data = open(path, "rb").read()
            seeds.append(Seed("Curves", {name: data}, name))
            if driver == "FlatGeobuf":
                seeds.append(Seed("Curves", {"c_fgb": data}, "c_fgb"))
    return seeds


# The grid formats: each written by the module and split into its members
# (header, data, side files), so the fuzzer mutates one member at a time.
GRID_CASES = [
    ("aaigrid", "g.asc", "int16", 1),
    ("aaigrid", "f.asc", "float32", 1),
    ("xyz", "g.xyz", "float32", 1),
    ("gsbg", "g.grd", "float32", 1),
    ("saga", "g.sdat", "int16", 1),
    ("rst", "g.rst", "uint8", 1),
    ("rst", "f.rst", "float32", 1),
    ("envi", "g.envi", "uint16", 2),
    ("ehdr", "g.bil", "int16", 2),
    ("ehdr", "g.flt", "float32", 1),
    ("ers", "g.ers", "float64", 2),
]


@seed_maker("grids")
def grid_seeds(g):
    import numpy as np
    seeds = []
    transform = (10.0, 2.0, 0.0, 50.0, 0.0, -2.0)
    for fmt, name, dtype, bands in GRID_CASES:
        a = (np.arange(bands * 6 * 7) % 50 - 7).reshape(bands, 6, 7).astype(dtype)
        if dtype.startswith("float"):
            a = a / 4
        # Unsigned grids take a nodata their type holds (writers refuse -1).
        nodata = int(np.iinfo(dtype).max) if dtype.startswith("uint") else -1
        r = g.Raster.from_array(a if bands > 1 else a[0], transform, crs="EPSG:32633", nodata=nodata)
        seeds.append(Seed(fmt, _zip_members(r.to_bytes(name)), name))
    return seeds


@seed_maker("VRT")
def vrt_seeds(g):
    import numpy as np
    transform = (1000.0, 10.0, 0.0, 2000.0, 0.0, -10.0)
    source = g.Raster.from_array(np.arange(2 * 12 * 16, dtype="uint8").reshape(2, 12, 16), transform,
                                 crs="EPSG:32632").to_bytes("s.tif")

    def source_xml(kind, inner="", attrs=""):
        return (f'<{kind}{attrs}><SourceFilename relativeToVRT="1">s.tif</SourceFilename>'
                f"<SourceBand>1</SourceBand>{inner}</{kind}>")

    rects = '<SrcRect xOff="2" yOff="1" xSize="10" ySize="8"/><DstRect xOff="0" yOff="0" xSize="20" ySize="16"/>'
    bands = [
        '<VRTRasterBand dataType="Byte" band="1"><NoDataValue>0</NoDataValue>' + source_xml("SimpleSource")
        + "</VRTRasterBand>",
        '<VRTRasterBand dataType="Float32" band="2">' + source_xml(
            "ComplexSource", "<NODATA>3</NODATA><ScaleOffset>1.5</ScaleOffset><ScaleRatio>0.5</ScaleRatio>" + rects,
            ' resampling="bilinear"') + "</VRTRasterBand>",
        '<VRTRasterBand dataType="Int16" band="3">' + source_xml("AveragedSource", rects) + "</VRTRasterBand>",
    ]
    text = ('<VRTDataset rasterXSize="16" rasterYSize="12"><SRS>EPSG:32632</SRS>'
            "<GeoTransform>1000, 10, 0, 2000, 0, -10</GeoTransform>" + "".join(bands) + "</VRTDataset>")
    return [Seed("VRT", {"v.vrt": text.encode(), "s.tif": source}, "v.vrt")]


@seed_maker("LAS")
def las_seeds(g):
    import numpy as np
    n = 12
    arrays = {"x": np.arange(n) * 1.5, "y": np.arange(n) * -2.0, "z": np.linspace(0, 30, n),
              "intensity": np.arange(n) * 100, "classification": np.arange(n) % 6,
              "return_number": np.arange(n) % 3 + 1, "number_of_returns": np.full(n, 3)}
    seeds = []
    for point_format, crs in ((0, None), (3, "EPSG:32633"), (6, "EPSG:32633")):
        cloud = g.PointCloud.from_dict(dict(arrays), crs=crs)
        seeds.append(Seed("LAS", {"p.las": cloud.to_bytes("las", point_format=point_format)}, "p.las"))
    return seeds


@seed_maker("LAZ")
def laz_seeds(g):
    import numpy as np
    n = 40
    rng = np.random.default_rng(5)
    arrays = {"x": np.cumsum(rng.random(n)), "y": rng.random(n) * 10, "z": rng.random(n),
              "intensity": rng.integers(0, 999, n).astype(np.uint16), "classification": np.arange(n) % 6,
              "return_number": np.arange(n) % 3 + 1, "number_of_returns": np.full(n, 3),
              "gps_time": np.cumsum(rng.random(n)), "red": rng.integers(0, 65535, n).astype(np.uint16),
              "green": rng.integers(0, 65535, n).astype(np.uint16), "blue": rng.integers(0, 65535, n).astype(np.uint16),
              "heat": rng.integers(-99, 99, n).astype(np.int16)}
    seeds = []
    for point_format in (1, 3, 7, 8):
        # Format 1 has no colour fields: the writer refuses colours it would drop.
        kept = {k: v for k, v in arrays.items() if point_format != 1 or k not in ("red", "green", "blue")}
        cloud = g.PointCloud.from_dict(kept, crs="EPSG:32633")
        seeds.append(Seed("LAZ", {"p.laz": cloud.to_bytes("laz", point_format=point_format)}, "p.laz"))
    return seeds


@seed_maker("COPC")
def copc_seeds(g):
    """A small COPC file (three levels, a child hierarchy page) whose node
    chunks are cut from the module's own LAZ output."""
    import numpy as np
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "pointcloud"))
    import copc_fixture

    def compress(data, n):
        rec = np.frombuffer(data, dtype=np.uint8).reshape(n, 30)
        xyz = rec[:, 0:12].copy().view("<i4").reshape(n, 3) * 0.01
        cloud = g.PointCloud.from_dict({"x": xyz[:, 0], "y": xyz[:, 1], "z": xyz[:, 2],
                                        "intensity": rec[:, 12:14].copy().view("<u2").ravel(),
                                        "gps_time": rec[:, 22:30].copy().view("<f8").ravel()})
        laz = cloud.to_bytes("laz", point_format=6)
        start = struct.unpack_from("<I", laz, 96)[0]
        table = struct.unpack_from("<q", laz, start)[0]
        return laz[start + 8:table]

    template = g.PointCloud.from_dict({"x": [0.0], "y": [0.0], "z": [0.0]}).to_bytes("laz", point_format=6)
    at = template.find(b"laszip encoded")
    length = struct.unpack_from("<H", template, at + 18)[0]
    record = template[at + 52:at + 52 + length]
    seeds = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "tree.copc.laz")
        copc_fixture.build(path, compress, record, counts={0: 20, 1: 10, 2: 12})
        with open(path, "rb") as f:
            seeds.append(Seed("COPC", {"tree.copc.laz": f.read()}, "tree.copc.laz"))
    return seeds


PROJJSON = {
    "$schema": "https://proj.org/schemas/v0.7/projjson.schema.json",
    "type": "ProjectedCRS", "name": "WGS 84 / UTM zone 33N",
    "base_crs": {"name": "WGS 84", "datum": {"type": "GeodeticReferenceFrame", "name": "World Geodetic System 1984",
                                             "ellipsoid": {"name": "WGS 84", "semi_major_axis": 6378137,
                                                           "inverse_flattening": 298.257223563}},
                 "coordinate_system": {"subtype": "ellipsoidal", "axis": [
                     {"name": "Geodetic latitude", "abbreviation": "Lat", "direction": "north", "unit": "degree"},
                     {"name": "Geodetic longitude", "abbreviation": "Lon", "direction": "east", "unit": "degree"}]}},
    "conversion": {"name": "UTM zone 33N", "method": {"name": "Transverse Mercator",
                                                      "id": {"authority": "EPSG", "code": 9807}},
                   "parameters": [
                       {"name": "Latitude of natural origin", "value": 0, "unit": "degree"},
                       {"name": "Longitude of natural origin", "value": 15, "unit": "degree"},
                       {"name": "Scale factor at natural origin", "value": 0.9996, "unit": "unity"},
                       {"name": "False easting", "value": 500000, "unit": "metre"},
                       {"name": "False northing", "value": 0, "unit": "metre"}]},
    "coordinate_system": {"subtype": "Cartesian", "axis": [
        {"name": "Easting", "abbreviation": "E", "direction": "east", "unit": "metre"},
        {"name": "Northing", "abbreviation": "N", "direction": "north", "unit": "metre"}]},
    "id": {"authority": "EPSG", "code": 32633},
}


@seed_maker("CRS")
def crs_seeds(g):
    import numpy as np
    seeds = []
    for code in (4326, 32633, 3857, 2056, 27700, 3035):
        r = g.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 1, 0, -1), crs=f"EPSG:{code}")
        seeds.append(Seed("WKT", {"crs.txt": r.crs_wkt.encode()}, "crs.txt", kind="crs"))
    seeds.append(Seed("PROJJSON", {"crs.json": json.dumps(PROJJSON).encode()}, "crs.json", kind="crs"))
    seeds.append(Seed("PROJ", {"crs.txt": b"+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 "
                                          b"+x_0=700000 +y_0=6600000 +ellps=GRS80 +units=m +no_defs"},
                      "crs.txt", kind="crs"))
    return seeds


@seed_maker("Arrow")
def arrow_seeds(g):
    # Arrow IPC streams that the child reads with pyarrow and hands to
    # from_arrow: mutated values, nulls, lengths and shapes of valid Arrow data
    # reach the GeoArrow decoding and the value conversions.
    import pyarrow as pa
    seeds = []

    def ipc(table):
        sink = pa.BufferOutputStream()
        with pa.ipc.new_stream(sink, table.schema) as w:
            w.write_table(table, max_chunksize=3)
        return sink.getvalue().to_pybytes()

    by_type = [[gm for gm in GEOMETRIES if gm and gm["type"] == t] for t in ("Point", "Polygon", "MultiPoint")]
    for geoms in by_type:
        layer = _layer(g, geoms + [None])
        for layout in ("separated", "interleaved"):
            table = pa.table(layer.to_arrow(geometry_encoding="geoarrow", coordinates=layout))
            seeds.append(Seed("Arrow", {"a.arrows": ipc(table)}, "a.arrows", kind="arrow"))
    wkb = pa.table(_layer(g, GEOMETRIES).to_arrow(fid_column="fid"))
    extra = pa.table({"kind": pa.array(["a", "b", "a", None, "c", "a"]).dictionary_encode(),
                      "tags": pa.array([[1], [2, 3], None, [], [4], [5]]),
                      "nested": pa.array([{"p": i, "q": str(i)} for i in range(6)]),
                      "when": pa.array(range(6), pa.timestamp("us", tz="UTC")),
                      "big": pa.array([str(i) * 20 for i in range(6)], pa.string_view())})
    for name in extra.column_names:
        wkb = wkb.append_column(name, extra.column(name))
    seeds.append(Seed("Arrow", {"b.arrows": ipc(wkb)}, "b.arrows", kind="arrow"))
    return seeds


@seed_maker("GeoPackage update")
def gpkg_update_seeds(g):
    points = _layer(g, [{"type": "Point", "coordinates": [i, i / 2]} for i in range(60)])
    return [Seed("GeoPackage update", {"a.gpkg": points.to_bytes("a.gpkg")}, "a.gpkg", kind="gpkg-update"),
            Seed("GeoPackage update", {"b.gpkg": _layer(g, GEOMETRIES).to_bytes("b.gpkg")}, "b.gpkg",
                 kind="gpkg-update")]


def _tile_images():
    """Small PNG, JPEG and WebP tiles (4 x 4 pixels keep every read cheap)."""
    import io
    import numpy as np
    from PIL import Image
    out = []
    for fmt, mode, extra in (("PNG", "RGBA", {}), ("PNG", "L", {}), ("JPEG", "RGB", {"quality": 80}),
                             ("WEBP", "RGB", {"lossless": True})):
        a = (np.arange(4 * 4 * len(mode)) * 37 % 256).astype("uint8").reshape(4, 4, len(mode))
        b = io.BytesIO()
        Image.fromarray(a[..., 0] if mode == "L" else a, mode).save(b, fmt, **extra)
        out.append(b.getvalue())
    return out


def _store_files(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            out[os.path.relpath(full, os.path.dirname(root))] = open(full, "rb").read()
    return out


@seed_maker("Parquet")
def parquet_seeds(g):
    seeds = [Seed("Parquet", {"a.parquet": _layer(g, GEOMETRIES).to_bytes("a.parquet")}, "a.parquet")]
    try:
        import io
        import pyarrow as pa
        import pyarrow.parquet as pq
    except ImportError:
        return seeds
    # Dictionary pages, v2 pages, nested levels and the delta encodings.
    table = pa.table({"l": pa.array([[1, None], None, []], pa.list_(pa.int32())),
                      "s": pa.array([{"a": "x"}, None, {"a": None}], pa.struct([("a", pa.string())])),
                      "d": pa.array([5, -7, 1 << 40]), "t": ["aa", "ab", None]})
    for name, kw in [("dict_v2.parquet", {"data_page_version": "2.0", "compression": "zstd"}),
                     ("delta.parquet", {"use_dictionary": False, "compression": "none",
                                        "column_encoding": {"d": "DELTA_BINARY_PACKED", "t": "DELTA_BYTE_ARRAY"}})]:
        buf = io.BytesIO()
        pq.write_table(table, buf, **kw)
        seeds.append(Seed("Parquet", {name: buf.getvalue()}, name))
    return seeds


@seed_maker("FlatGeobuf")
def flatgeobuf_seeds(g):
    # With the Hilbert R-tree (every feature has a box) and without it.
    with_index = _layer(g, [x for x in GEOMETRIES if x is not None])
    return [Seed("FlatGeobuf", {"a.fgb": with_index.to_bytes("a.fgb")}, "a.fgb"),
            Seed("FlatGeobuf", {"b.fgb": _layer(g, GEOMETRIES).to_bytes("b.fgb")}, "b.fgb")]


@seed_maker("FlatGeobuf (vector library)")
def flatgeobuf_library_seeds(g):
    # Without an extension no driver claims the file: the vector library's
    # readers take it by its signature (indexed, plain, patch byte 1, and a
    # legacy-layout header with one record).
    with_index = _layer(g, [x for x in GEOMETRIES if x is not None]).to_bytes("a.fgb")
    plain = _layer(g, GEOMETRIES).to_bytes("b.fgb")
    patch1 = with_index[:7] + b"\x01" + with_index[8:]
    legacy_header = bytes([1, 0, 0]) + struct.pack("<iH", 4326, 1) + bytes([1]) + b"v" + bytes([7, 1]) + \
        struct.pack("<i", 0)
    geom = bytes([1, 0]) + struct.pack("<Idd", 1, 1.5, 2.5) + struct.pack("<I", 0)
    props = struct.pack("<Hq", 0, 42)
    legacy = b"fgb\x03fgb\x00" + struct.pack("<I", len(legacy_header)) + legacy_header + \
        struct.pack("<II", 4 + len(geom) + len(props), len(geom)) + geom + props
    return [Seed("FlatGeobuf (vector library)", {name: data}, name)
            for name, data in (("indexed", with_index), ("plain", plain), ("patch1", patch1), ("legacy", legacy))]


@seed_maker("Zarr")
def zarr_seeds(g):
    """Stores written by the module (both versions, overviews, conventions)
    and, when numcodecs is there, chunks in every codec of the reader."""
    import numpy as np
    seeds = []
    a = (np.arange(3 * 20 * 30) % 97).reshape(3, 20, 30).astype("int16")
    with tempfile.TemporaryDirectory() as d:
        for i, (fmt, compress, conv) in enumerate((("2", "ZLIB", "GDAL"), ("3", "ZSTD", "SPATIAL_PROJ"),
                                                   ("2", "GZIP", "CF"))):
            path = os.path.join(d, f"s{i}.zarr")
            r = g.Raster.from_array(a if i != 1 else a[0], (10.0, 2.0, 0.0, 50.0, 0.0, -2.0), crs="EPSG:32633",
                                    nodata=-1)
            r.write(path, driver="Zarr", compress=compress,
                    options={"FORMAT": fmt, "GEOREFERENCING_CONVENTION": conv, "OVERVIEW_LEVELS": "2"})
            seeds.append(Seed("Zarr", _store_files(path), f"s{i}.zarr", "store"))
    try:
        import numcodecs
    except ImportError:
        return seeds
    raw = a[0].tobytes()
    zarray = {"shape": [20, 30], "chunks": [20, 30], "dtype": "<i2", "fill_value": 0, "filters": None,
              "order": "C", "zarr_format": 2}
    for i, codec in enumerate((numcodecs.Blosc("blosclz", 5, numcodecs.Blosc.SHUFFLE, 256),
                               numcodecs.Blosc("lz4", 5, numcodecs.Blosc.BITSHUFFLE, 256),
                               numcodecs.LZ4(), numcodecs.Zstd(), numcodecs.Zlib())):
        meta = dict(zarray, compressor=codec.get_config())
        seeds.append(Seed("Zarr", {f"c{i}.zarr/.zarray": json.dumps(meta).encode(),
                                   f"c{i}.zarr/0.0": codec.encode(raw)}, f"c{i}.zarr", "store"))
    shard = {"zarr_format": 3, "node_type": "array", "shape": [20, 30], "data_type": "int16",
             "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": [20, 30]}},
             "chunk_key_encoding": {"name": "default"}, "fill_value": 0,
             "codecs": [{"name": "sharding_indexed", "configuration": {
                 "chunk_shape": [10, 30], "codecs": [{"name": "bytes", "configuration": {"endian": "little"}}],
                 "index_codecs": [{"name": "bytes"}, {"name": "crc32c"}], "index_location": "end"}}]}
    index = struct.pack("<4Q", 0, 600, 600, 600) + b"\0\0\0\0"
    seeds.append(Seed("Zarr", {"sh.zarr/zarr.json": json.dumps(shard).encode(), "sh.zarr/c/0/0": raw + index},
                      "sh.zarr", "store"))
    return seeds


@seed_maker("netCDF")
def netcdf_seeds(g):
    """Classic files of our writer (CDF-1, CDF-2, CDF-5) and, when
    netCDF4-python is there, its classic and 64-bit-data files with a record
    dimension, _Unsigned and a grid mapping, and a netCDF-4 (HDF5) file with
    contiguous, chunked and compressed variables and string attributes (its
    dimension lists and strings live in the global heap, which the reader
    checks before libhdf5 walks it)."""
    import numpy as np
    seeds = []
    a = (np.arange(3 * 12 * 10) % 251).reshape(3, 12, 10).astype("uint8")
    transform = (440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0)
    with tempfile.TemporaryDirectory() as d:
        for i, (fmt, array, crs) in enumerate((("NC", a[0], "EPSG:32633"), ("NC2", a.astype("int16"), "EPSG:4326"),
                                               ("NC5", a.astype("float32"), None))):
            path = os.path.join(d, f"w{i}.nc")
            g.Raster.from_array(array, transform, crs=crs, nodata=7).write(path, options={"FORMAT": fmt})
            seeds.append(Seed("netCDF", {f"w{i}.nc": open(path, "rb").read()}, f"w{i}.nc"))
        try:
            import netCDF4
        except ImportError:
            return seeds
        for name, fmt in (("r.nc", "NETCDF3_CLASSIC"), ("r5.nc", "NETCDF3_64BIT_DATA")):
            path = os.path.join(d, name)
            with netCDF4.Dataset(path, "w", format=fmt) as ds:
                ds.title = "seed"
                ds.createDimension("time", None)
                ds.createDimension("lat", 12)
                ds.createDimension("lon", 10)
                ds.createVariable("lat", "f8", ("lat",))[:] = np.arange(12) + 0.5
                ds.createVariable("lon", "f8", ("lon",))[:] = np.arange(10) + 0.5
                gm = ds.createVariable("crs", "i4")
                gm.grid_mapping_name = "lambert_conformal_conic"
                gm.standard_parallel = [33.0, 45.0]
                v = ds.createVariable("v", "i1", ("time", "lat", "lon"), fill_value=-1)
                v._Unsigned = "true"
                v.grid_mapping = "crs"
                v[0:3] = a.astype("int8")
            seeds.append(Seed("netCDF", {name: open(path, "rb").read()}, name))
        path = os.path.join(d, "h.nc")
        with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
            ds.setncattr_string("names", ["alpha", "beta"])
            ds.createDimension("time", None)
            ds.createDimension("lat", 12)
            ds.createDimension("lon", 10)
            ds.createVariable("lat", "f8", ("lat",))[:] = np.arange(12) + 0.5
            ds.createVariable("lon", "f8", ("lon",))[:] = np.arange(10) + 0.5
            v = ds.createVariable("v", "i2", ("time", "lat", "lon"), zlib=True, fill_value=-1)
            v[0:3] = a.astype("int16")
            w = ds.createVariable("w", ">f4", ("lat", "lon"), contiguous=True, endian="big")
            w[:] = a[0].astype("float32")
            w.units = "m"
        seeds.append(Seed("netCDF", {"h.nc": open(path, "rb").read()}, "h.nc"))
        # Chunked variables read without the library: few chunks (listed at
        # open) with every filter we undo, and many (fetched in batches).
        for name, chunks in (("c.nc", (5, 7)), ("m.nc", (2, 2))):
            path = os.path.join(d, name)
            with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
                ds.createDimension("y", 34)
                ds.createDimension("x", 36)
                v = ds.createVariable("v", "f4", ("y", "x"), chunksizes=chunks, zlib=True, shuffle=True,
                                      fletcher32=True, fill_value=-9)
                v[:30] = np.arange(30 * 36, dtype="f4").reshape(30, 36)
            seeds.append(Seed("netCDF", {name: open(path, "rb").read()}, name))
    return seeds


@seed_maker("DTED")
def dted_seeds(g):
    """Level 0 cells (the smallest DTED holds): one plain, one behind the
    tape volume and header labels, one in the southern and western
    hemispheres with a coarser longitude interval."""
    import numpy as np
    step = 30 / 3600
    seeds = []
    for name, lon0, lat0, cols in [("n.dt0", 7, 45, 121), ("s.dt0", -73, -56, 61)]:
        dx = 1 / (cols - 1)
        rng = np.random.default_rng(cols)
        data = rng.integers(-400, 4000, (121, cols), dtype="int16")
        data[0, 0] = -32767
        r = g.Raster.from_array(data, (lon0 - dx / 2, dx, 0.0, lat0 + 1 + step / 2, 0.0, -step), crs="EPSG:4326",
                                nodata=-32767)
        seeds.append(Seed("DTED", {name: r.to_bytes(name)}, name))
    labelled = b"VOL" + b" " * 77 + b"HDR" + b" " * 77 + seeds[0].files["n.dt0"]
    seeds.append(Seed("DTED", {"l.dt0": labelled}, "l.dt0"))
    return seeds


@seed_maker("SRTMHGT")
def srtmhgt_seeds(g):
    """A 3-arc-second tile (1201 x 1201 posts, the smallest size the format
    has: 2.9 MB), written here since the module only reads the format: big-
    endian heights with a few voids, named after its south-west corner. The
    same bytes under a producer's suffixed name in the other hemispheres."""
    import numpy as np
    side = 1201
    y, x = np.mgrid[0:side, 0:side]
    data = ((x * 7 + y * 3) % 4000 - 400).astype(">i2")
    data[0, 0] = data[600, 17] = -32768
    raw = data.tobytes()
    return [Seed("SRTMHGT", {"N45E007.hgt": raw}, "N45E007.hgt"),
            Seed("SRTMHGT", {"S56W073.SRTMGL3.hgt": raw}, "S56W073.SRTMGL3.hgt")]


@seed_maker("PNG")
def png_seeds(g):
    """Our 8- and 16-bit PNGs with their world files, and a hand-made 2-bit
    palette image with a transparency chunk (a layout our writer never makes)."""
    import zlib
    import numpy as np
    seeds = []
    transform = (100.0, 2.0, 0.0, 220.0, 0.0, -2.0)
    for name, array, nodata in (("g.png", (np.arange(9 * 7) % 200).reshape(9, 7).astype("uint8"), 3),
                                ("c.png", (np.arange(3 * 6 * 5) * 997 % 65536).reshape(3, 6, 5).astype("uint16"),
                                 None)):
        r = g.Raster.from_array(array, transform, crs="EPSG:32633", nodata=nodata)
        data = r.to_bytes(name)
        seeds.append(Seed("PNG", _zip_members(data) if data[:2] == b"PK" else {name: data}, name))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes([0b00011011, 0b11100100]) for _ in range(4))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 4, 2, 3, 0, 0, 0)) +
           chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x00\x80") + chunk(b"IDAT", zlib.compress(rows)) +
           chunk(b"IEND", b""))
    seeds.append(Seed("PNG", {"p.png": png, "p.pgw": b"1\n0\n0\n-1\n0.5\n3.5\n"}, "p.png"))
    return seeds


@seed_maker("Imagine")
def imagine_seeds(g):
    """Imagine files of GDAL (through rasterio, when installed): raw and
    run-length blocks, packed 4-bit samples, nodata and a projected CRS."""
    import numpy as np
    try:
        import rasterio
        from rasterio.transform import Affine
    except ImportError:
        return []
    seeds = []
    a = (np.arange(2 * 70 * 90) % 13).reshape(2, 70, 90)
    with tempfile.TemporaryDirectory() as d:
        for name, dtype, options in (("u8.img", "uint8", {}), ("rle.img", "int16", {"COMPRESSED": "YES"}),
                                     ("u4.img", "uint8", {"NBITS": "4"})):
            path = os.path.join(d, name)
            with rasterio.open(path, "w", driver="HFA", width=90, height=70, count=2, dtype=dtype, nodata=0,
                               crs="EPSG:32633", transform=Affine(30, 0, 440000, 0, -30, 3750000), **options) as ds:
                ds.write((a - (5 if dtype == "int16" else 0)).astype(dtype))
            seeds.append(Seed("Imagine", {name: open(path, "rb").read()}, name))
    return seeds


@seed_maker("JPEG 2000")
def jp2_seeds(g):
    """Our JP2 files (GeoJP2 box, 8-bit RGB and signed 16-bit) and, with
    imagecodecs, a bare codestream."""
    import numpy as np
    seeds = []
    transform = (500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0)
    for name, array in (("rgb.jp2", (np.arange(3 * 20 * 24) % 251).reshape(3, 20, 24).astype("uint8")),
                        ("s16.jp2", (np.arange(16 * 12) * 37 - 3000).reshape(16, 12).astype("int16"))):
        r = g.Raster.from_array(array, transform, crs="EPSG:32633")
        data = r.to_bytes(name)
        seeds.append(Seed("JP2", _zip_members(data) if data[:2] == b"PK" else {name: data}, name))
    try:
        import imagecodecs
    except ImportError:
        return seeds
    j2k = imagecodecs.jpeg2k_encode((np.arange(16 * 16) % 200).reshape(16, 16).astype("uint8"), codecformat="J2K",
                                    level=0)
    seeds.append(Seed("JP2", {"b.j2k": j2k}, "b.j2k"))
    return seeds


@seed_maker("GeoPackage raster")
def gpkg_raster_seeds(g):
    """GeoPackage rasters of our writer: PNG image tiles, a 16-bit coverage and
    a Float32 (TIFF tile) coverage, each over two zoom levels."""
    import numpy as np
    seeds = []
    transform = (10.0, 2.0, 0.0, 50.0, 0.0, -2.0)
    y, x = np.mgrid[0:300, 0:280]
    for name, array in (("rgb.gpkg", np.stack([x % 256, y % 256, (x + y) % 256]).astype("uint8")),
                        ("i16.gpkg", (x * 3 - y * 5).astype("int16")),
                        ("f32.gpkg", (x / 7 - y / 3).astype("float32"))):
        r = g.Raster.from_array(array, transform, crs="EPSG:32633", nodata=None if "rgb" in name else -1)
        data = r.to_bytes(name)
        seeds.append(Seed("GeoPackage raster", _zip_members(data) if data[:2] == b"PK" else {name: data}, name))
    return seeds


@seed_maker("PMTiles")
def pmtiles_seeds(g):
    import gzip
    import io
    from pmtiles.tile import Compression, TileType, zxy_to_tileid
    from pmtiles.writer import Writer
    seeds = []
    images = _tile_images()
    for i, (tile_type, compress) in enumerate(((TileType.PNG, False), (TileType.JPEG, True), (TileType.WEBP, False))):
        f = io.BytesIO()
        w = Writer(f)
        keys = [(0, 0, 0), (1, 0, 0), (1, 1, 1), (2, 1, 2), (2, 2, 2)]
        for n, (z, x, y) in enumerate(sorted(keys, key=lambda k: zxy_to_tileid(*k))):
            data = images[0 if tile_type == TileType.PNG and n % 2 else [0, 2, 3][i]]
            w.write_tile(zxy_to_tileid(z, x, y), gzip.compress(data, mtime=0) if compress else data)
        w.finalize({"tile_type": tile_type, "tile_compression": Compression.GZIP if compress else Compression.NONE,
                    "min_zoom": 0, "max_zoom": 2, "min_lon_e7": -1000000000, "min_lat_e7": -500000000,
                    "max_lon_e7": 1200000000, "max_lat_e7": 600000000, "center_zoom": 0, "center_lon_e7": 0,
                    "center_lat_e7": 0}, {"name": "seed", "json": "{}"})
        seeds.append(Seed("PMTiles", {f"s{i}.pmtiles": f.getvalue()}, f"s{i}.pmtiles"))
    return seeds


@seed_maker("MBTiles")
def mbtiles_seeds(g):
    import sqlite3
    seeds = []
    images = _tile_images()
    with tempfile.TemporaryDirectory() as d:
        for i, layout in enumerate(("table", "view")):
            path = os.path.join(d, f"m{i}.mbtiles")
            con = sqlite3.connect(path)
            con.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
            con.executemany("INSERT INTO metadata VALUES (?, ?)",
                            [("format", "png"), ("bounds", "-100,-50,120,60"), ("minzoom", "0"), ("maxzoom", "2")])
            rows = [(0, 0, 0, images[0]), (1, 1, 0, images[1]), (2, 1, 1, images[0]), (2, 2, 2, images[1])]
            if layout == "table":
                con.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                            "tile_data BLOB)")
                con.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)", rows)
            else:
                con.execute("CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id)")
                con.execute("CREATE TABLE images (tile_data BLOB, tile_id)")
                con.execute("CREATE VIEW tiles AS SELECT zoom_level, tile_column, tile_row, tile_data FROM map "
                            "JOIN images ON images.tile_id = map.tile_id")
                for n, (z, x, y, data) in enumerate(rows):
                    con.execute("INSERT INTO map VALUES (?, ?, ?, ?)", (z, x, y, n))
                    con.execute("INSERT INTO images VALUES (?, ?)", (data, str(n)))
            con.commit()
            con.close()
            seeds.append(Seed("MBTiles", {f"m{i}.mbtiles": open(path, "rb").read()}, f"m{i}.mbtiles"))
    return seeds



@seed_maker("MVT")
def mvt_seeds(g):
    """Vector tile archives written by the module, and single tiles (plain
    .mvt, gzip .pbf) taken out of them."""
    import gzip
    import sqlite3
    layer = _layer(g, [geom for geom in GEOMETRIES if geom])
    seeds = []
    with tempfile.TemporaryDirectory() as d:
        for name in ("v.pmtiles", "v.mbtiles"):
            path = os.path.join(d, name)
            g.write_vector(layer, path)
            seeds.append(Seed("MVT", {name: open(path, "rb").read()}, name))
        con = sqlite3.connect(os.path.join(d, "v.mbtiles"))
        (tile,) = con.execute("SELECT tile_data FROM tiles WHERE zoom_level = 2 LIMIT 1").fetchone()
        con.close()
    seeds.append(Seed("MVT", {"t.mvt": gzip.decompress(tile)}, "t.mvt"))
    seeds.append(Seed("MVT", {"t.pbf": tile}, "t.pbf"))
    return seeds


@seed_maker("MapInfo")
def mapinfo_seeds(g):
    """TAB tables (the .tab, .dat, .map and .id files, one mutated at a time)
    written by the module and built byte by byte with every object kind, a
    seamless index over one of them, and MIF/MID pairs."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "mapinfo"))
    import make_tab_fixture
    layer = _layer(g, GEOMETRIES + [{"type": "MultiLineString", "coordinates": [[[0, 0], [1, 2]], [[3, 3], [4, 5]]]}])
    seeds = []
    tab = _zip_members(layer.to_bytes("t.tab"))
    seeds.append(Seed("MapInfo", tab, "t.tab"))
    index = ('!table\n!version 300\n!charset Neutral\n\nDefinition Table\n  Type NATIVE Charset "Neutral"\n'
             '  Fields 1\n    Table Char (10) ;\nBegin_Metadata\n"\\IsSeamless" = "TRUE"\nEnd_Metadata\n').encode()
    dat = struct.pack("<BBBBIHH", 3, 126, 1, 1, 1, 65, 11) + bytes(20)
    dat += b"Table".ljust(11, b"\0") + b"C" + bytes(4) + bytes([10]) + bytes(15) + b"\r" + b" t".ljust(11, b"\0") + b"\x1a"
    seeds.append(Seed("MapInfo", dict(tab, **{"index.tab": index, "index.dat": dat}), "index.tab"))
    with tempfile.TemporaryDirectory() as d:
        make_tab_fixture.build(d)
        files = {name: open(os.path.join(d, name), "rb").read() for name in os.listdir(d)}
    seeds.append(Seed("MapInfo", files, "fixture.tab"))
    mif = _zip_members(layer.to_bytes("m.mif"))
    seeds.append(Seed("MapInfo", mif, "m.mif"))
    text = (b'Version 300\nCharset "WindowsLatin1"\nDelimiter "\t"\nCoordSys Earth Projection 8, 104, "m", 9, 0, '
            b'0.9996, 500000, 0\nColumns 3\n  a Char(5)\n  d Date\n  t DateTime\nData\n'
            b'Arc 0 0 2 2 0 90\nEllipse 0 0 4 2\nRect 0 0 1 1\nRoundRect 0 0 1 1 0.2\nText "a""b" 1 2 3 4\n'
            b'Collection 2\n Point 1 2\n Pen (1,2,0)\n Line 0 0 1 1\nRegion 2 4 0 0 1 0 1 1 0 0 3 0.2 0.2 0.5 0.2 0.2 0.2\n')
    seeds.append(Seed("MapInfo", {"x.mif": text, "x.mid": b'"\xe9"\t20240305\t20240305102030\n' * 7}, "x.mif"))
    return seeds


@seed_maker("Raster library grids")
def raster_library_grid_seeds(g):
    """GRASS ASCII, Surfer text and binary, PCRaster, binary grid directories
    and JPEG with a world file, each read by the raster library's modules."""
    import numpy as np
    t = (100.0, 2.0, 0.0, 50.0, 0.0, -2.0)
    ints = g.Raster.from_array(np.arange(6 * 5, dtype="int32").reshape(6, 5) - 3, t, nodata=-3)
    floats = g.Raster.from_array(np.linspace(-2, 9, 4 * 7, dtype="float32").reshape(4, 7), t, nodata=-2)
    seeds = []
    with tempfile.TemporaryDirectory() as d:
        def written(raster, name, **kw):
            g.write_raster(raster, os.path.join(d, name), **kw)
            return {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)
                    if os.path.isfile(os.path.join(d, n)) and n.split(".")[0] == name.split(".")[0]}
        seeds.append(Seed("GRASS ASCII", written(ints, "g.txt", driver="GRASSASCIIGrid"), "g.txt"))
        seeds.append(Seed("PCRaster", written(floats, "p.map"), "p.map"))
        seeds.append(Seed("PCRaster", written(ints, "n.map"), "n.map"))
        seeds.append(Seed("JPEG", written(g.Raster.from_array(
            (np.arange(3 * 16 * 16) % 251).astype("uint8").reshape(3, 16, 16), t), "j.jpg"), "j.jpg"))
        g.write_raster(floats, os.path.join(d, "aig"), driver="AIG")
        files = {"aig/" + n: open(os.path.join(d, "aig", n), "rb").read() for n in os.listdir(os.path.join(d, "aig"))}
        seeds.append(Seed("AIG", files, "aig", kind="store"))
    seeds.append(Seed("Surfer", {"s.grd": b"DSAA\n3 2\n0 30\n0 20\n1 6\n1 2 1.70141e38\n4 5 6\n"}, "s.grd"))
    head = b"DSRB" + struct.pack("<ii", 4, 2) + b"GRID" + struct.pack("<iii", 72, 2, 3)
    head += struct.pack("<8d", 0.0, 0.0, 10.0, 10.0, 1.0, 6.0, 0.0, 1.70141e38)
    seeds.append(Seed("Surfer", {"b.grd": head + b"DATA" + struct.pack("<i", 48) + struct.pack("<6d", *range(6))},
                      "b.grd"))
    return seeds

def make_seeds(g, only=None):
    seeds = []
    for name, maker in SEED_MAKERS.items():
        if only and name not in only:
            continue
        seeds.extend(maker(g))
    return seeds


# ---------------------------------------------------------------------------
# Mutations

INTERESTING_8 = [0, 1, 0x7F, 0x80, 0xFF]
INTERESTING_32 = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000, 0x7FFF]
INTERESTING_64 = [0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 1 << 40]
TEXT_BITS = [b"\x00", b"\x01", b"\x1f", b"\n", b"\"", b"\\", b"{", b"[", b"]", b"}", b",", b"-",
             b"1e308", b"99999999999999999999", b"NaN", b"\xff", b"\xc3", b"[[[[[[[["]


def mutate(data: bytes, rng: random.Random) -> bytes:
    b = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 4))):
        op = rng.randrange(9)
        n = len(b)
        if n == 0:
            b += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 8)))
            continue
        at = rng.randrange(n)
        if op == 0:    # bit flips
            for _ in range(rng.randrange(1, 9)):
                i = rng.randrange(n)
                b[i] ^= 1 << rng.randrange(8)
        elif op == 1:  # one byte to an edge value
            b[at] = rng.choice(INTERESTING_8)
        elif op == 2:  # a run of random bytes
            run = rng.randrange(1, 33)
            b[at:at + run] = bytes(rng.randrange(256) for _ in range(min(run, n - at)))
        elif op == 3:  # truncation
            del b[rng.randrange(n):]
        elif op == 4:  # delete a run
            del b[at:at + rng.randrange(1, 65)]
        elif op == 5:  # duplicate a run somewhere else
            run = bytes(b[at:at + rng.randrange(1, 65)])
            i = rng.randrange(len(b) + 1)
            b[i:i] = run
        elif op == 6:  # a huge or edge integer over a header field
            if rng.random() < 0.7:
                v, fmt = rng.choice(INTERESTING_32), rng.choice(("<I", ">I", "<H", ">H"))
                v &= 0xFFFF if fmt.endswith("H") else 0xFFFFFFFF
            else:
                v, fmt = rng.choice(INTERESTING_64), rng.choice(("<Q", ">Q"))
            i = rng.randrange(min(n, 512)) if rng.random() < 0.6 else at  # headers sit at the start
            raw = struct.pack(fmt, v)
            b[i:i + len(raw)] = raw
        elif op == 7:  # text: a token or control character inserted
            tok = rng.choice(TEXT_BITS)
            b[at:at] = tok
        else:          # text: a number replaced by a huge one
            digits = [i for i in range(n) if 0x30 <= b[i] <= 0x39]
            if digits:
                i = rng.choice(digits)
                b[i:i + 1] = rng.choice((b"4294967296", b"18446744073709551616", b"1e400", b"-0", b"999999999"))
    return bytes(b)


# ---------------------------------------------------------------------------
# The child: reads each mutant it is sent, answers one JSON line per mutant.


def child_main():
    import _gorvex
    import gorvex.errors
    allowed = gorvex.errors.GorvexError

    def consume_raster(r):
        r.read()
        for level in range(len(r.overviews)):
            r.read(overview=level)
        _ = (r.crs, r.crs_wkt, r.transform, r.bounds, r.nodata, r.dtype, r.shape)

    def consume_layer(layer):
        layer.to_geojson()
        _ = layer.__geo_interface__
        layer.to_wkb()
        _ = (layer.fields, layer.bounds, layer.crs, layer.crs_wkt, layer.geometry_type)
        json.loads(layer.to_bytes("out.geojson"))

    def consume(obj):
        if isinstance(obj, _gorvex.Raster):
            consume_raster(obj)
        elif isinstance(obj, _gorvex.Layer):
            consume_layer(obj)
        else:
            for layer in obj.layers:
                consume_layer(layer)

    def run(path, kind):
        steps = []
        if kind == "crs":
            text = open(path, "rb").read().decode("utf-8", "replace")
            steps.append(lambda: _gorvex.transform_points([10.0, 500000.0], [50.0, 4000000.0], text, "EPSG:4326"))
            steps.append(lambda: _gorvex.Layer.from_geojson(
                '{"type":"Point","coordinates":[15,10]}', crs=text).to_crs("EPSG:4326").to_geojson())
        elif path.endswith((".las", ".laz")):
            data = open(path, "rb").read()

            def points():
                f = _gorvex.open_points(path)
                _ = (f.header, f.bounds, f.crs, f.dimensions, f.point_count, f.copc_nodes())
                f.read().to_numpy()
            steps.append(points)
            steps.append(lambda: _gorvex.read_points_bytes(data).to_numpy())
        elif kind == "arrow":
            import pyarrow as pa
            try:
                table = pa.ipc.open_stream(open(path, "rb").read()).read_all()
                # The C interface carries no buffer sizes: a producer must hand over
                # arrays whose offsets stay inside their data. What pyarrow would not
                # vouch for is not passed on; offsets inside the structure (children,
                # dictionaries, views, lists) are still checked by the import itself.
                table.validate(full=True)
                table.__arrow_c_stream__()
            except (pa.ArrowException, ValueError, OSError):
                table = None  # pyarrow refused the bytes: nothing reaches gorvex
            if table is not None:
                steps.append(lambda: consume_layer(_gorvex.from_arrow(table)))
                steps.append(lambda: pa.table(_gorvex.from_arrow(table).to_arrow()).validate(full=True))
        elif kind == "store":
            def lazy_store():
                r = _gorvex.open_raster(path, lazy=True)
                consume_raster(r)
                for i in range(len(r.overviews)):
                    r.read(overview=i)
            steps.append(lambda: consume(_gorvex.open(path)))
            steps.append(lambda: _gorvex.info(path, stats=True))
            steps.append(lazy_store)
        elif kind == "stac":
            def mosaic():
                r = _gorvex.open_raster('STACIT:"%s"' % path, lazy=True)
                _ = (r.crs, r.transform, r.nodata, r.dtype, r.shape)
                r.read(window=(0, 0, min(r.width, 64), min(r.height, 64)))
            steps.append(lambda: consume(_gorvex.open(path)))
            steps.append(lambda: _gorvex.info(path))
            steps.append(mosaic)
        elif kind == "gpkg-update":
            data = open(path, "rb").read()
            copy = path + ".update.gpkg"
            extra = _gorvex.Layer.from_geojson(
                '{"type":"FeatureCollection","features":[{"type":"Feature","geometry":'
                '{"type":"Point","coordinates":[1,2]},"properties":{"id":7,"name":"x"}}]}',
                name="seed", crs="EPSG:3857")
            for mode in ("append", "overwrite"):
                def update(mode=mode):
                    with open(copy, "wb") as f:
                        f.write(data)
                    try:
                        _gorvex.write_vector(extra, copy, **{mode: True})
                    except allowed:
                        with open(copy, "rb") as f:
                            if f.read() != data:
                                raise AssertionError("a failed update changed the file")
                        raise
                steps.append(update)
        else:
            data = open(path, "rb").read()
            name = os.path.basename(path)
            steps.append(lambda: consume(_gorvex.open(path)))
            steps.append(lambda: consume(_gorvex.open_bytes(data, name)))
            steps.append(lambda: _gorvex.info(path, stats=True))
            if name.endswith((".tif", ".pmtiles", ".mbtiles")):
                def lazy():
                    r = _gorvex.open_bytes(data, name, lazy=True)
                    consume_raster(r)
                    if r.width > 2 and r.height > 2:
                        r.read(1, window=(1, 1, r.width - 2, r.height - 2))
                steps.append(lazy)
        for step in steps:
            try:
                step()
            except allowed:
                pass

    for line in sys.stdin:
        job = json.loads(line)
        try:
            run(job["path"], job["kind"])
            answer = {"ok": True}
        except BaseException as e:  # noqa: B902 - everything outside gorvex.errors is a finding
            answer = {"ok": False, "error": f"{type(e).__module__}.{type(e).__qualname__}: {e}"[:2000],
                      "traceback": traceback.format_exc()[-4000:]}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


# ---------------------------------------------------------------------------
# The parent: workers, caps, findings.

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer")


def sanitized() -> bool:
    return "asan" in os.environ.get("LD_PRELOAD", "") or "san" in os.environ.get("GORVEX_SANITIZER", "")


class Worker:
    """One child process that reads mutants until one kills it."""

    RESTART_EVERY = 300  # mutants; bounds what a slow leak can grow to

    def __init__(self, root, memory_mb):
        self.dir = tempfile.mkdtemp(prefix="worker-", dir=root)
        self.memory_mb = memory_mb
        self.proc = None
        self.served = 0

    def start(self):
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        memory = self.memory_mb << 20

        def limits():
            if not sanitized():  # the sanitizers reserve far more address space than they use
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        env = dict(os.environ)
        # The child runs in its own folder: relative import paths must not move with it.
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in sys.path[1:] if p)
        env.setdefault("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] += f":detect_leaks=0:hard_rss_limit_mb={self.memory_mb}:allocator_may_return_null=1"
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     preexec_fn=limits, env=env, cwd=self.dir)
        self.served = 0

    def stop(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
            self.stderr.close()

    def run(self, seed, files, timeout):
        """None when the mutant was read cleanly, else what went wrong."""
        if self.proc is None or self.served >= self.RESTART_EVERY:
            self.stop()
            self.start()
        case = os.path.join(self.dir, "case")
        shutil.rmtree(case, ignore_errors=True)
        os.makedirs(case)
        _write_files(case, files)
        job = json.dumps({"path": os.path.join(case, seed.target), "kind": seed.kind}) + "\n"
        self.served += 1
        try:
            self.proc.stdin.write(job.encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            self.stop()
            return {"what": f"hang: no answer within {timeout} s"}
        line = self.proc.stdout.readline()
        if not line:
            code = self.proc.wait()
            self.stderr.flush()
            tail = open(self.stderr_path, "rb").read()[-6000:].decode("utf-8", "replace")
            self.stop()
            what = f"died by signal {-code}" if code < 0 else f"exited with {code}"
            if any(mark in tail for mark in SANITIZER_MARKS):
                what = "sanitizer report (" + what + ")"
            return {"what": what, "stderr": tail}
        answer = json.loads(line)
        if answer["ok"]:
            self.stderr.flush()
            if os.path.getsize(self.stderr_path) and sanitized():
                tail = open(self.stderr_path, "rb").read()[-6000:].decode("utf-8", "replace")
                if any(mark in tail for mark in SANITIZER_MARKS):
                    self.stop()
                    return {"what": "sanitizer report", "stderr": tail}
            return None
        return {"what": "exception outside gorvex.errors: " + answer["error"], "traceback": answer["traceback"]}


def _write_files(folder, files):
    """The dataset's files below `folder`; names may hold "/" (store folders)."""
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def save_finding(findings_dir, seed, files, outcome):
    os.makedirs(findings_dir, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=f"{seed.format}-", dir=findings_dir)
    _write_files(folder, files)
    with open(os.path.join(folder, "finding.json"), "w") as f:
        json.dump({"format": seed.format, "target": seed.target, "kind": seed.kind, **outcome}, f, indent=1)
    return folder


def fuzz(args):
    import _gorvex
    seeds = make_seeds(_gorvex, set(args.formats.split(",")) if args.formats else None)
    if not seeds:
        print("fuzz: no seeds", file=sys.stderr)
        return 1
    rng = random.Random(args.seed)
    root = tempfile.mkdtemp(prefix="gorvex-fuzz-")
    workers = [Worker(root, args.memory_mb) for _ in range(max(1, args.jobs))]
    start = time.monotonic()
    deadline = start + args.seconds
    inputs = 0
    findings = []
    per_format = {}
    pending = []  # (worker, seed, files) served in turn
    try:
        # The unmutated seeds first: a seed that does not read cleanly is a finding too.
        queue = [(s, dict(s.files)) for s in seeds]
        while time.monotonic() < deadline or queue:
            if queue:
                seed, files = queue.pop(0)
            else:
                seed = rng.choice(seeds)
                files = dict(seed.files)
                member = rng.choice(sorted(files))
                files[member] = mutate(files[member], rng)
            pending.append((seed, files))
            if len(pending) < len(workers) and (queue or time.monotonic() < deadline):
                continue
            outcomes = run_batch(workers, pending, args.timeout)
            for (seed, files), outcome in zip(pending, outcomes):
                inputs += 1
                per_format[seed.format] = per_format.get(seed.format, 0) + 1
                if outcome:
                    folder = save_finding(args.findings, seed, files, outcome)
                    findings.append({"format": seed.format, "what": outcome["what"], "folder": folder})
                    print(f"fuzz: {seed.format}: {outcome['what'][:300]} -> {folder}", file=sys.stderr)
            pending = []
            if len(findings) >= args.max_findings:
                break
    finally:
        for w in workers:
            w.stop()
        shutil.rmtree(root, ignore_errors=True)
    seconds = time.monotonic() - start
    report = {"inputs": inputs, "seconds": seconds, "formats": per_format, "findings": findings}
    if args.report:
        os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
        with open(args.report, "w") as f:
            json.dump(report, f, indent=1)
    print(f"fuzz: {inputs} inputs over {len(per_format)} formats in {seconds:.0f} s, {len(findings)} findings "
          f"({', '.join(f'{k} {v}' for k, v in sorted(per_format.items()))})")
    return 1 if findings else 0


def run_batch(workers, pending, timeout):
    """Runs one mutant per worker in parallel threads (each waits on its own child)."""
    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(len(pending)) as pool:
        futures = [pool.submit(w.run, seed, files, timeout) for w, (seed, files) in zip(workers, pending)]
        return [f.result() for f in futures]


def replay(args):
    status = 0
    for folder in args.replay:
        meta = json.load(open(os.path.join(folder, "finding.json")))
        files = {}
        for d, _, names in os.walk(folder):
            for n in names:
                rel = os.path.relpath(os.path.join(d, n), folder)
                if rel != "finding.json":
                    files[rel] = open(os.path.join(d, n), "rb").read()
        seed = Seed(meta["format"], files, meta["target"], meta["kind"])
        root = tempfile.mkdtemp(prefix="gorvex-replay-")
        worker = Worker(root, args.memory_mb)
        try:
            outcome = worker.run(seed, files, args.timeout)
        finally:
            worker.stop()
            shutil.rmtree(root, ignore_errors=True)
        print(f"{folder}: {'clean' if outcome is None else outcome['what']}")
        if outcome:
            print(outcome.get("traceback") or outcome.get("stderr", ""))
            status = 1
    return status


def main():
    if "--child" in sys.argv:
        child_main()
        return 0
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--seconds", type=float, default=float(os.environ.get("FUZZ_SECONDS", 60)))
    p.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    p.add_argument("--seed", type=int, default=int(os.environ.get("FUZZ_SEED", 1)),
                   help="random seed; the same seed and time give the same mutants")
    p.add_argument("--timeout", type=float, default=30.0, help="seconds one mutant may take")
    p.add_argument("--memory-mb", type=int, default=3072, help="memory cap of a child")
    p.add_argument("--formats", help="comma-separated seed makers to use (default: all)")
    p.add_argument("--findings", default="build/fuzz-findings")
    p.add_argument("--max-findings", type=int, default=50)
    p.add_argument("--report", help="write the summary as JSON here")
    p.add_argument("--replay", nargs="+", help="finding folders to run again")
    args = p.parse_args()
    return replay(args) if args.replay else fuzz(args)


if __name__ == "__main__":
    sys.exit(main())
