"""GeoKey texts that are not UTF-8 (Latin-1 citations, cut sequences) beside
other text keys in the one GeoAsciiParams block: every key is cut at its byte
offset before anything is decoded, as GDAL (rasterio) and tifffile cut them.

The CRS of each file is named by a UTM citation placed after the bad bytes;
pyproj gives the code that name stands for, and GDAL's own CRS carries the
same citation text, which shows it cuts the block where we must."""
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj names the code of each citation")
rasterio = pytest.importorskip("rasterio", reason="GDAL reads the citation texts")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes the key directory and shows the raw keys")

GT_CITATION, GEOG_CITATION, PCS_CITATION = 1026, 2049, 3073
KEY_NAMES = {GT_CITATION: "GTCitationGeoKey", GEOG_CITATION: "GeogCitationGeoKey", PCS_CITATION: "PCSCitationGeoKey"}


def write_keys(path, texts):
    """A projected, user-defined CRS (no code, no parameters): only the
    citations describe it. `texts` are (key, bytes) in block order."""
    keys = [(1024, 0, 1, 1), (1025, 0, 1, 1), (3072, 0, 1, 32767)]
    block = b""
    for key, data in texts:
        keys.append((key, 34737, len(data) + 1, len(block)))
        block += data + b"|"
    keys.sort()
    directory = [1, 1, 0, len(keys)] + [w for k in keys for w in k]
    tifffile.imwrite(path, np.zeros((4, 5), np.uint8), extratags=[
        (33550, 12, 3, (10.0, 10.0, 0.0), False),
        (33922, 12, 6, (0, 0, 0, 500000.0, 5000000.0, 0), False),
        (34735, 3, len(directory), directory, False),
        (34737, 2, len(block) + 1, block + b"\0", False),
    ])


# (texts in block order, the key whose text names the CRS)
CASES = {
    "Latin-1 datum before the projected name": (
        [(GEOG_CITATION, b"d\xe9mo"), (PCS_CITATION, b"WGS 84 / UTM zone 33S")], PCS_CITATION),
    "cut UTF-8 before the projected name": (
        [(GEOG_CITATION, b"caf\xc3\xa9 \xc3"), (PCS_CITATION, b"WGS 84 / UTM zone 17S")], PCS_CITATION),
    "five Latin-1 bytes before the citation": (
        [(GEOG_CITATION, b"R\xe9seau \xe0 l'\xe9t\xe9 \xff"), (GT_CITATION, b"WGS 84 / UTM zone 31S")], GT_CITATION),
}


@pytest.mark.parametrize("case", CASES)
def test_text_keys_after_bytes_that_are_no_utf8_keep_their_offsets(tmp_path, case):
    texts, naming = CASES[case]
    path = str(tmp_path / "k.tif")
    write_keys(path, texts)
    name = dict(texts)[naming].decode("ascii")
    with tifffile.TiffFile(path) as tif:
        assert tif.geotiff_metadata[KEY_NAMES[naming]] == name
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as src:
            assert f'"{name}"' in src.crs.to_wkt()
    want = pyproj.CRS(name).to_epsg()
    assert want is not None and want > 32700
    assert _gorvex.open_raster(path).crs == f"EPSG:{want}"
