"""Argument binding and conversion: the interpreter's own TypeError texts,
the note naming the parameter, and the value kinds."""
import pathlib
import sys

import pytest

import _gorvex
from gorvex.errors import GorvexError, NotFoundError

NOTES = sys.version_info >= (3, 11)

# (call, exception class, message, note naming the parameter or None)
CASES = [
    # binding
    ("open()", TypeError, "open() missing 1 required positional argument: 'path'", None),
    ("open_bytes()", TypeError,
     "open_bytes() missing 2 required positional arguments: 'data' and 'filename'", None),
    ("transform_points()", TypeError,
     "transform_points() missing 4 required positional arguments: 'xs', 'ys', 'src_crs', and 'dst_crs'", None),
    ("transform_points(1, ys=2)", TypeError,
     "transform_points() missing 2 required positional arguments: 'src_crs' and 'dst_crs'", None),
    ("open('a', 'b')", TypeError, "open() takes 1 positional argument but 2 were given", None),
    ("open_bytes(b'', 'a', True, 4)", TypeError,
     "open_bytes() takes from 2 to 3 positional arguments but 4 were given", None),
    ("open_raster('a', False, 1)", TypeError,
     "open_raster() takes from 1 to 2 positional arguments but 3 were given", None),
    ("read_points('a', 'b')", TypeError, "read_points() takes 1 positional argument but 2 were given", None),
    ("read_points('a', 'b', bounds=None)", TypeError,
     "read_points() takes 1 positional argument but 2 positional arguments (and 1 keyword-only argument) "
     "were given", None),
    ("open(path='a', pth='b')", TypeError, "open() got an unexpected keyword argument 'pth'", None),
    ("open('a', path='b')", TypeError, "open() got multiple values for argument 'path'", None),
    ("calc('A', None, calc='B')", TypeError, "calc() got multiple values for argument 'calc'", None),
    ("calc()", TypeError, "calc() missing 1 required positional argument: 'calc'", None),
    # conversion
    ("open_raster(None)", TypeError, "'None' is not an instance of 'str'", "path"),
    ("open_raster(1)", TypeError, "'int' object is not an instance of 'str'", "path"),
    ("open_raster(bytearray(b'a.tif'))", TypeError, "'bytearray' object is not an instance of 'str'", "path"),
    ("open(3.5)", TypeError, "'float' object is not an instance of 'str'", "path"),
    ("open_raster('a', lazy=None)", TypeError, "'None' is not an instance of 'bool'", "lazy"),
    ("open_raster('a', lazy=1)", TypeError, "'int' object is not an instance of 'bool'", "lazy"),
    ("info('a', stats=None)", TypeError, "'None' is not an instance of 'bool'", "stats"),
    ("open_vector('a', bbox=[0, 0, 1, 1])", TypeError, "'list' object is not an instance of 'tuple'", "bbox"),
    ("open_vector('a', bbox=(0, 0, 1))", ValueError, "expected a tuple of 4 items, got 3", "bbox"),
    ("open_vector('a', bbox=(0, 0, 1, 'x'))", TypeError, "'str' object is not an instance of 'float'", "bbox"),
    ("open_vector('a', layers='roads')", TypeError, "a str cannot be taken as a sequence", "layers"),
    ("open_vector('a', layers=5)", TypeError, "'int' object is not an instance of 'Sequence'", "layers"),
    ("open_vector('a', layers=['roads', 5])", TypeError, "'int' object is not an instance of 'str'", "layers"),
    ("open_bytes('abc', 'a.tif')", TypeError, "a str cannot be taken as a sequence", "data"),
    ("open_bytes([1, 256], 'a.tif')", ValueError, "bytes must be in range(0, 256)", "data"),
    ("open_bytes(b'', None)", TypeError, "'None' is not an instance of 'str'", "filename"),
    ("write_raster(1, 'a.tif')", TypeError, "'int' object is not an instance of 'Raster'", "raster"),
    ("write_vector({}, 'a.gpkg', append=None)", TypeError, "'None' is not an instance of 'bool'", "append"),
    ("from_arrow(None, name=3)", TypeError, "'int' object is not an instance of 'str'", "name"),
    # of two wrong arguments the first is reported
    ("open_bytes(1, 2)", TypeError, "'int' object is not an instance of 'bytes'", "data"),
]


@pytest.mark.parametrize("call,exc,message,note", CASES, ids=[c[0] for c in CASES])
def test_binding_and_conversion_errors(call, exc, message, note):
    with pytest.raises(exc) as info:
        eval(call, {"pathlib": pathlib, **vars(_gorvex)})
    assert type(info.value) is exc
    assert str(info.value) == message
    notes = getattr(info.value, "__notes__", [])
    if note is None or not NOTES:
        assert notes == []
    else:
        assert notes == [f"while processing '{note}'"]


@pytest.mark.parametrize("call", [c[0] for c in CASES if c[3] is None])
def test_binding_messages_match_a_python_function_with_the_same_signature(call):
    # The interpreter itself is the oracle for the binding texts.
    name = call.split("(")[0]
    fn = getattr(_gorvex, name)
    namespace = {}
    exec(f"def {name}{fn.__text_signature__}: pass", namespace)
    with pytest.raises(TypeError) as expected:
        eval(call, {"pathlib": pathlib, **namespace})
    with pytest.raises(TypeError) as got:
        eval(call, {"pathlib": pathlib, **vars(_gorvex)})
    assert str(got.value) == str(expected.value)


# Calls whose arguments all convert: they reach the function body, which
# then fails as a gorvex error (the inputs do not exist, or the function is
# not built yet), never with a conversion TypeError.
ACCEPTED = [
    "open_raster('a.tif')",
    "open_raster('a.tif', True)",
    "open_raster(path='a.tif', lazy=False)",
    "open_vector('a', None, None)",            # None for a None default is as if omitted
    "open_vector('a', layers=[], bbox=(0, 0.5, 1, 2))",
    "open_vector('a', layers=('x', 'y'), bbox=(0, 0, 1, 1))",
    "open_bytes(bytearray(b'ab'), 'a.tif')",
    "open_bytes([0, 255], 'a.tif')",
    "info('a', stats=True, layers=['a'])",
    "calc('A + 1', A='a.tif', A_band=2)",     # extra keywords are the inputs
    "convert('a', 'b', format=None)",
    "write_vector({}, 'a.gpkg', None, None, None, False, False)",
]


@pytest.mark.parametrize("call", ACCEPTED)
def test_converted_arguments_reach_the_function(call, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(GorvexError):
        eval(call, vars(_gorvex))


def test_numpy_bool_is_a_flag():
    np = pytest.importorskip("numpy")
    with pytest.raises(NotFoundError):
        _gorvex.open_raster("a.tif", lazy=np.bool_(True))
    with pytest.raises(TypeError, match="'int64' object is not an instance of 'bool'"):
        _gorvex.open_raster("a.tif", lazy=np.int64(1))


def test_a_nul_in_a_path_is_refused_not_cut_short(tmp_path):
    # The operating system would read "a.tif\0x.png" as a.tif: the call must
    # neither open that file nor write it in the format of the text after
    # the NUL. Python's own file functions are the reference.
    np = pytest.importorskip("numpy")
    tif, gj = str(tmp_path / "a.tif"), str(tmp_path / "v.geojson")
    raster = _gorvex.Raster.from_array(np.ones((2, 3), np.uint8), (0.0, 1.0, 0.0, 2.0, 0.0, -1.0))
    _gorvex.write_raster(raster, tif)
    layer = _gorvex.Layer.from_geojson({"type": "Feature", "properties": {}, "geometry": {"type": "Point",
                                                                                          "coordinates": [1, 2]}})
    _gorvex.write_vector(layer, gj)
    with pytest.raises(ValueError) as reference:
        open(tif + "\0x", "rb")
    before = sorted(p.name for p in tmp_path.iterdir())
    calls = [
        (lambda: _gorvex.open_raster(tif + "\0x.png"), "path"),
        (lambda: _gorvex.open_raster(tif + "\0", lazy=True), "path"),
        (lambda: _gorvex.open(tif + "\0x"), "path"),
        (lambda: _gorvex.info(tif + "\0x"), "path"),
        (lambda: _gorvex.open_vector(gj + "\0x"), "path"),
        (lambda: _gorvex.list_layers(gj + "\0x"), "path"),
        (lambda: _gorvex.write_raster(raster, tif + "\0x.png"), "path"),
        (lambda: _gorvex.write_vector(layer, gj + "\0.shp"), "path"),
        (lambda: _gorvex.open_bytes(b"", "a.tif\0b"), "filename"),
    ]
    for call, param in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert type(info.value) is type(reference.value)
        assert "null" in str(info.value)
        if NOTES:
            assert info.value.__notes__ == [f"while processing '{param}'"]
    assert sorted(p.name for p in tmp_path.iterdir()) == before
