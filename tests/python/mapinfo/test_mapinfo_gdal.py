"""MIF/MID pairs both ways against GDAL (pyogrio) on the values that used to
go wrong: 64-bit integers beyond 2^31 and 2^53, Date and DateTime columns,
long and non-ASCII texts, reals, empty values, polygons with holes and
multi-polygons. GDAL writes a pair, we read it with GDAL's fields, types and
values; we write what we read, and GDAL reads our pair as it read its own."""
import datetime

import pytest

import _gorvex

np = pytest.importorskip("numpy")
shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the MapInfo oracle")
pytest.importorskip("pyarrow", reason="pyogrio reads through arrow, which keeps 64-bit integers whole")

LONG = "Zürich — Grüezi " + "w" * 300

GEOMETRIES = [
    shapely.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], [[(2, 2), (4, 2), (4, 4), (2, 4)]]),
    shapely.MultiPolygon([shapely.Polygon([(20, 0), (30, 0), (30, 10)]),
                          shapely.Polygon([(40, 0), (50, 0), (50, 10), (40, 10)], [[(42, 2), (44, 2), (44, 4)]])]),
    shapely.LineString([(0, 0), (3.25, 4.5)]),
    shapely.LineString([(0, 0), (3, 4), (6, 0.125)]),
    shapely.MultiLineString([[(0, 0), (1, 1)], [(2, 2), (3, 3), (4, 2)]]),
    shapely.Point(-71.0625, 42.25),
]

# column: (numpy values GDAL writes, the MIF type it declares, our field type)
COLUMNS = {
    "name": (np.array([LONG, "東京", 'a, "quoted" b', "", "x", "y"], dtype=object), "Char", "Text"),
    "big": (np.array([2**40 + 1, -3000000000, 2**53 + 1, 0, 2**63 - 1, -2**63], dtype="int64"), "LargeInt", "Integer"),
    "small": (np.array([7, -2147483648, 2147483647, 0, 1, 2], dtype="int32"), "Integer", "Integer"),
    "real": (np.array([2.0, 0.1, -1e-7, 1e300, -0.5, 12.25]), "Float", "Float"),
    "day": (np.array(["1291-08-01", "2024-02-29", "NaT", "1970-01-01", "2000-01-01", "2099-12-31"],
                     dtype="datetime64[D]"), "Date", "Date"),
    "stamp": (np.array(["2024-01-31T12:34:56.789", "NaT", "1999-12-31T23:59:59", "2000-01-01T00:00:00",
                        "2024-01-31T00:00:01", "2024-01-31T12:00:00.5"], dtype="datetime64[ms]"),
              "DateTime", "DateTime"),
}


def gdal_rows(path):
    meta, table = pyogrio.raw.read_arrow(str(path))
    geometry = meta.get("geometry_name") or "wkb_geometry"
    rows = table.to_pylist()
    return list(meta["fields"]), [shapely.from_wkb(r.pop(geometry)) for r in rows], rows


def iso(value):
    if isinstance(value, datetime.datetime):
        text = value.strftime("%Y-%m-%dT%H:%M:%S")
        return text + (".%03d" % (value.microsecond // 1000) if value.microsecond else "")
    return value.isoformat() if isinstance(value, datetime.date) else value


def same_shape(a, b):
    return shapely.normalize(a).equals(shapely.normalize(b))


@pytest.fixture
def gdal_pair(tmp_path):
    path = tmp_path / "gdal.mif"
    pyogrio.raw.write(str(path), geometry=np.array([shapely.to_wkb(g) for g in GEOMETRIES], dtype=object),
                      field_data=[c[0] for c in COLUMNS.values()], fields=list(COLUMNS), driver="MapInfo File",
                      geometry_type="Unknown", crs="EPSG:4326")
    header = path.read_text(encoding="utf-8")
    for name, (_, declared, _) in COLUMNS.items():
        assert f"  {name} {declared}" in header
    return path


def test_we_read_gdal_pairs_with_its_fields_types_and_values(gdal_pair):
    fields, shapes, rows = gdal_rows(gdal_pair)
    layer = _gorvex.open_vector(str(gdal_pair)).layers[0]
    assert layer.fields == {name: ours for name, (_, _, ours) in COLUMNS.items()}
    feats = layer.to_geojson()["features"]
    assert len(feats) == len(rows) == len(GEOMETRIES)
    for f, shape, row in zip(feats, shapes, rows):
        assert same_shape(shapely.geometry.shape(f["geometry"]), shape)
        for name in fields:
            ours, theirs = f["properties"][name], iso(row[name])
            # MIF has no empty numbers or texts: GDAL reads 0 and "".
            if ours is None and theirs in (0, ""):
                continue
            if isinstance(theirs, float):  # GeoJSON text may give 1e300 as an int
                ours = float(ours)
            assert ours == theirs, (name, ours, theirs)
    assert feats[2]["properties"]["big"] == 2**53 + 1
    assert feats[0]["properties"]["stamp"] == "2024-01-31T12:34:56.789"


def test_gdal_reads_our_pairs_as_it_reads_its_own(gdal_pair, tmp_path):
    layer = _gorvex.open_vector(str(gdal_pair)).layers[0]
    out = tmp_path / "ours.mif"
    _gorvex.write_vector(layer, str(out))
    header = out.read_text(encoding="utf-8")
    for name, (_, declared, _) in COLUMNS.items():
        assert f"  {name} {declared}" in header, header
    assert pyogrio.read_info(str(out))["dtypes"].tolist() == pyogrio.read_info(str(gdal_pair))["dtypes"].tolist()
    _, want_shapes, want_rows = gdal_rows(gdal_pair)
    _, shapes, rows = gdal_rows(out)
    assert len(rows) == len(want_rows)
    for shape, want_shape in zip(shapes, want_shapes):
        assert same_shape(shape, want_shape)
    assert rows == want_rows


# Date-times with fractions of a second of every length, written by us and
# by GDAL from the same GeoPackage: GDAL reads both tables alike.
STAMPS = ["1900-01-01T00:00:00.123", "2024-02-29T12:00:00", "2024-02-29T23:59:59.5", "2000-01-01T00:00:00.05",
          "2038-01-19T03:14:08.999", "2024-02-29T12:00:00.123456", None]


@pytest.mark.parametrize("ext", ["tab", "mif"])
def test_date_times_keep_their_milliseconds_as_gdal_writes_them(tmp_path, ext):
    pd = pytest.importorskip("pandas")
    gpd = pytest.importorskip("geopandas")
    frame = gpd.GeoDataFrame(
        {"n": list(range(len(STAMPS))),
         "ts": pd.Series([pd.NaT if v is None else pd.Timestamp(v) for v in STAMPS]).astype("datetime64[ms]")},
        geometry=gpd.points_from_xy(range(len(STAMPS)), range(len(STAMPS))), crs="EPSG:4326")
    src = str(tmp_path / "src.gpkg")
    pyogrio.write_dataframe(frame, src)
    ref, out = str(tmp_path / f"ref.{ext}"), str(tmp_path / "out" / f"out.{ext}")
    (tmp_path / "out").mkdir()
    pyogrio.write_dataframe(pyogrio.read_dataframe(src), ref, driver="MapInfo File")
    _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out)
    want = pyogrio.read_dataframe(ref)["ts"]
    got = pyogrio.read_dataframe(out)["ts"]
    pd.testing.assert_series_equal(got, want)
    assert str(got.dtype) == str(want.dtype) == "datetime64[ms]"
    # And we read our own table back to the millisecond.
    back = _gorvex.open_vector(out).layers[0].to_geopandas()["ts"]
    pd.testing.assert_series_equal(back.reset_index(drop=True), want, check_names=False)


# .mid values of Logical, Date, DateTime and Time columns: where GDAL reads a
# value we read the same one (GDAL marks it so); where GDAL invents one
# (1970-01-01 for a date that is no day) or drops it, the text stays as
# written rather than becoming a made-up date.
GDAL = object()
MID_VALUES = [
    ("Logical", "T", GDAL), ("Logical", "y", GDAL), ("Logical", "Y", GDAL), ("Logical", "TRUE", GDAL),
    ("Logical", "1", GDAL), ("Logical", "F", GDAL), ("Logical", "N", GDAL), ("Logical", "0", GDAL),
    ("Date", "20240229", GDAL), ("Date", "20230229", "20230229"), ("Date", "20241399", "20241399"),
    ("Date", "2024/3/5", "2024/3/5"), ("Date", "00000000", None),
    ("DateTime", "20240305123456789", GDAL),
    # Without milliseconds GDAL drops the value; it is that instant all the same.
    ("DateTime", "20240305123456", "2024-03-05T12:34:56"),
    ("DateTime", "2024-03-05 12:34:56", "2024-03-05 12:34:56"), ("DateTime", "20241399250000", "20241399250000"),
    ("Time", "123456789", GDAL), ("Time", "000000000", GDAL), ("Time", "235959000", GDAL),
    ("Time", "246060000", "246060000"),
]


def test_mid_values_read_as_gdal_reads_them_and_no_date_is_made_up(tmp_path):
    kinds = sorted({k for k, _, _ in MID_VALUES})
    mif = ["Version 300", 'Delimiter ","', f"Columns {len(kinds)}"] + [f"  {k.lower()} {k}" for k in kinds]
    mif += ["Data", ""] + ["Point 1 2"] * len(MID_VALUES)
    (tmp_path / "v.mif").write_text("\n".join(mif) + "\n")
    (tmp_path / "v.mid").write_text("".join(",".join(text if k == kind else "" for k in kinds) + "\n"
                                            for kind, text, _ in MID_VALUES))
    _, _, rows = gdal_rows(tmp_path / "v.mif")
    feats = _gorvex.open_vector(str(tmp_path / "v.mif")).layers[0].to_geojson()["features"]
    for (kind, text, want), row, f in zip(MID_VALUES, rows, feats):
        got = f["properties"][kind.lower()]
        if want is GDAL:
            want = row[kind.lower()]
            assert want is not None, (kind, text)
            if isinstance(want, datetime.time):
                want = want.strftime("%H:%M:%S") + (".%03d" % (want.microsecond // 1000) if want.microsecond else "")
            want = iso(want)
        assert got == want, (kind, text, got, want)


# CoordSys clauses of the world and small-scale projections as GDAL writes
# them: we read the CRS GDAL reads (the same point lands on the same
# longitude and latitude), and GDAL reads back the clause we write.
PROJECTIONS = {
    "cea": "+proj=cea +lon_0=10 +lat_ts=30 +datum=WGS84",
    "eqdc": "+proj=eqdc +lat_0=40 +lon_0=-96 +lat_1=20 +lat_2=60 +x_0=1000 +y_0=2000 +datum=NAD83",
    "mill": "+proj=mill +lon_0=12 +datum=WGS84",
    "robin": "+proj=robin +lon_0=0 +datum=WGS84",
    "moll": "+proj=moll +lon_0=20 +datum=WGS84",
    "eck4": "+proj=eck4 +datum=WGS84",
    "eck6": "+proj=eck6 +datum=WGS84",
    "sinu": "+proj=sinu +lon_0=-30 +datum=WGS84",
    "gall": "+proj=gall +datum=WGS84",
    "merc-2sp": "+proj=merc +lat_ts=20 +lon_0=10 +datum=WGS84",
    "poly": "+proj=poly +lat_0=0 +lon_0=-54 +x_0=5000000 +y_0=10000000 +datum=WGS84",
    "cass": "+proj=cass +lat_0=10 +lon_0=20 +x_0=100 +y_0=200 +datum=WGS84",
}


@pytest.mark.parametrize("name", sorted(PROJECTIONS))
@pytest.mark.parametrize("ext", ["mif", "tab"])
def test_small_scale_projection_clauses_read_and_write_as_gdal_does(tmp_path, name, ext):
    pyproj = pytest.importorskip("pyproj")
    path = tmp_path / f"g.{ext}"
    pyogrio.raw.write(str(path), geometry=np.array([shapely.to_wkb(shapely.Point(1000, 2000))], dtype=object),
                      field_data=[np.array([1])], fields=["a"], driver="MapInfo File", geometry_type="Point",
                      crs=PROJECTIONS[name])
    want = pyproj.CRS(pyogrio.read_info(str(path))["crs"])
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.crs is not None
    point = (123456.0, 654321.0)
    expect = pyproj.Transformer.from_crs(want, 4326, always_xy=True).transform(*point)
    got = pyproj.Transformer.from_crs(pyproj.CRS(layer.crs_wkt), 4326, always_xy=True).transform(*point)
    assert got == pytest.approx(expect, abs=1e-9)
    out = tmp_path / "out" / f"o.{ext}"
    out.parent.mkdir()
    _gorvex.write_vector(layer, str(out))
    back = pyproj.CRS(pyogrio.read_info(str(out))["crs"])
    assert pyproj.Transformer.from_crs(back, 4326, always_xy=True).transform(*point) == pytest.approx(expect, abs=1e-9)
