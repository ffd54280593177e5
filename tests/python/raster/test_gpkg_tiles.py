"""Rasters written as GeoPackage tile pyramids, checked with Python's sqlite3,
Pillow (tile images) and rasterio (GDAL's GeoPackage raster reader)."""
import io
import sqlite3

import os

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, UnsupportedError

rasterio = pytest.importorskip("rasterio")
Image = pytest.importorskip("PIL.Image")

TRANSFORM = (500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0)


def checked(path):
    con = sqlite3.connect(path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert con.execute("PRAGMA foreign_key_check").fetchall() == []
    assert con.execute("PRAGMA application_id").fetchone()[0] == 1196444487
    assert con.execute("PRAGMA user_version").fetchone()[0] == 10400
    return con


def test_pyramid_levels_and_tile_images(tmp_path):
    a = (np.arange(1000 * 1000) % 251).astype("uint8").reshape(1000, 1000)
    path = str(tmp_path / "grid.gpkg")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM, crs="EPSG:32633"), path)
    con = checked(path)
    assert con.execute("SELECT zoom_level, count(*) FROM grid GROUP BY zoom_level").fetchall() == [(0, 1), (1, 4), (2, 16)]
    assert con.execute("SELECT max_x - min_x FROM gpkg_tile_matrix_set").fetchone()[0] == 1024 * 2.0
    tile = con.execute("SELECT tile_data FROM grid WHERE zoom_level = 2 AND tile_column = 0 AND tile_row = 0").fetchone()[0]
    assert np.array_equal(np.array(Image.open(io.BytesIO(tile))), a[0:256, 0:256])
    # Zoom 0 takes the sample nearest each 4 x 4 block's centre.
    top = np.array(Image.open(io.BytesIO(con.execute("SELECT tile_data FROM grid WHERE zoom_level = 0").fetchone()[0])))
    assert np.array_equal(top[:250, :250], a[2::4, 2::4])
    assert con.execute("SELECT srs_id FROM gpkg_contents").fetchone()[0] == 32633
    con.close()


CASES = {
    "byte1": (np.uint8, 1, None),
    "byte2": (np.uint8, 2, None),
    "byte3": (np.uint8, 3, None),
    "byte4": (np.uint8, 4, None),
    "byte_nodata": (np.uint8, 1, 7),
    "int16_min_nodata": (np.int16, 1, -32768),
    "int16_nodata": (np.int16, 1, -9999),
    "uint16": (np.uint16, 1, None),
    "float32": (np.float32, 1, None),
    "float32_nodata": (np.float32, 1, -1.5),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_rasterio_reads_back_the_source(tmp_path, case):
    dtype, bands, nodata = CASES[case]
    rng = np.random.default_rng(3)
    shape = (bands, 300, 520)
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        a = rng.integers(info.min, int(info.max) + 1, size=shape).astype(dtype)
    else:
        a = (rng.standard_normal(shape) * 1000).astype(dtype)
    if nodata is not None:
        a[..., :40, :60] = nodata
        if dtype == np.int16 and nodata == -9999:
            a[0, 100, 100] = 32767
            a[a == -32768] = -32767  # a valid -32768 leaves no code for another null
    path = str(tmp_path / "t.gpkg")
    _gorvex.write_raster(_gorvex.Raster.from_array(a if bands > 1 else a[0], transform=TRANSFORM, crs="EPSG:32633",
                                                   nodata=nodata), path)
    checked(path).close()
    with rasterio.open(path) as ds:
        assert ds.count == bands and ds.width == 520 and ds.height == 300
        assert ds.transform.to_gdal() == TRANSFORM
        want = a
        if dtype == np.int16 and nodata == -9999:
            # The null is stored as code 65535, which GDAL names -32768 (no
            # valid cell holds it) and fills the null cells with; every other
            # cell reads as written.
            want = np.where(a == nodata, -32768, a).astype(a.dtype)
            nodata = -32768
        if nodata is not None:
            assert ds.nodata == nodata
        got = ds.read()
    assert np.array_equal(got.astype(want.dtype), want)


EDGES = np.array([-32768, -9999, 0, 32767], dtype=np.int16)


@pytest.mark.parametrize("nodata, edges", [(-32768, EDGES), (None, EDGES), (-9999, EDGES[1:]), (32767, EDGES[1:]),
                                           (0, EDGES[1:]), (-9999, EDGES)])
def test_int16_edges_and_nodata_round_trip_exactly(tmp_path, nodata, edges):
    a = np.resize(edges, (300, 520))  # two tiles across, two down
    path = str(tmp_path / "e.gpkg")
    r = _gorvex.Raster.from_array(a, transform=TRANSFORM, crs="EPSG:32633", nodata=nodata)
    if nodata not in (-32768, None) and -32768 in edges:
        # No code is left for the null beside valid -32768 cells.
        with pytest.raises(InvalidArgumentError, match="cannot keep valid -32768 cells and nodata -9999 apart"):
            _gorvex.write_raster(r, path)
        assert not os.path.exists(path)
        return
    _gorvex.write_raster(r, path)
    con = checked(path)
    offset, data_null = con.execute("SELECT offset, data_null FROM gpkg_2d_gridded_coverage_ancillary").fetchone()
    con.close()
    assert offset == -32768
    # Every nodata is stored as code 65535, which other readers name -32768.
    assert data_null == (None if nodata is None else 65535)
    r = _gorvex.open_raster(path)
    assert r.dtype == "int16" and r.nodata == nodata
    assert np.array_equal(r.read()[0], a)
    # GDAL masks the same cells, reads every other one as written and
    # declares a nodata that no valid cell holds.
    with rasterio.open(path) as ds:
        got = ds.read(1, masked=True)
        assert ds.nodata == (None if nodata is None else -32768)
    mask = np.zeros(a.shape, bool) if nodata is None else a == nodata
    assert np.array_equal(np.ma.getmaskarray(got), mask)
    assert np.array_equal(got.data[~mask], a[~mask])


def test_gdal_stretched_int16_tiles_read_as_gdal_reads_them(tmp_path):
    # GDAL writes Int16 with nodata -9999 by stretching each tile over codes
    # 0..65534 (tile scale 65535/65534) and keeping 65535 for the null: the
    # values are then not integers, so they are read as Float32.
    import rasterio.shutil
    src = str(tmp_path / "s.tif")
    a = np.resize(EDGES, (64, 64))
    with rasterio.open(src, "w", driver="GTiff", width=64, height=64, count=1, dtype="int16", crs="EPSG:32633",
                       transform=rasterio.transform.Affine.from_gdal(*TRANSFORM), nodata=-9999) as ds:
        ds.write(a, 1)
    path = str(tmp_path / "g.gpkg")
    rasterio.shutil.copy(src, path, driver="GPKG")
    with rasterio.open(path) as ds:
        want = ds.read(1, masked=True)
        want_nodata = ds.nodata
    r = _gorvex.open_raster(path)
    assert r.dtype == "float32" and r.nodata == want_nodata
    got = r.read()[0]
    assert np.array_equal(got == r.nodata, np.ma.getmaskarray(want))
    assert np.array_equal(got, want.data)


@pytest.mark.parametrize("dtype, nodata", [
    ("int16", 32768), ("int16", -9999.5), ("int16", float("nan")), ("uint16", -1), ("uint16", 65536),
    ("uint8", 256), ("uint8", 1.5), ("float32", float("nan")), ("float32", float("inf")),
])
def test_nodata_the_tiles_cannot_hold_is_refused(tmp_path, dtype, nodata):
    a = np.zeros((10, 10), dtype=dtype)
    path = tmp_path / "bad.gpkg"
    # The type's own range is checked for every format; the tiles add NaN and inf for float32.
    with pytest.raises(InvalidArgumentError, match=r"^(nodata .* cannot be stored in \w+ GeoPackage tiles|"
                                                   r"band 1: nodata .* is outside \w+ \(.*\): no cell could hold it)"):
        _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM, nodata=nodata), str(path))
    assert not path.exists()


def test_empty_tiles_are_left_out_with_nodata(tmp_path):
    a = np.zeros((600, 300), dtype="uint8")
    a[300:, :] = 5  # the northern tiles hold nodata only
    path = str(tmp_path / "n.gpkg")
    _gorvex.write_raster(_gorvex.Raster.from_array(a, transform=TRANSFORM, nodata=0), path)
    con = checked(path)
    rows = con.execute("SELECT tile_column, tile_row FROM n WHERE zoom_level = 2 ORDER BY tile_row, tile_column").fetchall()
    assert rows == [(0, 1), (1, 1), (0, 2), (1, 2)]
    (doc,) = con.execute("SELECT metadata FROM gpkg_metadata").fetchone()
    assert '<MDI key="NODATA_VALUE">0</MDI>' in doc and '<MDI key="BAND_COUNT">1</MDI>' in doc
    con.close()


def test_jpeg_tiles_and_table_name(tmp_path):
    rng = np.random.default_rng(4)
    a = np.clip(rng.normal(128, 10, (3, 300, 300)), 0, 255).astype("uint8")
    path = str(tmp_path / "j.gpkg")
    _gorvex.Raster.from_array(a, transform=TRANSFORM).write(path, compress="JPEG", options={"raster_table": "photo"})
    con = checked(path)
    tiles = con.execute("SELECT tile_data FROM photo").fetchall()
    assert tiles and all(t[0][:2] == b"\xff\xd8" for t in tiles)
    con.close()
    with rasterio.open(path) as ds:
        assert np.abs(ds.read().astype(float) - a).mean() < 8


@pytest.mark.parametrize("dtype, bands, fmt, error, text", [
    ("uint8", 2, "jpeg", UnsupportedError, "JPEG tiles hold 1 or 3 bands: write PNG tiles"),
    ("uint8", 1, "webp", InvalidArgumentError, "unknown GeoPackage tile format 'WEBP' (PNG, JPEG)"),
    ("uint8", 5, None, UnsupportedError, "GeoPackage tiles hold 1 to 4 Byte bands, not 5"),
    ("float32", 1, "jpeg", InvalidArgumentError, "Float32 GeoPackage tiles are TIFF, not jpeg"),
    ("int16", 2, None, UnsupportedError, "GeoPackage rasters are Byte (1 to 4 bands) or one band of Int16, UInt16 or "
                                         "Float32, not 2 band(s) of Int16: convert the data type first"),
])
def test_refusals_write_nothing(tmp_path, dtype, bands, fmt, error, text):
    a = np.zeros((bands, 10, 10), dtype=dtype)
    path = tmp_path / "bad.gpkg"
    with pytest.raises(error) as e:
        _gorvex.write_raster(_gorvex.Raster.from_array(a if bands > 1 else a[0], transform=TRANSFORM), str(path),
                             compress=fmt)
    assert str(e.value).startswith(text)
    assert not path.exists()


def test_vector_open_of_a_tile_file_is_refused(tmp_path):
    path = str(tmp_path / "v.gpkg")
    _gorvex.write_raster(_gorvex.Raster.from_array(np.ones((10, 10), dtype="uint8"), transform=TRANSFORM), path)
    with pytest.raises(UnsupportedError):
        _gorvex.open_vector(path)
