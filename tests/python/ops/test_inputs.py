"""The input helpers every raster and vector operation shares: raster inputs
and their names, vector inputs, and the nodata keyword."""
import json
import math

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, NotFoundError


def test_raster_inputs_are_named_by_path_or_position(make_tif, tmp_path):
    path = make_tif("a.tif", np.zeros((2, 2), "uint8"), 0, 2, 1)
    r = _gorvex.open_raster(path)
    assert _gorvex._input_rasters([path, r]) == [path, "<gorvex.Raster 1>"]
    assert _gorvex._input_rasters(r) == ["<gorvex.Raster 0>"]
    assert _gorvex._input_rasters((path,)) == [path]
    with pytest.raises(InvalidArgumentError, match="^no input rasters$"):
        _gorvex._input_rasters([])
    with pytest.raises(InvalidArgumentError, match="^expected a path, a gorvex.Raster, or a sequence of them$"):
        _gorvex._input_rasters(3.5)
    with pytest.raises(InvalidArgumentError, match="^expected a path or a gorvex.Raster$"):
        _gorvex._input_rasters([3.5])
    # A pathlib.Path is a path, named by its text.
    assert _gorvex._input_rasters([tmp_path / "a.tif"]) == [str(tmp_path / "a.tif")]
    # The first failure stops the opening.
    with pytest.raises(NotFoundError):
        _gorvex._input_rasters([str(tmp_path / "missing.tif"), 5])


def test_vector_inputs_and_layer_selection(tmp_path):
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}
    path = tmp_path / "pts.geojson"
    path.write_text(json.dumps(fc))
    assert _gorvex._input_layers(str(path)) == ["pts"]
    assert _gorvex._input_layers(str(path), []) == ["pts"]
    ds = _gorvex.open_vector(str(path))
    assert _gorvex._input_layers(ds) == ["pts"]
    assert _gorvex._input_layers(ds, []) == []
    assert _gorvex._input_layers(ds, ["other", "pts"]) == ["pts"]
    assert _gorvex._input_layers(fc, ["layer"]) == ["layer"]


@pytest.mark.parametrize("value,expected", [
    (None, None), ("NONE", "none"), ("  none ", "none"), ("0, -9999", [0.0, -9999.0]), (5, [5.0]),
    (2.5, [2.5]), ([1, 2], [1.0, 2.0]), ((), []), (np.float32(3), [3.0]), ("nan", [math.nan]),
])
def test_nodata_keyword(value, expected):
    got = _gorvex._nodata_arg(value)
    if isinstance(expected, list) and expected and math.isnan(expected[0]):
        assert math.isnan(got[0])
    else:
        assert got == expected


@pytest.mark.parametrize("value,message", [
    ("", "empty nodata value"), ("abc", "invalid nodata value 'abc'"), ("1 x", "invalid nodata value 'x'"),
    ({}, "nodata is a number, a list of numbers or 'none'"), (["a"], "nodata is a number, a list of numbers or 'none'"),
])
def test_nodata_keyword_errors(value, message):
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex._nodata_arg(value)
    assert str(e.value) == message


def test_mosaic_reprojects_raster_inputs_in_another_crs(make_tif):
    a = make_tif("a.tif", np.ones((4, 4), "float32"), 500000, 5000000, 10)
    # Near a, in the neighbouring zone.
    other = _gorvex.open_raster(make_tif("o.tif", np.ones((4, 4), "float32"), 28400, 5017500, 10, crs="EPSG:32633"))
    assert "32632" in str(_gorvex.mosaic([a, other]).crs)
