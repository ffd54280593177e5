"""Empty geometries in a GeoPackage stay empty geometries of their kind.

The files are written by pyogrio; pyogrio's own reading is the expected value.
"""

import pytest

pyogrio = pytest.importorskip("pyogrio")
gpd = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely")
pa = pytest.importorskip("pyarrow")

import gorvex

WKT = [
    "POINT (1 2)",
    "POINT EMPTY",
    "LINESTRING EMPTY",
    "POLYGON EMPTY",
    "MULTIPOINT EMPTY",
    "MULTILINESTRING EMPTY",
    "MULTIPOLYGON EMPTY",
    "GEOMETRYCOLLECTION EMPTY",
    None,
    "LINESTRING (0 0, 1 1)",
]
WKT_Z = [
    "POINT Z (1 2 3)",
    "POINT Z EMPTY",
    "LINESTRING Z EMPTY",
    "POLYGON Z EMPTY",
    "MULTIPOINT Z EMPTY",
    None,
    "LINESTRING Z (0 0 1, 1 1 2)",
]


def _write(path, wkts):
    geoms = [shapely.from_wkt(w) if w else None for w in wkts]
    df = gpd.GeoDataFrame({"i": list(range(len(geoms)))}, geometry=geoms, crs="EPSG:4326")
    pyogrio.write_dataframe(df, path, layer="l", driver="GPKG", geometry_type="Unknown")
    return path


def _kinds(geoms):
    # (kind, empty, wkt) per row; None for a null geometry. The kind and
    # emptiness are compared exactly; the text too for non-empty geometries.
    out = []
    for g in geoms:
        if g is None:
            out.append(None)
        else:
            out.append((g.geom_type, g.is_empty, None if g.is_empty else g.wkt))
    return out


@pytest.fixture(params=["2d", "z"])
def gpkg(request, tmp_path):
    wkts = WKT if request.param == "2d" else WKT_Z
    return _write(str(tmp_path / f"empty_{request.param}.gpkg"), wkts)


def test_read_keeps_empty_geometries(gpkg):
    expected = pyogrio.read_dataframe(gpkg)
    got = gorvex.open_vector(gpkg).layers[0].to_geopandas()
    assert _kinds(got.geometry) == _kinds(expected.geometry)
    assert list(got["i"]) == list(expected["i"])


def test_to_arrow_gives_pyogrio_wkb(gpkg):
    meta, expected = pyogrio.read_arrow(gpkg)
    exp_wkb = expected.column(meta["geometry_name"] or "wkb_geometry").to_pylist()
    got = pa.table(gorvex.open_vector(gpkg).layers[0].to_arrow())
    got_wkb = got.column("geometry").to_pylist()
    assert [w is None for w in got_wkb] == [w is None for w in exp_wkb]
    for g, e in zip(got_wkb, exp_wkb):
        if e is None:
            continue
        ge, ee = shapely.from_wkb(g), shapely.from_wkb(e)
        assert (ge.geom_type, ge.is_empty) == (ee.geom_type, ee.is_empty)
        if ee.geom_type == "Point" and not ee.has_z:
            # The 2-D empty point is the point of NaN x and y, byte for byte.
            assert bytes(g) == bytes(e)


def test_convert_gpkg_to_gpkg_keeps_empty_geometries(gpkg, tmp_path):
    out = str(tmp_path / "out.gpkg")
    gorvex.convert(gpkg, out)
    assert _kinds(pyogrio.read_dataframe(out).geometry) == _kinds(pyogrio.read_dataframe(gpkg).geometry)


def test_convert_to_geojson_writes_empty_geometries(tmp_path):
    # GeoJSON has no empty point: it goes out as no geometry, never as NaN
    # coordinates; the other empties keep their kind, as pyogrio's own
    # GeoPackage-to-GeoJSON writing gives them.
    src = _write(str(tmp_path / "src.gpkg"), WKT)
    out = str(tmp_path / "out.geojson")
    gorvex.convert(src, out)
    assert "null,null" not in open(out).read()
    peer = str(tmp_path / "peer.geojson")
    pyogrio.write_dataframe(pyogrio.read_dataframe(src), peer)
    assert _kinds(pyogrio.read_dataframe(out).geometry) == _kinds(pyogrio.read_dataframe(peer).geometry)
