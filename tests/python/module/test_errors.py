"""Core errors surface as the classes of gorvex.errors, looked up at raise time."""
import os
import subprocess
import sys
import textwrap
import types

import pytest

import _gorvex
import gorvex.errors as errors

ENOENT_TEXT = os.strerror(2) + " (os error 2)"

# (kind, text given, class name, message)
VARIANTS = [
    ("not_found", "", "NotFoundError", ENOENT_TEXT),
    # Refused access is a GorvexIOError that is also a PermissionError.
    ("io", "permission denied reading 'a.tif'", "PermissionDeniedError", "permission denied reading 'a.tif'"),
    ("raster", "bad strip", "InvalidDataError", None),
    ("vector", "bad ring", "InvalidDataError", None),
    # A format or option this build does not provide is unsupported, not bad data.
    ("raster_not_built", "JPEG compression is not available in this build", "UnsupportedError", None),
    ("vector_not_built", "FlatGeobuf writing is not available in this build", "UnsupportedError", None),
    ("crs", "unknown datum 'x'", "CRSError", "coordinate reference system: unknown datum 'x'"),
    ("http", "https://h/a.tif: status 404", "GorvexIOError", "HTTP: https://h/a.tif: status 404"),
    ("unsupported", "no writer for '.xyz'", "UnsupportedError", "no writer for '.xyz'"),
    ("invalid_argument", "tap needs tr", "InvalidArgumentError", "tap needs tr"),
    ("invalid_data", "zip: truncated", "InvalidDataError", "zip: truncated"),
]


@pytest.mark.parametrize("kind,text,class_name,message", VARIANTS, ids=[v[0] for v in VARIANTS])
def test_each_error_variant_maps_to_its_class(kind, text, class_name, message):
    with pytest.raises(errors.GorvexError) as info:
        _gorvex._raise_error(kind, text)
    assert type(info.value) is getattr(errors, class_name)
    assert len(info.value.args) == 1
    if message is None:  # the library error's own text, which contains ours
        assert text in str(info.value)
    else:
        assert str(info.value) == message


def test_class_is_looked_up_at_raise_time(monkeypatch):
    class Replacement(Exception):
        pass

    monkeypatch.setattr(errors, "CRSError", Replacement)
    with pytest.raises(Replacement, match="^coordinate reference system: bad$"):
        _gorvex._raise_error("crs", "bad")
    monkeypatch.undo()
    with pytest.raises(errors.CRSError):
        _gorvex._raise_error("crs", "bad")


def test_broken_errors_module_reports_the_lookup_failure(monkeypatch):
    fake = types.ModuleType("gorvex.errors")
    fake.CRSError = 42
    fake.UnsupportedError = int
    monkeypatch.setitem(sys.modules, "gorvex.errors", fake)
    with pytest.raises(AttributeError):
        _gorvex._raise_error("http", "x")  # GorvexIOError is missing
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'type'$"):
        _gorvex._raise_error("crs", "x")
    with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
        _gorvex._raise_error("unsupported", "x")


def test_missing_errors_module_raises_the_import_error():
    # A fresh interpreter in which the package cannot be found.
    code = textwrap.dedent("""
        import sys
        sys.modules['gorvex'] = None
        import _gorvex
        try:
            _gorvex.open('x')
        except ModuleNotFoundError as e:
            print('ModuleNotFoundError')
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ModuleNotFoundError"


def test_mapping_works_with_the_interpreter_lock_released():
    # The conversion takes the lock itself and gives it back.
    for kind, text, class_name, message in VARIANTS:
        with pytest.raises(getattr(errors, class_name)):
            _gorvex._raise_error(kind, text, released=True)
