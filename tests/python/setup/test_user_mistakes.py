"""Mistakes a new user makes, each answered by the documented error class and
a message that names what was at fault (the path, layer, column, band,
driver, CRS or argument), and the forms that users of other libraries pass,
which are taken as they meant them."""
import json
import pathlib

import numpy as np
import pytest

import gorvex
from gorvex.errors import CRSError, InvalidArgumentError, InvalidDataError, NotFoundError, UnsupportedError

TRANSFORM = (500000.0, 10.0, 0.0, 5800000.0, 0.0, -10.0)
POINTS = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"STATE": "05", "n": 1}, "geometry": {"type": "Point", "coordinates": [15, 52]}}]}
# A cutline in UTM metres, written as GeoJSON that says it holds longitudes
# and latitudes.
CUTLINE = {"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": "EPSG:4326"}},
           "features": [{"type": "Feature", "properties": {}, "geometry": {
    "type": "Polygon", "coordinates": [[[500000, 5799900], [500050, 5799900], [500050, 5799950], [500000, 5799900]]]}}]}


@pytest.fixture
def d(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    gorvex.write_raster(gorvex.Raster.from_array(np.ones((8, 8), np.float32), TRANSFORM, crs="EPSG:32633"), "a.tif")
    gorvex.write_vector(POINTS, "pts.shp", crs="EPSG:4326")
    gorvex.write_vector(POINTS, "pts.gpkg", crs="EPSG:4326")
    pathlib.Path("cut.geojson").write_text(json.dumps(CUTLINE))
    return tmp_path


def f32():
    return gorvex.open_raster("a.tif")


class RasterioLikeWindow:
    """The shape of rasterio.windows.Window, without importing rasterio."""
    col_off, row_off, width, height = 0, 0, 2, 2


MISTAKES = [
    # (what the user did, the call, the class, texts the message must hold)
    ("output folder missing", lambda: gorvex.write_raster(f32(), "nodir/x.tif"), NotFoundError,
     ["nodir/x.tif", "'nodir' does not exist"]),
    ("vector output folder missing", lambda: gorvex.write_vector(POINTS, "nodir/x.gpkg"), NotFoundError,
     ["'nodir' does not exist"]),
    ("JPEG tiles of float32", lambda: gorvex.write_raster(f32(), "j.tif", compress="JPEG"), InvalidDataError,
     ["JPEG", "GTiff", "float32"]),
    ("a Shapefile opened as a raster", lambda: gorvex.open_raster("pts.shp"), InvalidDataError,
     ["pts.shp", "vector dataset", "open_vector"]),
    ("a GeoTIFF opened as vector data", lambda: gorvex.open_vector("a.tif"), UnsupportedError,
     ["a.tif", "raster"]),
    ("input missing", lambda: gorvex.open_raster("nope.tif"), NotFoundError, ["nope.tif"]),
    ("an EPSG code as an int", lambda: gorvex.transform_points([15], [52], 4326, "EPSG:3857"), TypeError,
     ["src_crs", "EPSG:4326", "pyproj.CRS"]),
    ("a CRS as an int in from_array", lambda: gorvex.Raster.from_array(np.ones((2, 2)), TRANSFORM, crs=32633),
     TypeError, ["'crs'", "EPSG:4326"]),
    ("an unknown EPSG code", lambda: gorvex.write_vector(POINTS, "o.geojson", crs="EPSG:999999"), CRSError,
     ["999999"]),
    ("a rasterio Window", lambda: f32().read(band=1, window=RasterioLikeWindow()), TypeError,
     ["window", "(col_off, row_off, width, height)"]),
    ("a window as row and column ranges", lambda: f32().read(band=1, window=((0, 2), (0, 2))), TypeError,
     ["window", "(col_off, row_off, width, height)"]),
    ("a band that is not there", lambda: f32().read(band=5), InvalidArgumentError, ["band 5", "1 band"]),
    ("open_bytes without a file name", lambda: gorvex.open_bytes(pathlib.Path("a.tif").read_bytes(), ""),
     InvalidArgumentError, ["filename", "extension"]),
    ("SQL FROM another layer of a one-layer file",
     lambda: gorvex.convert("pts.shp", "o1.geojson", sql="SELECT * FROM nolayer"), InvalidArgumentError,
     ["nolayer", "pts"]),
    ("SQL FROM a missing GeoPackage table",
     lambda: gorvex.convert("pts.gpkg", "o2.geojson", sql="SELECT * FROM nolayer"), InvalidArgumentError,
     ["nolayer", "pts"]),
    ("a missing column in select", lambda: gorvex.convert("pts.shp", "o3.geojson", select=["nope"]),
     InvalidArgumentError, ["nope"]),
    ("a missing column in where", lambda: gorvex.convert("pts.gpkg", "o4.geojson", where="nope = 1"),
     InvalidArgumentError, ["nope"]),
    ("a missing layer", lambda: gorvex.open_vector("pts.gpkg", layers=["roads"]), InvalidArgumentError,
     ["roads", "pts"]),
    ("an unknown driver", lambda: gorvex.write_raster(f32(), "o.tif", driver="GeoTIF"), InvalidArgumentError,
     ["GeoTIF"]),
    ("a calc name without an input", lambda: gorvex.calc("A + C", A="a.tif"), InvalidArgumentError, ["'C'"]),
    ("a projected GeoJSON cutline said to be EPSG:4326", lambda: gorvex.warp("a.tif", cutline="cut.geojson"), CRSError,
     ["500000", "EPSG:4326", "GeoJSON"]),
    ("a misspelt resampling", lambda: gorvex.warp("a.tif", t_srs="EPSG:4326", resampling="bilinar"),
     InvalidArgumentError, ["bilinar"]),
    ("a misspelt terrain product", lambda: gorvex.dem("a.tif", "hilshade"), InvalidArgumentError, ["hilshade"]),
]


@pytest.mark.parametrize("what, call, cls, names", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_a_mistake_names_its_culprit(d, what, call, cls, names):
    with pytest.raises(cls) as info:
        call()
    message = str(info.value)
    for name in names:
        assert name in message, f"{what}: {message!r} does not say {name!r}"
    # A refused write leaves nothing behind.
    assert not list(d.glob("o*.*")) and not list(d.glob("j.*"))


def test_paths_may_be_pathlike(d):
    """Every path argument, and the paths inside input lists and calc's inputs."""
    tif, shp = d / "a.tif", d / "pts.shp"
    assert gorvex.open_raster(tif).width == 8
    assert gorvex.open(tif).width == 8
    assert gorvex.list_layers(shp) == ["pts"]
    assert gorvex.info(tif)["size"] == [8, 8]
    gorvex.write_raster(f32(), d / "b.tif")
    f32().write(d / "c.tif")
    gorvex.write_vector(POINTS, d / "p.geojson")
    assert gorvex.mosaic([tif, d / "b.tif"]).width == 8
    assert gorvex.calc("A + B", A=tif, B=d / "c.tif").read(band=1)[0, 0] == 2
    gorvex.convert(shp, d / "p.gpkg")
    assert len(gorvex.open_vector(d / "p.gpkg").layers[0]) == 1


def test_pyproj_crs_objects_are_taken_by_their_wkt(d):
    pyproj = pytest.importorskip("pyproj")
    xs, ys = gorvex.transform_points([15.0], [52.0], pyproj.CRS("EPSG:4326"), pyproj.CRS("EPSG:32633"))
    want = pyproj.Transformer.from_crs(4326, 32633, always_xy=True).transform(15.0, 52.0)
    assert abs(xs[0] - want[0]) < 1e-6 and abs(ys[0] - want[1]) < 1e-6
    assert gorvex.open_vector("pts.shp").layers[0].to_crs(pyproj.CRS(3857)).crs == "EPSG:3857"
    assert gorvex.warp("a.tif", t_srs=pyproj.CRS(4326)).crs == "EPSG:4326"


def test_a_geodataframe_with_dates_is_written_as_from_arrow_reads_it(d):
    gpd = pytest.importorskip("geopandas")
    pd = pytest.importorskip("pandas")
    shapely = pytest.importorskip("shapely")
    gdf = gpd.GeoDataFrame({"t": pd.to_datetime(["2024-01-02 03:04:05", "2024-02-03 00:00:00"]), "v": [1, 2]},
                           geometry=[shapely.Point(1, 2), shapely.Point(3, 4)], crs=3857)
    def rows(layer):  # FlatGeobuf's spatial index may reorder the features
        c = layer.columns()
        return sorted(zip(c["v"], c["t"]))
    want = rows(gorvex.from_arrow(gdf))
    assert want == [(1, "2024-01-02T03:04:05"), (2, "2024-02-03T00:00:00")]
    for ext in ["gpkg", "geojson", "fgb"]:
        gorvex.write_vector(gdf, d / f"g.{ext}")
        layer = gorvex.open_vector(d / f"g.{ext}").layers[0]
        assert layer.crs == "EPSG:3857"
        assert rows(layer) == want, ext


def test_parquet_under_another_extension_is_read_as_parquet(d):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    shapely = pytest.importorskip("shapely")
    table = pa.table({"name": ["a", "b"], "geometry": [shapely.Point(1, 2).wkb, shapely.Point(3, 4).wkb]})
    pq.write_table(table, d / "data.dat")
    layer = gorvex.open_vector(d / "data.dat").layers[0]
    assert layer.columns()["name"] == ["a", "b"]


def test_an_empty_remote_object_is_named_by_its_url(d, monkeypatch):
    from range_file_server import isolate_http_settings, serve_folder
    isolate_http_settings(monkeypatch)
    (d / "empty.tif").write_bytes(b"")
    with serve_folder(d) as (_, url):
        with pytest.raises(InvalidDataError) as info:
            gorvex.open_raster(url + "empty.tif")
    assert str(info.value).startswith(url + "empty.tif"), str(info.value)
    assert "/tmp/" not in str(info.value).replace(url, "")


@pytest.mark.parametrize("call", [gorvex.open, gorvex.info, gorvex.open_vector])
def test_a_damaged_remote_geojson_is_named_by_its_url(d, monkeypatch, call):
    # A remote .geojson is first fetched as a possible STAC document; the
    # GeoJSON reader then sees only its bytes, and the error still names the URL.
    from range_file_server import isolate_http_settings, serve_folder
    isolate_http_settings(monkeypatch)
    (d / "cut.geojson").write_text(json.dumps(CUTLINE)[:-5])
    with serve_folder(d) as (_, url):
        with pytest.raises(InvalidDataError) as info:
            call(url + "cut.geojson")
    assert url + "cut.geojson" in str(info.value), str(info.value)
