"""Dataset summaries through `info`: key orders, grids, CRS summaries, the
WGS 84 extent against pyproj, band statistics against NumPy, and vector
layers."""
import json
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, NotFoundError, UnsupportedError

RASTER_KEYS = ["type", "driver", "size", "band_count", "geo_transform", "crs", "extent", "wgs84_extent", "bands",
               "metadata"]
BAND_KEYS = ["band", "data_type", "nodata", "statistics"]
STATS_KEYS = ["min", "max", "mean", "std_dev", "valid_count"]
CRS_KEYS = ["epsg", "name", "wkt"]
LAYER_KEYS = ["name", "geometry_type", "feature_count", "crs", "extent", "fields"]


def write_tif(tmp_path, data, transform, name="r.tif", **kwargs):
    path = tmp_path / name
    _gorvex.write_raster(_gorvex.Raster.from_array(data, transform, **kwargs), str(path))
    return str(path)


def test_raster_without_crs(tmp_path):
    path = write_tif(tmp_path, np.zeros((50, 100), np.uint8), (10.0, 2.0, 0.0, 120.0, 0.0, -2.0))
    d = _gorvex.info(path)
    assert list(d) == RASTER_KEYS
    assert d["type"] == "raster" and d["driver"] == "GTiff"
    assert d["size"] == [100, 50] and d["band_count"] == 1
    assert d["geo_transform"] == [10.0, 2.0, 0.0, 120.0, 0.0, -2.0]
    assert d["extent"] == [10.0, 20.0, 210.0, 120.0]
    assert d["crs"] == {"epsg": None, "name": None, "wkt": None}
    assert d["wgs84_extent"] is None
    assert d["bands"] == [{"band": 1, "data_type": "Byte", "nodata": None, "statistics": None}]


def test_raster_with_crs_has_a_wgs84_extent_like_pyproj(tmp_path):
    pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of the WGS 84 extent")
    path = write_tif(tmp_path, np.zeros((40, 60), np.int16), (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0),
                     crs="EPSG:32633")
    d = _gorvex.info(path)
    assert list(d["crs"]) == CRS_KEYS
    assert d["crs"]["epsg"] == 32633
    assert d["crs"]["name"] == "WGS 84 / UTM zone 33N"
    assert pyproj.CRS.from_wkt(d["crs"]["wkt"]).to_epsg() == 32633
    t = pyproj.Transformer.from_crs(32633, 4326, always_xy=True)
    expected = t.transform_bounds(*d["extent"], densify_pts=19)
    np.testing.assert_allclose(d["wgs84_extent"], expected, rtol=0, atol=1e-9)


@pytest.mark.parametrize("dtype, nodata", [("float32", -9999.0), ("int16", -1.0), ("float64", None),
                                           ("uint8", 255.0)])
def test_statistics_equal_numpy_over_valid_values(tmp_path, dtype, nodata):
    rng = np.random.default_rng(3)
    data = rng.integers(0, 200, size=(2, 300, 400)).astype(dtype)
    if nodata is not None:
        data[:, ::7, ::3] = nodata
    if dtype.startswith("float"):
        data[0, 5, :] = np.nan
    kwargs = {} if nodata is None else {"nodata": nodata}
    path = write_tif(tmp_path, data, (0.0, 1.0, 0.0, 300.0, 0.0, -1.0), **kwargs)
    d = _gorvex.info(path, stats=True)
    for b, band in enumerate(d["bands"]):
        assert list(band) == BAND_KEYS
        assert band["nodata"] == nodata
        values = data[b].astype(np.float64).ravel()
        valid = values[~np.isnan(values)]
        if nodata is not None:
            valid = valid[valid != nodata]
        s = band["statistics"]
        assert list(s) == STATS_KEYS
        assert s["valid_count"] == valid.size
        assert s["min"] == valid.min() and s["max"] == valid.max()
        assert s["mean"] == pytest.approx(valid.mean(), rel=1e-12)
        assert s["std_dev"] == pytest.approx(valid.std(), rel=1e-12)


def test_all_nodata_band_has_no_statistics_and_nan_nodata_is_text(tmp_path):
    data = np.full((2, 3, 3), np.nan, np.float32)
    data[1] = [[1, 2, 3], [4, np.nan, 6], [7, 8, 9]]
    path = write_tif(tmp_path, data, (0.0, 1.0, 0.0, 3.0, 0.0, -1.0), nodata=float("nan"))
    d = _gorvex.info(path, stats=True)
    assert [b["nodata"] for b in d["bands"]] == ["nan", "nan"]
    assert d["bands"][0]["statistics"] is None
    assert d["bands"][1]["statistics"]["valid_count"] == 8
    assert d["bands"][1]["statistics"]["mean"] == 5.0


def test_infinite_samples_leave_mean_and_spread_undefined(tmp_path):
    # rasterio gives max inf, mean and std NaN; the summary holds JSON null
    # for every value that is not a finite number, never a zero spread.
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the statistics")
    data = np.arange(12, dtype=np.float32).reshape(1, 3, 4)
    data[0, 1, 1] = np.inf
    path = write_tif(tmp_path, data, (0.0, 1.0, 0.0, 3.0, 0.0, -1.0))
    with rasterio.open(path) as ds:
        want = ds.statistics(1, approx=False)
    s = _gorvex.info(path, stats=True)["bands"][0]["statistics"]
    for got, ref in [(s["min"], want.min), (s["max"], want.max), (s["mean"], want.mean), (s["std_dev"], want.std)]:
        assert got == (ref if np.isfinite(ref) else None)
    assert s["valid_count"] == 12


def test_statistics_absent_unless_asked(tmp_path):
    path = write_tif(tmp_path, np.ones((3, 3), np.float32), (0.0, 1.0, 0.0, 3.0, 0.0, -1.0))
    assert _gorvex.info(path)["bands"][0]["statistics"] is None
    assert _gorvex.info(path, stats=True)["bands"][0]["statistics"]["std_dev"] == 0.0


POINTS = {
    "type": "FeatureCollection",
    "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.0, 2.0]},
         "properties": {"n": 1, "name": "a"}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [-3.0, 5.5]},
         "properties": {"n": 2, "name": "b"}},
        {"type": "Feature", "geometry": None, "properties": {"n": 3, "name": "c"}},
    ],
}


def test_vector_summary(tmp_path):
    path = tmp_path / "places.geojson"
    path.write_text(json.dumps(POINTS))
    d = _gorvex.info(str(path))
    assert list(d) == ["type", "driver", "layers"]
    assert d["type"] == "vector" and d["driver"] == "GeoJSON"
    (layer,) = d["layers"]
    assert list(layer) == LAYER_KEYS
    assert layer["name"] == "places"
    assert layer["geometry_type"] == "Point"
    assert layer["feature_count"] == 3
    assert layer["crs"]["epsg"] == 4326
    assert layer["extent"] == [-3.0, 2.0, 1.0, 5.5]
    assert layer["fields"] == [{"name": "n", "field_type": "Integer"}, {"name": "name", "field_type": "Text"}]


def test_layers_keyword_describes_the_dataset_as_vector(tmp_path):
    path = tmp_path / "places.geojson"
    path.write_text(json.dumps(POINTS))
    assert _gorvex.info(str(path), layers=["places"])["layers"][0]["name"] == "places"
    raster = write_tif(tmp_path, np.zeros((2, 2), np.uint8), (0.0, 1.0, 0.0, 2.0, 0.0, -1.0))
    with pytest.raises(UnsupportedError):
        _gorvex.info(raster, layers=["r"])
    with pytest.raises(InvalidArgumentError):
        _gorvex.info(str(path), layers=["nope"])


def test_members_of_zip_archives_are_summarised(tmp_path):
    import zipfile

    tif = write_tif(tmp_path, np.arange(6, dtype=np.int16).reshape(2, 3), (0.0, 1.0, 0.0, 2.0, 0.0, -1.0))
    archive = tmp_path / "bundle.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(tif, "data/r.tif")
        z.writestr("places.geojson", json.dumps(POINTS))
    r = _gorvex.info(f"{archive}!data/r.tif", stats=True)
    assert r["type"] == "raster" and r["size"] == [3, 2]
    assert r["bands"][0]["statistics"]["mean"] == 2.5
    v = _gorvex.info(f"/vsizip/{archive}/places.geojson")
    assert v["type"] == "vector" and v["layers"][0]["feature_count"] == 3


def test_missing_path_is_not_found(tmp_path):
    with pytest.raises(NotFoundError):
        _gorvex.info(str(tmp_path / "nope.tif"))


def test_cog_summary_from_headers_lists_overviews_largest_first(tmp_path):
    data = (np.arange(500 * 600) % 251).astype(np.uint8).reshape(500, 600)
    path = tmp_path / "c.tif"
    _gorvex.write_raster(_gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, 500.0, 0.0, -1.0), nodata=0.0),
                         str(path), driver="COG", tile_size=256)
    d = _gorvex.info(str(path))
    assert list(d) == RASTER_KEYS[:9] + ["overviews", "metadata"]
    assert d["overviews"] == [[300, 250], [150, 125]]
    assert d["size"] == [600, 500]
    assert d["bands"][0] == {"band": 1, "data_type": "Byte", "nodata": 0.0, "statistics": None}
    s = _gorvex.info(str(path), stats=True)
    assert s["overviews"] == d["overviews"]
    valid = data[data != 0].astype(np.float64)
    assert s["bands"][0]["statistics"]["valid_count"] == valid.size
    assert s["bands"][0]["statistics"]["mean"] == pytest.approx(valid.mean(), rel=1e-12)


def test_plain_geotiff_summary_has_no_overviews_key(tmp_path):
    path = write_tif(tmp_path, np.zeros((4, 4), np.uint8), (0.0, 1.0, 0.0, 4.0, 0.0, -1.0))
    assert "overviews" not in _gorvex.info(path)


def test_statistics_of_a_large_raster_read_window_by_window(tmp_path):
    # A sparse GDAL-written GeoTIFF of 320 MB (two bands): only four tiles
    # hold values, the rest read as the nodata fill. Statistics must equal
    # NumPy's over the written values while peak memory stays far below
    # the size of the whole image.
    rasterio = pytest.importorskip("rasterio", reason="GDAL writes the sparse tiled file")
    from rasterio.windows import Window
    import subprocess
    import sys
    path = str(tmp_path / "sparse.tif")
    width, height = 20480, 8192
    rng = np.random.default_rng(7)
    blocks = {}
    with rasterio.open(path, "w", driver="GTiff", width=width, height=height, count=2, dtype="uint8",
                       tiled=True, blockxsize=512, blockysize=512, sparse_ok=True, nodata=0,
                       compress="deflate", crs="EPSG:32633",
                       transform=rasterio.transform.from_origin(500000, 4100000, 10, 10)) as dst:
        for bx, by in [(0, 0), (39, 15), (17, 9), (3, 15)]:
            data = rng.integers(1, 256, size=(2, 512, 512), dtype=np.uint8)
            data[:, :10, :] = 0
            blocks[(bx, by)] = data
            dst.write(data, window=Window(bx * 512, by * 512, 512, 512))
    values = np.concatenate([b.reshape(2, -1) for b in blocks.values()], axis=1)
    # The peak of this process's own memory (VmHWM): ru_maxrss would also
    # count the forked copy of the test process before the exec.
    script = ("import json, sys, _gorvex\n"
              "d = _gorvex.info(sys.argv[1], stats=True)\n"
              "print(json.dumps([b['statistics'] for b in d['bands']]))\n"
              "hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
              "print(int(hwm.split()[1]) // 1024)\n")
    out = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, check=True)
    stats_text, peak_mb = out.stdout.split("\n")[:2]
    stats = json.loads(stats_text)
    for band, s in enumerate(stats):
        v = values[band]
        v = v[v != 0].astype(np.float64)
        assert s["valid_count"] == v.size
        assert (s["min"], s["max"]) == (v.min(), v.max())
        assert s["mean"] == pytest.approx(v.mean(), rel=1e-12)
        assert s["std_dev"] == pytest.approx(v.std(), rel=1e-9)
    # The sanitizer build's shadow memory and quarantine inflate the peak.
    if not os.environ.get("GORVEX_SANITIZER"):
        assert int(peak_mb) < 250, f"peak {peak_mb} MB for a 320 MB image"
