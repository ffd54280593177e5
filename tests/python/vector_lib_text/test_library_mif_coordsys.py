"""The vector library's MIF reader takes the CRS a CoordSys clause states
(datum, projection, unit), as GDAL (pyogrio, a black box) reads the same
file: a UTM clause is no longer dropped and a longitude/latitude clause on
another datum no longer reads as WGS 84. pyproj compares the two CRSs."""
import warnings

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the MIF oracle")
pyproj = pytest.importorskip("pyproj", reason="pyproj compares CRSs")

CLAUSES = [
    "Earth Projection 1, 104",
    "Earth Projection 1, 62",  # NAD 27 longitude/latitude
    "Earth Projection 1, 74",  # NAD 83
    'Earth Projection 8, 104, "m", 3, 0, 0.9996, 500000, 0',
    'Earth Projection 8, 104, "m", 15, 0, 0.9996, 500000, 10000000',
    'Earth Projection 8, 74, "m", -93, 0, 0.9996, 500000, 0',
    'Earth Projection 10, 157, "m", 0',
    'Earth Projection 3, 74, "m", -96, 23, 29.5, 45.5, 0, 0',
]


def mif(tmp_path, clause):
    path = tmp_path / "p.mif"
    path.write_text(f'Version 300\nCharset "Neutral"\nDelimiter ","\nCoordSys {clause}\nColumns 1\n  a Integer\n'
                    "Data\n\nPoint 10 20\n")
    (tmp_path / "p.mid").write_text("1\n")
    return str(path)


@pytest.mark.parametrize("clause", CLAUSES)
def test_coordsys_reads_as_gdal_reads_it(tmp_path, clause):
    path = mif(tmp_path, clause)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = pyproj.CRS(pyogrio.read_info(path)["crs"])
    layer = _gorvex._library_open(path, "MapInfo").layers[0]
    assert layer.crs is not None
    ours = pyproj.CRS(layer.crs)
    assert ours.equals(want, ignore_axis_order=True) or (
        ours.to_epsg() is not None and ours.to_epsg() == want.to_epsg()), (ours.to_wkt(), want.to_wkt())

