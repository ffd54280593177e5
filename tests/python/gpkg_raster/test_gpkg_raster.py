"""GeoPackage rasters: tile tables and gridded coverages read against GDAL
(rasterio) as black-box writer and reader, and hand-made GeoPackages
(sqlite3 + Pillow) for the rules and every refusal."""
import io
import json
import sqlite3
import struct
import warnings
import zlib

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError

PIL = pytest.importorskip("PIL", reason="Pillow encodes the tiles of the hand-made GeoPackages")
from PIL import Image  # noqa: E402


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def hand_png(width, height, depth, colour, rows, plte=None, trns=None):
    """A PNG from packed rows (filter 0), for layouts Pillow does not write."""
    raw = b"".join(b"\0" + r for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if plte:
        out += chunk(b"PLTE", plte)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def png(a, **kw):
    b = io.BytesIO()
    Image.fromarray(a).save(b, "PNG", **kw)
    return b.getvalue()


def png16(a):
    b = io.BytesIO()
    Image.fromarray(a.astype(np.int32), "I").convert("I;16").save(b, "PNG")
    return b.getvalue()


def make_gpkg(path, tiles, *, data_type="tiles", table="t", extent=(0, 0, 512, 256), matrices=None,
              srs=(4326, "EPSG", 4326), metadata=None, tms=None, coverage=None, tile_ancillary=(), vector=False,
              description=""):
    """A GeoPackage of one raster table; `tiles` are (zoom, column, row, blob)."""
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, organization TEXT,"
               " organization_coordsys_id INTEGER, definition TEXT, description TEXT)")
    if srs:
        db.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('x', ?, ?, ?, 'undefined', '')", srs)
    db.execute("CREATE TABLE gpkg_contents (table_name TEXT PRIMARY KEY, data_type TEXT, identifier TEXT,"
               " description TEXT, last_change TEXT, min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE,"
               " srs_id INTEGER)")
    db.execute("INSERT INTO gpkg_contents VALUES (?, ?, ?, ?, '', ?, ?, ?, ?, ?)",
               (table, data_type, table, description, *extent, srs[0] if srs else None))
    db.execute("CREATE TABLE gpkg_tile_matrix_set (table_name TEXT PRIMARY KEY, srs_id INTEGER, min_x DOUBLE,"
               " min_y DOUBLE, max_x DOUBLE, max_y DOUBLE)")
    db.execute("INSERT INTO gpkg_tile_matrix_set VALUES (?, ?, ?, ?, ?, ?)",
               (table, srs[0] if srs else None, *(tms or extent)))
    db.execute("CREATE TABLE gpkg_tile_matrix (table_name TEXT, zoom_level INTEGER, matrix_width INTEGER,"
               " matrix_height INTEGER, tile_width INTEGER, tile_height INTEGER, pixel_x_size DOUBLE,"
               " pixel_y_size DOUBLE)")
    for m in matrices if matrices is not None else [(0, 2, 1, 256, 256, 1.0, 1.0)]:
        db.execute("INSERT INTO gpkg_tile_matrix VALUES (?, ?, ?, ?, ?, ?, ?, ?)", (table, *m))
    db.execute(f'CREATE TABLE "{table}" (id INTEGER PRIMARY KEY AUTOINCREMENT, zoom_level INTEGER,'
               " tile_column INTEGER, tile_row INTEGER, tile_data BLOB)")
    for t in tiles:
        db.execute(f'INSERT INTO "{table}" (zoom_level, tile_column, tile_row, tile_data) VALUES (?, ?, ?, ?)', t)
    if metadata is not None:
        db.execute("CREATE TABLE gpkg_metadata (id INTEGER PRIMARY KEY, md_scope TEXT, md_standard_uri TEXT,"
                   " mime_type TEXT, metadata TEXT)")
        db.execute("CREATE TABLE gpkg_metadata_reference (reference_scope TEXT, table_name TEXT, column_name TEXT,"
                   " row_id_value INTEGER, timestamp TEXT, md_file_id INTEGER, md_parent_id INTEGER)")
        db.execute("INSERT INTO gpkg_metadata VALUES (1, 'dataset', '', 'text/xml', ?)", (metadata,))
        db.execute("INSERT INTO gpkg_metadata_reference VALUES ('table', ?, NULL, NULL, '', 1, NULL)", (table,))
    if coverage is not None:
        db.execute("CREATE TABLE gpkg_2d_gridded_coverage_ancillary (id INTEGER PRIMARY KEY,"
                   " tile_matrix_set_name TEXT, datatype TEXT, scale REAL, offset REAL, precision REAL,"
                   " data_null REAL)")
        db.execute("INSERT INTO gpkg_2d_gridded_coverage_ancillary (tile_matrix_set_name, datatype, scale, offset,"
                   " data_null) VALUES (?, ?, ?, ?, ?)", (table, *coverage))
        db.execute("CREATE TABLE gpkg_2d_gridded_tile_ancillary (id INTEGER PRIMARY KEY, tpudt_name TEXT,"
                   " tpudt_id INTEGER, scale REAL, offset REAL)")
        for a in tile_ancillary:
            db.execute("INSERT INTO gpkg_2d_gridded_tile_ancillary (tpudt_name, tpudt_id, scale, offset)"
                       " VALUES (?, ?, ?, ?)", (table, *a))
    if vector:
        db.execute("CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT, geometry_type_name TEXT,"
                   " srs_id INTEGER, z TINYINT, m TINYINT)")
        db.execute("CREATE TABLE pts (fid INTEGER PRIMARY KEY, geom BLOB)")
        db.execute("INSERT INTO gpkg_contents VALUES ('pts', 'features', 'pts', '', '', 0, 0, 1, 1, 4326)")
        db.execute("INSERT INTO gpkg_geometry_columns VALUES ('pts', 'geom', 'POINT', 4326, 0, 0)")
    db.commit()
    db.close()
    return str(path)


GREY = np.arange(256 * 256, dtype=np.uint32).reshape(256, 256).astype(np.uint8)


def test_tiles_mosaic_with_missing_tiles_and_band_count_defaults(tmp_path):
    path = make_gpkg(tmp_path / "a.gpkg", [(0, 0, 0, png(GREY))])
    r = _gorvex.open_raster(path)
    assert r.driver == "GPKG" and r.dtype == "uint8"
    a = r.read()
    # No BAND_COUNT: four bands, a gray tile spreads to gray, gray, gray, 255.
    assert a.shape == (4, 256, 512)
    for b in range(3):
        np.testing.assert_array_equal(a[b, :, :256], GREY)
    assert (a[3, :, :256] == 255).all()
    assert (a[:, :, 256:] == 0).all()  # the missing tile keeps the fill value
    assert r.transform == (0.0, 1.0, 0.0, 256.0, 0.0, -1.0)
    assert r.crs == "EPSG:4326"
    assert r.nodata is None


@pytest.mark.parametrize("item, bands", [("3", 3), ("0", 1), ("7", 4), ("-2", 4), (" +2 ", 2), ("x", 4)])
def test_band_count_item(tmp_path, item, bands):
    md = f'<GDALMultiDomainMetadata><Metadata domain="IMAGE_STRUCTURE"><MDI key="BAND_COUNT">{item}</MDI>' \
         f'<MDI key="NODATA_VALUE">7</MDI></Metadata></GDALMultiDomainMetadata>'
    rgb = np.stack([GREY, 255 - GREY, GREY // 2], axis=-1)
    path = make_gpkg(tmp_path / "b.gpkg", [(0, 0, 0, png(rgb))], metadata=md)
    r = _gorvex.open_raster(path)
    a = r.read()
    assert a.shape[0] == bands
    np.testing.assert_array_equal(a[0, :, :256], GREY)
    if bands == 2:
        assert (a[1, :, :256] == 255).all()
    if bands >= 3:
        np.testing.assert_array_equal(a[2, :, :256], GREY // 2)
    assert r.nodata == 7
    assert (a[:, :, 256:] == 7).all()


def test_indexed_tiles_expand_through_palette_and_transparency(tmp_path):
    idx = np.zeros((256, 256), np.uint8)
    idx[0, :4] = [0, 1, 2, 3]
    b = io.BytesIO()
    b.write(hand_png(256, 256, 8, 3, [r.tobytes() for r in idx], plte=bytes([10, 20, 30, 40, 50, 60, 70, 80, 90])))
    path = make_gpkg(tmp_path / "p.gpkg", [(0, 0, 0, b.getvalue())], extent=(0, 0, 256, 256),
                     matrices=[(0, 1, 1, 256, 256, 1.0, 1.0)])
    a = _gorvex.open_raster(path).read()
    assert a[:, 0, :4].T.tolist() == [[10, 20, 30, 255], [40, 50, 60, 255], [70, 80, 90, 255], [0, 0, 0, 255]]
    t = hand_png(256, 256, 8, 3, [r.tobytes() for r in idx], plte=bytes(range(9)), trns=bytes([0, 128]))
    path = make_gpkg(tmp_path / "t.gpkg", [(0, 0, 0, t)], extent=(0, 0, 256, 256),
                     matrices=[(0, 1, 1, 256, 256, 1.0, 1.0)])
    assert _gorvex.open_raster(path).read()[3, 0, :4].tolist() == [0, 128, 255, 255]


@pytest.mark.parametrize("datatype, scale, offset, data_null, raw, want, dtype, nodata", [
    ("integer", 1, -32768, 65535, [65535, 0, 40000], [-32768, -32768, 40000 - 32768], "int16", -32768),
    # The data null is a stored code: 22769 is -9999 once offset, and every
    # other code keeps its own value.
    ("integer", 1, -32768, 22769, [22769, 0, 65535], [-9999, -32768, 32767], "int16", -9999),
    ("integer", 1, 0, 65535, [65535, 0, 40000], [65535, 0, 40000], "uint16", 65535),
    ("integer", 0.5, 10, None, [4, 0, 40000], [(4 * 2 + 1) * 0.5 + 10, 10.5, (40000 * 2 + 1) * 0.5 + 10],
     "float32", None),
])
def test_sixteen_bit_coverages(tmp_path, datatype, scale, offset, data_null, raw, want, dtype, nodata):
    tile = np.zeros((256, 256), np.uint16)
    tile[0, :3] = raw
    path = make_gpkg(tmp_path / "c.gpkg", [(0, 0, 0, png16(tile))], data_type="2d-gridded-coverage",
                     extent=(0, 0, 256, 256), matrices=[(0, 1, 1, 256, 256, 1.0, 1.0)],
                     coverage=(datatype, scale, offset, data_null), tile_ancillary=[(1, 2.0, 1.0)] if scale != 1 else ())
    r = _gorvex.open_raster(path)
    assert r.dtype == dtype
    np.testing.assert_allclose(r.read()[0, 0, :3], want)
    assert r.nodata == nodata


def test_zoom_without_tiles_reads_one_band_of_zeros(tmp_path):
    path = make_gpkg(tmp_path / "z.gpkg", [(3, 0, 0, png(GREY))], data_type="2d-gridded-coverage",
                     coverage=("integer", 1, 0, 9), extent=(0, 0, 4, 2), matrices=[(0, 1, 1, 256, 256, 1.0, 1.0)])
    r = _gorvex.open_raster(path)
    assert r.read().tolist() == [[[0] * 4] * 2]
    assert r.nodata == 9


def test_later_duplicate_rows_win_and_tiles_are_clipped_to_the_extent(tmp_path):
    first, second = np.full((256, 256), 1, np.uint8), np.full((256, 256), 2, np.uint8)
    md = '<MDI key="BAND_COUNT">1</MDI>'
    path = make_gpkg(tmp_path / "d.gpkg", [(0, 0, 0, png(first)), (0, 0, 0, png(second)), (0, 1, 0, png(first))],
                     extent=(10, 0, 300, 200), tms=(0, -56, 512, 256), metadata=md)
    r = _gorvex.open_raster(path)
    a = r.read()[0]
    assert a.shape == (200, 290)
    assert (a[:, :246] == 2).all() and (a[:, 246:] == 1).all()
    assert r.transform == (10.0, 1.0, 0.0, 200.0, 0.0, -1.0)


def test_greatest_zoom_level_picks_the_later_row_on_ties(tmp_path):
    tile = np.full((128, 128), 5, np.uint8)
    path = make_gpkg(tmp_path / "m.gpkg", [(1, 0, 0, png(tile))], extent=(0, 0, 256, 256),
                     matrices=[(0, 1, 1, 256, 256, 1.0, 1.0), (1, 2, 2, 256, 256, 4.0, 4.0),
                               (1, 2, 2, 128, 128, 2.0, 2.0)], metadata='<MDI key="BAND_COUNT">1</MDI>')
    r = _gorvex.open_raster(path)
    assert r.read().shape == (1, 128, 128)
    assert r.res == (2.0, 2.0)
    assert (r.read() == 5).all()


def as_dict(info):
    return json.loads(info) if isinstance(info, str) else info


def test_classification_and_subdatasets(tmp_path):
    raster_only = make_gpkg(tmp_path / "r.gpkg", [(0, 0, 0, png(GREY))], table="dem")
    ds = _gorvex.open(raster_only)
    assert isinstance(ds, _gorvex.Raster)
    both = make_gpkg(tmp_path / "v.gpkg", [(0, 0, 0, png(GREY))], table="dem", vector=True, description="heights")
    assert not isinstance(_gorvex.open(both), _gorvex.Raster)
    # A single raster table is what the file opens as: no subdataset, as
    # GDAL lists none (the table rules against GDAL are below).
    info = as_dict(_gorvex.info(raster_only))
    assert "subdatasets" not in info
    assert info["driver"] == "GPKG"
    vinfo = as_dict(_gorvex.info(both))
    assert "subdatasets" not in vinfo
    assert _gorvex.open_raster(both).read().shape == (4, 256, 512)
    sub = _gorvex.open_raster(f"GPKG:{both}:DEM")
    assert sub.read().shape == (4, 256, 512)


def test_tiles_case_of_data_type_does_not_qualify(tmp_path):
    path = make_gpkg(tmp_path / "c.gpkg", [(0, 0, 0, png(GREY))], data_type="Tiles")
    with pytest.raises(InvalidDataError, match="no raster tables"):
        _gorvex.open_raster(path)


GIF = b"GIF89a" + b"\0" * 20


@pytest.mark.parametrize("kwargs, subdataset, message", [
    (dict(data_type="features"), None, r"no raster tables"),
    (dict(), "other", r"no raster table 'other'"),
    (dict(matrices=[]), None, r"no tile matrix"),
    (dict(matrices=[(0, 1, 1, 256, 256, None, 1.0)]), None, r"no pixel size"),
    (dict(matrices=[(0, 1, 1, 256, 256, 1.0, 0.0)]), None, r"no pixel size"),
    (dict(matrices=[(0, 1, 1, 256, 256, 0.0, 1.0)]), None, r"no pixel size"),
    (dict(tiles=[(0, 0, 0, GIF)]), None, r"GeoPackage tile: unsupported tile format \(PNG, JPEG and TIFF"),
    (dict(tiles=[(0, 0, 0, b"\x89PNG\r\n\x1a\nbroken")]), None, r"GeoPackage tile: "),
    (dict(extent=(0, 0, 1e15, 1e15)), None, r"1000000000000000 × 1000000000000000 cells, beyond 2147483647 a side"),
    (dict(extent=(0, 0, 2e9, 2e9)), None, r"does not fit in memory"),
])
def test_refusals(tmp_path, kwargs, subdataset, message):
    tiles = kwargs.pop("tiles", [(0, 0, 0, png(GREY))])
    path = make_gpkg(tmp_path / "e.gpkg", tiles, **kwargs)
    name = f"GPKG:{path}:{subdataset}" if subdataset else path
    with pytest.raises(InvalidDataError, match=message):
        _gorvex.open_raster(name)


def test_missing_tile_matrix_set_row(tmp_path):
    path = make_gpkg(tmp_path / "s.gpkg", [(0, 0, 0, png(GREY))])
    db = sqlite3.connect(path)
    db.execute("DELETE FROM gpkg_tile_matrix_set")
    db.commit()
    db.close()
    with pytest.raises(InvalidDataError, match=r"s\.gpkg: no tile matrix set"):
        _gorvex.open_raster(path)


# --- GDAL as the writer ---------------------------------------------------------

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the GeoPackage rasters of these tests")
from rasterio.transform import Affine  # noqa: E402


@pytest.mark.parametrize("dtype, bands, options", [
    ("uint8", 3, {"TILE_FORMAT": "PNG"}),
    ("uint8", 1, {"TILE_FORMAT": "PNG"}),
    ("uint8", 3, {"TILE_FORMAT": "JPEG"}),
    ("int16", 1, {}),
    ("uint16", 1, {}),
    ("float32", 1, {}),
])
def test_gdal_written_rasters_read_equal(tmp_path, dtype, bands, options):
    rng = np.random.default_rng(3)
    shape = (bands, 300, 420)
    if dtype == "float32":
        a = rng.normal(100, 20, shape).astype(dtype)
    elif options.get("TILE_FORMAT") == "JPEG":
        y, x = np.mgrid[0:shape[1], 0:shape[2]]
        a = np.stack([x * 255 // 419, y * 255 // 299, (x + y) * 255 // 718]).astype(dtype)
    else:
        info = np.iinfo(dtype)
        a = rng.integers(max(info.min, -30000), min(info.max, 60000), shape).astype(dtype)
    path = str(tmp_path / "g.gpkg")
    transform = Affine(10.0, 0, 500000.0, 0, -10.0, 4200000.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="GPKG", width=shape[2], height=shape[1], count=bands, dtype=dtype,
                           crs="EPSG:32633", transform=transform, **options) as ds:
            ds.write(a)
        with rasterio.open(path) as ds:
            want = ds.read()
            want_transform = tuple(ds.transform.to_gdal())
            want_nodata = ds.nodata
    r = _gorvex.open_raster(path)
    got = r.read()
    assert got.dtype == want.dtype
    # JPEG tiles too: 4:2:0 chroma is brought to full size inside the
    # inverse DCT, as GDAL's libjpeg does, to the sample.
    np.testing.assert_array_equal(got, want)
    assert r.transform == pytest.approx(want_transform)
    assert r.crs == "EPSG:32633"
    if dtype != "uint8":
        assert r.nodata == want_nodata or (r.nodata is None and want_nodata is None)


def low_bit_png(colour, bits, seed):
    """A PNG of 1, 2 or 4-bit gray values or palette indices, rows packed by hand."""
    rng = np.random.default_rng(seed)
    values = rng.integers(0, 2 ** bits, (256, 256)).astype(np.uint8)
    per_byte = 8 // bits
    padded = np.zeros((256, -(-256 // per_byte) * per_byte), np.uint8)
    padded[:, :256] = values
    groups = padded.reshape(256, -1, per_byte)
    packed = np.zeros(groups.shape[:2], np.uint8)
    for k in range(per_byte):
        packed |= groups[:, :, k] << (8 - bits * (k + 1))
    plte = bytes(v for k in range(2 ** bits) for v in (k * 37 % 256, 255 - k * 11, k * 3)) if colour == 3 else None
    return hand_png(256, 256, bits, colour, [r.tobytes() for r in packed], plte=plte)


@pytest.mark.parametrize("colour,bits", [(0, 1), (0, 2), (0, 4), (3, 1), (3, 2), (3, 4)],
                         ids=["gray1", "gray2", "gray4", "palette1", "palette2", "palette4"])
def test_low_bit_png_tiles_read_as_the_reference_reads_them(tmp_path, colour, bits):
    # GDAL writes the GeoPackage; one of its tiles is swapped for the low-bit PNG.
    path = str(tmp_path / "low.gpkg")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="GPKG", width=256, height=256, count=3, dtype="uint8",
                           crs="EPSG:3857", transform=Affine(10, 0, 0, 0, -10, 2560), TILE_FORMAT="PNG",
                           BLOCKSIZE=256) as ds:
            ds.write(np.full((3, 256, 256), 7, np.uint8))
    db = sqlite3.connect(path)
    assert db.execute("UPDATE low SET tile_data = ?", (low_bit_png(colour, bits, bits),)).rowcount == 1
    db.commit()
    db.close()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as ds:
            want = ds.read()
    if colour == 0:  # gray values are kept as they are: 0 and 1 for one bit
        assert want[:3].max() == 2 ** bits - 1
    np.testing.assert_array_equal(_gorvex.open_raster(path).read(), want)
    np.testing.assert_array_equal(_gorvex.open_raster(path, lazy=True).read(window=(10, 20, 100, 50)),
                                  want[:, 20:70, 10:110])


def _write_gdal_raster(path, table, append=False, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path, "w", driver="GPKG", width=8, height=8, count=1, dtype="uint8", crs="EPSG:3857",
                           transform=Affine(100, 0, 0, 0, -100, 800), RASTER_TABLE=table,
                           **({"APPEND_SUBDATASET": "YES"} if append else {}), **options) as ds:
            ds.write(np.ones((1, 8, 8), "uint8"))


def _attribute_table(path):
    """An attributes table beside GDAL's raster tables: a mixed file."""
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE attrs (fid INTEGER PRIMARY KEY, a TEXT)")
    db.execute("INSERT INTO attrs (a) VALUES ('x')")
    db.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('attrs', 'attributes', 'attrs')")
    db.commit()
    db.close()


# name: (raster tables as (table, options), mixed with an attribute table,
# identifiers to set NULL afterwards)
SUBDATASET_CASES = {
    "one_raster": ([("alpha", {})], False, []),
    "two_rasters": ([("alpha", {}), ("beta", {"RASTER_IDENTIFIER": "Beta ident", "RASTER_DESCRIPTION": "Beta desc"})],
                    False, []),
    "three_rasters_null_identifier": ([("alpha", {}), ("beta", {}), ("gamma", {})], False, ["beta"]),
    "mixed_one_raster": ([("alpha", {})], True, []),
    "mixed_two_rasters": ([("alpha", {}), ("beta", {})], True, []),
}


@pytest.mark.parametrize("case", list(SUBDATASET_CASES))
def test_subdatasets_are_listed_as_gdal_lists_them(tmp_path, case):
    rasters, mixed, null_identifiers = SUBDATASET_CASES[case]
    path = str(tmp_path / "s.gpkg")
    for i, (table, options) in enumerate(rasters):
        _write_gdal_raster(path, table, append=i > 0, **options)
    if mixed:
        _attribute_table(path)
    if null_identifiers:
        db = sqlite3.connect(path)
        for table in null_identifiers:
            db.execute("UPDATE gpkg_contents SET identifier = NULL WHERE table_name = ?", (table,))
        db.commit()
        db.close()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as ds:
            tags = ds.tags(ns="SUBDATASETS")
    want = [{"name": tags[f"SUBDATASET_{i}_NAME"], "description": tags[f"SUBDATASET_{i}_DESC"]}
            for i in range(1, len(tags) // 2 + 1)]
    assert len(want) == (0 if len(rasters) == 1 else len(rasters))
    got = as_dict(_gorvex.info(path)).get("subdatasets", [])
    assert got == want
    for sub in got:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with rasterio.open(sub["name"]) as ds:
                shape = (ds.count, ds.height, ds.width)
        assert _gorvex.open_raster(sub["name"]).read().shape == shape


def test_mbtiles_lists_no_subdatasets(tmp_path):
    import rasterio.shutil  # noqa: PLC0415

    tif, path = str(tmp_path / "t.tif"), str(tmp_path / "t.mbtiles")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # The MBTiles driver only copies from another dataset.
        with rasterio.open(tif, "w", driver="GTiff", width=256, height=256, count=3, dtype="uint8",
                           crs="EPSG:3857", transform=Affine(10, 0, 0, 0, -10, 2560)) as ds:
            ds.write(np.full((3, 256, 256), 7, "uint8"))
        rasterio.shutil.copy(tif, path, driver="MBTiles")
        with rasterio.open(path) as ds:
            assert ds.subdatasets == []
    assert "subdatasets" not in as_dict(_gorvex.info(path))
