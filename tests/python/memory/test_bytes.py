"""Datasets opened from bytes and written to bytes: formats chosen by the
given name, ZIP output for multi-file formats, the refusal texts, and no
temporary directory left behind."""
import io
import json
import os
import zipfile

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, InvalidDataError, UnsupportedError

tifffile = pytest.importorskip("tifffile", reason="tifffile makes and reads the TIFF fixtures")

TRANSFORM = (500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0)

POINTS = {
    "type": "FeatureCollection",
    "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.5, 2.0]}, "properties": {"n": 1}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [3.0, -4.0]}, "properties": {"n": 2}},
    ],
}


@pytest.fixture(autouse=True)
def private_tmpdir(tmp_path, monkeypatch):
    """Points the library's temporary folder at a private one and checks
    that every test leaves it empty."""
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    yield scratch
    assert os.listdir(scratch) == []


def plain_tiff(data):
    buf = io.BytesIO()
    tifffile.imwrite(buf, data)
    return buf.getvalue()


@pytest.mark.parametrize("dtype", ["uint8", "int16", "float32"])
def test_tiff_bytes_open_as_an_in_memory_raster(dtype):
    data = (np.arange(5 * 7) % 11).astype(dtype).reshape(5, 7)
    r = _gorvex.open_bytes(plain_tiff(data), "/some/dir/dem.tif")
    assert r.driver == "GTiff"
    assert not r.is_lazy
    np.testing.assert_array_equal(r.read(1), data)


def test_georeferenced_tiff_bytes_keep_grid_and_crs(tmp_path):
    data = np.arange(12, dtype=np.int16).reshape(3, 4)
    path = tmp_path / "grid.tif"
    _gorvex.write_raster(_gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633", nodata=-5.0), str(path))
    r = _gorvex.open_bytes(bytearray(path.read_bytes()), "grid.tif")
    assert r.transform == TRANSFORM
    assert r.crs == "EPSG:32633"
    assert r.nodata == -5.0
    np.testing.assert_array_equal(r.read(1), data)


def test_tiff_bytes_open_lazily_with_overviews(tmp_path):
    data = (np.arange(500 * 600) % 4099).astype(np.uint16).reshape(500, 600)
    path = tmp_path / "c.tif"
    _gorvex.write_raster(_gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633"), str(path), driver="COG",
                         tile_size=256)
    r = _gorvex.open_bytes(path.read_bytes(), "c.tif", lazy=True)
    assert r.is_lazy
    assert r.overviews == [(300, 250), (150, 125)]
    np.testing.assert_array_equal(r.read(1, window=(550, 10, 50, 20)), data[10:30, 550:600])
    np.testing.assert_array_equal(np.asarray(r)[0], data)


@pytest.mark.parametrize("data", [b"II*\0", b"MM\0*\0\0\0\x08 broken", b"II+\0\x08\0\0\0 short"])
def test_broken_tiff_bytes_opened_lazily_are_named(data):
    with pytest.raises(InvalidDataError) as e:
        _gorvex.open_bytes(data, "/d/broken.tif", lazy=True)
    assert str(e.value) == "'broken.tif' is not a valid TIFF"


def test_geojson_text_opens_as_a_vector_dataset_named_by_the_stem():
    ds = _gorvex.open_bytes(json.dumps(POINTS).encode(), "dir/places.geojson")
    assert ds.layer_names == ["places"]
    assert [f["geometry"]["coordinates"] for f in ds[0].to_geojson()["features"]] == [[1.5, 2.0], [3.0, -4.0]]


def test_zipped_shapefile_opens_from_bytes(tmp_path):
    shapefile = pytest.importorskip("shapefile", reason="pyshp makes the shapefile fixture")
    w = shapefile.Writer(str(tmp_path / "roads"), shapeType=shapefile.POINT)
    w.field("name", "C", size=10)
    w.point(1.0, 2.0)
    w.record("a")
    w.point(5.0, 6.0)
    w.record("b")
    w.close()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for ext in ("shp", "shx", "dbf"):
            z.write(tmp_path / f"roads.{ext}", f"roads.{ext}")
    ds = _gorvex.open_bytes(buf.getvalue(), "roads.zip")
    assert ds.layer_names == ["roads"]
    layer = ds[0]
    assert layer.columns()["name"] == ["a", "b"]
    assert layer.bounds == (1.0, 2.0, 5.0, 6.0)


def test_str_data_is_refused_with_a_note():
    with pytest.raises(TypeError) as e:
        _gorvex.open_bytes("II*\0", "x.tif")
    assert e.value.__notes__ == ["while processing 'data'"]


def test_lazy_open_of_vector_bytes_names_the_file():
    with pytest.raises(UnsupportedError, match=r"^'places.geojson' is a vector dataset, not a raster$"):
        _gorvex.open_bytes(json.dumps(POINTS).encode(), "/x/places.geojson", lazy=True)


def test_lazy_open_of_non_tiff_raster_bytes_reads_them_whole(tmp_path):
    # Esri ASCII grids have no lazy reader: they are read into memory.
    text = b"ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n"
    try:
        r = _gorvex.open_bytes(text, "g.asc", lazy=True)
    except UnsupportedError as e:
        if "cannot be read yet" in str(e):
            pytest.skip("the Esri ASCII grid reader is not built yet")
        raise
    assert not r.is_lazy
    np.testing.assert_array_equal(r.read(1), [[1, 2], [3, 4]])


@pytest.mark.parametrize("data, name, shown", [
    (b"II*\0 not really a tiff", "/d/broken.tif", "broken.tif: "),
    (b"{not json", "x.geojson", "GeoJSON: parse error"),
])
def test_bad_bytes_fail_without_naming_the_temporary_copy(data, name, shown):
    with pytest.raises(InvalidDataError) as e:
        _gorvex.open_bytes(data, name)
    assert "gorvex-mem-" not in str(e.value)
    assert str(e.value).startswith(shown)


# --- writing to bytes -----------------------------------------------------------


def layer():
    return _gorvex.Layer.from_geojson(POINTS, name="roads")


def test_layer_to_shapefile_bytes_is_a_sorted_deflated_zip_with_fixed_times():
    data = layer().to_bytes("out/roads.shp")
    z = zipfile.ZipFile(io.BytesIO(data))
    infos = z.infolist()
    names = [i.filename for i in infos]
    assert names == sorted(names)
    assert {"roads.shp", "roads.shx", "roads.dbf"} <= set(names)
    for i in infos:
        assert "/" not in i.filename and not i.is_dir()
        assert i.date_time == (1980, 1, 1, 0, 0, 0)
        assert i.compress_type == zipfile.ZIP_DEFLATED
    assert z.testzip() is None
    # Independent reader of the members.
    shapefile = pytest.importorskip("shapefile", reason="pyshp reads the shapefile back")
    r = shapefile.Reader(shp=io.BytesIO(z.read("roads.shp")), shx=io.BytesIO(z.read("roads.shx")),
                         dbf=io.BytesIO(z.read("roads.dbf")))
    assert [tuple(s.points[0]) for s in r.shapes()] == [(1.5, 2.0), (3.0, -4.0)]
    assert [rec["n"] for rec in r.records()] == [1, 2]


def test_layer_to_bytes_is_deterministic():
    assert layer().to_bytes("roads.shp") == layer().to_bytes("roads.shp")


def test_layer_to_bytes_defaults_to_geojson():
    doc = json.loads(layer().to_bytes())
    assert doc["type"] == "FeatureCollection"
    assert [f["properties"]["n"] for f in doc["features"]] == [1, 2]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"filename": "roads", "driver": None}, InvalidArgumentError,
         "cannot tell the output format of 'roads': give it explicitly"),
        ({"filename": "roads.geojson", "driver": "nope"}, InvalidArgumentError, "unknown vector format 'nope'"),
    ],
)
def test_layer_to_bytes_refusals(kwargs, error, message):
    with pytest.raises(error) as e:
        layer().to_bytes(**kwargs)
    assert str(e.value) == message


def test_layer_to_bytes_with_driver_and_no_extension():
    data = layer().to_bytes("roads", driver="GeoJSON")
    assert json.loads(data)["type"] == "FeatureCollection"


def raster_to_bytes(r, *args, **kwargs):
    try:
        return r.to_bytes(*args, **kwargs)
    except UnsupportedError as e:
        if "not available" in str(e):
            pytest.skip("Raster.to_bytes is not wired to the core yet")
        raise


@pytest.mark.parametrize("kwargs", [{}, {"compress": "DEFLATE"}, {"compress": "LZW", "tile_size": 16},
                                    {"filename": "x", "driver": "GTiff"}])
def test_raster_to_bytes_is_a_tiff_that_tifffile_reads_back(kwargs):
    data = np.arange(2 * 3 * 4, dtype=np.float32).reshape(2, 3, 4)
    r = _gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633")
    out = raster_to_bytes(r, **kwargs)
    assert out[:4] in (b"II*\0", b"MM\0*")
    back = tifffile.imread(io.BytesIO(out))
    if back.shape == (3, 4, 2):  # pixel-interleaved storage
        back = np.moveaxis(back, -1, 0)
    np.testing.assert_array_equal(back, data)
    again = _gorvex.open_bytes(out, "r.tif")
    np.testing.assert_array_equal(again.read(), data)


def test_raster_to_bytes_refusals():
    r = _gorvex.Raster.from_array(np.zeros((2, 2), np.uint8), TRANSFORM)
    with pytest.raises(InvalidArgumentError, match="^unknown raster format 'nope'$"):
        r.to_bytes("x.tif", driver="nope")
    with pytest.raises(InvalidArgumentError, match="^cannot tell the output format of 'x.unknown': give it explicitly$"):
        r.to_bytes("x.unknown")
