"""Remote inputs: downloaded into a private folder before reading, with a
shapefile's side files and zip members, from a local HTTP server."""
import os
import zipfile

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexIOError, NotFoundError, UnsupportedError
from range_file_server import isolate_http_settings, serve_static_folder


@pytest.fixture
def served(tmp_path, monkeypatch):
    isolate_http_settings(monkeypatch)
    root = tmp_path / "www"
    root.mkdir()
    with serve_static_folder(root) as url:
        yield root, url


def shapefile_in(folder, stem="a"):
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [3.0, 4.0]}, "properties": {"v": 5}}]}
    _gorvex.write_vector(fc, str(folder / f"{stem}.shp"), crs="EPSG:3857")


def test_remote_shapefile_comes_with_its_side_files(served, tmp_path):
    root, base = served
    shapefile_in(tmp_path)
    (root / "d").mkdir()
    # The main file's extension in upper case; side files in lower case.
    (root / "d" / "a.SHP").write_bytes((tmp_path / "a.shp").read_bytes())
    for ext in ("shx", "dbf", "prj", "cpg"):
        (root / "d" / f"a.{ext}").write_bytes((tmp_path / f"a.{ext}").read_bytes())
    ds = _gorvex.open_vector(f"{base}/d/a.SHP")
    layer = ds[0]
    assert layer.name == "a" and layer.crs == "EPSG:3857"
    assert layer.to_geojson()["features"][0]["properties"] == {"v": 5}
    assert _gorvex.list_layers(f"/vsicurl/{base}/d/a.SHP") == ["a"]


def test_remote_geotiff_and_zip_member(served, tmp_path, monkeypatch):
    root, base = served
    # A private temporary directory, to see that nothing is left in it.
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    data = np.arange(12, dtype=np.uint8).reshape(1, 3, 4)
    r = _gorvex.Raster.from_array(data, (0.0, 1.0, 0.0, 3.0, 0.0, -1.0))
    _gorvex.write_raster(r, str(root / "g.tif"))
    with zipfile.ZipFile(root / "b.zip", "w") as z:
        z.write(root / "g.tif", "inner/g.tif")
    for path in (f"{base}/g.tif", f"/vsizip//vsicurl/{base}/b.zip/inner/g.tif", f"{base}/b.zip!inner/g.tif",
                 f"{base}/b.zip"):
        np.testing.assert_array_equal(_gorvex.open_raster(path).read(), data)
    # Downloads and extractions are gone once the calls return.
    assert os.listdir(scratch) == []
    with pytest.raises(NotFoundError) as info:
        _gorvex.open(f"{base}/b.zip!inner/other.tif")
    assert str(info.value) == "'inner/other.tif' is not in the archive"


def test_failed_download_is_an_io_error(served):
    _, base = served
    with pytest.raises(GorvexIOError) as info:
        _gorvex.open_raster(f"{base}/missing.tif")
    assert not isinstance(info.value, NotFoundError)
    assert str(info.value).startswith(f"HTTP: {base}/missing.tif: ")


@pytest.mark.parametrize("tail", ["/", "/d/..", "/d/."])
def test_download_without_a_plain_name_is_stored_as_download(served, tail):
    # The object has no usable file name ("", "." or ".."): it is stored under
    # the fixed name "download" inside the private folder, never beside it
    # (tests/cpp/core/vfs/resolve_test.cpp); the error names the URL given,
    # not that private copy.
    root, base = served
    (root / "d").mkdir()
    with pytest.raises(UnsupportedError) as info:
        _gorvex.open(base + tail)
    message = str(info.value)
    assert message.startswith(f"'{base + tail}': ") and "/gorvex-" not in message
