"""The vector library's GeoPackage reader gives every feature table of a
file, as GDAL (pyogrio, a black box) lists them: GDAL writes the file, its
layer list, row counts, CRSs and geometries are the expected ones."""
import json
import warnings

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes and lists the GeoPackage")
shapely = pytest.importorskip("shapely")
np = pytest.importorskip("numpy")
pyproj = pytest.importorskip("pyproj")

LAYERS = {
    "stops": ([shapely.Point(7.5, 50.25), shapely.Point(8, 51)], "EPSG:4326", "Point"),
    "roads": ([shapely.LineString([(500000, 5500000), (500100, 5500050)])], "EPSG:32632", "LineString"),
    "parcels": ([shapely.Polygon([(0, 0), (10, 0), (10, 10)]), shapely.Polygon([(20, 0), (30, 0), (30, 5)]),
                 shapely.Polygon([(40, 0), (50, 0), (50, 5)])], "EPSG:3857", "Polygon"),
}


@pytest.mark.parametrize("name", ["three.gpkg", "three.sqlite"])
def test_every_feature_table_is_a_layer(tmp_path, name):
    path = str(tmp_path / name)
    for layer, (geoms, crs, kind) in LAYERS.items():
        wkb = np.array([shapely.to_wkb(g) for g in geoms], dtype=object)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pyogrio.raw.write(path, wkb, [np.arange(len(geoms), dtype=np.int64)], ["n"], driver="GPKG", crs=crs,
                              geometry_type=kind, layer=layer, append=layer != "stops")
    want = [n for n, _ in pyogrio.list_layers(path)]
    ours = _gorvex._library_open(path, "GPKG").layers
    assert [layer.name for layer in ours] == want
    for layer in ours:
        frame = pyogrio.read_dataframe(path, layer=layer.name)
        features = layer.to_geojson()["features"]
        assert [f["properties"]["n"] for f in features] == frame["n"].tolist()
        got = [shapely.geometry.shape(f["geometry"]) for f in features]
        assert all(shapely.equals_exact(a, b, 1e-9) for a, b in zip(got, frame.geometry))
        assert pyproj.CRS(layer.crs) == pyproj.CRS(pyogrio.read_info(path, layer=layer.name)["crs"])



@pytest.mark.parametrize("values", [
    np.array(["2020-01-02T03:04:05", "2021-06-30T23:59:59.500"], dtype="datetime64[ms]"),
    np.array(["2020-01-02", "1999-12-31"], dtype="datetime64[D]"),
    np.array(["2020-01-02 is a date", "x"], dtype=object),
])
def test_date_and_date_time_columns_have_the_kind_gdal_reads(tmp_path, values):
    # GDAL declares the column; the library infers its kind from the stored
    # texts, which must agree with what GDAL reads back.
    path = str(tmp_path / "kinds.gpkg")
    wkb = np.array([shapely.to_wkb(shapely.Point(0, 0)), shapely.to_wkb(shapely.Point(1, 1))], dtype=object)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pyogrio.raw.write(path, wkb, [values], ["v"], driver="GPKG", crs="EPSG:4326", geometry_type="Point")
    gdal_kind = str(pyogrio.read_info(path)["dtypes"][0])
    want = {"datetime64[ms]": "DateTime", "datetime64[D]": "Date"}.get(gdal_kind, "Text")
    assert _gorvex._library_open(path, "GPKG").layers[0].fields["v"] == want


@pytest.mark.parametrize("fids", [[7, 3], [None, 5, None], [0, 4], [-1, 4], [2, 2]])
def test_a_fid_field_gives_the_feature_ids_as_gdal_writes_them(tmp_path, fids):
    # The field's values go into the table's fid column, not away; GDAL
    # writes the same data as the expected file.
    sqlite3 = pytest.importorskip("sqlite3")
    pd = pytest.importorskip("pandas")
    gpd = pytest.importorskip("geopandas")
    df = gpd.GeoDataFrame({"fid": pd.array(fids, dtype="Int64"), "s": [f"f{k}" for k in range(len(fids))]},
                          geometry=[shapely.Point(k, k) for k in range(len(fids))], crs=4326)
    peer, ours = tmp_path / "peer.gpkg", tmp_path / "ours.gpkg"
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pyogrio.write_dataframe(df, str(peer), layer="t")
        with sqlite3.connect(peer) as db:
            want = db.execute("SELECT fid, s FROM t ORDER BY fid").fetchall()
    except Exception:  # GDAL refuses the data (a repeated id)
        want = None
    layer = _gorvex.Layer.from_geojson(json.loads(df.to_json()), name="t")
    if want is None:
        with pytest.raises(Exception):
            _gorvex._library_write_vector(layer, str(ours), "GeoPackage")
        assert not ours.exists()
        return
    _gorvex._library_write_vector(layer, str(ours), "GeoPackage")
    with sqlite3.connect(ours) as db:
        assert db.execute("SELECT fid, s FROM t ORDER BY fid").fetchall() == want
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
