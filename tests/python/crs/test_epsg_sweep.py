"""Every projected and geographic EPSG code, in every text form pyproj writes,
read by us and written by us, against pyproj.

Read: each code as pyproj writes it (WKT1 GDAL with and without AUTHORITY
nodes, WKT1 ESRI, WKT2 2019 with and without ID nodes, PROJJSON with and
without ids, PROJ string) is a CRS of transform_points. A projected code
takes points of its area from its own geographic CRS (given by its code); a
geographic code given as text takes them to its own code. Ours must land
within 1 cm (1e-7 degree) of pyproj reading the same text, or of the code
itself, or refuse with a CRSError where pyproj itself cannot write the form.

Write: what we write for the code (the raster's and the layer's crs_wkt, the
PROJJSON of its Arrow export), read by pyproj, must put the same points
within 1 cm of the code.

`make test` takes every tenth code; `make sweep` takes all of them. Run as a
script (`python tests/python/crs/test_epsg_sweep.py`) it prints the counts
per form of a whole run."""
import json
import math
import os
import re
import sys
import warnings

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from sweep_support import area_of_use_points, load_exceptions, sweep_stride  # noqa: E402

pyproj = pytest.importorskip("pyproj", reason="pyproj is the CRS oracle of the sweep")
from pyproj.database import query_crs_info  # noqa: E402
from pyproj.enums import PJType  # noqa: E402

import _gorvex  # noqa: E402
from gorvex.errors import CRSError  # noqa: E402

METRES = 0.01
DEGREES = 1e-7
SHARDS = 48

READ_FORMS = ("wkt1_gdal", "wkt1_gdal_noauth", "wkt1_esri", "wkt2", "wkt2_noid", "projjson", "projjson_noid",
              "proj")
WRITE_FORMS = ("raster_crs_wkt", "layer_crs_wkt", "arrow_projjson")

EXCEPTIONS_FILE = os.path.join(os.path.dirname(__file__), "epsg_sweep_exceptions.json")


EXCEPTIONS = load_exceptions(EXCEPTIONS_FILE, "code", "form")


def _codes():
    rows = []
    for kind in (PJType.GEOGRAPHIC_2D_CRS, PJType.PROJECTED_CRS):
        rows += [int(r.code) for r in query_crs_info("EPSG", [kind])]
    return sorted(rows)


def _quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


_AUTHORITY = re.compile(r',AUTHORITY\["[^"]*","[^"]*"\]')
_ID = re.compile(r',ID\["[^"]*",[^\[\]]*(\[[^\[\]]*\])?[^\[\]]*\]')


def _strip_ids(obj):
    if isinstance(obj, dict):
        return {k: _strip_ids(v) for k, v in obj.items() if k not in ("id", "ids")}
    if isinstance(obj, list):
        return [_strip_ids(v) for v in obj]
    return obj


def _read_forms(crs):
    """The texts pyproj writes for the CRS, by form; a form pyproj cannot write is left out."""
    makers = {
        "wkt1_gdal": lambda: crs.to_wkt("WKT1_GDAL"),
        "wkt1_esri": lambda: crs.to_wkt("WKT1_ESRI"),
        "wkt2": lambda: crs.to_wkt("WKT2_2019"),
        "projjson": lambda: crs.to_json(),
        "proj": lambda: crs.to_proj4(),
    }
    out = {}
    for name, make in makers.items():
        try:
            text = _quiet(make)
        except pyproj.exceptions.CRSError:
            continue
        if text:
            out[name] = text
    if "wkt1_gdal" in out:
        out["wkt1_gdal_noauth"] = _AUTHORITY.sub("", out["wkt1_gdal"])
    if "wkt2" in out:
        out["wkt2_noid"] = _ID.sub("", out["wkt2"])
    if "projjson" in out:
        out["projjson_noid"] = json.dumps(_strip_ids(json.loads(out["projjson"])))
    return out


def _tolerance(crs):
    """1 cm or 1e-7 degree in the CRS's first axis unit."""
    axis = crs.axis_info[0]
    factor = axis.unit_conversion_factor or 1.0
    if crs.is_geographic:
        return math.radians(DEGREES) / factor
    return METRES / factor


def _pyproj_transform(src, dst, xs, ys):
    try:
        t = _quiet(pyproj.Transformer.from_crs, src, dst, always_xy=True)
        x, y = _quiet(t.transform, xs, ys, errcheck=False)
    except pyproj.exceptions.ProjError:
        return None
    return np.asarray(x, float), np.asarray(y, float)


def _ours(src, dst, xs, ys):
    x, y = _gorvex.transform_points(xs, ys, src, dst)
    return np.asarray(x, float), np.asarray(y, float)


def _worst(a, b, ok):
    return float(np.max(np.maximum(np.abs(a[0] - b[0])[ok], np.abs(a[1] - b[1])[ok])))


def _sample_points(crs, geog):
    """Points of the code's area of use in its geographic CRS's own units."""
    points = area_of_use_points(crs)
    if points is None:
        return None
    lon, lat = points
    got = _pyproj_transform("EPSG:4326", geog, np.array(lon), np.array(lat))
    if got is None:
        return None
    return got


def check_code(code):
    """(the forms tried, {form: what went wrong}) for one code."""
    crs = pyproj.CRS.from_epsg(code)
    geog = crs.geodetic_crs if crs.is_projected else crs
    geog_code = geog.to_epsg() if crs.is_projected else code
    geog_ref = f"EPSG:{geog_code}" if geog_code else geog.to_wkt()
    pts = _sample_points(crs, geog)
    if pts is None:
        return set(), {}
    xs, ys = pts
    tol = _tolerance(crs)
    if crs.is_projected:
        by_code = _pyproj_transform(geog, crs, xs, ys)
    else:
        by_code = (xs, ys)
    if by_code is None:
        return set(), {}
    finite = np.isfinite(by_code[0]) & np.isfinite(by_code[1]) & np.isfinite(xs) & np.isfinite(ys)
    if not finite.any():
        return set(), {}
    xs, ys = xs[finite], ys[finite]
    by_code = (by_code[0][finite], by_code[1][finite])

    tried, failures = set(), {}

    def compare(form, ours_fn, oracle_texts):
        """Ours against the code, else against pyproj's reading of the texts."""
        tried.add(form)
        try:
            got = ours_fn()
        except CRSError as e:
            failures[form] = f"refused: {str(e)[:160]}"
            return
        except Exception as e:  # any other error class is a fault here
            failures[form] = f"{type(e).__name__}: {str(e)[:160]}"
            return
        ok = np.ones(len(xs), bool)
        if not (np.isfinite(got[0]).all() and np.isfinite(got[1]).all()):
            failures[form] = "non-finite result"
            return
        d = _worst(got, by_code, ok)
        if d <= tol:
            return
        for text in oracle_texts:
            if crs.is_projected:
                ref = _pyproj_transform(geog, _quiet(pyproj.CRS, text), xs, ys)
            else:
                ref = _pyproj_transform(_quiet(pyproj.CRS, text), f"EPSG:{code}", xs, ys)
            if ref is not None:
                d = min(d, _worst(got, ref, ok))
        if not d <= tol:
            failures[form] = f"{d * tol_unit(crs):.3f} {'m' if crs.is_projected else 'deg'}"

    for form, text in _read_forms(crs).items():
        if crs.is_projected:
            compare(form, lambda t=text: _ours(geog_ref, t, xs, ys), [text])
        else:
            compare(form, lambda t=text: _ours(t, f"EPSG:{code}", xs, ys), [text])

    # What we write for the code, read back by pyproj.
    for form, text in _written_forms(code).items():
        if text is None:
            tried.add(form)
            failures[form] = "nothing written"
            continue
        try:
            written = _quiet(pyproj.CRS, text)
        except pyproj.exceptions.CRSError as e:
            tried.add(form)
            failures[form] = f"pyproj cannot read it: {str(e)[:120]}"
            continue
        if crs.is_projected:
            compare(form, lambda w=written: _pyproj_transform(geog, w, xs, ys), [])
        else:
            compare(form, lambda w=written: _pyproj_transform(w, f"EPSG:{code}", xs, ys), [])
    return tried, failures


def tol_unit(crs):
    """Metres (or degrees) per unit of the CRS's first axis."""
    factor = crs.axis_info[0].unit_conversion_factor or 1.0
    return math.degrees(factor) if crs.is_geographic else factor


def _written_forms(code):
    raster = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=f"EPSG:{code}")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": [0.0, 0.0]}, crs=f"EPSG:{code}")
    out = {"raster_crs_wkt": raster.crs_wkt}
    if layer.crs_wkt != raster.crs_wkt:
        out["layer_crs_wkt"] = layer.crs_wkt
    schema = layer.to_arrow().to_pyarrow().schema
    meta = None
    for field in schema:
        fm = field.metadata or {}
        if b"ARROW:extension:metadata" in fm:
            meta = json.loads(fm[b"ARROW:extension:metadata"] or b"{}")
    crs = (meta or {}).get("crs")
    out["arrow_projjson"] = json.dumps(crs) if isinstance(crs, dict) else crs
    return out


ALL_CODES = _codes()
CODES = ALL_CODES[::sweep_stride(10)]


@pytest.mark.parametrize("shard", range(SHARDS))
def test_epsg_codes_read_and_write_as_pyproj_does(shard):
    assert len(ALL_CODES) > 5000, "pyproj's EPSG list is short"
    unexpected, stale = [], []
    for code in CODES[shard::SHARDS]:
        tried, failures = check_code(code)
        for form, found in failures.items():
            if (code, form) not in EXCEPTIONS:
                unexpected.append(json.dumps({"code": code, "form": form, "found": found}))
        for (c, form) in EXCEPTIONS:
            if c == code and form in tried and form not in failures:
                stale.append(json.dumps({"code": code, "form": form}))
    if unexpected or stale:
        pytest.fail("codes that read or write elsewhere than pyproj:\n" + "\n".join(unexpected) +
                    "\nlisted exceptions that hold now:\n" + "\n".join(stale), pytrace=False)


def _count(code):
    try:
        return code, check_code(code)
    except Exception as e:  # reported, never hidden
        return code, ({"error"}, {"error": repr(e)})


if __name__ == "__main__":
    import multiprocessing

    with multiprocessing.Pool(int(os.environ.get("JOBS", "4"))) as pool:
        results = pool.map(_count, ALL_CODES, chunksize=8)
    tried_n = {f: 0 for f in READ_FORMS + WRITE_FORMS}
    fail_n = dict.fromkeys(tried_n, 0)
    listed_n = dict.fromkeys(tried_n, 0)
    rows = []
    for code, (tried, failures) in results:
        for f in tried:
            tried_n[f] = tried_n.get(f, 0) + 1
        for f, found in failures.items():
            fail_n[f] = fail_n.get(f, 0) + 1
            if (code, f) in EXCEPTIONS:
                listed_n[f] = listed_n.get(f, 0) + 1
            rows.append({"code": code, "form": f, "found": found})
    print(f"{len(ALL_CODES)} codes")
    print(f"{'form':18} {'tried':>6} {'within':>6} {'listed':>6} {'unlisted':>8}")
    for f in tried_n:
        print(f"{f:18} {tried_n[f]:6} {tried_n[f] - fail_n[f]:6} {listed_n[f]:6} {fail_n[f] - listed_n[f]:8}")
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            json.dump(rows, f, indent=1)
