"""PROJ strings keep their identity in the files we write, as pyproj (the
oracle) holds them: the string PROJ names EPSG:3857 is written as that code,
a Hotine grid given by its natural origin (+no_uoff) stays in that form, and
a Mercator's southern true-scale parallel stays southern. Each file is read
back by the reader the world uses for it (pyogrio/rasterio, pyarrow + pyproj,
laspy)."""
import json
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of these tests")

WEB_MERCATOR = ("+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m "
                "+nadgrids=@null +wktext +no_defs")
MALAYSIA_A = ("+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 "
              "+k=0.99984 +x_0=804671 +y_0=0 +ellps=GRS80 +units=m +no_defs")
BORNEO_A = ("+proj=omerc +no_uoff +lat_0=4 +lonc=115 +alpha=53.3158204722222 +gamma=53.1301023611111 "
            "+k=0.99984 +x_0=590476.87 +y_0=442857.65 +ellps=GRS80 +units=m +no_defs")
MERCATOR_SOUTH = "+proj=merc +lat_ts=-41 +lon_0=100 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"


def quiet_crs(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pyproj.CRS(text)


def write(fmt, path, crs):
    if fmt in ("asc", "tif"):
        r = _gorvex.Raster.from_array(np.zeros((1, 2, 2), np.uint8), (1000.0, 10.0, 0.0, 2000.0, 0.0, -10.0), crs=crs)
        _gorvex.write_raster(r, path)
    elif fmt in ("shp", "gpkg", "parquet"):
        feature = {"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [1000.0, 2000.0]}}
        _gorvex.Layer.from_geojson(feature, crs=crs).write(path)
    else:
        pc = _gorvex.PointCloud.from_dict({"x": np.array([1000.0]), "y": np.array([2000.0]), "z": np.array([1.0])}, crs=crs)
        pc.write(path, point_format=6, minor_version=4)


def read_back(fmt, path):
    """The CRS the reference reader finds in the file."""
    if fmt in ("asc", "tif"):
        rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the raster reader")
        with rasterio.open(path) as src:
            return quiet_crs(src.crs.to_wkt())
    if fmt in ("shp", "gpkg"):
        pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the vector reader")
        return quiet_crs(pyogrio.read_info(path)["crs"])
    if fmt == "parquet":
        pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow reads the GeoParquet metadata")
        geo = json.loads(pq.read_metadata(path).metadata[b"geo"])
        return quiet_crs(json.dumps(geo["columns"]["geometry"]["crs"]))
    laspy = pytest.importorskip("laspy", reason="laspy is the LAS reader")
    return laspy.read(path).header.parse_crs()


FORMATS = ["asc", "tif", "shp", "gpkg", "parquet", "las"]


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("text", [MALAYSIA_A, BORNEO_A, MERCATOR_SOUTH], ids=["malaysia-A", "borneo-A", "merc-south"])
def test_written_files_read_back_as_the_string(tmp_path, text, fmt):
    want = quiet_crs(text)
    path = str(tmp_path / f"f.{fmt}")
    write(fmt, path, text)
    got = read_back(fmt, path)
    assert got is not None and got.equals(want), got.to_wkt() if got else None
    if "omerc" in text:
        # The natural-origin method with the given false origin, not the
        # centre method with a moved one (which places points alike).
        method = (got.source_crs if got.is_bound else got).coordinate_operation
        assert method.method_code == "9812", method.method_name
        assert method.params[-2].value == pytest.approx(want.coordinate_operation.params[-2].value, abs=1e-6)


# PROJ names EPSG:3857 only for its own spelling of Web Mercator: the null
# grid, +a/+b and an explicit +k. The oracle's verdict decides each row.
WEB_MERCATOR_LIKE = [
    WEB_MERCATOR,
    "+proj=merc +lon_0=0 +k=1 +x_0=0 +y_0=0 +a=6378137 +b=6378137 +units=m +nadgrids=@null",
    "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +no_defs",
    "+proj=merc +a=6378137 +b=6378137 +units=m +nadgrids=@null",
    "+proj=merc +R=6378137 +k=1 +nadgrids=@null",
    "+proj=merc +a=6378137 +b=6378137 +k=1 +lon_0=10 +nadgrids=@null",
]


@pytest.mark.parametrize("text", WEB_MERCATOR_LIKE)
def test_only_the_web_mercator_string_is_named_3857(tmp_path, text):
    is_3857 = quiet_crs(text).to_epsg(min_confidence=100) == 3857
    feature = {"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [1.0, 2.0]}}
    layer = _gorvex.Layer.from_geojson(feature, crs=text)
    assert (layer.crs == "EPSG:3857") == is_3857, layer.crs
    path = str(tmp_path / "f.las")
    write("las", path, text)
    got = read_back("las", path)
    assert (got.to_epsg(min_confidence=100) == 3857) == is_3857, got.to_wkt()
    if is_3857:
        assert got.equals(quiet_crs(text))
