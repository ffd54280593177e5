"""Raw-sample writers store a raster from its own samples: writing never
holds a second copy of a large raster (a 256 MiB raster once peaked at three
times its size in an ENVI write)."""
import os
import subprocess
import sys

import numpy as np
import pytest

import _gorvex

if not os.path.exists("/proc/self/clear_refs"):
    pytest.skip("needs Linux's resettable peak memory (/proc/self/clear_refs)", allow_module_level=True)

# Run in a fresh interpreter so that no other test's memory counts.
CHILD = r"""
import os, sys
import numpy as np
import _gorvex
side, driver, path, dtype = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
a = np.arange(side * side, dtype=dtype).reshape(side, side)
r = _gorvex.Raster.from_array(a, (500000.0, 10.0, 0.0, 5000000.0, 0.0, -10.0), crs="EPSG:32633")
del a
def peak_mib():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM"):
            return int(line.split()[1]) / 1024
open("/proc/self/clear_refs", "w").write("5")  # the peak starts again from the present size
before = peak_mib()
r.write(path, driver=driver)
print(peak_mib() - before)
"""

SIDE = 4096  # 64 MiB of float32 samples


@pytest.mark.parametrize("driver,name,dtype", [
    ("ENVI", "x.img", "float32"),
    ("EHdr", "x.bil", "float32"),
    ("ERS", "x", "float32"),
    ("ENVI", "x.img", "uint16"),
])
def test_raw_writers_hold_no_second_copy(tmp_path, driver, name, dtype):
    path = str(tmp_path / name)
    env = dict(os.environ)
    out = subprocess.run([sys.executable, "-c", CHILD, str(SIDE), driver, path, dtype], env=env, check=True,
                         stdout=subprocess.PIPE, text=True, timeout=120).stdout
    grown = float(out.strip().splitlines()[-1])
    raster_mib = SIDE * SIDE * np.dtype(dtype).itemsize / 2**20
    assert grown < raster_mib / 2, f"{driver} write grew the peak by {grown:.0f} MiB for a {raster_mib:.0f} MiB raster"
    back = _gorvex.open_raster(path if driver != "ERS" else path + ".ers").read()
    assert back.shape == (1, SIDE, SIDE)
    np.testing.assert_array_equal(back[0], np.arange(SIDE * SIDE, dtype=dtype).reshape(SIDE, SIDE))
