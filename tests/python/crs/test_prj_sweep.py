"""Shapefile .prj side files over the EPSG registry: for every projected and
geographic code pyproj knows (a stride of them in `make test`), the .prj we
write is WKT1 (readers of side files take no other form), pyproj reads it as
the same CRS (points of the code's area within 1 cm) and GDAL (pyogrio) finds
a CRS in it. Where pyproj itself has no WKT1 text for a code, a WKT2 .prj is
the only form there is."""
import json
import os
import warnings

import numpy as np
import pytest

import _gorvex
from sweep_support import sweep_stride

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of this sweep")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the .prj files back")
from pyproj.database import query_crs_info  # noqa: E402
from pyproj.enums import PJType, WktVersion  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "prj_sweep_exceptions.json")) as f:
    EXCEPTIONS = {int(e["code"]): e["why"] for e in json.load(f)}

CODES = sorted({int(i.code) for i in query_crs_info(auth_name="EPSG", pj_types=[PJType.PROJECTED_CRS,
                                                                                PJType.GEOGRAPHIC_2D_CRS])
                if not i.deprecated})
ONE_POINT = {"type": "FeatureCollection",
             "features": [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}, "properties": {}}]}


def has_wkt1(crs):
    for version in (WktVersion.WKT1_GDAL, WktVersion.WKT1_ESRI):
        try:
            if crs.to_wkt(version):
                return True
        except pyproj.exceptions.CRSError:
            pass
    return False


def area_points(crs):
    area = crs.area_of_use
    if area is None:
        return []
    w, s, e, n = area.bounds
    if e < w:
        e += 360
    return [(((w + (e - w) * fx + 180) % 360) - 180, s + (n - s) * fy) for fx, fy in ((0.5, 0.5), (0.3, 0.6))]


def prj_fault(code, folder):
    """None when the .prj of `code` holds, else what is wrong with it."""
    want = pyproj.CRS.from_epsg(code)
    path = os.path.join(folder, f"c{code}.shp")
    try:
        _gorvex.write_vector(_gorvex.Layer.from_geojson(ONE_POINT, crs=f"EPSG:{code}"), path)
    except Exception as exc:  # noqa: BLE001 -- any failure is a finding
        return f"not written: {type(exc).__name__}: {exc}"
    prj_path = path[:-4] + ".prj"
    if not os.path.exists(prj_path):
        return "no .prj"
    text = open(prj_path, encoding="utf-8").read()
    if not text.startswith(("PROJCS[", "GEOGCS[")):
        return None if not has_wkt1(want) else f"not WKT1 ({text[:20]})"
    try:
        got = pyproj.CRS.from_wkt(text)
    except pyproj.exceptions.CRSError as exc:
        return f"pyproj cannot read it: {exc}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            to_want = pyproj.Transformer.from_crs(4326, want, always_xy=True)
        except pyproj.exceptions.ProjError:
            to_want = None  # pyproj places no point in this CRS: the text alone is checked
        to_got = pyproj.Transformer.from_crs(4326, got, always_xy=True) if to_want else None
    for lon, lat in area_points(want) if to_want else []:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            a, b = to_want.transform(lon, lat), to_got.transform(lon, lat)
        if not np.all(np.isfinite(a)):
            continue
        d = float(np.hypot(a[0] - b[0], a[1] - b[1]))
        if not d < 0.01:
            return f"{d:.3f} m from the code at ({lon:.3f}, {lat:.3f})"
    if pyogrio.read_info(path).get("crs") is None:
        return "GDAL finds no CRS"
    return None


def test_prj_of_every_code_is_wkt1_read_as_the_code(tmp_path):
    codes = CODES[::sweep_stride(10)]
    assert len(codes) > 400
    faults = {}
    for code in codes:
        fault = prj_fault(code, str(tmp_path))
        if fault:
            faults[code] = fault
    unlisted = {c: f for c, f in faults.items() if c not in EXCEPTIONS}
    assert not unlisted, f"{len(unlisted)} of {len(codes)} codes: {sorted(unlisted.items())[:30]}"
    stale = sorted(c for c in EXCEPTIONS if c in codes and c not in faults)
    assert not stale, f"listed as exceptions but sound now (remove them from the list): {stale}"
