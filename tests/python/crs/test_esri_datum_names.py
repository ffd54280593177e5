"""ESRI datum names: every datum pyproj names in ESRI WKT1 is recognised.

For each ESRI datum name pyproj writes (over every geographic and projected
EPSG code), one code on that datum, a geographic one where there is one,
given as pyproj's ESRI WKT1 (which has no authority nodes): our reading must
put points of the code's area within 1 cm (1e-7 degree) of pyproj's own code.
`make test` takes every tenth name; `make sweep` all of them. The name table
the reader uses is generated from pyproj (tools/gen_esri_datum_names.py) and
must be what the generator writes."""
import math
import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import _gorvex
from sweep_support import sweep_stride

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of this sweep")
from pyproj.database import query_crs_info  # noqa: E402
from pyproj.enums import PJType  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DATUM = re.compile(r'DATUM\["([^"]*)"')


def _quiet(fn, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args)


def _one_code_per_esri_datum():
    """{ESRI datum name: (code, ESRI WKT1)}, geographic codes first."""
    out = {}
    for kind in (PJType.GEOGRAPHIC_2D_CRS, PJType.PROJECTED_CRS):
        for info in query_crs_info("EPSG", [kind]):
            crs = pyproj.CRS.from_epsg(info.code)
            if crs.area_of_use is None:
                continue
            try:
                text = _quiet(crs.to_wkt, "WKT1_ESRI")
            except pyproj.exceptions.CRSError:
                continue
            found = DATUM.search(text or "")
            if found and found.group(1) not in out:
                out[found.group(1)] = (int(info.code), text)
    return out


def _fault(code, text):
    crs = pyproj.CRS.from_epsg(code)
    geog = crs.geodetic_crs if crs.is_projected else crs
    w, s, e, n = crs.area_of_use.bounds
    if e < w:
        e += 360
    lon = np.array([((w + (e - w) * f + 180) % 360) - 180 for f in (0.5, 0.3, 0.7)])
    lat = np.array([s + (n - s) * f for f in (0.5, 0.6, 0.4)])
    xs, ys = _quiet(pyproj.Transformer.from_crs, "EPSG:4326", geog, True).transform(lon, lat)
    if crs.is_projected:
        want = _quiet(pyproj.Transformer.from_crs, geog, crs, True).transform(xs, ys)
        got = _gorvex.transform_points(xs, ys, f"EPSG:{geog.to_epsg()}", text)
        tol = 0.01 / crs.axis_info[0].unit_conversion_factor
    else:
        want = (xs, ys)
        got = _gorvex.transform_points(xs, ys, text, f"EPSG:{code}")
        tol = math.radians(1e-7) / crs.axis_info[0].unit_conversion_factor
    d = float(np.max(np.abs(np.asarray(got) - np.asarray(want))))
    return None if d <= tol else f"{d:.4g} (units of the CRS) from the code"


def test_every_esri_datum_name_reads_as_its_code():
    esri_datums = sorted(_one_code_per_esri_datum().items())
    assert len(esri_datums) > 400, "pyproj names few ESRI datums"
    rows = esri_datums[::sweep_stride(10)]
    faults = {}
    for name, (code, text) in rows:
        try:
            fault = _fault(code, text)
        except Exception as exc:  # noqa: BLE001 -- any failure is a finding
            fault = f"{type(exc).__name__}: {exc}"
        if fault:
            faults[name] = (code, fault)
    assert not faults, f"{len(faults)} of {len(rows)} ESRI datum names: {sorted(faults.items())[:20]}"


def test_esri_datum_table_is_what_the_generator_writes():
    tool = os.path.join(ROOT, "tools", "gen_esri_datum_names.py")
    run = subprocess.run([sys.executable, tool, "--check"], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr + run.stdout
