"""What the README says the library does not do, tried: each case gives the
clear error of gorvex.errors that the list implies, and writes nothing."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import UnsupportedError

TRANSFORM = (500000.0, 10.0, 0.0, 6000000.0, 0.0, -10.0)


def small_raster():
    return _gorvex.Raster.from_array(np.arange(64, dtype=np.uint16).reshape(8, 8), TRANSFORM, crs="EPSG:32633")


@pytest.mark.parametrize("compression, code", [("lzma", 34925), ("lerc", 34887), ("jpegxr", 34934), ("png", 34933), ("jpeg2000", 34712)])
def test_geotiff_compressions_we_do_not_decode(tmp_path, compression, code):
    tifffile = pytest.importorskip("tifffile", reason="tifffile writes the GeoTIFF")
    path = tmp_path / f"{compression}.tif"
    tifffile.imwrite(path, np.arange(256, dtype=np.uint8).reshape(16, 16), compression=compression, tile=(16, 16))
    with pytest.raises(UnsupportedError, match=f"compression {code} is not supported"):
        _gorvex.open_raster(str(path)).read()


def test_complex_samples(tmp_path):
    tifffile = pytest.importorskip("tifffile", reason="tifffile writes the GeoTIFF")
    path = tmp_path / "complex.tif"
    tifffile.imwrite(path, np.ones((4, 4), np.complex64))
    with pytest.raises(UnsupportedError, match="SampleFormat 6 is not supported"):
        _gorvex.open_raster(str(path))


@pytest.mark.parametrize("name", ["out.osm.pbf", "out.osm"])
def test_openstreetmap_is_read_only(tmp_path, name):
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"a": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})
    with pytest.raises(UnsupportedError, match="the OSM driver cannot write"):
        _gorvex.write_vector(layer, str(tmp_path / name))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("url", ["https://example.com/a.tif", "s3://bucket/a.tif"])
def test_outputs_are_local(url):
    with pytest.raises(UnsupportedError, match="only local outputs are supported"):
        _gorvex.write_raster(small_raster(), url)


def test_rotated_geotransforms(tmp_path):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the rotated GeoTIFF")
    from affine import Affine
    path = tmp_path / "rotated.tif"
    with rasterio.open(path, "w", driver="GTiff", width=4, height=4, count=1, dtype="uint8", crs="EPSG:32633",
                       transform=Affine(10, 2, 500000, 1, -10, 6000000)) as f:
        f.write(np.ones((1, 4, 4), np.uint8))
    # Read and kept; the operations on north-up grids refuse it.
    r = _gorvex.open_raster(str(path))
    assert r.transform == (500000.0, 10.0, 2.0, 6000000.0, 1.0, -10.0)
    with pytest.raises(UnsupportedError, match="rotated"):
        _gorvex.mosaic([r], str(tmp_path / "mosaic.tif"))
    with pytest.raises(UnsupportedError, match="rotated"):
        r.write(str(tmp_path / "copy.asc"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["rotated.tif"]


@pytest.mark.parametrize("source, message", [
    ("<KernelFilteredSource><SourceFilename relativeToVRT=\"1\">a.tif</SourceFilename><SourceBand>1</SourceBand>"
     "<Kernel><Size>3</Size><Coefs>0 0 0 0 1 0 0 0 0</Coefs></Kernel></KernelFilteredSource>",
     "KernelFilteredSource is not supported"),
    ("<ComplexSource><SourceFilename relativeToVRT=\"1\">a.tif</SourceFilename><SourceBand>1</SourceBand>"
     "<LUT>0:0,255:100</LUT></ComplexSource>", "lookup tables"),
])
def test_vrt_kernels_and_lookup_tables(tmp_path, source, message):
    _gorvex.write_raster(small_raster(), str(tmp_path / "a.tif"))
    vrt = tmp_path / "v.vrt"
    vrt.write_text(f'<VRTDataset rasterXSize="8" rasterYSize="8"><VRTRasterBand dataType="UInt16" band="1">'
                   f'{source}</VRTRasterBand></VRTDataset>')
    with pytest.raises(UnsupportedError, match=message):
        _gorvex.open_raster(str(vrt)).read()
