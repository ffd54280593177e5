"""GeoPackage reading through open_vector, list_layers and info, checked
against files that pyogrio (GDAL) writes and reads, Python's sqlite3 and
shapely."""
import json
import sqlite3
import time

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError, UnsupportedError

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10), (0, 0)]
HOLE = [(2, 2), (2, 4), (4, 4), (4, 2), (2, 2)]
GEOMETRIES = {
    "Point": [shapely.Point(1.5, 2.5), shapely.Point(-3, 4)],
    "LineString": [shapely.LineString([(0, 0), (1, 1), (2, 0)])],
    "Polygon": [shapely.Polygon(SQUARE, [HOLE])],
    "MultiPoint": [shapely.MultiPoint([(1, 1), (2, 2)])],
    "MultiLineString": [shapely.MultiLineString([[(0, 0), (1, 1)], [(5, 5), (6, 7)]])],
    "MultiPolygon": [shapely.MultiPolygon([shapely.Polygon(SQUARE), shapely.Polygon([(20, 20), (21, 20), (21, 21)])])],
    "GeometryCollection": [shapely.GeometryCollection([shapely.Point(1, 1), shapely.LineString([(0, 0), (3, 3)])])],
}


def write_layer(path, geoms, layer, crs="EPSG:4326", spatial_index=True, geometry_type=None):
    n = len(geoms)
    wkb = np.array([None if g is None else shapely.to_wkb(g) for g in geoms], dtype=object)
    ints = np.arange(n, dtype="int64") * -7
    reals = np.linspace(-1.25, 3.5, n)
    texts = np.array([f"t{i}ü" if i % 3 else None for i in range(n)], dtype=object)
    dates = np.array(["2024-01-%02d" % (i % 28 + 1) for i in range(n)], dtype="datetime64[D]")
    stamps = np.array(["2024-05-06T07:08:%02d.250" % (i % 60) for i in range(n)], dtype="datetime64[ms]")
    if geometry_type is None:
        kinds = {g.geom_type for g in geoms if g is not None}
        geometry_type = kinds.pop() if len(kinds) == 1 else "Unknown"
        if any(g is not None and g.has_z for g in geoms):
            geometry_type += " Z"
    pyogrio.raw.write(str(path), geometry=wkb, field_data=[ints, reals, texts, dates, stamps],
                      fields=["ints", "reals", "texts", "dates", "stamps"], geometry_type=geometry_type, crs=crs,
                      driver="GPKG", layer=layer, append=path.exists(),
                      layer_options={"SPATIAL_INDEX": "YES" if spatial_index else "NO"})


def connect(path):
    """sqlite3 with the geometry functions GDAL's R-tree triggers call."""
    con = sqlite3.connect(path)

    def geometry(blob):
        if blob is None or blob[3] & 0x10:
            return None
        header = (8, 40, 56, 56, 72)[(blob[3] >> 1) & 7]
        return shapely.from_wkb(bytes(blob[header:]))

    con.create_function("ST_IsEmpty", 1, lambda b: int(geometry(b) is None or geometry(b).is_empty))
    for i, name in enumerate(("ST_MinX", "ST_MinY", "ST_MaxX", "ST_MaxY")):
        con.create_function(name, 1, lambda b, i=i: None if geometry(b) is None else geometry(b).bounds[i])
    return con


def add_blob_column(path, layer):
    con = connect(path)
    con.execute(f'ALTER TABLE "{layer}" ADD COLUMN blobs BLOB')
    con.execute(f'UPDATE "{layer}" SET blobs = CASE WHEN fid % 2 = 0 THEN x\'00ff10\' END')
    con.commit()
    con.close()


def same_geometry(ours, theirs):
    if theirs is None:
        return ours is None
    a, b = shapely.from_wkb(ours), shapely.from_wkb(theirs)
    return shapely.equals_exact(a.normalize(), b.normalize(), tolerance=0) and a.has_z == b.has_z


def as_plain(value):
    if isinstance(value, float) and np.isnan(value):
        return None
    if isinstance(value, np.datetime64):
        return None if np.isnat(value) else value
    if isinstance(value, (np.integer, np.floating)):
        return value.item()
    return value


@pytest.mark.parametrize("kind", sorted(GEOMETRIES))
@pytest.mark.parametrize("z", [False, True])
def test_layers_equal_what_pyogrio_reads(tmp_path, kind, z):
    geoms = GEOMETRIES[kind]
    if z:
        geoms = [shapely.force_3d(g, 9.5) for g in geoms]
    geoms = geoms + [None]
    path = tmp_path / "g.gpkg"
    write_layer(path, geoms, "things")
    add_blob_column(path, "things")
    layer = _gorvex.open_vector(str(path))[0]
    meta, _, their_geoms, their_fields = pyogrio.raw.read(str(path))
    assert layer.name == "things"
    assert layer.crs == "EPSG:4326"
    assert layer.fields == {"ints": "Integer", "reals": "Float", "texts": "Text", "dates": "Date",
                            "stamps": "DateTime", "blobs": "Blob"}
    assert len(layer) == len(geoms)
    for ours, theirs in zip(layer.to_wkb(), their_geoms):
        assert same_geometry(ours, theirs)
    columns = layer.columns()
    for name, values in zip(meta["fields"], their_fields):
        for ours, theirs in zip(columns[name], values):
            theirs = as_plain(theirs)
            if isinstance(theirs, np.datetime64):
                # GDAL parses the stored text; the text is what the file holds.
                assert np.datetime64(ours.rstrip("Z")) == theirs
            else:
                assert ours == theirs, name


def test_crs_from_srs_rows(tmp_path):
    path = tmp_path / "c.gpkg"
    custom = ('PROJCS["unnamed",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
              'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
              'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],'
              'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]]')
    write_layer(path, [shapely.Point(1, 2)], "geo", crs="EPSG:4326")
    write_layer(path, [shapely.Point(500000, 0)], "custom", crs=custom)
    write_layer(path, [shapely.Point(500000, 0)], "utm", crs=custom.replace("central_meridian\",9", "central_meridian\",3"))
    con = connect(path)
    srs = dict(con.execute("SELECT g.table_name, s.srs_id FROM gpkg_spatial_ref_sys s JOIN gpkg_geometry_columns g "
                           "ON s.srs_id = g.srs_id").fetchall())
    assert srs["custom"] != srs["utm"] and min(srs["custom"], srs["utm"]) >= 100000
    (definition,) = con.execute("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = ?",
                                (srs["custom"],)).fetchone()
    # A row outside the EPSG organisation whose WKT carries an EPSG authority.
    utm_wkt = custom.replace("central_meridian\",9", "central_meridian\",3").replace(
        'PROJCS["unnamed"', 'PROJCS["WGS 84 / UTM zone 31N"')[:-1] + ',AUTHORITY["EPSG","32631"]]'
    con.execute("UPDATE gpkg_spatial_ref_sys SET definition = ? WHERE srs_id = ?", ("  " + utm_wkt + "\n", srs["utm"]))
    con.commit()
    con.close()
    layers = {layer.name: layer for layer in _gorvex.open_vector(str(path))}
    assert layers["geo"].crs == "EPSG:4326"
    # A custom row whose text is a registry grid (UTM 32N) is reported as
    # that code, with the code's WKT and its AUTHORITY nodes.
    assert "PROJCS[\"unnamed\"" in definition
    assert layers["custom"].crs_wkt.endswith('AUTHORITY["EPSG","32632"]]')
    assert layers["utm"].crs_wkt == utm_wkt
    assert layers["utm"].crs == "EPSG:32631"


def features_meeting(geoms, box):
    query = shapely.box(*box)
    return [i for i, g in enumerate(geoms) if g is not None and shapely.intersects(shapely.envelope(g), query)]


@pytest.mark.parametrize("spatial_index", [True, False])
def test_bbox_keeps_exactly_the_features_whose_boxes_meet_it(tmp_path, spatial_index):
    rng = np.random.default_rng(5)
    geoms = []
    for i in range(3000):
        x, y = rng.uniform(0, 100, 2)
        geoms.append(shapely.Point(x, y) if i % 3 else shapely.box(x, y, x + rng.uniform(0, 5), y + 2))
    geoms[10] = shapely.Point(20, 30)  # on the query's corner: edge contact counts
    geoms[11] = shapely.box(40, 5, 45, 20)  # touches the bottom edge from below
    geoms.append(None)
    path = tmp_path / "b.gpkg"
    write_layer(path, geoms, "pts", spatial_index=spatial_index, geometry_type="Unknown")
    con = connect(path)
    has_rtree = con.execute("SELECT count(*) FROM sqlite_master WHERE name = 'rtree_pts_geom'").fetchone()[0]
    con.close()
    assert has_rtree == int(spatial_index)
    box = (20.0, 20.0, 60.0, 30.0)
    layer = _gorvex.open_vector(str(path), bbox=box)[0]
    want = features_meeting(geoms, box)
    assert 10 in want and 11 in want
    got = [shapely.from_wkb(w) for w in layer.to_wkb()]
    assert len(got) == len(want)
    for g, i in zip(got, want):
        assert shapely.equals_exact(g, geoms[i], tolerance=0)


def test_layer_names_order_and_case(tmp_path):
    path = tmp_path / "l.gpkg"
    write_layer(path, [shapely.Point(0, 0)], "roads")
    write_layer(path, [shapely.Point(1, 1)], "Rivers")
    con = connect(path)
    con.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
    con.execute("INSERT INTO notes (body) VALUES ('a'), ('b')")
    con.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('notes', 'attributes', 'notes')")
    con.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('gone', 'features', 'gone')")
    # Registered feature tables come first, in gpkg_geometry_columns order.
    con.execute("UPDATE gpkg_contents SET table_name = table_name")
    con.commit()
    con.close()
    assert _gorvex.list_layers(str(path)) == ["roads", "Rivers", "notes"]
    ds = _gorvex.open_vector(str(path), layers=["ROADS", "notes"])
    assert [layer.name for layer in ds] == ["roads", "notes"]
    assert ds[1].geometry_type in ("None", None)
    assert ds[1].columns() == {"body": ["a", "b"]}
    with pytest.raises(InvalidArgumentError, match=r"^no layer named lakes \(layers: roads, Rivers, notes\)"):
        _gorvex.open_vector(str(path), layers=["lakes"])


def test_info_summarises_without_reading_features(tmp_path):
    path = tmp_path / "i.gpkg"
    geoms = [shapely.Point(1, 2), shapely.MultiPoint([(5, -1), (3, 3)]), None, shapely.Point(-4, 0)]
    write_layer(path, geoms, "mixed", geometry_type="Unknown")
    write_layer(path, [shapely.Point(0, 0, 1), None], "tall", geometry_type="Unknown")
    info = _gorvex.info(str(path))
    assert info["driver"] == "GPKG"
    layers = {layer["name"]: layer for layer in info["layers"]}
    assert layers["mixed"]["feature_count"] == 4
    assert layers["mixed"]["geometry_type"] == "MultiPoint"
    assert layers["mixed"]["extent"] == [-4.0, -1.0, 5.0, 3.0]
    assert [f["name"] for f in layers["mixed"]["fields"]] == ["ints", "reals", "texts", "dates", "stamps"]
    assert [f["field_type"] for f in layers["mixed"]["fields"]] == ["Integer", "Float", "Text", "Date", "DateTime"]
    assert layers["mixed"]["crs"]["epsg"] == 4326
    assert layers["tall"]["geometry_type"] == "Point Z"
    assert layers["tall"]["feature_count"] == 2
    # The same answers as a full read gives.
    full = _gorvex.info(str(path), layers=["mixed", "tall"])
    assert [(l["name"], l["feature_count"], l["geometry_type"], l["extent"]) for l in full["layers"]] == \
        [(l["name"], l["feature_count"], l["geometry_type"], l["extent"]) for l in info["layers"]]


def test_bad_files_are_invalid_data(tmp_path):
    not_sqlite = tmp_path / "n.gpkg"
    not_sqlite.write_bytes(b"hello" * 40)
    empty_db = tmp_path / "e.gpkg"
    sqlite3.connect(empty_db).execute("CREATE TABLE t (a)").connection.close()
    for path, text in [(not_sqlite, "SQLite: not an SQLite database"), (empty_db, "SQLite: no table 'gpkg_contents'")]:
        for call in (_gorvex.open_vector, _gorvex.list_layers, _gorvex.info, _gorvex.open):
            with pytest.raises(InvalidDataError, match=f"^{text}"):
                call(str(path))


def test_tile_only_geopackage_is_read_as_a_raster(tmp_path):
    path = tmp_path / "tiles.gpkg"
    write_layer(path, [shapely.Point(0, 0)], "pts")
    con = connect(path)
    con.execute("DELETE FROM gpkg_contents")
    con.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('pts', 'tiles', 'pts')")
    con.commit()
    con.close()
    # Only a raster table: the raster reader takes the file (and finds no tile matrix set).
    with pytest.raises(InvalidDataError, match="tiles.gpkg: no tile matrix set"):
        _gorvex.open_vector(str(path))


def test_rtree_node_cycle_fails_in_bounded_time(tmp_path):
    path = tmp_path / "r.gpkg"
    write_layer(path, [shapely.Point(i % 50, i // 50) for i in range(2000)], "pts")
    con = connect(path)
    depth = int.from_bytes(con.execute("SELECT data FROM rtree_pts_geom_node WHERE nodeno = 1").fetchone()[0][:2], "big")
    assert depth >= 1
    # The root's first child becomes the root itself: a cycle.
    root = bytearray(con.execute("SELECT data FROM rtree_pts_geom_node WHERE nodeno = 1").fetchone()[0])
    root[4:12] = (1).to_bytes(8, "big")
    root[12:28] = np.array([-1e9, 1e9, -1e9, 1e9], dtype=">f4").tobytes()
    con.execute("UPDATE rtree_pts_geom_node SET data = ? WHERE nodeno = 1", (bytes(root),))
    con.commit()
    con.close()
    start = time.monotonic()
    with pytest.raises(InvalidDataError, match=r"^GeoPackage: R-tree 'rtree_pts_geom' is malformed$"):
        _gorvex.open_vector(str(path), bbox=(0, 0, 10, 10))
    assert time.monotonic() - start < 1.0


def test_info_of_declared_layers_comes_from_the_tables_of_contents(tmp_path):
    # Declared types and stored extents: the summary agrees with pyogrio's,
    # and a count left stale by dropped count triggers is counted from the rows.
    path = tmp_path / "declared.gpkg"
    pts = [shapely.Point(i, -i) for i in range(5000)]
    write_layer(path, pts, "pts")
    write_layer(path, [shapely.Point(0, 0, 5), shapely.Point(1, 1, 6)], "tall")
    for name in ("pts", "tall"):
        ours = next(layer for layer in _gorvex.info(str(path))["layers"] if layer["name"] == name)
        theirs = pyogrio.read_info(str(path), layer=name)
        assert ours["feature_count"] == theirs["features"]
        assert ours["extent"] == list(theirs["total_bounds"])
        assert ours["geometry_type"] == theirs["geometry_type"]
    con = connect(path)
    con.execute("DROP TRIGGER trigger_insert_feature_count_pts")
    con.execute("DELETE FROM pts WHERE fid > 4000")
    con.execute("UPDATE gpkg_ogr_contents SET feature_count = 123 WHERE table_name = 'pts'")
    con.commit()
    con.close()
    layers = {layer["name"]: layer for layer in _gorvex.info(str(path))["layers"]}
    assert layers["pts"]["feature_count"] == 4000
    assert layers["pts"]["geometry_type"] == "Point"


@pytest.mark.parametrize("layer", ["mixed", "fallback"])
def test_whole_reads_held_as_columns_equal_the_feature_read(tmp_path, layer):
    """open_vector keeps a whole GeoPackage layer as columns until features are
    asked for; its Arrow export, and everything after it turns into features,
    equal what the feature reader (gorvex.open) gives. Stored values of other
    types than declared are in the file too; in "fallback" an integer column
    holds bytes, which the columns do not take, so that layer is read as
    features from the start."""
    pa = pytest.importorskip("pyarrow")
    path = tmp_path / "mixed.gpkg"
    geoms = [g for kind in sorted(GEOMETRIES) for g in GEOMETRIES[kind]]
    geoms += [None, shapely.Point(1, 2, 3), shapely.LineString([(0, 0, 1), (1, 1, 2)])] * 3
    write_layer(path, geoms, layer, geometry_type="Unknown")
    add_blob_column(path, layer)
    con = connect(path)
    con.execute(f"UPDATE {layer} SET ints = 'x12', texts = 42, dates = 'not a date' WHERE fid = 3")
    con.execute(f"UPDATE {layer} SET reals = '2.5', stamps = 17, blobs = 'text' WHERE fid = 4")
    if layer == "fallback":
        con.execute(f"UPDATE {layer} SET ints = x'41' WHERE fid = 5")
    con.commit()
    con.close()

    def both():
        return _gorvex.open_vector(str(path))[0], _gorvex.open(str(path))[0]

    for options in [{}, {"fid_column": "fid", "geometry_column": "g"}]:
        columns, features = both()
        got, want = pa.table(columns.to_arrow(**options)), pa.table(features.to_arrow(**options))
        assert got.schema.equals(want.schema, check_metadata=True)
        assert got.equals(want)
        assert len(columns) == len(features) == len(geoms)
    columns, features = both()
    assert columns.fields == features.fields and columns.crs == features.crs
    columns.name = "renamed"
    assert columns.to_wkb() == features.to_wkb()
    assert columns.name == "renamed"
    assert columns.columns() == features.columns() and columns.to_geojson()["features"] == \
        features.to_geojson()["features"]


def test_where_decodes_the_geometry_of_kept_rows_only(tmp_path):
    """A where is judged on a row's fid and attributes before its geometry is
    decoded: a broken blob in a row it drops is never read, one in a kept row
    still fails the read, and the kept rows are those and only those."""
    path = tmp_path / "w.gpkg"
    write_layer(path, [shapely.Point(i, -i) for i in range(40)], "pts", spatial_index=False)
    con = connect(path)
    # Row 7's blob claims envelope code 7 (none is defined past 4).
    con.execute("UPDATE pts SET geom = x'4750000fe6100000' WHERE fid = 7")
    con.commit()
    con.close()
    for dst in ("o.gpkg", "o.fgb", "o.geojson"):
        out = str(tmp_path / dst)
        _gorvex.convert(str(path), out, where="ints < -100")  # ints = -7 * (fid - 1): keeps fid 16 on
        got = pyogrio.read_dataframe(out)
        assert sorted(got["ints"]) == sorted(-7 * i for i in range(15, 40)), dst
        assert sorted((g.x, g.y) for g in got.geometry) == [(i, -i) for i in range(15, 40)], dst
        with pytest.raises(InvalidDataError, match="envelope code 7"):
            _gorvex.convert(str(path), str(tmp_path / ("all-" + dst)), where="ints < 100")
    with pytest.raises(InvalidDataError, match="envelope code 7"):
        _gorvex.open_vector(str(path))


def test_filtered_copy_keeps_blobs_the_writer_would_write_again(tmp_path):
    """A GeoPackage converted into a GeoPackage with a where: the kept rows
    and their geometries are the source's, blobs the writer would write the
    same are copied byte for byte, and others (z, collections, an envelope
    that is not the geometry's box, big-endian WKB) are written anew with
    the geometry's box as envelope."""
    path = tmp_path / "src.gpkg"
    geoms = [g for kind in sorted(GEOMETRIES) for g in GEOMETRIES[kind]] * 3
    geoms += [None, shapely.Point(1, 2, 3), shapely.LineString([(0, 0, 1), (1, 1, 2)])] * 2
    write_layer(path, geoms, "lay", geometry_type="Unknown")
    con = connect(path)
    # fid 5 was a multipolygon, 8 a polygon (kinds in sorted order).
    header = bytes(con.execute("SELECT geom FROM lay WHERE fid = 8").fetchone()[0])[:8]
    envelope = np.array([0, 10, 0, 10], "<f8").tobytes()
    big_endian = header + envelope + shapely.to_wkb(shapely.Polygon(SQUARE), byte_order=0)
    con.execute("UPDATE lay SET geom = ? WHERE fid = 5", (big_endian,))
    off = bytearray(con.execute("SELECT geom FROM lay WHERE fid = 8").fetchone()[0])
    off[8:16] = np.array([-1.0], "<f8").tobytes()
    con.execute("UPDATE lay SET geom = ? WHERE fid = 8", (bytes(off),))
    con.commit()
    con.close()
    out = tmp_path / "out.gpkg"
    where = "ints <= -14"  # ints = -7 * (fid - 1): every row from fid 3 on
    _gorvex.convert(str(path), str(out), where=where)

    def rows(p, condition=""):
        c = sqlite3.connect(p)
        try:
            return c.execute(f"SELECT fid, geom, ints, reals, texts, dates, stamps FROM lay {condition} ORDER BY fid").fetchall()
        finally:
            c.close()

    def geometry(blob):
        return None if blob is None else shapely.from_wkb(bytes(blob[(8, 40, 56, 56, 72)[(blob[3] >> 1) & 7]:]))

    source, written = rows(path, "WHERE ints <= -14"), rows(out)
    assert len(written) == len(source) == len(geoms) - 2
    assert [r[0] for r in written] == [r[0] for r in source]  # the copy keeps the rows' ids
    assert [r[2:] for r in written] == [r[2:] for r in source]
    copied = 0
    for (fid, before, *_), (_, after, *_) in zip(source, written):
        if before is None:
            assert after is None
            continue
        g = geometry(before)
        assert shapely.equals_exact(geometry(after), g, tolerance=0) and geometry(after).has_z == g.has_z, fid
        plain = not g.has_z and g.geom_type != "GeometryCollection" and not g.is_empty
        if plain and fid not in (5, 8):
            assert after == before, fid
            copied += 1
        else:
            assert after != before or fid not in (5, 8), fid
            if g.geom_type != "Point":  # the envelope written is the geometry's box
                env = np.frombuffer(after[8:40], "<f8")
                minx, miny, maxx, maxy = g.bounds
                assert list(env) == [minx, maxx, miny, maxy], fid
    assert copied > 10
