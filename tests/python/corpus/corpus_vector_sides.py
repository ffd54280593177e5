"""The two sides of the vector corpus comparison, each run in a child interpreter.

Every reader gives the same plain record per file, so the parent can compare
them and pickle them across the process boundary:

    {"ok": True, "driver": str, "layers": [layer, ...]}    or
    {"ok": False, "error": "ErrorClass: message"}

    layer = {"name": str, "count": int, "crs": str or None,
             "fields": [(name, kind), ...], "columns": {name: [values]},
             "wkb": [bytes or None, ...]}

`kind` is the broad type of a column (int, real, text, bool, date, datetime,
time, binary, list): the comparison is about what a value means, not about
which integer width a format chose.
"""
import json
import os
import pathlib
import warnings

# Reference readers, by the file's extension. The GDAL in pyogrio's wheel has
# no Parquet driver: GeoParquet is read with pyarrow, vector tiles with
# mapbox-vector-tile, PMTiles archives with the pmtiles package.
PARQUET = {".parquet"}
TILE_FILES = {".mvt", ".pbf"}
ARCHIVES = {".pmtiles"}

# Our writer for a write-back, by the driver that read the file: the output
# name's extension chooses the writer.
WRITE_BACK = {"GeoJSON": ".geojson", "ESRI Shapefile": ".shp", "FlatGeobuf": ".fgb", "GPKG": ".gpkg",
              "CSV": ".csv", "GML": ".gml", "GPX": ".gpx", "KML": ".kml", "Parquet": ".parquet",
              "TopoJSON": ".topojson", "MapInfo File": ".mif"}

# The core drivers whose format the vector library also reads with its own
# reader; each file the core reads with one of them is read by that reader too.
LIBRARY_DRIVERS = {"GeoJSON", "TopoJSON", "GPKG", "Parquet", "FlatGeobuf", "ESRI Shapefile", "KML", "KMZ", "GML",
                   "GPX", "MapInfo File", "OSM"}

# GDAL's CSV reader told to find geometry columns by the names ours looks for,
# to keep them as fields as ours does, and to type the columns, so both read
# the same table.
CSV_OPTIONS = {
    "X_POSSIBLE_NAMES": "x,lon,lng,long,longitude,easting,xcoord,x_coord,point_x",
    "Y_POSSIBLE_NAMES": "y,lat,latitude,northing,ycoord,y_coord,point_y",
    "Z_POSSIBLE_NAMES": "z",
    "GEOM_POSSIBLE_NAMES": "wkt,geometry,geom,the_geom",
    "KEEP_GEOM_COLUMNS": "YES",
    "AUTODETECT_TYPE": "YES",
}


def kind_of(arrow_type):
    import pyarrow as pa
    t = pa.types
    if t.is_boolean(arrow_type):
        return "bool"
    if t.is_integer(arrow_type):
        return "int"
    if t.is_floating(arrow_type) or t.is_decimal(arrow_type):
        return "real"
    if t.is_string(arrow_type) or t.is_large_string(arrow_type) or t.is_string_view(arrow_type):
        return "text"
    if t.is_date(arrow_type):
        return "date"
    if t.is_timestamp(arrow_type):
        return "datetime"
    if t.is_time(arrow_type):
        return "time"
    if t.is_binary(arrow_type) or t.is_large_binary(arrow_type) or t.is_fixed_size_binary(arrow_type):
        return "binary"
    if t.is_list(arrow_type) or t.is_large_list(arrow_type) or t.is_fixed_size_list(arrow_type):
        return "list"
    return str(arrow_type)


def error_text(e):
    return f"{type(e).__name__}: {str(e)[:300]}"


def layer_record(name, table, geometry_column, crs, skip=()):
    """A layer record from an Arrow table whose geometry column holds WKB."""
    fields, columns = [], {}
    for f in table.schema:
        if f.name == geometry_column or f.name in skip:
            continue
        fields.append((f.name, kind_of(f.type)))
        columns[f.name] = table.column(f.name).to_pylist()
    has = geometry_column is not None and geometry_column in table.schema.names
    wkb = table.column(geometry_column).to_pylist() if has else [None] * len(table)
    return {"name": name, "count": len(table), "crs": crs, "fields": fields, "columns": columns,
            "wkb": [None if g is None or not len(g) else bytes(g) for g in wkb]}


# --- the reference ------------------------------------------------------------------

NUMPY_KINDS = {"int": "int", "uint": "int", "float": "real", "bool": "bool", "datetime64": "datetime",
               "object": "text", "bytes": "binary", "str": "text"}


def gdal_csv_layer(path, name):
    """A CSV table through GDAL's plain reader: its Arrow reader cannot hold a
    kept WKT column called "geometry" beside the geometry column."""
    import numpy as np
    import pyogrio
    meta, _, geometry, values = pyogrio.raw.read(path, layer=name, **CSV_OPTIONS)
    fields, columns = [], {}
    for field, dtype, column in zip(meta["fields"], meta["dtypes"], values):
        kind = next((k for p, k in NUMPY_KINDS.items() if str(dtype).startswith(p)), str(dtype))
        fields.append((str(field), kind))
        if kind == "datetime":
            column = column.astype("datetime64[us]").astype(object)
        cells = column.tolist() if isinstance(column, np.ndarray) else list(column)
        columns[str(field)] = [None if isinstance(c, float) and c != c and kind == "text" else c for c in cells]
    wkb = [None if g is None or not len(g) else bytes(g) for g in (geometry if geometry is not None else [])]
    count = len(values[0]) if len(values) else len(wkb)
    return {"name": name, "count": count, "crs": meta["crs"], "fields": fields, "columns": columns,
            "wkb": wkb or [None] * count}


def gdal_read(path):
    import pyogrio
    layers = []
    info = pyogrio.list_layers(path)
    for name, _ in info:
        if path.lower().endswith(".csv"):
            layers.append(gdal_csv_layer(path, name))
            continue
        meta, table = pyogrio.read_arrow(path, layer=name)
        geometry = meta["geometry_name"] or "wkb_geometry"
        layers.append(layer_record(name, table, geometry, meta["crs"]))
    driver = pyogrio.read_info(path, layer=info[0][0])["driver"] if len(info) else None
    return {"ok": True, "driver": driver, "layers": layers}


def parquet_read(path):
    import pyarrow.parquet as pq
    table = pq.read_table(path)
    # The file's key-value pairs: pyarrow's schema metadata comes from the
    # ARROW:schema entry alone, which some writers leave without "geo".
    meta = pq.ParquetFile(path).metadata.metadata or {}
    name = pathlib.Path(path).stem
    if b"geo" not in meta:
        return {"ok": True, "driver": "Parquet", "layers": [geoarrow_layer(name, table)]}
    geo = json.loads(meta[b"geo"])
    column = geo["primary_column"]
    crs = geo["columns"][column].get("crs", "OGC:CRS84")
    if isinstance(crs, dict):
        crs = json.dumps(crs)
    encoding = geo["columns"][column].get("encoding", "WKB")
    if encoding.upper() != "WKB":
        raise ValueError(f"geometry encoding {encoding}")
    # Bounding-box covering columns index the geometries; they are no fields.
    covering = geo["columns"][column].get("covering", {}).get("bbox", {})
    skip = {path[0] for path in covering.values() if isinstance(path, list) and path}
    return {"ok": True, "driver": "Parquet", "layers": [layer_record(name, table, column, crs, skip)]}


def geoarrow_layer(name, table):
    """Parquet without a "geo" document: its geometry is the first column of a
    GeoArrow extension type (point coordinates or WKB), its CRS the one that
    type's metadata names; without such a column, a table without geometries."""
    import shapely
    for field in table.schema:
        ext = (field.metadata or {}).get(b"ARROW:extension:name", b"").decode()
        if ext not in ("geoarrow.wkb", "geoarrow.point"):
            continue
        try:
            crs = json.loads((field.metadata or {}).get(b"ARROW:extension:metadata", b"{}")).get("crs")
        except ValueError:
            crs = None
        column = table.column(field.name).to_pylist()
        if ext == "geoarrow.point":
            wkb = [None if c is None else shapely.to_wkb(shapely.Point(*c)) for c in column]
        else:
            wkb = column
        record = layer_record(name, table, None, json.dumps(crs) if isinstance(crs, dict) else crs, (field.name,))
        record["wkb"] = [None if g is None else bytes(g) for g in wkb]
        return record
    return layer_record(name, table, None, None)


def tile_layers(data):
    """Layers of one vector tile as mapbox-vector-tile decodes them, in tile
    coordinates with y up (extent - y), as a tile read alone keeps them."""
    import mapbox_vector_tile
    import shapely
    decoded = mapbox_vector_tile.decode(data)
    layers = []
    for name, layer in decoded.items():
        rows = layer["features"]
        keys = []
        for row in rows:
            keys += [k for k in row["properties"] if k not in keys]
        # Our reader keeps a feature's id as the field mvt_id.
        columns = {"mvt_id": [row.get("id") for row in rows]}
        columns.update({k: [row["properties"].get(k) for row in rows] for k in keys})
        fields = [(k, value_kind(v)) for k, v in columns.items()]
        wkb = [None if not row.get("geometry") else shapely.to_wkb(shapely.geometry.shape(row["geometry"]))
               for row in rows]
        layers.append({"name": name, "count": len(rows), "crs": None, "fields": fields, "columns": columns,
                       "wkb": wkb})
    return layers


def value_kind(values):
    kinds = {"bool" if isinstance(v, bool) else "int" if isinstance(v, int) else "real" if isinstance(v, float)
             else "text" for v in values if v is not None}
    if kinds <= {"int", "real"} and kinds:
        return "real" if "real" in kinds else "int"
    return kinds.pop() if len(kinds) == 1 else "text"


def invalid_by_its_suite(path):
    """The verdict of a tile fixture's own info.json: the vector tile fixture
    suite marks the tiles that break the format as invalid, and the readers
    disagree on those (mapbox-vector-tile and GDAL each stop on different
    ones), so such a tile has no reference reading."""
    info = pathlib.Path(path).with_name("info.json")
    if not info.is_file():
        return None
    validity = json.loads(info.read_text()).get("validity", {})
    return None if validity.get("v2", True) else validity.get("error", "invalid")


def tile_read(path):
    """mapbox-vector-tile's decoding; where that decoder fails (it stops on
    several odd but valid fixtures), GDAL's tile reader."""
    verdict = invalid_by_its_suite(path)
    if verdict:
        return {"ok": False, "error": f"invalid by its suite ({verdict})", "invalid": True}
    data = pathlib.Path(path).read_bytes()
    if data[:2] == b"\x1f\x8b":
        import gzip
        data = gzip.decompress(data)
    try:
        return {"ok": True, "driver": "MVT", "layers": tile_layers(data)}
    except Exception:  # noqa: BLE001 - the second reference decides
        # A tile alone keeps tile coordinates with y up there too.
        return dict(gdal_read(path), driver="MVT", reader="gdal")


def pmtiles_read(path):
    """A vector tile archive: the layer names and feature counts of the tiles
    of its highest zoom level, each tile decoded by mapbox-vector-tile. An
    archive of image tiles, or of tiles in another vector encoding (MLT), is
    no vector data this side reads."""
    import gzip
    import mapbox_vector_tile
    from pmtiles.reader import MmapSource, Reader, all_tiles
    with open(path, "rb") as f:
        reader = Reader(MmapSource(f))
        header = reader.header()
        kind = int(getattr(header["tile_type"], "value", header["tile_type"]))
        if kind != 1:
            raise ValueError(f"tile type {kind}, not Mapbox Vector Tiles")
        counts = {}
        for (z, _, _), data in all_tiles(reader.get_bytes):
            if z != header["max_zoom"]:
                continue
            if data[:2] == b"\x1f\x8b":
                data = gzip.decompress(data)
            for name, layer in mapbox_vector_tile.decode(data).items():
                counts[name] = counts.get(name, 0) + len(layer["features"])
    return {"ok": True, "driver": "PMTiles", "archive": counts}


def reference_read(path):
    ext = pathlib.Path(path).suffix.lower()
    if ext in PARQUET:
        return parquet_read(path)
    if ext in TILE_FILES or path.lower().endswith(".mvt.gz"):
        return tile_read(path)
    if ext in ARCHIVES:
        return pmtiles_read(path)
    return gdal_read(path)


def reference_batch(paths, written=()):
    """The reference's record of each path, and of each of our written-back files."""
    warnings.simplefilter("ignore")
    out = {}
    for path in list(paths) + list(written):
        try:
            out[path] = reference_read(path)
        except Exception as e:  # noqa: BLE001 - every failure is a result here
            out[path] = {"ok": False, "error": error_text(e)}
    return out


def reference_opens(paths):
    """Which paths the reference readers open as vector data."""
    warnings.simplefilter("ignore")
    out = {}
    for path in paths:
        ext = pathlib.Path(path).suffix.lower()
        try:
            if ext in PARQUET:
                parquet_read(path)
            elif ext in TILE_FILES or path.lower().endswith(".mvt.gz"):
                tile_read(path)
            elif ext in ARCHIVES:
                pmtiles_read(path)
            else:
                import pyogrio
                pyogrio.list_layers(path)
            out[path] = True
        except Exception:  # noqa: BLE001
            out[path] = False
    return out


# --- ours ----------------------------------------------------------------------------

def our_layers(ds):
    import pyarrow as pa
    layers = []
    for layer in ds.layers:
        # A field may be called "geometry" (a CSV's WKT column kept as text):
        # the geometry column gets a name no field has.
        geometry = "__corpus_geometry__"
        table = pa.table(layer.to_arrow(geometry_column=geometry))
        layers.append(layer_record(layer.name, table, geometry, layer.crs_wkt))
    return layers


def our_read(path, reader="core", driver=None):
    import _gorvex
    ds = _gorvex._library_open(path, driver) if reader == "library" else _gorvex.open_vector(path)
    return {"ok": True, "driver": ds.driver if reader == "core" else driver, "layers": our_layers(ds)}


def our_opens(paths):
    import _gorvex
    out = {}
    for path in paths:
        try:
            _gorvex.list_layers(path)
            out[path] = True
        except Exception:  # noqa: BLE001
            out[path] = False
    return out


def our_batch(paths, out_dir, reader="core", drivers=None):
    """Our record of each path; each layer read is written back by our writer of
    its kind into out_dir, and the written file's path is recorded."""
    import _gorvex
    out = {}
    for n, path in enumerate(paths):
        driver = (drivers or {}).get(path)
        try:
            record = our_read(path, reader, driver)
        except Exception as e:  # noqa: BLE001
            out[path] = {"ok": False, "error": error_text(e)}
            continue
        record["written"] = []
        ext = WRITE_BACK.get(record["driver"])
        if ext and reader == "core":
            ds = _gorvex.open_vector(path)
            for k, layer in enumerate(ds.layers):
                if not len(layer):
                    continue
                target = os.path.join(out_dir, f"{n}-{k}{ext}")
                try:
                    layer.write(target)
                    record["written"].append((k, target))
                except Exception as e:  # noqa: BLE001
                    record["written"].append((k, "error " + error_text(e)))
        out[path] = record
    return out
