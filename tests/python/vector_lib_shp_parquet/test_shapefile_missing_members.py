"""A shapefile set without its table or index, read by both our readers (the
core's, and the vector library's that extensionless base paths and
_library_open reach) as pyogrio (GDAL) reads it: no .dbf is shapes without
attributes; GDAL refuses a set without .shx, which both our readers read
from the .shp alone. A member that is there is found under an upper-case
extension too, and a missing .shp is an error naming it."""
import os
import shutil

import pytest

import _gorvex
from gorvex.errors import GorvexError

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes the sets and is the reference reader")
from pyogrio.raw import read  # noqa: E402
shapely = pytest.importorskip("shapely")

POINTS = [(1.5, 2.5), (-3.0, 4.0), (10.0, -7.25)]


@pytest.fixture
def full_set(tmp_path):
    import numpy as np
    geoms = np.array([shapely.to_wkb(shapely.Point(p)) for p in POINTS], dtype=object)
    path = str(tmp_path / "full" / "towns.shp")
    os.makedirs(os.path.dirname(path))
    from pyogrio.raw import write
    write(path, geoms, [np.array([1, 2, 3]), np.array(["a", "b", "c"], dtype=object)], ["id", "name"],
                  geometry_type="Point", crs="EPSG:4326", driver="ESRI Shapefile")
    return os.path.dirname(path)


def copy_set(src, dst, drop=(), rename=None):
    os.makedirs(dst)
    for name in os.listdir(src):
        stem, ext = os.path.splitext(name)
        if ext[1:] in drop:
            continue
        if rename and ext[1:] in rename:
            ext = "." + rename[ext[1:]]
        shutil.copy(os.path.join(src, name), os.path.join(dst, stem + ext))
    open(os.path.join(dst, "towns"), "wb").close()  # the extensionless base path
    return os.path.join(dst, "towns.shp")


def our_reads(shp):
    """Layers of the core reader, the library reader by name and by base path."""
    return {"core": _gorvex.open_vector(shp).layers[0],
            "library": _gorvex._library_open(shp, "ESRI Shapefile").layers[0],
            "base path": _gorvex.open_vector(shp[:-4]).layers[0]}


def summary(layer):
    feats = layer.to_geojson()["features"]
    # A layer without fields gives null properties or {} by reader: the same.
    return [tuple(f["geometry"]["coordinates"]) for f in feats], [f["properties"] or {} for f in feats]


@pytest.mark.parametrize("drop, rename, gdal_reads, properties", [
    ((), None, True, [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}, {"id": 3, "name": "c"}]),
    (("dbf",), None, True, [{}, {}, {}]),
    (("dbf", "shx"), None, False, [{}, {}, {}]),
    (("shx",), None, False, [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}, {"id": 3, "name": "c"}]),
    ((), {"dbf": "DBF", "shx": "SHX"}, True, [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}, {"id": 3, "name": "c"}]),
], ids=["whole", "no dbf", "no dbf nor shx", "no shx", "upper-case members"])
def test_sets_with_members_missing_read_as_gdal_reads_them(tmp_path, full_set, drop, rename, gdal_reads, properties):
    shp = copy_set(full_set, str(tmp_path / "case"), drop, rename)
    if gdal_reads:
        meta, _, geoms, fields = read(shp)
        assert len(geoms) == len(POINTS)
        assert len(meta["fields"]) == len(properties[0])
    else:
        with pytest.raises(pyogrio.errors.DataSourceError, match=r"\.shx"):
            read(shp)
    for reader, layer in our_reads(shp).items():
        coords, props = summary(layer)
        assert coords == POINTS, reader
        assert props == properties, reader


def test_missing_shp_is_an_error_naming_it(tmp_path, full_set):
    shp = copy_set(full_set, str(tmp_path / "case"), drop=("shp",))
    with pytest.raises(GorvexError, match=r"towns\.shp'?: No such file"):
        _gorvex._library_open(shp, "ESRI Shapefile")
