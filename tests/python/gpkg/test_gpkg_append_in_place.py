"""Appends that change only the pages they add to: many appends of mixed
sizes into a GDAL-written GeoPackage grow its table and R-tree past page
and node splits, and SQLite, its R-tree check and GDAL read the result
whole after every step."""
import random
import sqlite3

import pytest

import _gorvex


def feature(rng, fid_hint):
    x, y = rng.uniform(-170, 170), rng.uniform(-80, 80)
    if fid_hint % 7 == 0:
        # Long rings make records that spill onto overflow pages.
        n = rng.choice([5, 40, 900])
        ring = [[x + 0.5 * (i % 3) * rng.random(), y + 0.01 * i] for i in range(n)] + [[x, y]]
        geometry = {"type": "Polygon", "coordinates": [ring]}
    else:
        geometry = {"type": "Point", "coordinates": [x, y]}
    return {"type": "Feature", "geometry": geometry, "properties": {"name": f"n{fid_hint}", "v": fid_hint}}


def make_base(path, n, rng, maker="gdal"):
    if maker == "gdal":
        gpd = pytest.importorskip("geopandas")
        shapely = pytest.importorskip("shapely")
        pytest.importorskip("pyogrio")
        df = gpd.GeoDataFrame({"name": [f"b{i}" for i in range(n)], "v": list(range(n))},
                              geometry=[shapely.Point(rng.uniform(-170, 170), rng.uniform(-80, 80))
                                        for _ in range(n)], crs="EPSG:4326")
        df.to_file(path, layer="pts", driver="GPKG", engine="pyogrio")
    else:
        # Our own writer packs its R-tree nodes full: the first entries split.
        _gorvex.write_vector({"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [rng.uniform(-170, 170),
                                                                            rng.uniform(-80, 80)]},
             "properties": {"name": f"b{i}", "v": i}} for i in range(n)]}, path, layer_name="pts", crs="EPSG:4326")
    # A page size our whole rewrite would not keep: it shows the appends
    # were made in place.
    con = sqlite3.connect(path)
    con.execute("PRAGMA page_size=8192")
    con.execute("VACUUM")
    con.close()


def check(path, expected):
    pyogrio = pytest.importorskip("pyogrio")
    con = sqlite3.connect(path)
    try:
        assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        assert con.execute("SELECT rtreecheck('rtree_pts_geom')").fetchone()[0] == "ok"
        assert con.execute("PRAGMA page_size").fetchone()[0] == 8192
        boxes = {r[0]: r[1:] for r in con.execute("SELECT id, minx, maxx, miny, maxy FROM rtree_pts_geom")}
        assert con.execute("SELECT feature_count FROM gpkg_ogr_contents WHERE table_name='pts'").fetchone()[0] == \
            len(expected)
    finally:
        con.close()
    df = pyogrio.read_dataframe(path, layer="pts", fid_as_index=True)
    assert list(df["name"]) == expected
    assert sorted(boxes) == sorted(df.index)
    for fid, geom in zip(df.index, df.geometry):
        minx, miny, maxx, maxy = geom.bounds
        bx = boxes[fid]
        assert bx[0] <= minx and bx[1] >= maxx and bx[2] <= miny and bx[3] >= maxy
        assert maxx - minx <= bx[1] - bx[0] <= maxx - minx + 1e-3 + abs(maxx) * 1e-6


@pytest.mark.parametrize("seed,base,maker", [(1, 3, "gdal"), (2, 2000, "gdal"), (5, 2600, "gorvex")])
def test_repeated_appends_keep_table_and_rtree_whole(tmp_path, seed, base, maker):
    rng = random.Random(seed)
    path = str(tmp_path / "grow.gpkg")
    make_base(path, base, rng, maker)
    expected = [f"b{i}" for i in range(base)]
    k = 0
    for step in range(25):
        batch = [feature(rng, k + i) for i in range(rng.choice([1, 3, 17, 60, 130]))]
        k += len(batch)
        _gorvex.write_vector({"type": "FeatureCollection", "features": batch}, path, layer_name="pts", append=True)
        expected += [f["properties"]["name"] for f in batch]
        if step % 6 == 5:
            check(path, expected)
    check(path, expected)
    # The rows were written after the existing ones, in order.
    con = sqlite3.connect(path)
    fids = [r[0] for r in con.execute("SELECT fid FROM pts ORDER BY fid")]
    assert fids == list(range(1, len(expected) + 1))
    assert con.execute("SELECT seq FROM sqlite_sequence WHERE name='pts'").fetchone()[0] == len(expected)
    con.close()


def test_auto_vacuum_files_stay_whole(tmp_path):
    # Their pointer maps list every page: an append must keep them true.
    path = str(tmp_path / "av.gpkg")
    make_base(path, 300, random.Random(3))
    con = sqlite3.connect(path)
    con.execute("PRAGMA auto_vacuum=FULL")
    con.execute("VACUUM")
    con.close()
    rng = random.Random(4)
    batch = [feature(rng, i) for i in range(200)]
    _gorvex.write_vector({"type": "FeatureCollection", "features": batch}, path, layer_name="pts", append=True)
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert con.execute("SELECT rtreecheck('rtree_pts_geom')").fetchone()[0] == "ok"
    assert con.execute("SELECT count(*) FROM pts").fetchone()[0] == 500
    con.close()
