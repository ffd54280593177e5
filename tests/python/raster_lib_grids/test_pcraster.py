"""PCRaster maps from Python: write_raster to .map and open_raster back;
numpy reads our cells at offset 256 little-endian."""
import numpy as np
import pytest

import _gorvex

TRANSFORM = (500.0, 25.0, 0.0, 1000.0, 0.0, -25.0)


def header_fields(raw):
    return {
        "scale": int(np.frombuffer(raw, "<u2", 1, 64)[0]),
        "repr": int(np.frombuffer(raw, "<u2", 1, 66)[0]),
        "origin": tuple(np.frombuffer(raw, "<f8", 2, 84)),
        "rows_cols": tuple(np.frombuffer(raw, "<u4", 2, 100)),
        "cell": float(np.frombuffer(raw, "<f8", 1, 108)[0]),
    }


def test_scalar_real4_round_trip(tmp_path):
    a = np.array([[0.0, 1.5, -2.25], [3.0, -9999.0, 1e30]], dtype="float32")
    path = tmp_path / "s.map"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, nodata=-9999.0), str(path))
    raw = path.read_bytes()
    assert raw[:27] == b"RUU CROSS SYSTEM MAP FORMAT"
    assert header_fields(raw) == {"scale": 0xEB, "repr": 0x5A, "origin": (500.0, 1000.0), "rows_cols": (2, 3),
                                  "cell": 25.0}
    cells = np.frombuffer(raw, "<f4", 6, 256).reshape(2, 3)
    assert np.isnan(cells[1, 1])  # the missing cell: all bits set
    assert np.frombuffer(raw, "<u4", 1, 256 + 16)[0] == 0xFFFFFFFF
    np.testing.assert_array_equal(np.delete(cells.ravel(), 4), np.delete(a.ravel(), 4))

    back = _gorvex.open_raster(str(path))
    got = back.read()[0]
    assert got.dtype == np.float32
    assert got[1, 1] == back.nodata
    np.testing.assert_array_equal(np.delete(got.ravel(), 4), np.delete(a.ravel(), 4))
    assert back.transform == TRANSFORM


def test_nominal_uint1_round_trip_keeps_zero_without_nodata(tmp_path):
    a = np.array([[0, 1, 254], [7, 0, 3]], dtype="uint8")
    path = tmp_path / "n.map"
    _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM), str(path))
    raw = path.read_bytes()
    assert header_fields(raw)["scale"] == 0x01 and header_fields(raw)["repr"] == 0x00
    np.testing.assert_array_equal(np.frombuffer(raw, "u1", 6, 256).reshape(2, 3), a)
    got = _gorvex.open_raster(str(path)).read()[0]
    np.testing.assert_array_equal(got, a)


def test_uint1_value_255_is_refused_and_old_map_kept(tmp_path):
    path = tmp_path / "r.map"
    _gorvex.write_raster(_gorvex.Raster.from_array(np.ones((1, 2), "uint8"), TRANSFORM), str(path))
    before = path.read_bytes()
    with pytest.raises(Exception, match=r"PCRaster UINT1 valid range is \[0,254\]"):
        _gorvex.write_raster(_gorvex.Raster.from_array(np.full((1, 2), 255, "uint8"), TRANSFORM), str(path))
    assert path.read_bytes() == before


def test_crs_reaches_the_reference_reader_and_a_rewrite_without_crs_drops_it(tmp_path):
    # A map has no place for a CRS and GDAL's reader takes none from a .prj:
    # the CRS must reach it through the PAM side file.
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the reference reader of PCRaster maps")
    path = tmp_path / "c.map"
    a = np.arange(6, dtype="float32").reshape(2, 3)
    for crs, want in [("EPSG:32633", 32633), ("EPSG:4326", 4326), (None, None)]:
        kwargs = {"crs": crs} if crs else {}
        _gorvex.write_raster(_gorvex.Raster.from_array(a, TRANSFORM, **kwargs), str(path))
        with rasterio.open(path) as ds:
            assert (ds.crs.to_epsg() if ds.crs else None) == want
            assert ds.transform.to_gdal() == TRANSFORM
            np.testing.assert_array_equal(ds.read(1), a)
        back = _gorvex.open_raster(str(path))
        assert back.crs == (f"EPSG:{want}" if want else None)
