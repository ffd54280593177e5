"""Reads of 100,000 features in each of GeoPackage, FlatGeobuf, Shapefile and
GeoParquet compared value for value with an independent reader: pyogrio
(GDAL) for the first three, pyarrow with shapely for GeoParquet (the GDAL in
pyogrio's wheel has no Parquet driver). Every field type a format keeps, nulls
in every column, and multi-part geometries with holes; then box reads of the
indexed formats against the full read filtered by the geometries that meet
the box."""
import datetime

import numpy as np
import pytest

import _gorvex

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")

N = 100_000


def geometries(n, kinds, missing=True):
    """n geometries cycling through `kinds`, every 17th one missing unless
    `missing` is false."""
    i = np.arange(n)
    x, y = (i % 400) * 0.25, (i // 400) * 0.25
    out = np.empty(n, dtype=object)
    for k, kind in enumerate(kinds):
        at = np.nonzero(i % len(kinds) == k)[0]
        xs, ys = x[at], y[at]
        if kind == "Point":
            out[at] = shapely.points(xs, ys)
        elif kind == "MultiPoint":
            out[at] = [shapely.MultiPoint([(a, b), (a + 0.1, b + 0.05)]) for a, b in zip(xs, ys)]
        elif kind == "MultiLineString":
            out[at] = [shapely.MultiLineString([[(a, b), (a + 0.1, b + 0.1)], [(a, b + 0.2), (a + 0.05, b + 0.2)]])
                       for a, b in zip(xs, ys)]
        elif kind == "Polygon":
            out[at] = [shapely.Polygon([(a, b), (a + 0.2, b), (a + 0.2, b + 0.2), (a + 0.1, b + 0.25), (a, b + 0.2)],
                                       [[(a + 0.05, b + 0.05), (a + 0.1, b + 0.1), (a + 0.05, b + 0.1)]])
                       for a, b in zip(xs, ys)]
        elif kind == "MultiPolygon":
            out[at] = [shapely.MultiPolygon([
                shapely.Polygon([(a, b), (a + 0.2, b), (a + 0.2, b + 0.2), (a, b + 0.2)],
                                [[(a + 0.05, b + 0.05), (a + 0.05, b + 0.1), (a + 0.1, b + 0.1), (a + 0.1, b + 0.05)]]),
                shapely.Polygon([(a + 0.21, b), (a + 0.24, b), (a + 0.24, b + 0.03)])]) for a, b in zip(xs, ys)]
    if missing:
        out[i % 17 == 5] = None
    return out


def attributes(n, kinds):
    """Columns of the field types in `kinds`, each with nulls."""
    i = np.arange(n)
    null = lambda period: (i % period) == 3  # noqa: E731
    base = datetime.datetime(2020, 1, 1)
    make = {
        "i32": lambda: pa.array((i * 7 - n).astype("int32"), mask=null(11)),
        "i64": lambda: pa.array(i.astype("int64") * 3_000_000_007, mask=null(13)),
        "f64": lambda: pa.array(np.sin(i) * 1e3, mask=null(7)),
        "text": lambda: pa.array([("é" * (k % 4)) + f"row {k}" if k % 9 else "" for k in range(n)], mask=null(5)),
        "flag": lambda: pa.array(i % 3 == 0, mask=null(19)),
        "day": lambda: pa.array([datetime.date(2000, 1, 1) + datetime.timedelta(days=int(k % 9000)) for k in i],
                                 mask=null(23)),
        "stamp": lambda: pa.array([base + datetime.timedelta(seconds=int(k) * 37, milliseconds=int(k % 1000))
                                   for k in i], type=pa.timestamp("ms"), mask=null(29)),
        "raw": lambda: pa.array([bytes([k % 256, (k // 256) % 256, 0]) for k in i], mask=null(31)),
    }
    return {name: make[name]() for name in kinds}


def arrow_table(geoms, columns):
    wkb = pa.array([None if g is None else shapely.to_wkb(g) for g in geoms], type=pa.binary())
    return pa.table({**columns, "geometry": wkb})


ALL = ["i32", "i64", "f64", "text", "flag", "day", "stamp", "raw"]
CASES = {
    # format: (file name, field kinds, geometry kinds, pyogrio layer options);
    # an indexed FlatGeobuf has a geometry in every feature.
    "GPKG": ("t.gpkg", ALL, ["MultiPolygon", "MultiLineString", "MultiPoint", "Point", "Polygon"], {}),
    "FlatGeobuf": ("t.fgb", ALL, ["MultiPolygon", "MultiLineString", "MultiPoint", "Point", "Polygon"],
                   {"SPATIAL_INDEX": "YES"}),
    "ESRI Shapefile": ("t.shp", ["i32", "i64", "f64", "text", "day"], ["MultiPolygon"], {}),
}


def write_with_gdal(path, driver, fields, kinds):
    table = arrow_table(geometries(N, kinds, missing=driver != "FlatGeobuf"), attributes(N, fields))
    geometry_type = kinds[0] if len(kinds) == 1 else "Unknown"
    pyogrio.write_arrow(table, str(path), driver=driver, geometry_name="geometry", geometry_type=geometry_type,
                        crs="EPSG:4326", layer_options=CASES[driver][3] or None)


def python_value(v):
    """A cell as a comparable Python value: times as datetimes, dates as
    dates, bytes as bytes."""
    if isinstance(v, str) and len(v) >= 10 and v[4] == "-" and v[7] == "-":
        try:
            return datetime.datetime.fromisoformat(v) if len(v) > 10 else datetime.date.fromisoformat(v)
        except ValueError:
            return v
    if isinstance(v, datetime.datetime) and v.tzinfo is not None:
        return v.replace(tzinfo=None)
    return v


def assert_same_tables(ours, theirs, where):
    assert ours.num_rows == theirs.num_rows, where
    names = [n for n in theirs.schema.names if n != "geometry"]
    assert [n for n in ours.schema.names if n != "geometry"] == names, where
    for name in names:
        got, want = ours.column(name).to_pylist(), theirs.column(name).to_pylist()
        bad = [k for k, (a, b) in enumerate(zip(got, want)) if python_value(a) != python_value(b)]
        assert not bad, f"{where} {name}: row {bad[0]} ours {got[bad[0]]!r} theirs {want[bad[0]]!r} ({len(bad)} rows)"
    got = shapely.from_wkb(ours.column("geometry").to_pylist())
    want = shapely.from_wkb(theirs.column("geometry").to_pylist())
    same = shapely.equals_exact(got, want, tolerance=0) | (shapely.is_missing(got) & shapely.is_missing(want))
    bad = np.nonzero(~same)[0]
    assert not len(bad), f"{where} geometry: row {bad[0]} ours {got[bad[0]]} theirs {want[bad[0]]} ({len(bad)} rows)"
    types = shapely.get_type_id(got) == shapely.get_type_id(want)
    assert types.all(), f"{where} geometry type: row {np.nonzero(~types)[0][0]}"


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The file of a format, written on first use in this worker."""
    d = tmp_path_factory.mktemp("oracle-table")
    made = {}

    def get(driver):
        if driver in made:
            return made[driver]
        if driver == "Parquet":
            # GeoParquet made by pyarrow: WKB geometry with its "geo" metadata.
            table = arrow_table(geometries(N, CASES["GPKG"][2]), attributes(N, ALL))
            geo = ('{"version": "1.0.0", "primary_column": "geometry", "columns": {"geometry": '
                   '{"encoding": "WKB", "geometry_types": []}}}')
            pq.write_table(table.replace_schema_metadata({"geo": geo}), d / "t.parquet")
            made[driver] = d / "t.parquet"
        else:
            name, fields, kinds, _ = CASES[driver]
            write_with_gdal(d / name, driver, fields, kinds)
            made[driver] = d / name
        return made[driver]

    return get


@pytest.mark.parametrize("driver", ["GPKG", "FlatGeobuf", "ESRI Shapefile", "Parquet"])
def test_read_matches_the_independent_reader(files, driver):
    path = files(driver)
    ours = pa.table(_gorvex.open_vector(str(path))[0].to_arrow())
    if driver == "Parquet":
        theirs = pq.read_table(path)
    else:
        meta, theirs = pyogrio.read_arrow(str(path))
        geometry = meta["geometry_name"] or "wkb_geometry"
        theirs = theirs.rename_columns([("geometry" if n == geometry else n) for n in theirs.schema.names])
    assert_same_tables(ours, theirs, driver)


@pytest.mark.parametrize("driver", ["GPKG", "FlatGeobuf"])
@pytest.mark.parametrize("box", [(10.1, 20.1, 12.6, 22.3), (-5, -5, 0.1, 0.1), (200, 200, 300, 300), (-1, -1, 200, 300)])
def test_box_reads_match_the_full_read(files, driver, box):
    path = str(files(driver))
    full = _gorvex.open_vector(path)[0]
    geoms = shapely.from_wkb(full.to_wkb())
    keep = shapely.intersects(geoms, shapely.box(*box))
    part = _gorvex.open_vector(path, bbox=box)[0]
    want = pa.table(full.to_arrow(fid_column="fid")).filter(pa.array(keep))
    got = pa.table(part.to_arrow(fid_column="fid"))
    assert got.column("fid").to_pylist() == want.column("fid").to_pylist()
    assert_same_tables(got, want, f"{driver} {box}")
