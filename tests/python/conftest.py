"""Suite-wide rules for the Python tests.

Oracles under CI: a test imports its independent oracle (pyproj, tifffile,
shapely, ...) with `pytest.importorskip`, so a developer without it still gets
a green run of the rest. `make test` installs every oracle, though, so under
CI=true (as .ci/run is run) a missing or broken oracle is a failure that names
the module: a check that silently stopped running must not pass as green.
Skips about the machine (running as root, free disk space) are plain
`pytest.skip` calls and stay skips.
"""
import os

import pytest


def oracles_required() -> bool:
    return os.environ.get("CI", "").lower() in ("true", "1")


_importorskip = pytest.importorskip


def _import_oracle(modname, minversion=None, reason=None, **kwargs):
    try:
        return _importorskip(modname, minversion=minversion, reason=reason, **kwargs)
    except pytest.skip.Exception as e:
        pytest.fail(f"oracle '{modname}' is unavailable and CI=true requires every oracle: {e.msg}",
                    pytrace=False)


# Replaced before any test module is imported, so module-level oracle imports
# (`tifffile = pytest.importorskip(...)`) fail the collection under CI too.
if oracles_required():
    pytest.importorskip = _import_oracle
