"""Stores written by the Zarr driver open in zarr-python with equal arrays,
coordinates and attributes, and read back with the same grid, CRS and
nodata; the creation options and their errors."""
import json
import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

from zarr_fixtures import sample, zarr

TRANSFORM = (500000.0, 30.0, 0.0, 4000060.0, 0.0, -30.0)
WKT_32633_CODE = 32633


def write(tmp_path, data, name="out.zarr", crs="EPSG:32633", nodata=None, compress=None, transform=TRANSFORM,
          **options):
    path = str(tmp_path / name)
    r = _gorvex.Raster.from_array(data, transform, crs=crs, nodata=nodata)
    r.write(path, driver="Zarr", compress=compress, options={k.upper(): str(v) for k, v in options.items()})
    return path


def open_store(path, fmt):
    return zarr.open_consolidated(path, zarr_format=2) if fmt == 2 else zarr.open_group(path, zarr_format=3, mode="r")


@pytest.mark.parametrize("fmt, compress", [(2, "NONE"), (2, "ZLIB"), (2, "GZIP"), (2, "ZSTD"), (2, None),
                                           (3, "NONE"), (3, "GZIP"), (3, "ZSTD")])
@pytest.mark.parametrize("bands", [1, 3])
def test_stores_open_in_zarr_python_and_read_back(tmp_path, fmt, compress, bands):
    shape = (300, 280) if bands == 1 else (bands, 300, 280)
    data = sample("int16", shape, seed=bands)
    path = write(tmp_path, data, nodata=-9999, compress=compress, format=f"ZARR_V{fmt}")
    g = open_store(path, fmt)
    a = g["out"]
    np.testing.assert_array_equal(a[...], data)
    assert a.chunks == ((256, 256) if bands == 1 else (1, 256, 256))
    assert a.fill_value == -9999
    np.testing.assert_array_equal(g["X"][...], 500000 + 30 * (np.arange(280) + 0.5))
    np.testing.assert_array_equal(g["Y"][...], 4000060 - 30 * (np.arange(300) + 0.5))
    dims = ["Y", "X"] if bands == 1 else ["Band", "Y", "X"]
    if fmt == 2:
        assert a.attrs["_ARRAY_DIMENSIONS"] == dims
    else:
        assert list(a.metadata.dimension_names) == dims
    assert a.attrs["_CRS"]["url"].endswith("/EPSG/0/32633")
    assert "UTM zone 33N" in a.attrs["_CRS"]["wkt"]

    back = _gorvex.open_raster(path)
    assert back.transform == TRANSFORM
    assert back.crs == "EPSG:32633"
    assert back.nodata == -9999
    got = back.read()
    np.testing.assert_array_equal(got, data.reshape(got.shape))


@pytest.mark.parametrize("fmt", [2, 3])
@pytest.mark.parametrize("convention", ["GDAL", "SPATIAL_PROJ", "CF"])
@pytest.mark.parametrize("crs", ["EPSG:4326", "EPSG:32633"])
def test_conventions_read_back_with_the_same_grid_and_crs(tmp_path, fmt, convention, crs):
    data = sample("float32", (40, 50), seed=7)
    transform = (10.0, 0.25, 0.0, 60.0, 0.0, -0.5) if crs == "EPSG:4326" else TRANSFORM
    path = write(tmp_path, data, crs=crs, nodata=np.nan, transform=transform, format=fmt,
                 georeferencing_convention=convention)
    g = open_store(path, fmt)
    a = g["out"]
    np.testing.assert_array_equal(a[...], data)
    if convention == "CF":
        assert a.attrs["grid_mapping"] == "spatial_ref"
        sr = g["spatial_ref"]
        assert sr.attrs["GeoTransform"] == " ".join(
            f"{v:g}" if v != int(v) else str(int(v)) for v in transform)
        assert "crs_wkt" in sr.attrs
        geographic = crs == "EPSG:4326"
        assert g["x"].attrs["standard_name"] == ("longitude" if geographic else "projection_x_coordinate")
        assert g["y"].attrs["units"] == ("degrees_north" if geographic else "metre")
    elif convention == "SPATIAL_PROJ":
        assert a.attrs["proj:code"] == crs
        assert a.attrs["spatial:transform"] == [transform[1], 0.0, transform[0], 0.0, transform[5], transform[3]]
        assert [c["name"] for c in a.attrs["zarr_conventions"]] == ["proj", "spatial"]
    else:
        assert set(a.attrs["_CRS"]) == {"wkt", "url"}
    back = _gorvex.open_raster(path)
    assert back.transform == pytest.approx(transform)
    assert back.crs == crs
    assert np.isnan(back.nodata)


@pytest.mark.parametrize("fmt", [2, 3])
@pytest.mark.parametrize("convention", ["GDAL", "SPATIAL_PROJ", "CF"])
def test_auto_overviews_make_a_multiscale_store(tmp_path, fmt, convention):
    data = sample("uint8", (3, 600, 1000), seed=8)
    path = write(tmp_path, data, nodata=0, format=fmt, overview_levels="AUTO",
                 georeferencing_convention=convention)
    g = open_store(path, fmt)
    ms = g.attrs["multiscales"]
    assert [e["asset"] for e in ms["layout"]] == ["out", "ovr_2x", "ovr_4x"]
    assert ms["layout"][1]["transform"] == {"scale": [1.0, 2.0, 2.0], "translation": [0.0, 0.0, 0.0]}
    assert ms["resampling_method"] == "near"
    assert g["ovr_4x/out"].shape == (3, 150, 250)
    np.testing.assert_array_equal(g["ovr_2x/out"][...], data[:, ::2, ::2])
    if convention == "SPATIAL_PROJ":
        assert g.attrs["spatial:dimensions"] == ["Y", "X"]
        assert ms["layout"][2]["spatial:shape"] == [150, 250]

    lazy = _gorvex.open_raster(path, lazy=True)
    assert lazy.overviews == [(500, 300), (250, 150)]
    np.testing.assert_array_equal(lazy.read(overview=1), data[:, ::4, ::4])
    assert lazy.transform == TRANSFORM


def test_resampled_overviews_use_translate(tmp_path):
    data = np.arange(16, dtype="float32").reshape(4, 4)
    path = write(tmp_path, np.kron(data, np.ones((2, 2), "float32")), overview_levels="2",
                 overview_resampling="average")
    np.testing.assert_array_equal(zarr.open_consolidated(path)["ovr_2x/out"][...], data)
    assert zarr.open_consolidated(path).attrs["multiscales"]["resampling_method"] == "average"


@pytest.mark.parametrize("dtype, nodata, expected", [("uint8", 255, 255), ("float32", 0.1, None),
                                                    ("float64", 0.1, 0.1)])
def test_nodata_the_type_cannot_hold_exactly_is_written_as_no_fill_value(tmp_path, dtype, nodata, expected):
    path = write(tmp_path, np.ones((3, 3), dtype), nodata=nodata)
    doc = json.loads(open(os.path.join(path, "out", ".zarray")).read())
    assert doc["fill_value"] == expected
    np.testing.assert_array_equal(zarr.open_consolidated(path)["out"][...], np.ones((3, 3), dtype))


@pytest.mark.parametrize("dtype, nodata", [("uint8", 300), ("int16", 2.5), ("float32", 1e39)])
def test_nodata_outside_the_type_is_refused(tmp_path, dtype, nodata):
    from gorvex.errors import InvalidArgumentError
    with pytest.raises(InvalidArgumentError, match="^band 1: nodata "):
        write(tmp_path, np.ones((3, 3), dtype), nodata=nodata)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("options, compress, message", [
    ({"format": "zarr3"}, None, "Zarr format 'ZARR3' is not supported (ZARR_V2, ZARR_V3)"),
    ({"georeferencing_convention": ""}, None,
     "Zarr georeferencing convention '' is not supported (GDAL, SPATIAL_PROJ, CF)"),
    ({"overview_levels": "2;4"}, None, "invalid overview level '2;4'"),
    ({"overview_levels": "1"}, None, "invalid overview level '1'"),
    ({"overview_levels": "None "}, None, "invalid overview level 'None'"),
    ({"overview_resampling": "Fancy"}, None, "unknown resampling method 'fancy'"),
    ({"format": "3"}, "zlib", "Zarr compression 'ZLIB' is not supported (NONE, GZIP, ZSTD)"),
    ({}, "", "Zarr compression '' is not supported (NONE, ZLIB, GZIP, ZSTD)"),
])
def test_bad_options_are_refused_before_anything_is_written(tmp_path, options, compress, message):
    r = _gorvex.Raster.from_array(np.ones((2, 2), "u1"), TRANSFORM)
    with pytest.raises(InvalidArgumentError) as e:
        r.write(str(tmp_path / "x.zarr"), driver="Zarr", compress=compress, options=options)
    assert str(e.value) == message
    assert os.listdir(tmp_path) == []


def test_a_folder_that_is_no_store_is_refused_and_left_untouched(tmp_path):
    # A store already there is replaced (tests/python/shared_files); a folder
    # of something else is not taken for one.
    (tmp_path / "x.zarr").mkdir()
    (tmp_path / "x.zarr" / "keep").write_text("k")
    r = _gorvex.Raster.from_array(np.ones((2, 2), "u1"), TRANSFORM)
    with pytest.raises(InvalidArgumentError, match=r"x\.zarr' is a folder that is not a Zarr store"):
        r.write(str(tmp_path / "x.zarr"), driver="Zarr")
    assert os.listdir(tmp_path / "x.zarr") == ["keep"]
    assert sorted(os.listdir(tmp_path)) == ["x.zarr"]


def test_missing_parent_folders_are_made(tmp_path):
    path = write(tmp_path, np.ones((2, 2), "u1"), name="a/b/c.zarr")
    assert sorted(os.listdir(tmp_path / "a" / "b")) == ["c.zarr"]
    np.testing.assert_array_equal(zarr.open_consolidated(path)["c"][...], np.ones((2, 2), "u1"))


def test_explicit_levels_and_names(tmp_path):
    path = write(tmp_path, np.zeros((1000, 10), "u1"), name="elevation.zarr", overview_levels="8, 2,2 4")
    g = zarr.open_consolidated(path)
    assert [e["asset"] for e in g.attrs["multiscales"]["layout"]] == ["elevation", "ovr_2x", "ovr_4x", "ovr_8x"]
    assert g["ovr_8x/elevation"].shape == (125, 2)
    path = write(tmp_path, np.zeros((1000, 3), "u1"), name="plain", overview_levels="3")
    g = zarr.open_consolidated(path)
    assert g["ovr_3x/plain"].shape == (334, 1)
    assert g.attrs["multiscales"]["layout"][1]["transform"]["scale"] == [1000 / 334, 3.0]


@pytest.mark.parametrize("fmt", [2, 3])
@pytest.mark.parametrize("packing", [{"scale_factor": 0.5, "add_offset": 10.0}, {"scale_factor": 0.01},
                                     {"add_offset": -40.0}, {}])
def test_packing_attributes_are_the_bands_scale_and_offset_both_ways(tmp_path, fmt, packing):
    """scale_factor/add_offset attributes of zarr-python's arrays are the bands'
    scale and offset on read (as GDAL's Zarr reader gives them for v2), and
    a scaled raster written back carries the same attributes."""
    source = str(tmp_path / "source.zarr")
    dims = {"dimension_names": ["y", "x"]} if fmt == 3 else {}
    a = zarr.create_array(source, shape=(3, 4), chunks=(2, 2), dtype="i2", fill_value=-1, zarr_format=fmt, **dims)
    a[:] = np.arange(12, dtype="i2").reshape(3, 4)
    a.attrs.update(dict(packing, **({"_ARRAY_DIMENSIONS": ["y", "x"]} if fmt == 2 else {})))
    expected = ((packing.get("scale_factor", 1.0),), (packing.get("add_offset", 0.0),))
    r = _gorvex.open_raster(source)
    assert (r.scales, r.offsets) == expected
    if fmt == 2:
        rasterio = pytest.importorskip("rasterio", reason="rasterio reads v2 stores as GDAL does")
        with rasterio.open(source) as ref:
            assert (ref.scales, ref.offsets) == expected
    copy = str(tmp_path / "copy.zarr")
    r.write(copy, driver="Zarr", options={"FORMAT": f"ZARR_V{fmt}"})
    group = open_store(copy, fmt)
    written = {k: v for k, v in group["copy"].attrs.items() if k in ("scale_factor", "add_offset")}
    assert written == packing
