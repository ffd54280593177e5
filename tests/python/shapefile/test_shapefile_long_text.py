"""Shapefile text fields hold at most 254 bytes: longer values are cut at a
character boundary, as GDAL cuts them, and the writer says so with a
warning naming each field and how many of its values were cut."""
import warnings

import pytest

import _gorvex

VALUES = {
    "t": ["é" * 200, "a" * 300, "short", None],  # 400 and 300 bytes: two cut
    "u": ["x" * 260, "y", "z", "w"],  # one cut
    "ok": ["ß" * 127, "", "a", "b"],  # 254 bytes exactly: nothing cut
    "cjk": ["日本" * 50, "c", "d", "e"],  # 300 bytes in 3-byte characters
}


def layer():
    features = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [i, 0]},
                 "properties": {k: v[i] for k, v in VALUES.items()}} for i in range(4)]
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": features})


def test_cut_values_warn_and_read_back_as_gdal_writes_them(tmp_path):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the shapefile oracle")
    ours = tmp_path / "ours.shp"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _gorvex.write_vector(layer(), str(ours))
    messages = sorted(str(w.message) for w in caught if issubclass(w.category, UserWarning))
    assert len(messages) == 3, messages
    assert "1 value of field 'cjk' cut to 254 bytes" in messages[0]
    assert "1 value of field 'u' cut to 254 bytes" in messages[1]
    assert "2 values of field 't' cut to 254 bytes" in messages[2]

    theirs = tmp_path / "theirs.shp"
    frame = pyogrio.read_dataframe(str(ours))
    pyogrio.write_dataframe(frame.assign(**{k: v for k, v in VALUES.items()}), str(theirs))
    a, b = pyogrio.read_dataframe(str(ours)), pyogrio.read_dataframe(str(theirs))
    for name in VALUES:
        assert a[name].tolist() == b[name].tolist(), name
    assert [len(v.encode()) for v in a["t"][:2]] == [254, 254]
    assert len(a["cjk"][0].encode()) == 252  # 84 whole characters


def test_warning_as_error_stops_the_call(tmp_path):
    path = tmp_path / "strict.shp"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="field 't'"):
            _gorvex.write_vector(layer(), str(path))


def test_values_that_fit_write_without_a_warning(tmp_path):
    doc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}, "properties": {"t": "ß" * 127}}]}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _gorvex.write_vector(_gorvex.Layer.from_geojson(doc), str(tmp_path / "fits.shp"))
