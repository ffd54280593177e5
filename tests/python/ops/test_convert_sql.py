"""The SQL dialect of convert (where= and sql=) against Python's sqlite3.

The rows are written as GeoJSON and as an sqlite3 table with the same typed
columns; each expression must keep exactly the rows sqlite3 keeps. The
expressions avoid the places where the dialect departs from SQLite on
purpose (bare text as a condition, integer-valued floats in ||, mixed
number/text comparisons, % of floats, which sqlite3 takes as integers), which
are checked in their own table below. NULL logic is SQL's throughout; it has
its own tests in test_sql_null_logic.py.
"""
import json
import random
import sqlite3

import pytest

import _gorvex as g
from gorvex.errors import InvalidArgumentError

WORDS = ["alpha", "Beta", "gamma", "delta", "Echo", "a%c", "a_c", "abc", "", "zeta", "ALPHA", "b"]


def make_rows(n=400, seed=7):
    rnd = random.Random(seed)
    rows = []
    for i in range(n):
        rows.append({
            "i": i,
            "n": None if rnd.random() < 0.15 else rnd.randint(-50, 50),
            "f": None if rnd.random() < 0.15 else round(rnd.uniform(-100, 100), 3) + 0.001,
            "s": None if rnd.random() < 0.15 else rnd.choice(WORDS),
        })
    return rows


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    return make_dataset(tmp_path_factory.mktemp("sql"), make_rows())


@pytest.fixture(scope="module")
def big_dataset(tmp_path_factory):
    # Rows enough for the filter to be judged in several chunks on the pool.
    return make_dataset(tmp_path_factory.mktemp("sql-big"), make_rows(n=20000, seed=3))


def make_dataset(d, rows):
    feats = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [r["i"], 0]}, "properties": r}
             for r in rows]
    src = d / "rows.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": feats}))
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE rows (i INTEGER, n INTEGER, f REAL, s TEXT)")
    db.executemany("INSERT INTO rows VALUES (:i, :n, :f, :s)", rows)
    db.execute("PRAGMA case_sensitive_like = ON")
    return d, src, db


def kept_rows(d, src, **kw):
    dst = d / "out.geojson"
    if dst.exists():
        dst.unlink()
    g.convert(str(src), str(dst), **kw)
    return [f["properties"] for f in json.loads(dst.read_text())["features"]]


HAND_WRITTEN = [
    "n > 10", "n >= 10 AND n < 20", "n = 0 OR n = 1", "n <> 5", "n != 5", "NOT (n > 0)",
    "NOT (n > 0 OR f < 0)", "n IS NULL", "n IS NOT NULL", "s IS NULL OR n IS NULL",
    "n IN (1, 2, 3, -4)", "n NOT IN (1, 2, 3)", "s IN ('alpha', 'b')", "n BETWEEN -5 AND 5",
    "n NOT BETWEEN -5 AND 5", "f BETWEEN -10.5 AND 10.5", "s BETWEEN 'a' AND 'c'", "s LIKE 'a%'",
    "s LIKE '%a'", "s LIKE '_e%'", "s NOT LIKE '%a%'", "s LIKE 'a\\%c' ESCAPE '\\'",
    "s LIKE 'a\\_c' ESCAPE '\\'", "s LIKE 'a_c'", "s ILIKE 'alpha'", "s ILIKE '%A'",
    "s = 'Beta'", "s < 'b'", "s >= 'delta'", "i % 7 = 3", "i / 7 = 3", "-i / 7 = -3", "n * 2 + 1 > 15",
    "n - i < -300", "f * 2 > 50", "f / 3 < -10", "i % 10 = 0 AND (n > 0 OR f > 0)",
    "n + f > 0", "(n + 1) * (n - 1) > 100", "s || 'x' = 'alphax'", "n || '' = '5'",
    "i < 10 OR i > 390", "NOT (i < 200) AND NOT (i > 300)", "n = i % 50", "f > n",
    "n IN (i, i + 1)", "fid < 5", "s = ''", "n >= -3 AND n <= 3 AND s IS NOT NULL",
    "TRUE AND i < 3", "FALSE OR i < 3", "n % 0 IS NULL AND i < 5",
    "-n > 40", "- - n > 40",
    "NOT (1 = 1 AND NULL = 1)", "2 IN (1, NULL)", "2 NOT IN (1, NULL)", "NULL = NULL", "NOT (NULL = NULL)",
    "NOT (1 = 0 OR NOT (n = 1 OR 1 = 1))", "NOT (n > 0 AND s LIKE 'a%')", "n NOT IN (1, 2, NULL)",
    "NOT (n BETWEEN -5 AND f)", "n IS NOT f", "(n > 0) IS NOT TRUE",
]


def random_expressions(count, seed=11):
    rnd = random.Random(seed)
    preds = [
        lambda: f"n {rnd.choice(['=', '<', '<=', '>', '>=', '<>'])} {rnd.randint(-50, 50)}",
        lambda: f"f {rnd.choice(['<', '>'])} {rnd.uniform(-100, 100):.2f}",
        lambda: f"s {rnd.choice(['=', '<', '>'])} '{rnd.choice(WORDS)}'",
        lambda: f"n BETWEEN {rnd.randint(-50, 0)} AND {rnd.randint(0, 50)}",
        lambda: f"s LIKE '{rnd.choice(['a', 'b', 'g', 'z', 'E'])}%'",
        lambda: f"n IS {rnd.choice(['', 'NOT '])}NULL",
        lambda: f"i % {rnd.randint(2, 9)} = {rnd.randint(0, 1)}",
    ]

    def expr(depth):
        if depth == 0 or rnd.random() < 0.3:
            return rnd.choice(preds)()
        if rnd.random() < 0.2:
            return f"NOT ({expr(depth - 1)})"
        return f"({expr(depth - 1)} {rnd.choice(['AND', 'OR'])} {expr(depth - 1)})"

    return [expr(3) for _ in range(count)]


@pytest.mark.parametrize("where", HAND_WRITTEN + random_expressions(20))
def test_where_keeps_the_rows_sqlite_keeps(dataset, where):
    d, src, db = dataset
    # fid is the feature id, which the GeoJSON reader numbers like i;
    # ILIKE is LIKE over lower-cased texts.
    sql_where = where.replace("fid", "i")
    if "ILIKE" in where:
        left, pattern = where.split(" ILIKE ")
        sql_where = f"lower({left}) LIKE lower({pattern})"
    want = [r[0] for r in db.execute(f"SELECT i FROM rows WHERE {sql_where} ORDER BY i")]
    got = [p["i"] for p in kept_rows(d, src, where=where)]
    assert got == want, where


@pytest.mark.parametrize("stmt, order", [
    ("SELECT * FROM rows ORDER BY n", "n ASC, i ASC"),
    ("SELECT * FROM rows ORDER BY n DESC", "n DESC, i ASC"),
    ("SELECT * FROM rows ORDER BY f ASC LIMIT 25", "f ASC, i ASC"),
    ("SELECT * FROM rows ORDER BY s", "s ASC, i ASC"),
    ("SELECT * FROM rows ORDER BY s DESC LIMIT 40", "s DESC, i ASC"),
    ("SELECT * FROM rows WHERE n > 0 ORDER BY n DESC LIMIT 10", "n DESC, i ASC"),
    ("SELECT * FROM ROWS WHERE s LIKE 'a%' LIMIT 7", "i ASC"),
])
def test_select_order_and_limit_follow_sqlite(dataset, stmt, order):
    d, src, db = dataset
    rest = stmt.split(" FROM ", 1)[1].split(" ", 1)
    tail = rest[1] if len(rest) > 1 else ""
    where = ""
    if tail.startswith("WHERE "):
        where = "WHERE " + tail[len("WHERE "):].split(" ORDER BY ")[0].split(" LIMIT ")[0]
    limit = " LIMIT " + tail.split(" LIMIT ")[1] if " LIMIT " in tail else ""
    want = [r[0] for r in db.execute(f"SELECT i FROM rows {where} ORDER BY {order}{limit}")]
    got = [p["i"] for p in kept_rows(d, src, sql=stmt)]
    assert got == want


def test_select_columns_aliases_and_fids(dataset):
    d, src, _ = dataset
    props = kept_rows(d, src, sql="SELECT s AS word, i FROM rows WHERE i < 3 ORDER BY i DESC")
    assert props == [{"word": r["s"], "i": r["i"]} for r in reversed(make_rows()[:3])]


@pytest.mark.parametrize("where, rows, expected", [
    # The dialect departs from SQLite here on purpose.
    ("s", 400, sum(1 for r in make_rows() if r["s"])),
    ("10 < '9'", 3, 0),
    ("'10' < '9'", 3, 3),
])
def test_departures_from_sql(dataset, where, rows, expected):
    d, src, _ = dataset
    assert len(kept_rows(d, src, where=where, limit=rows)) == expected


@pytest.mark.parametrize("kw, message", [
    ({"where": "x = "}, "SQL: unexpected end of expression"),
    ({"where": "nope = 1"}, "SQL: no field named 'nope'"),
    ({"where": "a = b = c"}, "SQL: unexpected '='"),
    ({"where": "(" * 300 + "1" + ")" * 300}, "SQL: expression nested too deeply"),
    ({"sql": "SELECT * FROM whatever WHERE"}, "SQL: unexpected end of expression"),
    ({"sql": "SELECT * FROM rows ORDER BY nope"}, "SQL: no field named 'nope'"),
    ({"sql": "SELECT nope FROM rows"}, "SQL: no field named 'nope'"),
    ({"sql": "DELETE FROM rows"}, "SQL: expected SELECT"),
    ({"sql": "SELECT * FROM rows LIMIT -1"}, "SQL: LIMIT needs a non-negative integer"),
    ({"select": ["i", " nope "]}, "field 'nope' not found in layer 'rows'"),
])
def test_sql_errors(dataset, kw, message):
    d, src, _ = dataset
    with pytest.raises(InvalidArgumentError) as e:
        kept_rows(d, src, **kw)
    assert str(e.value) == message


@pytest.mark.parametrize("kw, order", [
    ({"where": "n > 10 AND s LIKE 'a%'"}, None),
    ({"where": "(n IS NULL OR f < -20) AND i % 3 = 1"}, None),
    ({"sql": "SELECT * FROM rows WHERE n BETWEEN -5 AND 5 OR s = 'Beta'"}, "i ASC"),
    ({"sql": "SELECT * FROM rows WHERE f > 50 ORDER BY n DESC LIMIT 300"}, "n DESC, i ASC"),
])
@pytest.mark.parametrize("source", ["geojson", "gpkg"])
def test_filters_over_many_rows_keep_the_rows_sqlite_keeps(big_dataset, kw, order, source):
    # A GeoPackage source is filtered while it is read.
    d, src, db = big_dataset
    if source == "gpkg":
        gpkg = d / "rows.gpkg"
        if not gpkg.exists():
            g.convert(str(src), str(gpkg), nln="rows")
        src = gpkg
    text = kw.get("where") or kw["sql"].split(" WHERE ", 1)[1].split(" ORDER BY ")[0]
    limit = " LIMIT 300" if "LIMIT" in kw.get("sql", "") else ""
    want = [r[0] for r in db.execute(f"SELECT i FROM rows WHERE {text} ORDER BY {order or 'i'}{limit}")]
    assert len(want) > 100
    assert [p["i"] for p in kept_rows(d, src, **kw)] == want
