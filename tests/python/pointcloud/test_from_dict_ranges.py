"""PointCloud.from_dict refuses standard-dimension values outside the LAS
field's range instead of saturating them; values at the edges of the range
go through a LAS write unchanged, as laspy reads them back."""
import os

import numpy as np
import pytest

import gorvex
import _gorvex

laspy = pytest.importorskip("laspy", reason="laspy is the LAS oracle of these tests")


def xyz(n):
    return {"x": np.arange(n, dtype=float), "y": np.arange(n, dtype=float), "z": np.zeros(n)}


@pytest.mark.parametrize("name,bad,shown", [
    ("classification", 300, "0 to 255"),
    ("classification", -1, "0 to 255"),
    ("user_data", 256, "0 to 255"),
    ("intensity", 65536, "0 to 65535"),
    ("intensity", -1, "0 to 65535"),
    ("point_source_id", 70000, "0 to 65535"),
    ("red", 65536, "0 to 65535"),
    ("green", -5, "0 to 65535"),
    ("blue", 1e6, "0 to 65535"),
    ("nir", 65536, "0 to 65535"),
    ("scan_angle", 40000, "-32768 to 32767"),
    ("scan_angle", -40000, "-32768 to 32767"),
    ("scan_angle_rank", 128, "-128 to 127"),
    ("return_number", 16, "0 to 15"),
    ("number_of_returns", 16, "0 to 15"),
    ("scanner_channel", 4, "0 to 3"),
    ("synthetic", 2, "0 to 1"),
    ("withheld", 2, "0 to 1"),
    ("edge_of_flight_line", 2, "0 to 1"),
    ("wavepacket_index", 256, "0 to 255"),
    ("wavepacket_size", -1, "0 to 4294967295"),
])
def test_out_of_range_standard_value_is_refused(tmp_path, name, bad, shown):
    arrays = xyz(3)
    arrays[name] = np.array([0, bad, 1])
    with pytest.raises(gorvex.errors.InvalidArgumentError) as e:
        _gorvex.PointCloud.from_dict(arrays)
    assert name in str(e.value) and shown in str(e.value)
    assert os.listdir(tmp_path) == []


# Both ends of each field's range in two point formats: 3 (5-bit
# classification, 3-bit return numbers, scan angle rank) and 8 (the 1.4
# layout with colour and near infrared).
EDGES = {
    3: {"classification": (0, 31), "return_number": (0, 7), "number_of_returns": (0, 7),
        "scan_angle_rank": (-128, 127), "user_data": (0, 255), "point_source_id": (0, 65535),
        "intensity": (0, 65535), "red": (0, 65535), "green": (65535, 0), "blue": (1, 65534),
        "withheld": (0, 1), "edge_of_flight_line": (1, 0)},
    8: {"classification": (0, 255), "return_number": (0, 15), "number_of_returns": (15, 0),
        "scanner_channel": (0, 3), "scan_angle": (-32768, 32767), "user_data": (255, 0),
        "point_source_id": (65535, 0), "intensity": (0, 65535), "red": (0, 65535), "green": (65535, 0),
        "blue": (0, 65535), "nir": (65535, 0), "overlap": (0, 1), "synthetic": (1, 0)},
}


@pytest.mark.parametrize("pf", sorted(EDGES))
def test_edge_values_round_trip_through_laspy(tmp_path, pf):
    arrays = xyz(2)
    for name, (a, b) in EDGES[pf].items():
        arrays[name] = np.array([a, b], dtype=np.int64)
    path = str(tmp_path / f"edges{pf}.las")
    _gorvex.PointCloud.from_dict(arrays).write(path, point_format=pf)
    las = laspy.read(path)
    assert las.header.point_format.id == pf
    for name, (a, b) in EDGES[pf].items():
        assert list(np.asarray(las[name]).astype(np.int64)) == [a, b], name


def laspy_accepts(pf, name, value):
    """Whether laspy lets `value` into field `name` of point format `pf`."""
    las = laspy.LasData(laspy.LasHeader(point_format=pf, version="1.4"))
    las.x, las.y, las.z = np.zeros(2), np.zeros(2), np.zeros(2)
    try:
        las[name] = np.array([0, value])
    except OverflowError:
        return False
    return True


# The bit fields that are narrower in formats 0-5 than in 6-10, at the last
# value each format holds and the first it does not.
@pytest.mark.parametrize("pf", [0, 3, 6, 8])
@pytest.mark.parametrize("name,value", [
    ("classification", 31), ("classification", 32), ("classification", 40), ("classification", 255),
    ("return_number", 7), ("return_number", 8), ("return_number", 15),
    ("number_of_returns", 7), ("number_of_returns", 8),
])
@pytest.mark.parametrize("ext", ["las", "laz"])
def test_the_chosen_point_format_refuses_what_laspy_refuses(tmp_path, pf, name, value, ext):
    arrays = xyz(2)
    arrays[name] = np.array([0, value])
    cloud = _gorvex.PointCloud.from_dict(arrays)
    path = tmp_path / f"out.{ext}"
    if laspy_accepts(pf, name, value):
        cloud.write(str(path), point_format=pf)
        las = laspy.read(str(path))
        assert las.header.point_format.id == pf
        assert list(np.asarray(las[name]).astype(np.int64)) == [0, value]
    else:
        with pytest.raises(gorvex.errors.InvalidArgumentError) as e:
            cloud.write(str(path), point_format=pf)
        top = {"classification": 31}.get(name, 7)
        assert f"'{name}'" in str(e.value) and f"0 to {top}" in str(e.value) and f"point format {pf}" in str(e.value)
        assert os.listdir(tmp_path) == []
