"""The CRS records of LAS, LAZ and COPC files other programs read: compound
CRSs (horizontal + vertical) kept through a read and a write, and registry
CRSs written under their own name and code. laspy (with pyproj) reads what
we write."""
import numpy as np
import pytest

import _gorvex

laspy = pytest.importorskip("laspy", reason="laspy is the LAS oracle of these tests")
pyproj = pytest.importorskip("pyproj", reason="pyproj reads the CRS records")


def laspy_file(path, crs, version, point_format):
    header = laspy.LasHeader(point_format=point_format, version=version)
    header.offsets = [700000.0, 6600000.0, 0.0]
    header.scales = [0.01, 0.01, 0.01]
    header.add_crs(crs)
    las = laspy.LasData(header)
    las.x = np.array([700000.0, 700010.0, 700020.0])
    las.y = np.array([6600000.0, 6600010.0, 6600020.0])
    las.z = np.array([1.0, 2.0, 3.0])
    las.write(str(path))


def laspy_crs(path):
    with laspy.open(str(path)) as f:
        return f.header.parse_crs(), f.header.vlrs


def geo_keys(vlrs):
    for v in vlrs:
        if v.record_id == 34735:
            return {k.id: k.value_offset for k in v.geo_keys}
    return {}


# (name of our output, write options, whether the CRS goes as a WKT record)
OUTPUTS = [
    ("out.las", {}, True),
    ("out.laz", {}, True),
    ("out.copc.laz", {}, True),
    ("out12.las", {"point_format": 1, "minor_version": 2}, False),
]


@pytest.mark.parametrize("name, options, as_wkt", OUTPUTS, ids=[o[0] for o in OUTPUTS])
def test_compound_crs_keeps_both_parts(tmp_path, name, options, as_wkt):
    src = tmp_path / "compound.las"
    laspy_file(src, pyproj.CRS("EPSG:32633+5703"), "1.4", 6)
    info = _gorvex.open_points(str(src)).info()
    assert info["crs"]["epsg"] == 32633
    assert (info["vertical_epsg"], info["vertical_crs"]) == (5703, "NAVD88 height")

    out = tmp_path / name
    _gorvex.read_points(str(src)).write(str(out), **options)
    crs, vlrs = laspy_crs(out)
    if as_wkt:
        assert crs.is_compound
        assert [c.to_epsg() for c in crs.sub_crs_list] == [32633, 5703]
    else:
        # LAS 1.2 has GeoKeys only: the vertical CRS is VerticalCSTypeGeoKey.
        keys = geo_keys(vlrs)
        assert keys[3072] == 32633 and keys[4096] == 5703 and keys[4099] == 9001
    back = _gorvex.open_points(str(out)).info()
    assert (back["crs"]["epsg"], back["vertical_epsg"], back["vertical_crs"]) == (32633, 5703, "NAVD88 height")


def test_assigned_crs_replaces_the_vertical_part_too(tmp_path):
    src, out = tmp_path / "compound.las", tmp_path / "assigned.las"
    laspy_file(src, pyproj.CRS("EPSG:32633+5703"), "1.4", 6)
    _gorvex.convert_points(str(src), str(out), a_srs="EPSG:32634")
    crs, _ = laspy_crs(out)
    assert not crs.is_compound and crs.to_epsg() == 32634


@pytest.mark.parametrize("name", ["out.las", "out.copc.laz"])
def test_registry_crs_from_geokeys_keeps_its_name_and_code(tmp_path, name):
    # GeoKeys of a LAS 1.2 file name the code alone; rewritten with a WKT
    # record, the CRS must keep the registry's name, datum and code (it
    # came back as "RGF93 v1 / Lambert-93 (EPSG:2154)" on "ETRS 89").
    src, out = tmp_path / "l93.las", tmp_path / name
    laspy_file(src, pyproj.CRS.from_epsg(2154), "1.2", 3)
    _gorvex.read_points(str(src)).write(str(out), minor_version=4)
    crs, _ = laspy_crs(out)
    assert crs.name == "RGF93 v1 / Lambert-93"
    assert crs.to_epsg() == 2154
    assert crs.datum.name == pyproj.CRS.from_epsg(2154).datum.name


def test_swapped_vertical_keys_name_the_vertical_crs(tmp_path):
    # Some writers put the NAVD88 datum code (5103) in VerticalCSTypeGeoKey
    # and the CRS code (5703) in VerticalDatumGeoKey.
    src = tmp_path / "swapped.las"
    laspy_file(src, pyproj.CRS.from_epsg(2154), "1.2", 3)
    las = laspy.read(str(src))
    for v in las.header.vlrs:
        if v.record_id == 34735:
            v.geo_keys_header.number_of_keys += 2
            v.geo_keys.append(laspy.vlrs.known.GeoKeyEntryStruct(4096, 0, 1, 5103))
            v.geo_keys.append(laspy.vlrs.known.GeoKeyEntryStruct(4098, 0, 1, 5703))
    las.write(str(src))
    info = _gorvex.open_points(str(src)).info()
    assert (info["vertical_epsg"], info["vertical_crs"]) == (5703, "NAVD88 height")
