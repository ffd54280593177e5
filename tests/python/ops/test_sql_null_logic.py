"""NULL logic of where= and sql= against Python's sqlite3.

Every condition is run three ways on the same rows: by sqlite3, by convert's
where= and by convert's sql=; each must keep exactly the rows (by id) that
sqlite3 keeps.

The generated expressions stay where the dialect and SQLite mean the same
thing, which leaves out on purpose:
- numbers compared with texts (SQLite orders by storage class and applies
  column affinity; the dialect reads the text as a number),
- text used directly as a condition (SQLite reads it as a number; the dialect
  takes any non-empty text as true),
- % of floats (SQLite takes both operands as integers), floats inside ||
  (SQLite writes 1.0 where the dialect writes 1),
- operator precedence: every operation is parenthesised, since || and the
  comparisons bind differently in SQLite;
- LIKE case: SQLite's LIKE ignores ASCII case by default, so the oracle runs
  with case_sensitive_like on, as the dialect's LIKE is case-sensitive.
"""
import itertools
import json
import random
import sqlite3

import pytest

import _gorvex as g
from sweep_support import sweep_is_full

INTS = [-3, -2, -1, 0, 1, 2, 3]
FLOATS = [-2.5, -1.0, 0.0, 0.5, 1.0, 2.0, 2.75]
WORDS = ["", "a", "ab", "abc", "B", "b", "a%c", "a_c", "Abc", "zz"]
COLUMNS = ["i", "a", "b", "x", "y", "s", "t"]


def make_rows(n=240, seed=3):
    rnd = random.Random(seed)

    def maybe(values):
        return None if rnd.random() < 0.3 else rnd.choice(values)

    return [{"i": i, "a": maybe(INTS), "b": maybe(INTS), "x": maybe(FLOATS), "y": maybe(FLOATS),
             "s": maybe(WORDS), "t": maybe(WORDS)} for i in range(n)]


def write_table(d, rows):
    """The rows as GeoJSON (for convert) and as an sqlite3 table with typed columns."""
    feats = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [r["i"], 0]}, "properties": r}
             for r in rows]
    src = d / "rows.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": feats}))
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE rows (i INTEGER, a INTEGER, b INTEGER, x REAL, y REAL, s TEXT, t TEXT)")
    db.executemany("INSERT INTO rows VALUES (:i, :a, :b, :x, :y, :s, :t)", rows)
    db.execute("PRAGMA case_sensitive_like = ON")
    return src, db


class Runner:
    def __init__(self, d, src, db):
        self.d, self.src, self.db = d, src, db

    def sqlite(self, where):
        return [r[0] for r in self.db.execute(f"SELECT i FROM rows WHERE {where} ORDER BY i")]

    def convert(self, **kw):
        dst = self.d / "out.geojson"
        if dst.exists():
            dst.unlink()
        g.convert(str(self.src), str(dst), **kw)
        return sorted(f["properties"]["i"] for f in json.loads(dst.read_text())["features"])

    def mismatches(self, where):
        """The entry points whose kept rows differ from sqlite3's, with what they kept."""
        want = self.sqlite(where)
        out = []
        for name, kw in (("where", {"where": where}), ("sql", {"sql": f"SELECT * FROM rows WHERE {where}"})):
            got = self.convert(**kw)
            if got != want:
                out.append((name, where, sorted(set(got) ^ set(want))[:5]))
        return out


def integer_rows(tmp_path_factory, folder, rows):
    # The same rows as a GeoJSON layer for us and an INTEGER table for sqlite3.
    d = tmp_path_factory.mktemp(folder)
    feats = [{"type": "Feature", "geometry": None, "properties": row} for row in rows]
    src = d / "rows.geojson"
    src.write_text(json.dumps({"type": "FeatureCollection", "features": feats}))
    columns = list(rows[0])
    db = sqlite3.connect(":memory:")
    db.execute(f"CREATE TABLE rows ({', '.join(c + ' INTEGER' for c in columns)})")
    db.executemany(f"INSERT INTO rows VALUES ({', '.join(':' + c for c in columns)})", rows)
    return Runner(d, src, db)


@pytest.fixture(scope="module")
def three_values(tmp_path_factory):
    # Every combination of TRUE, FALSE and NULL in p, q and r, as integers.
    rows = [{"i": i, "p": p, "q": q, "r": r}
            for i, (p, q, r) in enumerate(itertools.product([1, 0, None], repeat=3))]
    return integer_rows(tmp_path_factory, "kleene", rows)


# Each operator over operands that take TRUE, FALSE and NULL: the columns p,
# q, r hold every combination, and the literals cover constant operands.
KLEENE = [
    "p AND q", "p OR q", "NOT p", "NOT (p AND q)", "NOT (p OR q)", "p AND q AND r", "p OR q OR r",
    "p AND (q OR r)", "NOT (p OR NOT (q AND r))", "NOT (NOT p AND NOT q)",
    "p AND NULL", "NULL AND p", "p OR NULL", "NULL OR p", "NOT (p AND NULL)", "NOT (p OR NULL)",
    "p AND TRUE", "p OR FALSE", "NOT (FALSE OR NOT (p OR TRUE))", "NOT (1 = 0 OR NOT (p = 1 OR 1 = 1))",
    "NOT (TRUE AND (p OR q))", "NOT NOT p", "NOT (NULL)",
    "p = q", "p <> q", "p != q", "p < q", "p <= q", "p > q", "p >= q", "NOT (p = q)", "NOT (p < q)",
    "p IN (q, r)", "p NOT IN (q, r)", "p IN (1, NULL)", "p NOT IN (1, NULL)", "p IN (0, NULL)",
    "p NOT IN (0, NULL)", "NOT (p IN (q, NULL))", "p IN (q)", "NOT (p NOT IN (q, r))",
    "p BETWEEN q AND r", "p NOT BETWEEN q AND r", "NOT (p BETWEEN q AND r)", "p BETWEEN NULL AND q",
    "p NOT BETWEEN q AND NULL",
    "(p || '') LIKE (q || '')", "(p || '') NOT LIKE (q || '%')", "NOT ((p || '') LIKE '1')",
    "p IS NULL", "p IS NOT NULL", "NOT (p IS NULL)", "(p AND q) IS NULL", "(p OR q) IS NOT NULL",
    "(NOT p) IS NULL", "(p = q) IS NULL", "(p IN (q, r)) IS NULL", "(p BETWEEN q AND r) IS NULL",
    "p IS q", "p IS NOT q", "NOT (p IS q)", "p IS TRUE", "p IS FALSE", "p IS NOT TRUE", "p IS NOT FALSE",
    "(p AND q) IS TRUE", "(p OR q) IS NOT FALSE", "(p = q) IS (q = r)",
    # TRUE and FALSE after IS test truth with or without parentheses (2 IS (TRUE)).
    "(p + q) IS TRUE", "(p + q) IS (TRUE)", "(p + q) IS NOT ((TRUE))", "(p - q - 1) IS (FALSE)",
    "(p + q) IS NULL", "(p - q) > 0", "(p * q) = 0", "(p / q) IS NULL", "(p % q) IS NOT NULL",
    "(- p) = -1", "(p || q) = '10'", "((p AND q) + 1) = 1", "((p OR q) * 2) IS NULL",
    "(p AND q) = (q OR r)", "(NOT p) = (NOT q)", "(p AND q) <> r", "(p OR q) IN (r, 0)",
]


@pytest.mark.parametrize("where", KLEENE)
def test_three_valued_operators_match_sqlite(three_values, where):
    assert three_values.mismatches(where) == []


@pytest.fixture(scope="module")
def extreme_integers(tmp_path_factory):
    top, bottom = 2 ** 63 - 1, -(2 ** 63)
    rows = [{"i": i, "p": v} for i, v in enumerate([top, bottom, top - 1, bottom + 1, 2 ** 62, -1, 2, None])]
    return integer_rows(tmp_path_factory, "overflow", rows)


# Integer results past the 64-bit range keep their sign (SQLite computes them
# in floats); a wrapped result would flip the sign and the kept rows.
OVERFLOW = ["p + 1 < 0", "p + 2 > 0", "p - 1 > 0", "p - 2 < 0", "p * 2 < 0", "p * 2 > 0", "p * -1 > 0",
            "p * -2 < 0", "- p > 0", "- p < 0", "p / -1 > 0", "p / -1 < 0", "p % -1 = 0", "(p + p) * 0.5 > 0",
            "p + 1 > p", "p - 1 < p"]


@pytest.mark.parametrize("where", OVERFLOW)
def test_integer_overflow_keeps_the_rows_sqlite_keeps(extreme_integers, where):
    assert extreme_integers.mismatches(where) == []


# ---------------------------------------------------------------- random WHERE


class ClauseMaker:
    """Random conditions over the columns of make_rows, typed so that numbers
    meet numbers and texts meet texts."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)

    def pick(self, *options):
        return self.rnd.choice(options)

    def num(self, depth):
        """A numeric term and whether it is an integer."""
        r, k = self.rnd, self.rnd.random()
        if depth <= 0 or k < 0.45:
            kind = r.random()
            if kind < 0.35:
                return r.choice(["a", "b", "i"]), True
            if kind < 0.6:
                return r.choice(["x", "y"]), False
            if kind < 0.8:
                return f"({r.choice(INTS)})", True
            if kind < 0.9:
                return f"({r.choice(FLOATS)!r})", False
            return "NULL", True
        if k < 0.55:
            inner, is_int = self.num(depth - 1)
            return f"(- {inner})", is_int
        if k < 0.62:
            # A condition's value, 1, 0 or NULL; not counted as an integer,
            # since a bare float is a condition too.
            return f"({self.cond(depth - 1)})", False
        left, li = self.num(depth - 1)
        right, ri = self.num(depth - 1)
        ops = ["+", "-", "*", "/"] + (["%"] if li and ri else [])
        return f"({left} {r.choice(ops)} {right})", li and ri

    def text(self, depth):
        r = self.rnd
        k = r.random()
        if depth <= 0 or k < 0.7:
            kind = r.random()
            if kind < 0.6:
                return r.choice(["s", "t"])
            if kind < 0.92:
                return "'" + r.choice(WORDS) + "'"
            return "NULL"
        if k < 0.85:
            return f"({self.text(depth - 1)} || {self.text(depth - 1)})"
        # Integers only: a float's text differs between the two.
        return f"({r.choice(['a', 'b', str(r.choice(INTS))])} || {self.text(depth - 1)})"

    def pattern(self):
        r = self.rnd
        k = r.random()
        if k < 0.15:
            return r.choice(["t", "NULL"]), False
        if k < 0.3:
            return r.choice(["'a\\%c'", "'a\\_c'", "'%\\%%'", "'\\_%'", "'a\\\\%'"]), True
        return "'" + r.choice(["a%", "%b", "_", "__", "%", "", "a_c", "A%", "%c%", "a%c", "_b%"]) + "'", False

    def operand_pair(self, depth):
        if self.rnd.random() < 0.7:
            return self.num(depth)[0], self.num(depth)[0], lambda: self.num(depth)[0]
        return self.text(depth), self.text(depth), lambda: self.text(depth)

    def predicate(self, depth):
        r = self.rnd
        k = r.random()
        d = max(depth - 1, 0)
        if k < 0.3:
            left, right, _ = self.operand_pair(d)
            return f"{left} {r.choice(['=', '<>', '!=', '<', '<=', '>', '>='])} {right}"
        if k < 0.4:
            operand = r.choice([self.num(d)[0], self.text(d), f"({self.cond(d)})"])
            return f"{operand} IS {r.choice(['', 'NOT '])}NULL"
        if k < 0.52:
            left, _, more = self.operand_pair(d)
            items = ", ".join(more() for _ in range(r.randint(1, 4)))
            return f"{left} {r.choice(['', 'NOT '])}IN ({items})"
        if k < 0.64:
            left, low, more = self.operand_pair(d)
            return f"{left} {r.choice(['', 'NOT '])}BETWEEN {low} AND {more()}"
        if k < 0.76:
            pattern, escaped = self.pattern()
            tail = " ESCAPE '\\'" if escaped else ""
            return f"{self.text(d)} {r.choice(['', 'NOT '])}LIKE {pattern}{tail}"
        if k < 0.84:
            left, right, _ = self.operand_pair(d)
            return f"{left} IS {r.choice(['', 'NOT '])}{right}"
        if k < 0.9:
            return f"({self.cond(d)}) IS {r.choice(['', 'NOT '])}{r.choice(['TRUE', 'FALSE'])}"
        if k < 0.95:
            # A number as a condition: non-zero is true.
            return self.num(d)[0]
        return r.choice(["TRUE", "FALSE", "NULL"])

    def cond(self, depth):
        r = self.rnd
        k = r.random()
        if depth <= 0 or k < 0.3:
            return self.predicate(depth)
        if k < 0.5:
            return f"NOT ({self.cond(depth - 1)})"
        if k < 0.58:
            return f"({self.cond(depth - 1)}) {r.choice(['=', '<>'])} ({self.cond(depth - 1)})"
        op = r.choice(["AND", "OR"])
        return f"({self.cond(depth - 1)}) {op} ({self.cond(depth - 1)})"


def random_clauses(count, seed=20260704):
    maker = ClauseMaker(seed)
    return [maker.cond(4) for _ in range(count)]


@pytest.fixture(scope="module")
def nullable_rows(tmp_path_factory):
    d = tmp_path_factory.mktemp("nullable")
    src, db = write_table(d, make_rows())
    return Runner(d, src, db)


def test_random_where_clauses_keep_sqlite_rows(nullable_rows):
    # `make sweep` draws ten times as many clauses, from another seed too.
    clauses = random_clauses(1000) + (random_clauses(9000, seed=20261218) if sweep_is_full() else [])
    # The clauses must exercise NULLs: a good share of them keep some rows
    # but not all, and sqlite3 accepts every one of them.
    kept = [len(nullable_rows.sqlite(c)) for c in clauses]
    assert sum(0 < k < 240 for k in kept) > 0.4 * len(clauses)
    bad = [m for c in clauses for m in nullable_rows.mismatches(c)]
    assert bad == [], f"{len(bad)} differ from sqlite3, first: {bad[:3]}"
