"""A LAS write never drops a dimension silently: a standard dimension the
chosen point format has no field for is refused, naming it, where laspy
refuses to set it on that format (one of zeros only, which loses nothing,
is left out); a scan angle written into the scan angle
rank of formats 0-5 is refused when its rank leaves the field's range
(-128 to 127) rather than clamped, and otherwise reads back in laspy as the
rounded rank."""
import os

import numpy as np
import pytest

import gorvex
import _gorvex

laspy = pytest.importorskip("laspy", reason="laspy is the LAS oracle of these tests")


def cloud(**dims):
    n = len(next(iter(dims.values()))) if dims else 2
    arrays = {"x": np.arange(n, dtype=float), "y": np.arange(n, dtype=float), "z": np.zeros(n)}
    arrays.update({k: np.asarray(v) for k, v in dims.items()})
    return _gorvex.PointCloud.from_dict(arrays)


def laspy_refuses(pf, name, values):
    las = laspy.create(point_format=pf, file_version="1.4" if pf >= 6 else "1.2")
    las.x = np.zeros(len(values))
    try:
        setattr(las, name, np.asarray(values))
    except ValueError:
        return True
    return False


# laspy refuses to set these on the format, except the 1.4 flag fields,
# which it takes and drops when the file is written.
@pytest.mark.parametrize("name,values,pf,laspy_too", [
    ("nir", [1, 65535], 3, True),
    ("nir", [1, 2], 7, True),
    ("nir", [1, 2], 1, True),
    ("red", [1, 2], 1, True),
    ("gps_time", [0.5, 1.5], 0, True),
    ("wavepacket_index", [1, 2], 8, True),
    ("scanner_channel", [1, 3], 3, False),
    ("overlap", [0, 1], 2, False),
])
def test_a_dimension_the_point_format_cannot_hold_is_refused(tmp_path, name, values, pf, laspy_too):
    assert laspy_refuses(pf, name, values) == laspy_too
    path = tmp_path / "out.las"
    with pytest.raises(gorvex.errors.InvalidArgumentError, match=f"point format {pf} has no field for the dimensions "
                                                                 f"{name}, which hold values other than 0:"):
        cloud(**{name: values}).write(str(path), point_format=pf)
    assert os.listdir(tmp_path) == []
    # Zeros only are what a reader of the format takes for the dimension:
    # written without it, as laspy writes it.
    cloud(**{name: np.zeros(len(values), dtype=np.asarray(values).dtype)}).write(str(path), point_format=pf)
    las = laspy.read(str(path))
    assert las.header.point_format.id == pf and name not in las.point_format.dimension_names


@pytest.mark.parametrize("ext", ["las", "laz"])
@pytest.mark.parametrize("angles,ranks", [
    ([0, 15000, -15000], [0, 90, -90]),
    ([21166, -21333, 83], [127, -128, 0]),
    ([21250, 0, 0], None),
    ([0, -21500, 0], None),
    ([32767, -32768, 0], None),
])
def test_scan_angles_into_a_rank_fit_or_are_refused(tmp_path, ext, angles, ranks):
    path = tmp_path / f"out.{ext}"
    c = cloud(scan_angle=np.array(angles, dtype=np.int16))
    if ranks is None:
        with pytest.raises(gorvex.errors.InvalidArgumentError, match="dimension 'scan_angle' holds .* outside the "
                                                                     "range -128 to 127 of the field scan_angle_rank"):
            c.write(str(path), point_format=3)
        assert os.listdir(tmp_path) == []
        return
    c.write(str(path), point_format=3)
    las = laspy.read(str(path))
    assert las.header.point_format.id == 3
    assert list(np.asarray(las.scan_angle_rank).astype(int)) == ranks
