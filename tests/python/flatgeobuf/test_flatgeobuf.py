"""FlatGeobuf through open_vector and write_vector, with pyogrio (GDAL, a
black box) reading our files and writing files for us, and shapely."""
import numpy as np
import pytest

import _gorvex

shapely = pytest.importorskip("shapely")
pyogrio = pytest.importorskip("pyogrio")
gpd = pytest.importorskip("geopandas")


def read(path, **kw):
    return _gorvex.open_vector(str(path), **kw)[0]


GEOMS = {
    "point": [shapely.Point(1, 2), shapely.Point(-3, 4.5)],
    "line": [shapely.LineString([(0, 0), (1, 1), (2, 0)]), shapely.LineString([(5, 5), (6, 7)])],
    "polygon": [shapely.Polygon([(0, 0), (4, 0), (4, 4), (0, 0)], [[(1, 1), (2, 1), (2, 2), (1, 1)]]),
                shapely.box(10, 10, 12, 13)],
    "multipoint": [shapely.MultiPoint([(1, 1), (2, 2)]), shapely.MultiPoint([(0, 5)])],
    "multiline": [shapely.MultiLineString([[(0, 0), (1, 1)], [(2, 2), (3, 3), (4, 2)]]),
                  shapely.MultiLineString([[(9, 9), (8, 8)]])],
    "multipolygon": [shapely.MultiPolygon([shapely.box(0, 0, 1, 1), shapely.box(2, 2, 3, 3)]),
                     shapely.MultiPolygon([shapely.Polygon([(5, 5), (6, 5), (6, 6)])])],
    "mixed": [shapely.Point(1, 2), shapely.box(0, 0, 1, 1),
              shapely.GeometryCollection([shapely.Point(5, 5), shapely.LineString([(0, 0), (1, 0)])])],
}


def source_layer(tmp_path, geoms, z=False, crs="EPSG:32631", geometry_type=None):
    """A layer with every field type, read from a GeoPackage pyogrio wrote."""
    if z:
        geoms = [shapely.force_3d(g, 7.5) for g in geoms]
    n = len(geoms)
    df = gpd.GeoDataFrame({
        "i": np.arange(n, dtype=np.int32) - 1, "big": np.arange(n, dtype=np.int64) * 3_000_000_000,
        "x": np.linspace(-1, 1, n), "t": [f"text {k} ü" for k in range(n)], "ok": [k % 2 == 0 for k in range(n)],
        "when": [f"2024-05-{k % 28 + 1:02d}T10:00:00" for k in range(n)],
    }, geometry=geoms, crs=crs)
    df["when"] = df["when"].astype("datetime64[ms]")
    path = tmp_path / "src.gpkg"
    pyogrio.write_dataframe(df, path, geometry_type=geometry_type)
    return _gorvex.open_vector(str(path))[0], df


@pytest.mark.parametrize("kind", sorted(GEOMS))
@pytest.mark.parametrize("z", [False, True])
def test_pyogrio_reads_our_files_equal(tmp_path, kind, z):
    layer, df = source_layer(tmp_path, GEOMS[kind], z, geometry_type="Unknown" if kind == "mixed" else None)
    out = tmp_path / "ours.fgb"
    _gorvex.write_vector(layer, str(out))
    if kind == "mixed" and z:
        # GDAL reports such a layer as "Unknown Z", a type pyogrio cannot open;
        # our own reader checks the round trip instead.
        ours = read(out)
        got = {t: shapely.from_wkb(w) for t, w in zip(ours.columns()["t"], ours.to_wkb())}
        for t, g in zip(df["t"], df.geometry):
            assert shapely.equals(got[t], g) and shapely.has_z(got[t])
        return
    back = pyogrio.read_dataframe(out)
    assert len(back) == len(df)
    assert back.crs.to_epsg() == 32631
    # The index orders features along the Hilbert curve: match them by "i".
    back = back.sort_values("i").reset_index(drop=True)
    assert list(back["t"]) == list(df["t"]) and list(back["i"]) == list(df["i"])
    assert list(back["big"]) == list(df["big"]) and list(back["ok"]) == list(df["ok"])
    assert np.allclose(back["x"], df["x"])
    for ours, theirs in zip(back.geometry, df.geometry):
        assert shapely.equals(ours, theirs), (ours, theirs)
        assert shapely.has_z(ours) == z
    # And our own reader returns what we wrote.
    again = read(out)
    assert sorted(again.columns()["t"]) == sorted(df["t"])


def test_without_index_and_with_null_geometries(tmp_path):
    layer, df = source_layer(tmp_path, GEOMS["polygon"] + [None])
    out = tmp_path / "noindex.fgb"
    _gorvex.write_vector(layer, str(out))
    back = pyogrio.read_dataframe(out)
    assert list(back["i"]) == list(df["i"])  # layer order: no index was built
    assert back.geometry[2] is None
    raw = out.read_bytes()
    ours = read(out)
    assert [w is None for w in ours.to_wkb()] == [False, False, True]
    assert len(raw) > 12


def test_bbox_query_through_our_index_returns_the_right_features(tmp_path):
    rng = np.random.default_rng(4)
    n = 5000
    xs, ys = rng.uniform(0, 100, n), rng.uniform(0, 100, n)
    geoms = [shapely.Point(x, y) if k % 2 else shapely.box(x, y, x + 1, y + 2) for k, (x, y) in enumerate(zip(xs, ys))]
    layer, df = source_layer(tmp_path, geoms, crs="EPSG:4326")
    out = tmp_path / "idx.fgb"
    _gorvex.write_vector(layer, str(out))
    box = (20.0, 30.0, 45.0, 50.0)
    got = pyogrio.read_dataframe(out, bbox=box)
    want = {int(df["i"][k]) for k, g in enumerate(geoms) if shapely.intersects(shapely.envelope(g), shapely.box(*box))}
    assert set(got["i"]) == want


def test_pyogrio_written_files_read_equal(tmp_path):
    geoms = GEOMS["multipolygon"] + GEOMS["multipolygon"]
    df = gpd.GeoDataFrame({"n": [1, 2, 3, 4], "s": ["a", "b", None, "d"], "f": [0.5, None, 2.5, 3.5]},
                          geometry=geoms, crs="EPSG:3857")
    for spatial_index in (True, False):
        path = tmp_path / f"g{spatial_index}.fgb"
        pyogrio.write_dataframe(df, path, SPATIAL_INDEX="YES" if spatial_index else "NO")
        meta, _, their_geoms, their_fields = pyogrio.raw.read(path)
        layer = read(path)
        assert layer.crs == "EPSG:3857"
        cols = layer.columns()
        for name, values in zip(meta["fields"], their_fields):
            want = [None if (v is None or (isinstance(v, float) and np.isnan(v))) else
                    (v.item() if hasattr(v, "item") else v) for v in values]
            assert cols[name] == want, name
        for ours, theirs in zip(layer.to_wkb(), their_geoms):
            assert shapely.equals(shapely.from_wkb(ours), shapely.from_wkb(theirs))


def test_writes_are_byte_identical_across_thread_counts(tmp_path):
    import os
    import subprocess
    import sys
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("needs at least two processors to compare thread counts")
    rng = np.random.default_rng(9)
    geoms = [shapely.Point(x, y) for x, y in rng.uniform(0, 10, (3000, 2))]
    source_layer(tmp_path, geoms)
    src = tmp_path / "src.gpkg"
    code = "import _gorvex, sys; _gorvex.write_vector(_gorvex.open_vector(sys.argv[1])[0], sys.argv[2])"
    outs = []
    # The worker pool sizes itself from the processors the process may use.
    for name, allowed in (("one", cpus[:1]), ("all", cpus)):
        out = tmp_path / f"{name}.fgb"
        subprocess.run([sys.executable, "-c", code, str(src), str(out)], check=True, timeout=120,
                       preexec_fn=lambda allowed=allowed: os.sched_setaffinity(0, allowed))
        outs.append(out.read_bytes())
    assert outs[0] == outs[1]


def test_damaged_files_are_invalid_data(tmp_path):
    errors = pytest.importorskip("gorvex.errors")
    layer, _ = source_layer(tmp_path, GEOMS["point"])
    out = tmp_path / "d.fgb"
    _gorvex.write_vector(layer, str(out))
    good = out.read_bytes()
    cases = {
        "magic": (b"xyz" + good[3:], "FlatGeobuf: not a FlatGeobuf file"),
        "header": (good[:8] + (10**6).to_bytes(4, "little") + good[12:], "FlatGeobuf: truncated header"),
        "index": (good[:12 + int.from_bytes(good[8:12], "little") + 20], "FlatGeobuf: truncated index"),
        "feature": (good[:-3], "FlatGeobuf: truncated feature"),
    }
    everything = (-1e9, -1e9, 1e9, 1e9)
    for name, (data, message) in cases.items():
        bad = tmp_path / f"bad_{name}.fgb"
        bad.write_bytes(data)
        for kw in ({}, {"bbox": everything}):
            with pytest.raises(errors.InvalidDataError, match=message):
                read(bad, **kw)
    # A box read walks the index: links that leave it are refused.
    index = 12 + int.from_bytes(good[8:12], "little")
    far = (10**9).to_bytes(8, "little")
    for name, node, message in [("root", 0, "FlatGeobuf: the spatial index is malformed"),
                                ("leaf", 2, "FlatGeobuf: truncated feature")]:
        at = index + 40 * node + 32
        bad = tmp_path / f"bad_{name}_link.fgb"
        bad.write_bytes(good[:at] + far + good[at + 8:])
        with pytest.raises(errors.InvalidDataError, match=message):
            read(bad, bbox=everything)


# Measured geometries as GDAL writes them into FlatGeobuf (its layer type
# says M), one table per layer type, "Unknown" for a mixed layer.
MEASURED = [
    ("Measured LineString", ["LINESTRING M (0 0 1, 1 1 2, 2 0 3)", "LINESTRING M (5 5 -1, 6 7 0.5)"]),
    ("Measured Polygon", ["POLYGON M ((0 0 1, 4 0 2, 4 4 3, 0 0 1), (1 1 5, 2 1 6, 2 2 7, 1 1 5))"]),
    ("Measured MultiLineString", ["MULTILINESTRING M ((0 0 1, 1 1 2), (2 2 3, 3 3 4))"]),
    ("Measured MultiPolygon", ["MULTIPOLYGON M (((0 0 1, 1 0 2, 1 1 3, 0 0 1)), ((5 5 9, 6 5 8, 6 6 7, 5 5 9)))"]),
    ("3D Measured LineString", ["LINESTRING ZM (0 0 10 1, 1 1 11 2)"]),
]


@pytest.mark.parametrize("gtype, wkts", MEASURED, ids=[m[0] for m in MEASURED])
def test_m_values_survive_our_write_as_gdal_reads_them(tmp_path, gtype, wkts):
    from pyogrio.raw import read_arrow, write
    src, out = tmp_path / "src.fgb", tmp_path / "out.fgb"
    geoms = [shapely.from_wkt(w) for w in wkts]
    try:
        write(str(src), np.array([shapely.to_wkb(g, flavor="iso") for g in geoms], dtype=object),
              [np.arange(len(geoms))], ["i"], geometry_type=gtype, crs="EPSG:4326", driver="FlatGeobuf")
    except Exception as e:  # the layer type is one this GDAL cannot create
        pytest.skip(f"pyogrio cannot write {gtype}: {e}")

    def measured(path):
        _, table = read_arrow(str(path))
        return [shapely.from_wkb(b) for b in table.column(table.schema.names[-1]).to_pylist()]

    want = measured(src)
    assert all(shapely.has_m(g) for g in want), want  # the oracle keeps them itself
    _gorvex.write_vector(read(src), str(out))
    # Both writers order features along their spatial index.
    assert sorted(g.wkt for g in measured(out)) == sorted(g.wkt for g in want)
