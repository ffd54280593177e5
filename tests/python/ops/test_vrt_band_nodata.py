"""VRT bands that each state their own nodata, and source names not marked
relative to the document, read as GDAL (rasterio, a black box) reads the same
documents."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import NotFoundError

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of these tests")
import rasterio.shutil  # noqa: E402

VALUES = np.array([[1, 2, 3, 4], [5, 6, 7, 8], [9, 1, 2, 3]], np.uint8)


def band(n, nodata, source_band, dtype="Byte"):
    nd = "" if nodata is None else f"<NoDataValue>{nodata}</NoDataValue>"
    return (f'<VRTRasterBand dataType="{dtype}" band="{n}">{nd}<SimpleSource>'
            f'<SourceFilename relativeToVRT="1">b.tif</SourceFilename><SourceBand>{source_band}</SourceBand>'
            f'<SrcRect xOff="0" yOff="0" xSize="4" ySize="3"/><DstRect xOff="0" yOff="0" xSize="4" ySize="3"/>'
            "</SimpleSource></VRTRasterBand>")


def document(tmp_path, make_tif, nodatas, name="nd.vrt", dtype="Byte"):
    make_tif("b.tif", np.stack([VALUES, VALUES + 1]), 0, 3, 1)
    bands = "".join(band(k + 1, nd, 1 + k % 2, dtype) for k, nd in enumerate(nodatas))
    path = tmp_path / name
    path.write_text('<VRTDataset rasterXSize="5" rasterYSize="3"><GeoTransform>0, 1, 0, 3, 0, -1</GeoTransform>'
                    f"{bands}</VRTDataset>")
    return str(path)


# Each band's own NoDataValue (None: the band has none). The grid is one column
# wider than the source, so that column holds each band's fill.
CASES = {
    "two values": [2, 7],
    "first without": [None, 7],
    "third without": [2, 7, None],
    "nan beside a value": ["nan", 3],
    "all the same": [2, 2],
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_each_band_reads_with_its_own_nodata_as_gdal_reads_it(tmp_path, make_tif, case):
    dtype = "Float32" if "nan" in CASES[case] else "Byte"
    path = document(tmp_path, make_tif, CASES[case], dtype=dtype)
    with rasterio.open(path) as d:
        values, masks, dataset_mask = d.read(), d.read_masks(), d.dataset_mask()
        nodatavals, nodata = d.nodatavals, d.nodata
        flags = [[f.name for f in band_flags] for band_flags in d.mask_flag_enums]
    ours = _gorvex.open_raster(path)
    np.testing.assert_array_equal(ours.read(), values)
    np.testing.assert_array_equal(ours.read_masks(), masks)
    np.testing.assert_array_equal(ours.dataset_mask(), dataset_mask)
    np.testing.assert_array_equal(np.array(ours.nodatavals, float), np.array(nodatavals, float))
    assert (ours.nodata is None) == (nodata is None)
    assert [f.split("|") for f in ours.mask_flags] == flags
    # A window of the later bands keeps each band's own nodata.
    np.testing.assert_array_equal(ours.read_masks(band=[len(CASES[case])]), masks[-1:])


def test_a_mosaic_of_such_a_vrt_writes_each_bands_nodata(tmp_path, make_tif):
    path = document(tmp_path, make_tif, [2, 7, None])
    out = str(tmp_path / "m.vrt")
    _gorvex.mosaic([path], out)
    with rasterio.open(path) as want, rasterio.open(out) as got:
        assert got.nodatavals == want.nodatavals
        np.testing.assert_array_equal(got.read_masks(), want.read_masks())
        np.testing.assert_array_equal(got.read(), want.read())
    # And in memory, each band keeps its own.
    assert _gorvex.mosaic([path]).nodatavals == (2.0, 7.0, None)


RELATIVE_TO_CWD = ('<VRTDataset rasterXSize="4" rasterYSize="3"><GeoTransform>0, 1, 0, 3, 0, -1</GeoTransform>'
                   '<VRTRasterBand dataType="Byte" band="1"><SimpleSource>'
                   '<SourceFilename{attr}>{name}</SourceFilename><SourceBand>1</SourceBand>'
                   "</SimpleSource></VRTRasterBand></VRTDataset>")


# The working directory the document is read from: its own folder, one with
# another a.tif, one without any.
@pytest.mark.parametrize("attr", [' relativeToVRT="0"', ""])
@pytest.mark.parametrize("cwd", ["doc", "other", "empty"])
def test_names_not_relative_to_the_document_resolve_against_the_working_directory(tmp_path, make_tif,
                                                                                    monkeypatch, attr, cwd):
    for folder in ("doc", "other", "empty"):
        (tmp_path / folder).mkdir()
    # A name of this test's own: GDAL keeps sources open by name between
    # documents, which would hand this one another test's file.
    name = f"{tmp_path.name}.tif"
    make_tif(f"doc/{name}", np.full((3, 4), 10, np.uint8), 0, 3, 1)
    make_tif(f"other/{name}", np.full((3, 4), 77, np.uint8), 0, 3, 1)
    path = tmp_path / "doc" / "r.vrt"
    path.write_text(RELATIVE_TO_CWD.format(attr=attr, name=name))
    monkeypatch.chdir(tmp_path / cwd)
    try:
        with rasterio.open(str(path)) as d:
            want = d.read()
    except rasterio.errors.RasterioError:
        want = None
    if want is None:
        with pytest.raises(NotFoundError, match=name):
            _gorvex.open_raster(str(path)).read()
    else:
        np.testing.assert_array_equal(_gorvex.open_raster(str(path)).read(), want)


# --- Each band's own nodata beyond the VRT: GDAL keeps a value that is not
# band 1's in the PAM side file of formats that hold one value for all bands.

WITH_CRS = '<VRTDataset rasterXSize="5" rasterYSize="3"><SRS>EPSG:32632</SRS>' \
           '<GeoTransform>500000, 10, 0, 4000030, 0, -10</GeoTransform>{bands}</VRTDataset>'
PER_BAND = {"two values": [2, 7], "first without": [None, 7], "third without": [2, 7, None]}


def placed_document(tmp_path, make_tif, nodatas):
    make_tif("b.tif", np.stack([VALUES, VALUES + 1]), 0, 3, 1)
    bands = "".join(band(k + 1, nd, 1 + k % 2) for k, nd in enumerate(nodatas))
    path = tmp_path / "placed.vrt"
    path.write_text(WITH_CRS.format(bands=bands))
    return str(path)


def same_as_gdal(ours_path, gdal_path):
    with rasterio.open(gdal_path) as want, rasterio.open(ours_path) as got:
        assert got.nodatavals == want.nodatavals
        np.testing.assert_array_equal(got.read_masks(), want.read_masks())
        np.testing.assert_array_equal(got.read(), want.read())


# EHdr's header value holds for every band; without one, each band has the
# side file's. (GDAL's ENVI writer refuses bands whose nodata differ.)
@pytest.mark.parametrize("driver", ["GTiff", "COG", "EHdr"])
@pytest.mark.parametrize("case", sorted(PER_BAND))
def test_gdal_files_with_each_bands_nodata_read_as_gdal_reads_them(tmp_path, make_tif, driver, case):
    src = placed_document(tmp_path, make_tif, PER_BAND[case])
    path = str(tmp_path / ("g." + {"GTiff": "tif", "COG": "tif", "EHdr": "bil"}[driver]))
    rasterio.shutil.copy(src, path, driver=driver)
    with rasterio.open(path) as d:
        nodatavals, masks, values = d.nodatavals, d.read_masks(), d.read()
    ours = _gorvex.open_raster(path)
    assert ours.nodatavals == nodatavals
    np.testing.assert_array_equal(ours.read_masks(), masks)
    np.testing.assert_array_equal(ours.read(), values)


def test_a_side_file_value_for_band_1_wins_over_the_tiff_tag_as_gdal_reads_it(tmp_path, make_tif):
    path = make_tif("t.tif", np.stack([VALUES, VALUES + 1]), 0, 3, 1, nodata=5)
    (tmp_path / "t.tif.aux.xml").write_text(
        '<PAMDataset><PAMRasterBand band="1"><NoDataValue>9</NoDataValue></PAMRasterBand></PAMDataset>')
    with rasterio.open(path) as d:
        nodatavals, masks = d.nodatavals, d.read_masks()
    ours = _gorvex.open_raster(path)
    assert ours.nodatavals == nodatavals
    np.testing.assert_array_equal(ours.read_masks(), masks)


@pytest.mark.parametrize("fmt", ["GTiff", "COG"])
@pytest.mark.parametrize("case", sorted(PER_BAND))
def test_translate_writes_each_bands_nodata_as_gdal_does(tmp_path, make_tif, fmt, case):
    src = placed_document(tmp_path, make_tif, PER_BAND[case])
    rasterio.shutil.copy(src, str(tmp_path / "gdal.tif"), driver=fmt)
    _gorvex.translate(src, str(tmp_path / "ours.tif"), format=fmt)
    same_as_gdal(str(tmp_path / "ours.tif"), str(tmp_path / "gdal.tif"))


@pytest.mark.parametrize("case", sorted(PER_BAND))
def test_warp_takes_and_writes_each_bands_nodata_as_gdalwarp_does(tmp_path, make_tif, case):
    from rasterio.transform import from_origin
    from rasterio.warp import reproject, Resampling
    src = placed_document(tmp_path, make_tif, PER_BAND[case])
    # One column and one row more on each side: each band's fill shows there.
    dst_transform = from_origin(499990, 4000040, 10, 10)
    out = str(tmp_path / "w.tif")
    _gorvex.warp(src, out, te=(499990, 3999990, 500060, 4000040), tr=(10, 10))
    with rasterio.open(src) as s:
        data = s.read()
        want = np.zeros((s.count, 5, 7), data.dtype)
        for b in range(s.count):
            nd = s.nodatavals[b]
            want[b] = 0 if nd is None else nd
            reproject(data[b], want[b], src_transform=s.transform, src_crs=s.crs, dst_transform=dst_transform,
                      dst_crs=s.crs, src_nodata=nd, dst_nodata=nd, resampling=Resampling.nearest)
    # A GeoTIFF holds one value for all bands and a side file can only add
    # values: a band without any beside bands with one reads as GDAL's own
    # GeoTIFF of the source does.
    rasterio.shutil.copy(src, str(tmp_path / "gdal.tif"), driver="GTiff")
    with rasterio.open(str(tmp_path / "gdal.tif")) as g:
        nodatavals = g.nodatavals
    with rasterio.open(out) as got:
        assert got.nodatavals == nodatavals
        np.testing.assert_array_equal(got.read(), want)


@pytest.mark.parametrize("band_number", [1, 2, 3])
def test_calc_masks_each_input_band_with_its_own_nodata(tmp_path, make_tif, band_number):
    src = placed_document(tmp_path, make_tif, PER_BAND["third without"])
    with rasterio.open(src) as s:
        a = s.read(band_number).astype(np.int64)
        valid = s.read_masks(band_number) > 0
    got = _gorvex.calc("A * 2", A=src, A_band=band_number, type="int16", nodata=-1)
    np.testing.assert_array_equal(got.read(1), np.where(valid, a * 2, -1))
    # all_bands evaluates each band against its own nodata.
    every = _gorvex.calc("A + 0", A=src, all_bands="A", type="int16", nodata=-1)
    with rasterio.open(src) as s:
        want = np.where(s.read_masks() > 0, s.read().astype(np.int16), -1)
    np.testing.assert_array_equal(every.read(), want)


def test_cog_overviews_leave_each_bands_own_nodata_out_as_gdal_does(tmp_path):
    # Two 64 x 64 bands in 16-pixel tiles (two overview levels), band 2's own
    # nodata 7 scattered where band 1's is 2.
    rng = np.random.default_rng(3)
    a = rng.integers(0, 12, (2, 64, 64)).astype(np.uint8)
    with rasterio.open(tmp_path / "s.tif", "w", driver="GTiff", width=64, height=64, count=2, dtype="uint8",
                       crs="EPSG:32632", transform=rasterio.transform.from_origin(500000, 4000640, 10, 10)) as d:
        d.write(a)
    bands = "".join(
        f'<VRTRasterBand dataType="Byte" band="{k}"><NoDataValue>{nd}</NoDataValue><SimpleSource>'
        f'<SourceFilename relativeToVRT="1">s.tif</SourceFilename><SourceBand>{k}</SourceBand></SimpleSource>'
        "</VRTRasterBand>" for k, nd in ((1, 2), (2, 7)))
    src = tmp_path / "s.vrt"
    src.write_text('<VRTDataset rasterXSize="64" rasterYSize="64"><SRS>EPSG:32632</SRS>'
                   f"<GeoTransform>500000, 10, 0, 4000640, 0, -10</GeoTransform>{bands}</VRTDataset>")
    ref = str(tmp_path / "gdal.tif")
    rasterio.shutil.copy(str(src), ref, driver="COG", blocksize=16, overview_resampling="average")
    ours = str(tmp_path / "ours.tif")
    _gorvex.translate(str(src), ours, format="COG", tile_size=16)
    with rasterio.open(ours) as got:
        assert got.nodatavals == (2.0, 7.0)
    for level in (0, 1):
        with rasterio.open(ours, overview_level=level) as got, rasterio.open(ref, overview_level=level) as want:
            np.testing.assert_array_equal(got.read(), want.read())
