"""Memory running out for arrays the caller passed is MemoryError, not a fault
of the data."""
import os
import subprocess
import sys
import textwrap

import pytest


@pytest.mark.skipif(sys.platform != "linux", reason="address-space limit")
@pytest.mark.skipif(bool(os.environ.get("GORVEX_SANITIZER")),
                    reason="the address sanitizer's operator new aborts on exhaustion instead of throwing")
def test_transform_points_without_memory_raises_memory_error():
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import _gorvex
        _gorvex.transform_points([1.0], [2.0], "EPSG:4326", "EPSG:3857")  # tables and threads made
        xs = np.zeros(40_000_000)
        ys = np.zeros(40_000_000)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        # Room for much, but not for four more arrays of this size.
        resource.setrlimit(resource.RLIMIT_AS, (used + 400_000_000, resource.RLIM_INFINITY))
        try:
            _gorvex.transform_points(xs, ys, "EPSG:4326", "EPSG:3857")
        except BaseException as e:
            print(type(e).__name__)
        else:
            print("no error")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.stdout.strip() == "MemoryError", (out.stdout, out.stderr)
