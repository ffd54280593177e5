"""Seeded layers of edge values for the writer sweep.

Each case is a layer made two ways at once: the source gorvex reads (a
GeoJSON-like mapping, whose texts gorvex types as it reads them, or an Arrow
table with typed columns and WKB geometries) and the values a faithful
writer must give back, in the plain form `normal()` turns a reader's value
into. Nothing here imports gorvex or a reader: the same seed gives the same
layer on every machine.
"""
import datetime
import math
import random
import struct

# Values that sit on the edges of their types. Every case draws its rows
# from these pools, always including the hardest ones first.
INT64_EDGES = [-(2**63), 2**63 - 1, 0, -1, 5_000_000_000, 2**53 + 1, -(2**31) - 1, 2**31]
FLOAT_EDGES = [0.1 + 0.2, 1 / 3, 1.23456789012, 1e-7, 5e-324, 1.7976931348623157e308, -2.5e-300,
               123456789.12345679, -0.0]
TEXT_EDGES = ["", "Zürich — Île", "東京 🌍", "a,b;\"c\" <d> & e", "tab\there", "line\nbreak", " lead"]
# Dates a calendar holds: leap days, the epoch's neighbours, far years.
DATE_EDGES = ["2024-02-29", "2000-02-29", "1969-12-31", "1970-01-01", "0001-01-01", "9999-12-31", "1600-03-01"]
# Texts shaped like dates that name no day: they must come back as the text.
BAD_DATES = ["2023-02-30", "2023-04-31", "1900-02-29"]
NAIVE_EDGES = ["2024-02-29T12:00:00", "1900-01-01T00:00:00.123", "2038-01-19T03:14:08", "0001-01-01T00:00:00",
               "9999-12-31T23:59:59.999"]
ZONED_EDGES = ["2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z", "1999-12-31T23:30:00-05:30",
               "2024-02-29T00:00:00.250+01:00"]
BAD_DATETIMES = ["2024-05-01T25:00:00Z", "2023-01-05T25:61:61", "2023-02-30T10:00:00"]

# A column name per kind; short, lower-case ASCII so that every format can
# hold the name as it stands (names are not what this sweep is about).
TEXT_COLUMNS = ["i64", "f64", "txt", "flag", "day", "bad_day", "naive", "zoned", "bad_time"]
ARROW_COLUMNS = ["i64", "f64", "txt", "flag", "blob", "day", "naive", "zoned"]


def _pick(rng, edges, n, extra):
    """The edges first (as many as fit), then random draws from `extra`."""
    values = list(edges[:n])
    while len(values) < n:
        values.append(extra(rng))
    rng.shuffle(values)
    return values


def _nulls(rng, values, rate=0.2):
    """Values with some nulls; never the first row, so a column's type is seen."""
    return [v if i == 0 or rng.random() > rate else None for i, v in enumerate(values)]


def _random_float(rng):
    # A double with all 17 significant digits in play.
    return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(62) | (1 << 62) * rng.getrandbits(1)))[0]


def _finite_float(rng):
    while True:
        v = _random_float(rng)
        if math.isfinite(v):
            return v


def _random_date(rng):
    d = datetime.date(1, 1, 1) + datetime.timedelta(days=rng.randrange(0, 3_652_058))
    return d.isoformat()


def _random_naive(rng):
    s = datetime.datetime(1900, 1, 1) + datetime.timedelta(milliseconds=rng.randrange(0, 6_000_000_000_000))
    return s.isoformat(timespec="milliseconds")


def _random_zoned(rng):
    minutes = rng.choice([0, 60, 120, -300, -330, 345, 840, -720])
    tz = datetime.timezone(datetime.timedelta(minutes=minutes))
    s = datetime.datetime(1950, 1, 1, tzinfo=tz) + datetime.timedelta(seconds=rng.randrange(0, 3_000_000_000))
    return s.isoformat()


def _random_text(rng):
    alphabet = "abcXYZ019 _-,;'\"éßøΩжд中文🙂"
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 24)))


# --- geometries ------------------------------------------------------------------
# Geometries are WKB (ISO flavour: Z, M and ZM codes), one kind per layer so
# that every single-type format can be asked to hold it.

def _pt(rng, dims):
    xy = [round(rng.uniform(-179, 179), rng.randrange(0, 12)), round(rng.uniform(-89, 89), rng.randrange(0, 12))]
    if rng.random() < 0.3:
        # Every one of the 17 significant digits in play.
        xy = [rng.uniform(-179, 179), rng.uniform(-89, 89)]
    return xy + [round(rng.uniform(-500, 9000), 3) for _ in range(dims - 2)]


def _ring(rng, dims):
    cx, cy = rng.uniform(-170, 170), rng.uniform(-80, 80)
    r = rng.uniform(0.01, 5)
    pts = [[cx - r, cy - r], [cx + r, cy - r], [cx + r, cy + r], [cx - r, cy + r]]
    pts = [p + [round(rng.uniform(0, 100), 2) for _ in range(dims - 2)] for p in pts]
    return pts + [list(pts[0])]


def _geojson_geometry(kind, rng, dims):
    if kind == "Point":
        return {"type": "Point", "coordinates": _pt(rng, dims)}
    if kind == "LineString":
        return {"type": "LineString", "coordinates": [_pt(rng, dims) for _ in range(rng.randrange(2, 5))]}
    if kind == "Polygon":
        return {"type": "Polygon", "coordinates": [_ring(rng, dims)]}
    if kind == "MultiPoint":
        return {"type": "MultiPoint", "coordinates": [_pt(rng, dims) for _ in range(rng.randrange(1, 4))]}
    if kind == "MultiLineString":
        return {"type": "MultiLineString",
                "coordinates": [[_pt(rng, dims) for _ in range(2)] for _ in range(rng.randrange(1, 3))]}
    if kind == "MultiPolygon":
        return {"type": "MultiPolygon", "coordinates": [[_ring(rng, dims)] for _ in range(rng.randrange(1, 3))]}
    if kind == "GeometryCollection":
        return {"type": "GeometryCollection",
                "geometries": [_geojson_geometry("Point", rng, dims), _geojson_geometry("LineString", rng, dims),
                               _geojson_geometry("Polygon", rng, dims)]}
    raise ValueError(kind)


GEOMETRY_KINDS = ["Point", "LineString", "Polygon", "MultiPoint", "MultiLineString", "MultiPolygon",
                  "GeometryCollection"]


class Case:
    """One layer: `source` for gorvex, `columns` {name: expected values}, `geometries` (GeoJSON-like or None)."""

    def __init__(self, name, source, columns, geometries, kind, dims):
        self.name = name
        self.source = source
        self.columns = columns
        self.geometries = geometries
        self.kind = kind
        self.dims = dims

    def __repr__(self):
        return f"<Case {self.name}>"


def text_case(seed, kind="Point", dims=2, rows=12):
    """A GeoJSON-like layer: gorvex types its texts by their shape, so a
    column of date-shaped texts becomes a date field even when one of them
    names no day, and a writer has to keep that one as text."""
    rng = random.Random(seed)
    cols = {
        "i64": _nulls(rng, _pick(rng, INT64_EDGES, rows, lambda r: r.randrange(-(2**63), 2**63))),
        "f64": _nulls(rng, _pick(rng, [v for v in FLOAT_EDGES], rows, _finite_float)),
        "txt": _nulls(rng, _pick(rng, TEXT_EDGES, rows, _random_text)),
        "flag": _nulls(rng, [rng.random() < 0.5 for _ in range(rows)]),
        "day": _nulls(rng, _pick(rng, DATE_EDGES, rows, _random_date)),
        "bad_day": _nulls(rng, _pick(rng, DATE_EDGES[:2] + BAD_DATES, rows, _random_date)),
        "naive": _nulls(rng, _pick(rng, NAIVE_EDGES, rows, _random_naive)),
        "zoned": _nulls(rng, _pick(rng, ZONED_EDGES, rows, _random_zoned)),
        "bad_time": _nulls(rng, _pick(rng, NAIVE_EDGES[:2] + BAD_DATETIMES, rows, _random_naive)),
    }
    geoms = [_geojson_geometry(kind, rng, dims) for _ in range(rows)]
    features = [{"type": "Feature", "geometry": geoms[i],
                 "properties": {"rid": i, **{k: cols[k][i] for k in TEXT_COLUMNS}}} for i in range(rows)]
    source = {"type": "FeatureCollection", "features": features}
    expected = {
        "i64": cols["i64"], "f64": cols["f64"], "txt": cols["txt"], "flag": cols["flag"],
        "day": [_date(v) for v in cols["day"]],
        "bad_day": cols["bad_day"],
        "naive": [_naive(v) for v in cols["naive"]],
        "zoned": [_instant(v) for v in cols["zoned"]],
        "bad_time": cols["bad_time"],
    }
    return Case(f"text-{kind}{'Z' * (dims == 3)}-{seed}", source, expected, geoms, kind, dims)


def arrow_case(seed, rows=10):
    """The same kinds from typed Arrow columns (binary, date32, timestamps),
    with Z, M, ZM and empty WKB points; needs pyarrow."""
    import pyarrow as pa
    rng = random.Random(seed)
    i64 = _nulls(rng, _pick(rng, INT64_EDGES, rows, lambda r: r.randrange(-(2**63), 2**63)))
    f64 = _nulls(rng, _pick(rng, FLOAT_EDGES, rows, _finite_float))
    txt = _nulls(rng, _pick(rng, TEXT_EDGES, rows, _random_text))
    flag = _nulls(rng, [rng.random() < 0.5 for _ in range(rows)])
    blob = _nulls(rng, [bytes(rng.randrange(256) for _ in range(rng.randrange(0, 9))) for _ in range(rows)])
    day = _nulls(rng, [datetime.date.fromisoformat(d) for d in _pick(rng, DATE_EDGES, rows, _random_date)])
    naive = _nulls(rng, [datetime.datetime.fromisoformat(t) for t in _pick(rng, NAIVE_EDGES, rows, _random_naive)])
    zoned = _nulls(rng, [datetime.datetime.fromisoformat(t).astimezone(datetime.timezone.utc)
                         for t in _pick(rng, ZONED_EDGES, rows, _random_zoned)])
    wkbs = [_point_wkb(rng, i) for i in range(rows)]
    table = pa.table({
        "rid": pa.array(range(rows), pa.int32()),
        "i64": pa.array(i64, pa.int64()),
        "f64": pa.array(f64, pa.float64()),
        "txt": pa.array(txt, pa.string()),
        "flag": pa.array(flag, pa.bool_()),
        "blob": pa.array(blob, pa.binary()),
        "day": pa.array(day, pa.date32()),
        "naive": pa.array(naive, pa.timestamp("ms")),
        "zoned": pa.array(zoned, pa.timestamp("ms", tz="UTC")),
        "geometry": pa.array(wkbs, pa.binary()),
    })
    expected = {
        "i64": i64, "f64": f64, "txt": txt, "flag": flag, "blob": blob,
        "day": [None if d is None else d.isoformat() for d in day],
        "naive": [None if t is None else _naive(t.isoformat()) for t in naive],
        "zoned": [None if t is None else _instant(t.isoformat()) for t in zoned],
    }
    # Geometries as WKB: points with z, m, both and none, and empty ones.
    return Case(f"arrow-{seed}", table, expected, wkbs, "PointZM", 0)


def _point_wkb(rng, i):
    """ISO WKB points: XY, XYZ, XYM, XYZM and an empty point, in turn."""
    flavour = i % 5
    x, y = _pt(rng, 2)
    if flavour == 0:
        return struct.pack("<BIdd", 1, 1, x, y)
    if flavour == 1:
        return struct.pack("<BIddd", 1, 1001, x, y, 12.5)
    if flavour == 2:
        return struct.pack("<BIddd", 1, 2001, x, y, 7.25)
    if flavour == 3:
        return struct.pack("<BIdddd", 1, 3001, x, y, 12.5, 7.25)
    return struct.pack("<BIdd", 1, 1, math.nan, math.nan)


# --- the plain form of values ----------------------------------------------------

def _date(text):
    return None if text is None else datetime.date.fromisoformat(text).isoformat()


def _naive(text):
    if text is None:
        return None
    t = datetime.datetime.fromisoformat(text)
    assert t.tzinfo is None
    return ("naive", t.isoformat(timespec="milliseconds"))


def _instant(text):
    if text is None:
        return None
    t = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    assert t.tzinfo is not None
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    return ("instant", (t - epoch) // datetime.timedelta(milliseconds=1))


def normal(expected, got):
    """A reader's value in the form of `expected`'s kind: readers give a date
    as a date, a datetime or a text, a datetime with or without its zone."""
    if got is None or expected is None:
        return got
    if isinstance(expected, tuple):
        kind = expected[0]
        if isinstance(got, str):
            try:
                got = datetime.datetime.fromisoformat(got.replace("Z", "+00:00").replace("/", "-"))
            except ValueError:
                return got
        if isinstance(got, datetime.datetime):
            if got.tzinfo is None:
                return ("naive", got.isoformat(timespec="milliseconds"))
            epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
            return ("instant", (got - epoch) // datetime.timedelta(milliseconds=1))
        return got
    if isinstance(expected, str) and _is_iso_date(expected):
        if isinstance(got, datetime.datetime):
            return got.date().isoformat() if got.time() == datetime.time(0) else got.isoformat()
        if isinstance(got, datetime.date):
            return got.isoformat()
        if isinstance(got, str):
            return got.replace("/", "-")
        return got
    if isinstance(got, str) and not isinstance(expected, str):
        # Text formats carry every value as text (CSV without its types).
        if isinstance(expected, bool) and got in ("0", "1", "true", "false", "True", "False", "T", "F"):
            return got in ("1", "true", "True", "T")
        try:
            if isinstance(expected, int) and not isinstance(expected, bool):
                return int(got)
            if isinstance(expected, float):
                return float(got)
        except ValueError:
            return got
    if isinstance(expected, bytes):
        if isinstance(got, str):
            # Text formats carry binary as hexadecimal text.
            try:
                return bytes.fromhex(got)
            except ValueError:
                return got
        return bytes(got) if isinstance(got, (bytes, bytearray, memoryview)) else got
    return got


def _is_iso_date(s):
    try:
        datetime.date.fromisoformat(s)
        return len(s) == 10
    except ValueError:
        return False


def same(expected, got):
    """Whether a value came back: floats bit for bit (so -0.0 and 17 digits count)."""
    g = normal(expected, got)
    if isinstance(expected, float) and isinstance(g, float):
        return struct.pack("<d", expected) == struct.pack("<d", g)
    if isinstance(expected, bool) or isinstance(g, bool):
        return type(expected) is type(g) and expected == g
    return expected == g
