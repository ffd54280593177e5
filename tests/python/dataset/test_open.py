"""Opening datasets: the error texts and classes of the open functions,
layer selection, the bbox filter, and inputs inside zip archives."""
import json
import os
import zipfile

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexIOError, InvalidArgumentError, InvalidDataError, NotFoundError, UnsupportedError

TRANSFORM = (500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0)

POINTS = {
    "type": "FeatureCollection",
    "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}, "properties": {"n": 1}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [2, 2]}, "properties": {"n": 2}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[5, 5], [6, 7]]},
         "properties": {"n": 3}},
        {"type": "Feature", "geometry": None, "properties": {"n": 4}},
    ],
}


@pytest.fixture
def tif(tmp_path):
    data = np.arange(2 * 3 * 4, dtype=np.int16).reshape(2, 3, 4)
    r = _gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:32633", nodata=-5.0)
    path = tmp_path / "grid.tif"
    _gorvex.write_raster(r, str(path))
    return path, data


@pytest.fixture
def shp(tmp_path):
    # A shapefile holds one geometry type: the points and the empty feature.
    only_points = dict(POINTS, features=[f for f in POINTS["features"] if f["properties"]["n"] != 3])
    path = tmp_path / "pts.shp"
    _gorvex.write_vector(only_points, str(path))
    return path


def test_geotiff_opens_whole_with_its_grid(tif):
    path, data = tif
    for r in (_gorvex.open_raster(str(path)), _gorvex.open(str(path))):
        assert isinstance(r, _gorvex.Raster) and not r.is_lazy
        np.testing.assert_array_equal(r.read(), data)
        assert r.transform == TRANSFORM
        assert r.crs == "EPSG:32633"
        assert r.nodata == -5.0
        assert r.driver == "GTiff"


def test_geotiff_is_read_equal_to_tifffile(tif):
    tifffile = pytest.importorskip("tifffile")
    path, data = tif
    np.testing.assert_array_equal(tifffile.imread(str(path)), np.moveaxis(data, 0, -1))


@pytest.mark.parametrize("fn", ["open", "open_raster", "open_vector", "list_layers"])
@pytest.mark.parametrize("name", ["missing.tif", "missing.shp", "missing", "missing.geojson"])
def test_missing_input_is_not_found(tmp_path, fn, name):
    path = str(tmp_path / name)
    with pytest.raises(NotFoundError) as info:
        getattr(_gorvex, fn)(path)
    assert str(info.value) == f"'{path}' does not exist"


def test_unreadable_input_is_an_io_error_not_missing(tmp_path, tif):
    path, _ = tif
    probe = tmp_path / "probe"
    probe.write_bytes(b"x")
    probe.chmod(0)
    try:
        probe.read_bytes()
        pytest.skip("file permissions do not bind this process (superuser)")
    except PermissionError:
        pass
    locked = tmp_path / "locked"
    locked.mkdir()
    inside = locked / "grid.tif"
    inside.write_bytes(path.read_bytes())
    locked.chmod(0)
    try:
        with pytest.raises(GorvexIOError) as info:
            _gorvex.open(str(inside))
        assert not isinstance(info.value, NotFoundError)
        path.chmod(0)
        with pytest.raises(GorvexIOError) as info:
            _gorvex.open_raster(str(path))
        assert not isinstance(info.value, NotFoundError)
    finally:
        locked.chmod(0o700)
        path.chmod(0o600)


def test_raster_and_vector_are_not_swapped(tif, shp):
    path, _ = tif
    with pytest.raises(UnsupportedError) as info:
        _gorvex.open_vector(str(path))
    assert str(info.value) == f"'{path}' is a raster, not a vector dataset"
    # A shapefile is no raster to the raster readers: their own error.
    with pytest.raises(InvalidDataError):
        _gorvex.open_raster(str(shp))


def test_unrecognised_file_names_the_path(tmp_path):
    path = tmp_path / "notes"
    path.write_text("neither raster nor vector")
    with pytest.raises(UnsupportedError) as info:
        _gorvex.open(str(path))
    assert str(info.value).startswith(f"'{path}': format not recognized (")


# GDAL reads a GeoJSON or TopoJSON document by its content whatever its
# name; a download saved without .json (or as .txt) opens the same way here.
@pytest.mark.parametrize("name", ["download", "points.txt", "points.foo", "points.xml"])
def test_geojson_under_another_name_reads_by_its_content(tmp_path, name):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes the file and is the reference")
    shapely = pytest.importorskip("shapely")
    path = str(tmp_path / name)
    geoms = [shapely.Point(1.5, 2.5), shapely.Point(-3, 4)]
    pyogrio.write_dataframe(
        __import__("geopandas").GeoDataFrame({"n": [1, 2]}, geometry=geoms, crs="EPSG:4326"), path,
        driver="GeoJSON")
    want = pyogrio.read_dataframe(path)
    ds = _gorvex.open(path)
    assert isinstance(ds, _gorvex.VectorDataset) and len(ds.layers) == 1
    got = ds[0].to_geojson()["features"]
    assert [f["properties"]["n"] for f in got] == want["n"].tolist()
    assert [tuple(f["geometry"]["coordinates"]) for f in got] == [(g.x, g.y) for g in want.geometry]
    assert ds[0].crs == "EPSG:4326"


def test_layer_selection(shp):
    assert _gorvex.list_layers(str(shp)) == ["pts"]
    for layers in (None, [], ["pts"], ("other", "pts")):
        ds = _gorvex.open_vector(str(shp), layers=layers)
        assert ds.layer_names == ["pts"] and len(ds[0]) == 3
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.open_vector(str(shp), layers=["roads", "rivers"])
    assert str(info.value) == "no layer named roads, rivers (layers: pts)"


def test_one_layer_is_also_found_by_the_file_stem(tmp_path):
    path = tmp_path / "places.geojson"
    _gorvex.write_vector(POINTS, str(path), layer_name="stored")
    ds = _gorvex.open_vector(str(path), layers=["places"])
    assert ds.layer_names == ["stored"] and ds.driver == "GeoJSON"
    assert ds[0].crs == "EPSG:4326"
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.open_vector(str(path), layers=["a", "b"])
    assert str(info.value) == "no layer named a, b (layers: stored)"


def test_bbox_keeps_features_touching_the_rectangle(tmp_path):
    path = tmp_path / "mixed.geojson"
    _gorvex.write_vector(POINTS, str(path))
    ds = _gorvex.open_vector(str(path), bbox=(2.0, 2.0, 5.0, 5.0))
    # The point on the corner and the line touching the corner are kept; the
    # feature without geometry is dropped.
    assert [f["properties"]["n"] for f in ds[0].to_geojson()["features"]] == [2, 3]
    assert len(_gorvex.open_vector(str(path), bbox=(10.0, 10.0, 11.0, 11.0))[0]) == 0
    assert ds[0].bounds == (2.0, 2.0, 6.0, 7.0)  # recomputed from the kept features


def test_zip_opens_its_main_dataset_or_the_named_member(tmp_path, tif, shp):
    path, data = tif
    archive = tmp_path / "bundle.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(path, "rasters/grid.tif")
        for ext in ("shp", "shx", "dbf", "prj", "cpg"):
            z.write(shp.with_suffix("." + ext), "pts." + ext)
    # Without a member the shapefile wins over the GeoTIFF.
    ds = _gorvex.open(str(archive))
    assert isinstance(ds, _gorvex.VectorDataset) and ds.layer_names == ["pts"]
    assert ds[0].crs == "EPSG:4326"
    for member in (f"{archive}!rasters/grid.tif", f"/vsizip/{archive}/rasters/grid.tif"):
        r = _gorvex.open_raster(member)
        np.testing.assert_array_equal(r.read(), data)
    assert _gorvex.list_layers(f"{archive}!pts.shp") == ["pts"]
    with pytest.raises(NotFoundError) as info:
        _gorvex.open(f"{archive}!rasters/other.tif")
    assert str(info.value) == "'rasters/other.tif' is not in the archive"
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.open(f"{archive}!../../etc/passwd")
    assert str(info.value) == "archive member '../../etc/passwd' is outside the archive"


def test_zip_with_escaping_entry_is_refused(tmp_path, tif):
    path, _ = tif
    archive = tmp_path / "evil.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(path, "grid.tif")
        z.writestr("../escaped.txt", "x")
    with pytest.raises(InvalidDataError) as info:
        _gorvex.open(str(archive))
    assert str(info.value) == "zip: entry '../escaped.txt' would be written outside the archive's folder"
    assert not (tmp_path.parent / "escaped.txt").exists()
    corrupt = tmp_path / "corrupt.zip"
    corrupt.write_bytes(b"PK\x03\x04 not really a zip archive")
    with pytest.raises(InvalidDataError, match="^zip: "):
        _gorvex.open(str(corrupt))


def test_zip_declaring_more_than_the_free_space_is_refused_up_front(tmp_path, monkeypatch):
    import shutil
    import struct

    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    entries = 400
    declared = 0xFFFFFFF0
    if shutil.disk_usage(scratch).free >= entries * declared:
        pytest.skip("more free space than the forged archive declares")
    archive = tmp_path / "bomb.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr(f"part{i}.csv", "x")
    # Forge the central directory's uncompressed sizes (offset 24 of each
    # header); the entries themselves stay tiny.
    data = bytearray(archive.read_bytes())
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        data[at + 24:at + 28] = struct.pack("<I", declared)
        at = data.find(b"PK\x01\x02", at + 4)
    archive.write_bytes(bytes(data))
    with pytest.raises(GorvexIOError) as info:
        _gorvex.open(str(archive))
    assert f"unpacks to {entries * declared} bytes, more than the" in str(info.value)
    assert os.listdir(scratch) == []


def zipped_set(archive, shp, big_member=None, big_size=0):
    """The shapefile set zipped, with `big_member` replaced by `big_size`
    zero bytes written in streaming pieces (the archive stays small)."""
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for ext in ("shp", "shx", "dbf", "prj", "cpg"):
            if ext != big_member:
                z.write(shp.with_suffix("." + ext), "pts." + ext)
                continue
            with z.open("pts." + ext, "w") as out:
                chunk = bytes(1 << 20)
                for _ in range(big_size >> 20):
                    out.write(chunk)


@pytest.mark.parametrize("member, size, limits, message", [
    # Zeros deflate about 1000:1: refused by ratio at the default limits.
    ("shp", 64 << 20, {}, r"inflates \d+ compressed bytes to \d+, more than 200 times as many"),
    ("dbf", 48 << 20, {}, r"more than 200 times as many"),
    # A total cap of 4 MiB, whatever the ratio.
    ("dbf", 8 << 20, {"GORVEX_ARCHIVE_MAX_BYTES": str(4 << 20), "GORVEX_ARCHIVE_MAX_RATIO": "100000"},
     r"inflates to \d+ bytes, more than the 4194304 allowed"),
])
def test_zip_inflating_past_the_limits_is_refused_before_writing(tmp_path, shp, monkeypatch, member, size, limits,
                                                                  message):
    archive = tmp_path / "bomb.zip"
    zipped_set(archive, shp, member, size)
    assert archive.stat().st_size < size // 50
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    for name, value in limits.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(InvalidDataError, match="^zip: .*" + message):
        _gorvex.open(str(archive))
    assert os.listdir(scratch) == []
    # The same set within the limits opens.
    zipped_set(archive, shp)
    assert len(_gorvex.open_vector(str(archive))[0]) == 3


def test_zip_member_inflating_past_its_declared_size_is_stopped(tmp_path, shp, monkeypatch):
    import struct

    archive = tmp_path / "liar.zip"
    zipped_set(archive, shp, "dbf", 40 << 20)
    # Declare 1000 bytes for the big member in both of its headers.
    data = bytearray(archive.read_bytes())
    name = b"pts.dbf"
    for sig, size_at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        at = data.find(sig)
        while at >= 0:
            if data[at + name_at:at + name_at + len(name)] == name:
                data[at + size_at:at + size_at + 4] = struct.pack("<I", 1000)
            at = data.find(sig, at + 4)
    archive.write_bytes(bytes(data))
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    with pytest.raises(InvalidDataError, match="^zip: "):
        _gorvex.open(str(archive))
    assert os.listdir(scratch) == []


# The raw formats' names (.dat, .bsq, .bip, .envi of ENVI; .bil, .flt of
# EHdr) say nothing without a .hdr header beside them: GDAL reads a GeoTIFF so
# named by its content, and so do we (a .dat once failed as "not found").
@pytest.mark.parametrize("name", ["image.tif.ovr", "image.tif.msk", "no_extension", "image.dat", "image.bsq",
                                  "image.bip", "image.envi", "image.bil", "image.flt"])
def test_geotiff_under_another_name_reads_by_its_content(tmp_path, name):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the file and is the reference")
    path = str(tmp_path / name)
    data = np.arange(2 * 5 * 7, dtype="uint8").reshape(2, 5, 7)
    with rasterio.open(path, "w", driver="GTiff", width=7, height=5, count=2, dtype="uint8",
                       crs="EPSG:32633", transform=rasterio.transform.from_origin(500000, 4100000, 10, 10)) as ds:
        ds.write(data)
    r = _gorvex.open_raster(path)
    assert r.driver == "GTiff" and r.crs == "EPSG:32633"
    np.testing.assert_array_equal(r.read(), data)
    assert r.transform == (500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0)


def test_blanks_around_a_file_name_belong_to_it(tmp_path, monkeypatch):
    # "a.tif " is another file than a.tif: what a write to that name
    # created must be what the readers give back, as the reference reads it.
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the reference reader")
    monkeypatch.chdir(tmp_path)
    for i, name in enumerate(["a.tif", "a.tif ", " a.tif", str(tmp_path / "a.tif\t")]):
        r = _gorvex.Raster.from_array(np.full((2, 3), i + 1, np.uint8), TRANSFORM)
        _gorvex.write_raster(r, name, driver="GTiff")
    names = ["a.tif", "a.tif ", " a.tif", str(tmp_path / "a.tif\t")]
    assert sorted(os.listdir(tmp_path)) == sorted(["a.tif", "a.tif ", " a.tif", "a.tif\t"])
    for name in names:
        with rasterio.open(name) as ds:
            want = ds.read()
        assert np.array_equal(_gorvex.open_raster(name).read(), want), repr(name)
        assert np.array_equal(_gorvex.open_raster(name, lazy=True).read(), want), repr(name)
        assert np.array_equal(_gorvex.open(name).read(), want), repr(name)
        assert _gorvex.info(name, stats=True)["bands"][0]["statistics"]["min"] == want.min(), repr(name)
    with pytest.raises(NotFoundError, match="' b.tif' does not exist"):
        _gorvex.open_raster(" b.tif")


# A document that is one bare geometry is GeoJSON too, whatever its name: GDAL
# reads it as one feature without attributes, and so do we (including under
# a raw raster data name such as .dat with no header beside it).
@pytest.mark.parametrize("name", ["download", "shape.txt", "shape.dat"])
@pytest.mark.parametrize("geometry", [
    {"type": "Point", "coordinates": [1.5, 2.5]},
    {"type": "LineString", "coordinates": [[1, 2], [3, 4]]},
    {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [0, 1], [0, 0]]]]},
    {"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [1, 2]}]},
], ids=lambda g: g["type"])
def test_bare_geometry_under_another_name_reads_by_its_content(tmp_path, name, geometry):
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the reference")
    shapely = pytest.importorskip("shapely")
    path = tmp_path / name
    path.write_text(json.dumps(geometry))
    want = pyogrio.read_dataframe(path)
    ds = _gorvex.open(str(path))
    assert isinstance(ds, _gorvex.VectorDataset) and len(ds.layers) == 1
    got = shapely.from_wkb(ds[0].to_wkb())
    assert [g.wkt for g in got] == [g.wkt for g in want.geometry]
