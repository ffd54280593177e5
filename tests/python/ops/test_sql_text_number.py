"""A text column compared with a number, and a number column with a text,
decide as SQLite decides them (column affinity): the stdlib sqlite3 runs the
same conditions over the same rows as the oracle, on every source kind."""
import sqlite3

import pytest

import gorvex

# Texts that read as numbers in several ways, and some that do not.
TEXTS = ["5", "05", "10", "6", " 5", "5.0", "abc", "-1", "1e1", ""]
CONDITIONS = ["STATE = 5", "STATE > 5", "STATE < 10", "STATE = '5'", "STATE = 5.0", "STATE <> 5",
              "STATE IN (5, 6)", "STATE BETWEEN 1 AND 6", "STATE >= -1", "STATE = 10.0",
              "POP = '6'", "POP > '3'", "POP < ' 12 '", "POP IN ('3', 'x')", "POP = 'abc'"]


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    d = tmp_path_factory.mktemp("sql_text_number")
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"STATE": t, "POP": 3 * i},
         "geometry": {"type": "Point", "coordinates": [i, 0]}} for i, t in enumerate(TEXTS)]}
    paths = {}
    for ext in ["gpkg", "shp", "geojson"]:
        paths[ext] = d / f"s.{ext}"
        gorvex.write_vector(fc, paths[ext], crs="EPSG:4326")
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE s (STATE TEXT, POP INTEGER)")
    db.executemany("INSERT INTO s VALUES (?, ?)", [(t, 3 * i) for i, t in enumerate(TEXTS)])
    return d, paths, db


@pytest.mark.parametrize("condition", CONDITIONS)
def test_comparisons_across_classes_follow_sqlite(sources, condition):
    d, paths, db = sources
    want = sorted(r[0] for r in db.execute(f"SELECT POP FROM s WHERE {condition}"))
    for ext, src in paths.items():
        # A Shapefile stores an empty text as no value, which no comparison keeps.
        expected = [p for p in want if not (ext == "shp" and "STATE" in condition and TEXTS[p // 3] == "")]
        for kw in ({"where": condition}, {"sql": f"SELECT * FROM s WHERE {condition}"}):
            out = d / f"out_{ext}_{len(kw['where' if 'where' in kw else 'sql'])}.geojson"
            gorvex.convert(src, out, **kw)
            got = sorted(gorvex.open_vector(out).layers[0].columns().get("POP", []))
            out.unlink()
            assert got == expected, (ext, kw)
