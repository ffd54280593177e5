"""transform_points called again and again with the same CRS texts gives the
same answers as its first call, a CRS file is read afresh on every call, and a
refused text is refused each time with the same message."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

XS = np.array([9.0, 9.5, 10.25])
YS = np.array([45.0, 46.5, 47.75])


def test_repeated_calls_agree_with_the_first():
    first = _gorvex.transform_points(XS, YS, "EPSG:4326", "EPSG:32632")
    for _ in range(3):
        again = _gorvex.transform_points(XS, YS, "EPSG:4326", "EPSG:32632")
        assert again[0].tobytes() == first[0].tobytes() and again[1].tobytes() == first[1].tobytes()
    back = _gorvex.transform_points(*first, "EPSG:32632", "EPSG:4326")
    np.testing.assert_allclose(back[0], XS, atol=1e-9)
    np.testing.assert_allclose(back[1], YS, atol=1e-9)


def test_a_crs_file_is_read_again_on_every_call(tmp_path):
    path = tmp_path / "target.txt"
    path.write_text("EPSG:32632")
    zone32 = _gorvex.transform_points(XS, YS, "EPSG:4326", str(path))
    path.write_text("EPSG:32633")
    zone33 = _gorvex.transform_points(XS, YS, "EPSG:4326", str(path))
    assert zone33[0].tobytes() == _gorvex.transform_points(XS, YS, "EPSG:4326", "EPSG:32633")[0].tobytes()
    assert not np.allclose(zone32[0], zone33[0])
    path.write_text("nonsense")
    with pytest.raises(CRSError):
        _gorvex.transform_points(XS, YS, "EPSG:4326", str(path))


@pytest.mark.parametrize("text", ["EPSG:999999", "not a crs", ""])
def test_refused_texts_are_refused_every_time(text):
    messages = set()
    for _ in range(2):
        with pytest.raises(CRSError) as e:
            _gorvex.transform_points(XS, YS, text, "EPSG:4326")
        messages.add(str(e.value))
    assert len(messages) == 1
