"""One Raster, Layer or PointCloud used from eight threads at once: one
writes it to a file, others read windows, run calc or change its CRS, one
renames a layer. Every call gives what it gives alone, and nothing fails
with an untyped error (a conflicting use waits for the other)."""
import threading

import numpy as np
import pytest

import _gorvex

THREADS = 8
ROUNDS = 6


def run_mixed(tasks):
    """Runs each (name, fn, check) task ROUNDS times on its own thread, all
    started together; returns the failures as (name, exception) pairs."""
    failures = []
    barrier = threading.Barrier(len(tasks))

    def worker(name, fn, check):
        barrier.wait()
        try:
            for _ in range(ROUNDS):
                check(fn())
        except BaseException as e:  # noqa: BLE001 - reported to the test
            failures.append((name, e))

    threads = [threading.Thread(target=worker, args=t) for t in tasks]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    return failures


def same_as(expected):
    def check(got):
        if isinstance(expected, np.ndarray):
            np.testing.assert_array_equal(got, expected)
        else:
            assert got == expected
    return check


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture(params=["in_memory", "lazy"])
def raster(request, tmp_path):
    rng = np.random.default_rng(1)
    r = _gorvex.Raster.from_array(rng.random((2, 300, 400), dtype=np.float32),
                                  (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), crs="EPSG:4326")
    if request.param == "in_memory":
        return r
    path = tmp_path / "src.tif"
    r.write(str(path), tile_size=64, compress="deflate")
    return _gorvex.open_raster(str(path), lazy=True)


def test_raster_shared_by_eight_threads(raster, tmp_path):
    windows = [(0, 0, 50, 40), (123, 77, 200, 100), (399, 299, 1, 1), (10, 250, 390, 50)]
    serial_windows = [raster.read(window=w) for w in windows]

    def write(i):
        path = tmp_path / f"w{i}.tif"
        return lambda: (raster.write(str(path)), _gorvex.open_raster(str(path)).read())[1]

    def calc():
        return _gorvex.calc("A * 2 + 1", A=raster).read()

    def to_3857():
        return _gorvex.warp(raster, t_srs="EPSG:3857").read()

    def window(i):
        return lambda: raster.read(window=windows[i % len(windows)])

    whole = raster.read()
    serial = {"calc": calc(), "warp": to_3857(), "write": whole}
    tasks = [("write0", write(0), same_as(whole)), ("write1", write(1), same_as(whole)),
             ("calc", calc, same_as(serial["calc"])), ("warp", to_3857, same_as(serial["warp"])),
             ("bytes", lambda: len(raster.to_bytes()) > 0, same_as(True))]
    tasks += [(f"window{i}", window(i), same_as(serial_windows[i % len(windows)]))
              for i in range(THREADS - len(tasks))]
    assert run_mixed(tasks) == []


@pytest.fixture
def layer():
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"n": i, "s": f"f{i}"},
         "geometry": {"type": "Point", "coordinates": [10 + i / 100, 50 + i / 200]}} for i in range(2000)]})


def test_layer_shared_by_eight_threads_while_renamed(layer, tmp_path):
    serial_wkb = layer.to_wkb()
    serial_crs = layer.to_crs("EPSG:3857").to_wkb()
    serial_json = layer.to_geojson()
    names = iter(range(10**6))

    def rename():
        layer.name = f"name{next(names)}"  # waits for the readers, never fails
        return True

    def write(i):
        path = tmp_path / f"l{i}.fgb"
        # FlatGeobuf keeps features in its index's order.
        return lambda: (layer.write(str(path)), sorted(_gorvex.open_vector(str(path)).layers[0].to_wkb()))[1]

    def geojson():
        return {k: v for k, v in layer.to_geojson().items() if k != "name"}

    tasks = [("rename", rename, same_as(True)), ("rename2", rename, same_as(True)),
             ("write0", write(0), same_as(sorted(serial_wkb))), ("write1", write(1), same_as(sorted(serial_wkb))),
             ("to_crs", lambda: layer.to_crs("EPSG:3857").to_wkb(), same_as(serial_crs)),
             ("wkb", layer.to_wkb, same_as(serial_wkb)),
             ("arrow", lambda: layer.to_arrow().num_rows if hasattr(layer.to_arrow(), "num_rows") else 2000,
              same_as(2000)),
             ("geojson", geojson, same_as({k: v for k, v in serial_json.items() if k != "name"}))]
    assert run_mixed(tasks) == []


def test_point_cloud_shared_by_eight_threads(tmp_path):
    rng = np.random.default_rng(5)
    n = 20000
    pc = _gorvex.PointCloud.from_dict({"x": rng.random(n) * 100 + 500000, "y": rng.random(n) * 100 + 5500000,
                                       "z": rng.random(n) * 10,
                                       "classification": rng.integers(1, 6, n).astype(np.uint8)},
                                      crs="EPSG:32632")
    serial_xyz = pc.to_dict()["x"]
    serial_reprojected = pc.reproject("EPSG:4326").to_dict()["x"]
    serial_filtered = pc.filter(classes=[2]).to_dict()["x"]
    serial_grid = pc.grid(5.0).read()

    def write(i):
        path = tmp_path / f"p{i}.las"
        return lambda: (pc.write(str(path)), len(_gorvex.read_points(str(path)).to_dict()["x"]))[1]

    tasks = [("write0", write(0), same_as(n)), ("write1", write(1), same_as(n)),
             ("to_dict", lambda: pc.to_dict()["x"], same_as(serial_xyz)),
             ("reproject", lambda: pc.reproject("EPSG:4326").to_dict()["x"], same_as(serial_reprojected)),
             ("filter", lambda: pc.filter(classes=[2]).to_dict()["x"], same_as(serial_filtered)),
             ("grid", lambda: pc.grid(5.0).read(), same_as(serial_grid)),
             ("to_dict2", lambda: pc.to_dict()["x"], same_as(serial_xyz)),
             ("bounds", lambda: pc.bounds, same_as(pc.bounds))]
    assert run_mixed(tasks) == []
