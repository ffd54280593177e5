"""Whole reads of GeoPackage and FlatGeobuf layers with date and date-time
columns. `open_vector` keeps such columns as numbers alone where every text
is the one the number gives back, and makes the texts again on demand; the
same bytes read through `open_bytes` keep their texts. The Arrow table is
compared with pyogrio's (types, values, nulls) and with the geometries
written, and every output of the layer (Arrow, columns, GeoJSON, a
GeoDataFrame, a written file) with the one of the texts kept. Cases with
texts that do not come back (another form, a zone other than Z, zones mixed)
keep their texts and give the same results."""
import datetime
import sqlite3

import numpy as np
import pytest

import _gorvex

pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")

N = 3000


def geometries(n):
    """Points, multi-polygons, multi-lines, empties and missing ones."""
    out = []
    for k in range(n):
        r = k % 6
        if r == 0:
            g = shapely.Point(k, k / 2)
        elif r == 1:
            g = shapely.MultiPolygon([shapely.box(k, 0, k + 1, 1), shapely.box(k + 2, 0, k + 3, 1)])
        elif r == 2:
            g = shapely.from_wkt("POLYGON EMPTY")
        elif r == 3:
            g = None
        elif r == 4:
            g = shapely.MultiLineString([[(k, 0), (k + 1, 1)], [(k, 2), (k, 3)]])
        else:
            g = shapely.from_wkt("MULTIPOINT EMPTY")
        out.append(None if g is None else shapely.to_wkb(g))
    return out


def source_table(n=N):
    i = np.arange(n)
    null = lambda period: (i % period) == 3  # noqa: E731
    base = datetime.datetime(2020, 1, 1)
    return pa.table({
        "i32": pa.array((i * 7 - n).astype("int32"), mask=null(11)),
        "i64": pa.array(i.astype("int64") * 3_000_000_007, mask=null(13)),
        "f64": pa.array(np.sin(i) * 1e3, mask=null(7)),
        "text": pa.array([f"row {k} é" if k % 9 else "" for k in range(n)], mask=null(5)),
        "day": pa.array([datetime.date(1900, 1, 1) + datetime.timedelta(days=int(k) * 97) for k in i], mask=null(23)),
        "stamp": pa.array([base + datetime.timedelta(seconds=int(k) * 3701, milliseconds=int(k % 3) * 250) for k in i],
                          type=pa.timestamp("ms"), mask=null(29)),
        "utc": pa.array([base + datetime.timedelta(seconds=int(k) * 37) for k in i], type=pa.timestamp("ms", tz="UTC"),
                        mask=null(17)),
        "geometry": pa.array(geometries(n), type=pa.binary()),
    })


# Rows of the GeoPackage rewritten with sqlite3 to texts that do not come
# back from their numbers: the column keeps its texts.
ODD = {
    "plain": {},
    "odd-date": {"day": "2000-1-1"},
    "blank-separator": {"stamp": "2020-01-01 10:00:00"},
    "offset-zone": {"utc": "2020-01-01T10:00:00+02:00"},
    "zones-mixed": {"utc": "2020-01-01T10:00:00"},
    "trailing-zero-fraction": {"stamp": "2020-01-01T10:00:00.000"},
    "year-10000": {"day": "10000-01-01"},
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("date-columns")
    table = source_table()
    made = {}

    def get(driver, odd="plain"):
        if (driver, odd) in made:
            return made[driver, odd]
        ext = "gpkg" if driver == "GPKG" else "fgb"
        path = d / f"{odd}.{ext}"
        # No index: an indexed FlatGeobuf has no missing geometries, and the
        # GeoPackage's index triggers call functions sqlite3 does not have.
        pyogrio.write_arrow(table, str(path), driver=driver, geometry_name="geometry", geometry_type="Unknown",
                            crs="EPSG:4326", layer=odd.replace("-", "_"), layer_options={"SPATIAL_INDEX": "NO"})
        if ODD[odd]:
            with sqlite3.connect(path) as db:
                for column, text in ODD[odd].items():
                    db.execute(f'UPDATE "{odd.replace("-", "_")}" SET "{column}" = ? WHERE fid = 2', (text,))
            db.close()
        made[driver, odd] = path
        return path

    return get


def read_both(path):
    """The layer read by open_vector and from the same bytes by open_bytes."""
    return _gorvex.open_vector(str(path))[0], _gorvex.open_bytes(path.read_bytes(), path.name)[0]


@pytest.mark.parametrize("driver", ["GPKG", "FlatGeobuf"])
def test_arrow_table_matches_pyogrio(files, driver):
    path = files(driver)
    ours = pa.table(_gorvex.open_vector(str(path))[0].to_arrow())
    _, theirs = pyogrio.read_arrow(str(path))
    source = source_table()
    # Where the types are not pyogrio's: integers are read as int64, and a
    # FlatGeobuf's date-times that all carry "Z" are UTC timestamps.
    widened = {"i32": pa.int64()}
    if driver == "FlatGeobuf":
        widened["utc"] = pa.timestamp("ms", tz="UTC")
    for name in ["i32", "i64", "f64", "text", "day", "stamp", "utc"]:
        want = theirs.column(name)
        assert ours.schema.field(name).type == widened.get(name, want.type), name
        assert ours.column(name).equals(want.cast(ours.schema.field(name).type)), name
        assert ours.column(name).null_count == source.column(name).null_count, name
    field = ours.schema.field("geometry")
    assert field.type == pa.binary()
    assert field.metadata[b"ARROW:extension:name"] == b"geoarrow.wkb"
    assert b'"code":4326' in field.metadata[b"ARROW:extension:metadata"]
    # The geometries as written (pyogrio's own column does not survive
    # to_pylist for FlatGeobuf); an empty geometry comes back as an empty one
    # of its kind (a GeoPackage's empty polygon, without rings) or, from
    # FlatGeobuf, as a missing one.
    got, written = ours.column("geometry").to_pylist(), source.column("geometry").to_pylist()
    for k, (a, b) in enumerate(zip(got, written)):
        if b is not None and shapely.is_empty(shapely.from_wkb(b)):
            assert a is None or (shapely.is_empty(shapely.from_wkb(a))
                                 and shapely.get_type_id(shapely.from_wkb(a)) == shapely.get_type_id(shapely.from_wkb(b))), k
        else:
            assert a == b, k


def written(write, ext, tmp_path):
    """A function writing a layer to a new file by `write`, read back as GeoJSON."""
    def run(layer):
        out = tmp_path / f"{write.__name__}-{len(list(tmp_path.iterdir()))}.{ext}"
        write(layer, str(out))
        return _gorvex.open_vector(str(out))[0].to_geojson()
    return run


def layer_write(layer, path):
    layer.write(path)


def frame_of(layer):
    frame = layer.to_geopandas()
    return frame.drop(columns="geometry"), list(frame.dtypes)


@pytest.mark.parametrize("driver, odd", [("FlatGeobuf", "plain")] + [("GPKG", odd) for odd in ODD])
def test_outputs_match_a_read_that_keeps_the_texts(files, driver, odd, tmp_path):
    path = files(driver, odd)
    # Each output from a layer just read: most of them turn the layer's
    # columns into features, after which the others would not see them.
    outputs = {
        "arrow": lambda layer: pa.table(layer.to_arrow()),
        "arrow with ids": lambda layer: pa.table(layer.to_arrow(fid_column="fid")),
        "stream": lambda layer: pa.RecordBatchReader.from_stream(layer).read_all(),
        "geojson": lambda layer: layer.to_geojson(),
        "columns": lambda layer: layer.columns(),
        "geopandas": frame_of,
    }
    for ext in ["gpkg", "fgb", "parquet"]:
        outputs[f"write_vector {ext}"] = written(_gorvex.write_vector, ext, tmp_path)
        outputs[f"write {ext}"] = written(layer_write, ext, tmp_path)
    for what, output in outputs.items():
        layer, kept = read_both(path)
        a, b = output(layer), output(kept)
        if what == "geopandas":
            assert a[0].equals(b[0]) and a[1] == b[1], what
        else:
            assert a == b, what
    # The texts as stored, against sqlite3.
    if driver == "GPKG":
        with sqlite3.connect(path) as db:
            rows = db.execute(f'SELECT day, stamp, utc FROM "{odd.replace("-", "_")}" ORDER BY fid').fetchall()
        db.close()
        got = read_both(path)[0].columns()
        assert [tuple(got[c][k] for c in ("day", "stamp", "utc")) for k in range(len(rows))] == rows
