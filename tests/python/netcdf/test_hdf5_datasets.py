"""Datasets of plain HDF5 files (made by h5py) opened by their subdataset names
"HDF5:path://group/dataset": values and types as stored, bands first for three
dimensions, _FillValue as nodata, pixel space; rasterio reads the same names
as the oracle."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, NotFoundError, UnsupportedError

h5py = pytest.importorskip("h5py")

# name: (array, dataset options, attributes)
DATASETS = {
    "u8": (np.arange(12, dtype="u1").reshape(3, 4), {}, {}),
    "i8": (np.arange(-6, 6, dtype="i1").reshape(3, 4), {}, {}),
    "group/big_endian_i4": (np.arange(12, dtype=">i4").reshape(3, 4) * 1000, {}, {}),
    "u2_gzip": (np.arange(600, dtype="u2").reshape(20, 30), {"compression": "gzip", "chunks": (7, 11)}, {}),
    "a/b/i8_64": (np.array([[-2**62, 0, 2**62]], dtype="i8"), {}, {}),
    "u64": (np.array([[0, 2**63, 2**64 - 1]], dtype="u8"), {}, {}),
    "f4_fill": (np.array([[1.5, -9999, 3], [4, 5, -9999]], dtype="f4"), {}, {"_FillValue": np.float32(-9999)}),
    "f8": (np.linspace(0, 1, 12).reshape(3, 4), {}, {}),
    "cube_u2": (np.arange(24, dtype="u2").reshape(2, 3, 4), {}, {}),
}


@pytest.fixture
def h5file(tmp_path):
    path = str(tmp_path / "plain.h5")
    with h5py.File(path, "w") as f:
        for name, (values, options, attrs) in DATASETS.items():
            d = f.create_dataset(name, data=values, **options)
            for k, v in attrs.items():
                d.attrs[k] = v
        f.create_dataset("one_d", data=np.arange(4, dtype="u2"))
        f.create_dataset("four_d", data=np.zeros((2, 2, 2, 2), "u2"))
        f.create_dataset("strings", data=np.array([[b"a", b"b"]]))
        f.create_group("empty_group")
        # Datasets whose values a name inside the file would fetch from
        # elsewhere, and a filter only h5py's own process decodes.
        with h5py.File(str(tmp_path / "other.h5"), "w") as other:
            other.create_dataset("d", data=np.ones((2, 2), "u1"))
        (tmp_path / "raw.bin").write_bytes(bytes(4))
        f["external_link"] = h5py.ExternalLink("other.h5", "/d")
        f["soft_link"] = h5py.SoftLink("/u8")
        f.create_dataset("external_storage", shape=(2, 2), dtype="u1", external=[("raw.bin", 0, 4)])
        layout = h5py.VirtualLayout(shape=(2, 2), dtype="u1")
        layout[:] = h5py.VirtualSource(str(tmp_path / "other.h5"), "d", shape=(2, 2))
        f.create_virtual_dataset("virtual", layout)
        f.create_dataset("lzf", data=np.ones((4, 4), "u1"), compression="lzf")
    return path


@pytest.mark.parametrize("name", sorted(DATASETS))
def test_datasets_read_as_stored(h5file, name):
    values, _, attrs = DATASETS[name]
    r = _gorvex.open_raster(f"HDF5:{h5file}://{name}")
    want = values if values.ndim == 3 else values[None]
    got = np.array(r.read())
    assert got.dtype == want.dtype.newbyteorder("=")
    np.testing.assert_array_equal(got, want)
    assert r.nodata == (float(attrs["_FillValue"]) if "_FillValue" in attrs else None)
    # No georeferencing: unit cells with row 0 at the top, no CRS.
    assert r.transform == (0.0, 1.0, 0.0, float(want.shape[1]), 0.0, -1.0)
    assert r.crs is None


@pytest.mark.parametrize("form", ['HDF5:{path}://{name}', 'HDF5:"{path}"://{name}', 'hdf5:"{path}":/{name}',
                                  'HDF5:{path}:///{name}'])
def test_name_forms_reach_the_same_dataset(h5file, form):
    r = _gorvex.open_raster(form.format(path=h5file, name="group/big_endian_i4"))
    np.testing.assert_array_equal(r.read(1), DATASETS["group/big_endian_i4"][0])


def test_the_reference_reads_the_same_names_alike(h5file):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the oracle of the names")
    with rasterio.open(h5file) as container:
        # The datasets refused above on purpose (values from other files,
        # plugin filters) are left out.
        names = [n for n in container.subdatasets if n.rsplit("://", 1)[1].lstrip("/") in DATASETS]
    assert len(names) >= 5
    for name in names:
        with rasterio.open(name) as ref:
            ours = _gorvex.open_raster(name)
            np.testing.assert_array_equal(np.array(ours.read()), ref.read(), err_msg=name)
            assert (ours.count, ours.dtype, ours.nodata) == (ref.count, ref.dtypes[0], ref.nodatavals[0]), name


@pytest.mark.parametrize("name, error, message", [
    ("missing", InvalidDataError, "no HDF5 dataset '/missing'"),
    ("empty_group", InvalidDataError, "no HDF5 dataset '/empty_group'"),
    ("one_d", UnsupportedError, "has 1 dimensions"),
    ("four_d", UnsupportedError, "has 4 dimensions"),
    ("strings", UnsupportedError, "does not hold integers or floats"),
    ("external_link", InvalidDataError, "only hard links are followed"),
    ("soft_link", InvalidDataError, "only hard links are followed"),
    ("external_storage", UnsupportedError, "keeps its values in external files"),
    ("virtual", UnsupportedError, "keeps its values in other files"),
    ("lzf", UnsupportedError, "compressed with filter 32000, which is not supported"),
])
def test_datasets_that_are_no_raster_are_refused(h5file, name, error, message):
    with pytest.raises(error, match=message):
        _gorvex.open_raster(f"HDF5:{h5file}://{name}")


def test_files_that_are_no_hdf5_are_refused(tmp_path):
    text = tmp_path / "t.h5"
    text.write_text("not an HDF5 file at all")
    with pytest.raises(InvalidDataError, match="not an HDF5 file"):
        _gorvex.open_raster(f"HDF5:{text}://x")
    with pytest.raises(NotFoundError):
        _gorvex.open_raster(f"HDF5:{tmp_path / 'absent.h5'}://x")
