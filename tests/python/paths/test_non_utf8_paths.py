"""File names that are not UTF-8 (a Latin-1 "café") reach every reader and
writer in the forms Python gives them: bytes, the str of os.fsdecode (lone
surrogates), a pathlib.Path of it, and an os.PathLike giving bytes. Other
types are refused with a TypeError that names the argument.
"""
import json
import os
import pathlib

import numpy as np
import pytest

import _gorvex

NAME = b"caf\xe9"  # Latin-1: not valid UTF-8


class BytesPathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


FORMS = {
    "bytes": lambda b: b,
    "fsdecode str": os.fsdecode,
    "pathlib.Path": lambda b: pathlib.Path(os.fsdecode(b)),
    "PathLike of bytes": BytesPathLike,
}


def _latin1(tmp_path, suffix, write):
    """A file under the Latin-1 name, made by `write` under a plain name and
    renamed with bytes, so that no writer under test makes the fixture."""
    plain = tmp_path / ("plain" + suffix)
    write(str(plain))
    target = os.path.join(os.fsencode(tmp_path), NAME + suffix.encode())
    os.rename(os.fsencode(plain), target)
    return target


def _geotiff(path):
    raster = _gorvex.Raster.from_array(np.arange(6, dtype="uint8").reshape(2, 3), (10, 1, 0, 20, 0, -1),
                                       crs="EPSG:4326")
    _gorvex.write_raster(raster, path)


def _geojson(path):
    with open(path, "w") as f:
        json.dump({"type": "FeatureCollection", "features": [
            {"type": "Feature", "properties": {"v": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}, f)


def _las(path):
    laspy = pytest.importorskip("laspy", reason="laspy writes the point cloud")
    las = laspy.create(point_format=0, file_version="1.2")
    las.x = np.array([1.0, 2.0])
    las.y = np.array([3.0, 4.0])
    las.z = np.array([5.0, 6.0])
    las.write(path)


READERS = {
    "open_raster": (".tif", _geotiff, lambda p: _gorvex.open_raster(p).shape[-2:] == (2, 3)),
    "open (raster)": (".tif", _geotiff, lambda p: _gorvex.open(p) is not None),
    "open_vector": (".geojson", _geojson, lambda p: len(_gorvex.open_vector(p).layers[0].to_arrow().to_pyarrow()) == 1),
    "read_points": (".las", _las, lambda p: len(_gorvex.read_points(p)) == 2),
}


@pytest.mark.parametrize("form", list(FORMS), ids=list(FORMS))
@pytest.mark.parametrize("reader", list(READERS), ids=list(READERS))
def test_readers_open_a_latin1_file_name(tmp_path, reader, form):
    suffix, write, check = READERS[reader]
    target = _latin1(tmp_path, suffix, write)
    assert check(FORMS[form](target))


def _raster():
    return _gorvex.Raster.from_array(np.ones((2, 2), "uint8"), (0, 1, 0, 2, 0, -1), crs="EPSG:4326")


WRITERS = {
    "write_raster": (".tif", lambda dst, src: _gorvex.write_raster(_raster(), dst)),
    "write_vector": (".geojson", lambda dst, src: _gorvex.write_vector(
        _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [1.0, 2.0]}, crs="EPSG:4326"), dst)),
    "translate dst": (".tif", lambda dst, src: _gorvex.translate(src, dst)),
    "calc dst": (".tif", lambda dst, src: _gorvex.calc("A + 1", dst, A=src)),
}


@pytest.mark.parametrize("form", list(FORMS), ids=list(FORMS))
@pytest.mark.parametrize("writer", list(WRITERS), ids=list(WRITERS))
def test_writers_create_the_latin1_file_name(tmp_path, writer, form):
    suffix, write = WRITERS[writer]
    src = str(tmp_path / "src.tif")
    _geotiff(src)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    target = os.path.join(os.fsencode(out_dir), NAME + suffix.encode())
    write(FORMS[form](target), src)
    assert os.listdir(os.fsencode(out_dir)) == [NAME + suffix.encode()]


@pytest.mark.parametrize("call, argument", [
    (lambda: _gorvex.open_raster(42), "path"),
    (lambda: _gorvex.open_vector(bytearray(b"a.geojson")), "path"),
    (lambda: _gorvex.write_raster(_raster(), 3.5), "path"),
    (lambda: _gorvex.open_vector("a.geojson", layers=[b"pts"]), "layers"),
], ids=["int", "bytearray", "float dst", "bytes layer name"])
def test_other_types_are_a_type_error_naming_the_argument(call, argument):
    with pytest.raises(TypeError) as err:
        call()
    notes = " ".join(getattr(err.value, "__notes__", []))
    assert f"'{argument}'" in str(err.value) + notes
