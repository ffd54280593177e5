"""Writing datasets: the write dispatch's refusals, its write modes, and
outputs that a failed write leaves untouched."""
import fcntl
import json
import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexIOError, InvalidArgumentError, InvalidDataError, UnsupportedError

TRANSFORM = (10.0, 0.5, 0.0, 50.0, 0.0, -0.5)


def raster(dtype=np.float32, shape=(2, 8, 6)):
    data = np.arange(np.prod(shape)).reshape(shape).astype(dtype)
    nodata = -1.0 if np.dtype(dtype).kind in "fi" else None
    return _gorvex.Raster.from_array(data, TRANSFORM, crs="EPSG:4326", nodata=nodata), data


def points(*xs, name="p"):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, 1.0]}, "properties": {name: x}}
        for x in xs]}


@pytest.mark.parametrize("compress,code", [(None, 1), ("deflate", 8), ("LZW", 5), ("zstd", 50000),
                                           ("PackBits", 32773)])
def test_geotiff_written_with_each_compression_reads_back_equal(tmp_path, compress, code):
    tifffile = pytest.importorskip("tifffile")
    r, data = raster()
    path = tmp_path / "out.tif"
    _gorvex.write_raster(r, str(path), compress=compress)
    with tifffile.TiffFile(str(path)) as t:
        assert t.pages[0].compression == code
        np.testing.assert_array_equal(t.asarray(), np.moveaxis(data, 0, -1))
    back = _gorvex.open_raster(str(path))
    assert back.transform == TRANSFORM and back.nodata == -1.0 and back.crs == "EPSG:4326"


def test_cog_defaults_to_lzw_and_raster_write_method_matches(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    r, data = raster(np.uint16, (1, 600, 700))
    _gorvex.write_raster(r, str(tmp_path / "a.tif"), driver="cog")
    r.write(str(tmp_path / "b.tif"), driver="COG", options={"num_threads": "ALL_CPUS"})
    for name in ("a.tif", "b.tif"):
        with tifffile.TiffFile(str(tmp_path / name)) as t:
            assert t.pages[0].compression == 5 and t.pages[0].is_tiled
            np.testing.assert_array_equal(t.asarray(), data[0])
    assert (tmp_path / "a.tif").read_bytes() == (tmp_path / "b.tif").read_bytes()


@pytest.mark.parametrize("path,kwargs,cls,message", [
    ("s3://bucket/out.tif", {}, UnsupportedError,
     "cannot write to 's3://bucket/out.tif': only local outputs are supported"),
    ("/vsis3/bucket/out.img", {}, UnsupportedError,
     "cannot write to '/vsis3/bucket/out.img': only local outputs are supported"),
    ("https://host/out.tif", {}, UnsupportedError,
     "cannot write to 'https://host/out.tif': only local outputs are supported"),
    ("{d}/out.img", {}, UnsupportedError, "the HFA driver cannot write"),
    ("{d}/out.tif", {"driver": "stacit"}, UnsupportedError, "the STACIT driver cannot write"),
    ("{d}/out.vrt", {}, UnsupportedError,
     "a VRT references other files: build one with mosaic(paths, \"out.vrt\")"),
    ("{d}/out", {}, InvalidArgumentError, "cannot tell the output format of '{d}/out': give it explicitly"),
    ("{d}/out.tif", {"compress": "lzma"}, InvalidArgumentError,
     "unknown compression 'LZMA' (NONE, LZW, DEFLATE, ZSTD, PACKBITS, JPEG, WEBP)"),
    ("{d}/out.tif", {"driver": "nope"}, InvalidArgumentError, "unknown raster format 'nope'"),
])
def test_raster_write_refusals(tmp_path, path, kwargs, cls, message):
    r, _ = raster()
    path = path.format(d=tmp_path)
    for write in (lambda: _gorvex.write_raster(r, path, **kwargs), lambda: r.write(path, **kwargs)):
        with pytest.raises(cls) as info:
            write()
        assert str(info.value) == message.format(d=tmp_path)
    assert os.listdir(tmp_path) == []


def test_vector_write_refusals(tmp_path):
    a = _gorvex.Layer.from_geojson(points(1.0), name="a")
    b = _gorvex.Layer.from_geojson(points(2.0), name="b")
    two = _gorvex.VectorDataset._from_layers([a, b])
    for path, driver in ((tmp_path / "x.geojson", None), (tmp_path / "x.shp", None), (tmp_path / "x", "csv")):
        name = {"csv": "CSV"}.get(driver) or ("GeoJSON" if path.suffix == ".geojson" else "ESRI Shapefile")
        message = f"the {name} format holds one layer: choose a layer, or write a GeoPackage"
        with pytest.raises(InvalidArgumentError) as info:
            two.write(str(path), driver=driver)
        assert str(info.value) == message
        with pytest.raises(InvalidArgumentError) as info:
            _gorvex.write_vector(two, str(path), driver=driver)
        assert str(info.value) == message
    with pytest.raises(UnsupportedError) as info:
        a.write(str(tmp_path / "x.osm"))
    assert str(info.value) == "the OSM driver cannot write"
    with pytest.raises(UnsupportedError) as info:
        _gorvex.write_vector(a, "s3://b/x.geojson")
    assert str(info.value) == "cannot write to 's3://b/x.geojson': only local outputs are supported"
    assert os.listdir(tmp_path) == []


def test_write_vector_checks_data_then_driver_then_flags(tmp_path):
    out = str(tmp_path / "x.geojson")
    with pytest.raises(InvalidDataError):
        _gorvex.write_vector({"type": "Nonsense"}, out, driver="nope", append=True, overwrite=True)
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.write_vector(points(1.0), out, driver="nope", append=True, overwrite=True)
    assert str(info.value) == "unknown vector format 'nope'"
    with pytest.raises(InvalidArgumentError) as info:
        _gorvex.write_vector(points(1.0), out, append=True, overwrite=True)
    assert str(info.value) == "append and overwrite exclude each other"
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("ext", ["geojson", "shp"])
def test_write_modes(tmp_path, ext):
    out = str(tmp_path / f"pts.{ext}")
    _gorvex.write_vector(points(1.0, 2.0), out)
    _gorvex.write_vector(points(3.0), out, append=True)
    layer = _gorvex.open_vector(out)[0]
    assert [f["geometry"]["coordinates"][0] for f in layer.to_geojson()["features"]] == [1.0, 2.0, 3.0]
    _gorvex.write_vector(points(7.0), out, overwrite=True)
    layer = _gorvex.open_vector(out)[0]
    assert [f["properties"]["p"] for f in layer.to_geojson()["features"]] == [7.0]
    # Create replaces an existing output whole.
    _gorvex.write_vector(points(8.0, 9.0), out)
    assert len(_gorvex.open_vector(out)[0]) == 2


@pytest.mark.parametrize("ext", ["geojson", "shp"])
def test_one_layer_formats_take_a_layer_of_another_name(tmp_path, ext):
    out = str(tmp_path / f"pts.{ext}")
    _gorvex.write_vector(points(1.0), out)
    other = _gorvex.Layer.from_geojson(points(2.0, name="P"), name="other")
    # Appended features land in the existing layer, fields matched by name
    # without regard to case.
    _gorvex.write_vector(other, out, append=True)
    features = _gorvex.open_vector(out)[0].to_geojson()["features"]
    assert [f["properties"]["p"] for f in features] == [1.0, 2.0]
    # Overwriting with another name keeps only the new layer.
    _gorvex.write_vector(_gorvex.Layer.from_geojson(points(5.0), name="other"), out, overwrite=True)
    assert [f["properties"]["p"] for f in _gorvex.open_vector(out)[0].to_geojson()["features"]] == [5.0]


def test_layer_and_dataset_write_round_trip(tmp_path):
    layer = _gorvex.Layer.from_geojson(points(1.0, 2.5), name="cities")
    layer.write(str(tmp_path / "c.geojson"))
    _gorvex.VectorDataset._from_layers([layer]).write(str(tmp_path / "c.shp"))
    # GeoJSON stores the layer's name; a shapefile is named by its file.
    for name, layer_name in (("c.geojson", "cities"), ("c.shp", "c")):
        back = _gorvex.open_vector(str(tmp_path / name))
        assert back.layer_names == [layer_name]
        assert [f["properties"]["p"] for f in back[0].to_geojson()["features"]] == [1.0, 2.5]
    assert json.loads((tmp_path / "c.geojson").read_text())["type"] == "FeatureCollection"


# The writer is stopped by a file-size limit partway through: the old output
# must stay byte for byte, and no temporary sibling may be left behind.
FAILING_WRITE = textwrap.dedent("""
    import resource, signal, sys
    import numpy as np
    import _gorvex
    from gorvex.errors import GorvexError
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "raster":
        data = np.random.default_rng(1).random((1, 1500, 1500))
        r = _gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, 0.0, 0.0, -1.0))
        write = lambda: _gorvex.write_raster(r, path)
    else:
        fc = {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [i, i]},
             "properties": {"name": "x" * 40}} for i in range(40000)]}
        write = lambda: _gorvex.write_vector(fc, path)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (200000, resource.RLIM_INFINITY))
    try:
        write()
    except GorvexError as e:
        print(type(e).__name__)
        sys.exit(0)
    print("written")
""")


@pytest.mark.parametrize("kind,name", [("raster", "old.tif"), ("vector", "old.geojson"), ("vector", "old.shp")])
def test_failed_write_leaves_the_existing_output_unchanged(tmp_path, kind, name):
    out = tmp_path / name
    if kind == "raster":
        _gorvex.write_raster(raster()[0], str(out))
    else:
        _gorvex.write_vector(points(1.0), str(out))
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", FAILING_WRITE, kind, str(out)], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "GorvexIOError"
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_a_killed_write_leaves_a_temporary_that_a_later_write_removes(tmp_path):
    """A write SIGKILLed before its rename leaves its temporary sibling; the
    next write into the folder removes it, however young, since no writer
    holds it any more; one still held stays, and so does everything that is
    not exactly one of ours."""
    out = tmp_path / "out.tif"
    script = textwrap.dedent(f"""
        import os, signal, threading, time
        import numpy as np
        import _gorvex
        r = _gorvex.Raster.from_array(np.random.default_rng(1).random((1, 4096, 4096), np.float32),
                                      {TRANSFORM!r}, crs="EPSG:4326")
        # Killed by a watcher thread as soon as the temporary appears.
        def watch():
            while True:
                if any(".gorvex-tmp-" in n for n in os.listdir({str(tmp_path)!r})):
                    os.kill(os.getpid(), signal.SIGKILL)
                time.sleep(0.0002)
        threading.Thread(target=watch, daemon=True).start()
        _gorvex.write_raster(r, {str(out)!r})
    """)
    proc = subprocess.run([sys.executable, "-c", script], env=dict(os.environ), timeout=120)
    left = [n for n in os.listdir(tmp_path) if ".gorvex-tmp-" in n]
    assert proc.returncode in (-signal.SIGKILL, -signal.SIGXFSZ) and left and not out.exists()
    not_ours = [".out.tif.gorvex-tmp-abc", "out.tif.gorvex-tmp-abcdef", ".out.tif.gorvex-tmp-abcdef.bak", "keep.tif"]
    for name in not_ours:
        (tmp_path / name).write_bytes(b"x")
    # A writer at work elsewhere holds its temporary's lock.
    held = tmp_path / ".other.tif.gorvex-tmp-Held00"
    held.write_bytes(b"x")
    with open(held, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        _gorvex.write_raster(raster()[0], str(tmp_path / "next.tif"))
        names = set(os.listdir(tmp_path))
        assert not names & set(left)
        assert set(not_ours) | {held.name, "next.tif"} <= names
    _gorvex.write_raster(raster()[0], str(tmp_path / "next.tif"))
    assert held.name not in os.listdir(tmp_path)


# Writes one large output of `driver`, killed by a watcher thread as soon as
# a temporary of ours appears in the folder.
KILLED_WRITE = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import _gorvex
    kind, driver, path = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = os.path.dirname(path)
    rng = np.random.default_rng(1)
    if kind == "raster":
        r = _gorvex.Raster.from_array(rng.random((1, 3000, 3000), np.float32), (0.0, 1.0, 0.0, 0.0, 0.0, -1.0))
        write = lambda: _gorvex.write_raster(r, path, driver=driver)
    elif kind == "vector":
        n = 300000
        layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [i % 360 - 180, i % 170 - 85]},
             "properties": {"name": "x" * 20}} for i in range(n)]}, name="pts", crs="EPSG:4326")
        write = lambda: _gorvex.write_vector(layer, path, driver=driver)
    else:
        n = 3000000
        cloud = _gorvex.PointCloud.from_dict({k: rng.uniform(0, 1000, n) for k in "xyz"}, crs="EPSG:32633")
        write = lambda: cloud.write(path)
    def watch():
        while True:
            if any(".gorvex-tmp-" in n for n in os.listdir(folder)):
                os.kill(os.getpid(), signal.SIGKILL)
            time.sleep(0.0002)
    threading.Thread(target=watch, daemon=True).start()
    # On a loaded machine the watcher may not run before a fast writer is
    # done: a file-size limit then ends the process mid-write all the same
    # (Python ignores SIGXFSZ; its default ends the process).
    import resource
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    write()
""")


@pytest.mark.parametrize("kind,driver,name", [
    ("raster", "GSAG", "a.grd"), ("raster", "GS7BG", "a.grd"), ("raster", "PCRaster", "a.map"),
    ("raster", "EHdr", "a.bil"), ("vector", "GeoJSON", "a.geojson"), ("vector", "MapInfo File", "a.tab"),
    ("vector", "ESRI Shapefile", "a.shp"), ("pointcloud", "LAS", "a.las"), ("pointcloud", "LAZ", "a.laz"),
    ("pointcloud", "COPC", "a.copc.laz"),
])
def test_the_temporary_of_any_killed_writer_is_gone_after_the_next_write(tmp_path, kind, driver, name):
    out = tmp_path / name
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", KILLED_WRITE, kind, driver, str(out)], env=env, timeout=300)
    left = [n for n in os.listdir(tmp_path) if ".gorvex-tmp-" in n]
    assert proc.returncode in (-signal.SIGKILL, -signal.SIGXFSZ) and left
    _gorvex.write_raster(raster()[0], str(tmp_path / "next.tif"))
    assert not [n for n in os.listdir(tmp_path) if ".gorvex-" in n]


# A full disk (here a file-size limit) is an I/O error whatever the writer.
FULL_DISK = textwrap.dedent("""
    import resource, signal, sys
    import numpy as np
    import _gorvex
    from gorvex.errors import GorvexError
    kind, driver, path, source = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    rng = np.random.default_rng(1)
    if kind == "raster":
        byte = driver in ("JPEG", "PNG", "MBTiles", "PMTiles")
        data = rng.integers(0, 200, (1, 600, 600)).astype("uint8" if byte else "float32")
        if driver == "JP2":
            data = data.astype("uint16")
        if driver == "DTED":
            # One degree of posts 30" apart.
            step = 1 / 120
            data = data[:, :121, :121].astype("int16")
            r = _gorvex.Raster.from_array(data, (10 - step / 2, step, 0.0, 51 + step / 2, 0.0, -step), crs="EPSG:4326")
        else:
            r = _gorvex.Raster.from_array(data, (0.0, 100.0, 0.0, 60000.0, 0.0, -100.0), crs="EPSG:3857")
        if driver == "VRT":
            r.write(source)
            write = lambda: _gorvex.mosaic([source], path)
        else:
            write = lambda: _gorvex.write_raster(r, path, driver=driver)
    elif kind == "vector":
        fc = {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [i % 360 - 180, i % 170 - 85]},
             "properties": {"name": "x" * 40, "v": float(rng.random())}} for i in range(20000)]}
        layer = _gorvex.Layer.from_geojson(fc, name="pts", crs="EPSG:4326")
        write = lambda: _gorvex.write_vector(layer, path, driver=driver)
    else:
        n = 200000
        cloud = _gorvex.PointCloud.from_dict({"x": rng.uniform(0, 1000, n), "y": rng.uniform(0, 1000, n),
                                              "z": rng.uniform(0, 100, n)}, crs="EPSG:32633")
        write = lambda: cloud.write(path)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (300 if driver == "VRT" else 20000, resource.RLIM_INFINITY))
    try:
        write()
    except GorvexError as e:
        print(type(e).__name__, e)
        sys.exit(0)
    print("written")
""")

# Every writer the library lists: (kind, driver, output name).
FULL_DISK_WRITERS = [
    ("raster", "GTiff", "a.tif"), ("raster", "COG", "a.tif"), ("raster", "AAIGrid", "a.asc"),
    ("raster", "AIG", "grid/w001001.adf"), ("raster", "EHdr", "a.bil"), ("raster", "GRASSASCIIGrid", "a.grd"),
    ("raster", "GSBG", "a.grd"), ("raster", "GSAG", "a.grd"), ("raster", "GS7BG", "a.grd"),
    ("raster", "PCRaster", "a.map"), ("raster", "SAGA", "a.sdat"), ("raster", "RST", "a.rst"),
    ("raster", "ERS", "a.ers"), ("raster", "ENVI", "a.envi"), ("raster", "GPKG", "a.gpkg"), ("raster", "JP2", "a.jp2"),
    ("raster", "PNG", "a.png"), ("raster", "JPEG", "a.jpg"), ("raster", "XYZ", "a.xyz"), ("raster", "Zarr", "a.zarr"),
    ("raster", "DTED", "a.dt1"), ("raster", "netCDF", "a.nc"), ("raster", "VRT", "a.vrt"),
    ("raster", "MBTiles", "a.mbtiles"), ("raster", "PMTiles", "a.pmtiles"),
    ("vector", "GeoJSON", "a.geojson"), ("vector", "TopoJSON", "a.topojson"), ("vector", "GPKG", "a.gpkg"),
    ("vector", "Parquet", "a.parquet"), ("vector", "FlatGeobuf", "a.fgb"), ("vector", "ESRI Shapefile", "a.shp"),
    ("vector", "KML", "a.kml"), ("vector", "KMZ", "a.kmz"), ("vector", "GML", "a.gml"), ("vector", "GPX", "a.gpx"),
    ("vector", "MapInfo File", "a.tab"), ("vector", "CSV", "a.csv"), ("vector", "MBTiles", "a.mbtiles"),
    ("vector", "PMTiles", "a.pmtiles"), ("vector", "MVT", "tiles"),
    ("pointcloud", "LAS", "a.las"), ("pointcloud", "LAZ", "a.laz"), ("pointcloud", "COPC", "a.copc.laz"),
]


def test_the_full_disk_table_lists_every_writer():
    listed = {(d["kind"], d["name"]) for d in _gorvex.drivers() if d["write"]}
    assert {(kind, driver) for kind, driver, _ in FULL_DISK_WRITERS} == listed


@pytest.mark.parametrize("kind,driver,name", FULL_DISK_WRITERS, ids=[f"{k}-{d}" for k, d, _ in FULL_DISK_WRITERS])
def test_a_full_disk_is_an_io_error_for_every_writer(tmp_path, kind, driver, name):
    out = tmp_path / "out" / name
    out.parent.mkdir(parents=True)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", FULL_DISK, kind, driver, str(out), str(tmp_path / "source.tif")],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split(" ")[0].strip() == "GorvexIOError", done.stdout
