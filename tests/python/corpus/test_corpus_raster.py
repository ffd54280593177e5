"""Every raster and point-cloud file of the public corpus reads as the
reference readers read it, and our copy of it reads back the same.

Each corpus file is offered to both sides: gorvex (`open_raster`, or
`read_points` for LAS/LAZ/COPC) and the reference (rasterio for rasters, laspy
for point clouds; a zip of rasters through rasterio's member path, a raster
PMTiles archive through the pmtiles package), each in a child interpreter so a
crash is a failure of the file that caused it. A file either side opens is compared both ways: opens or
not, size, band count, type, values (exact, or within a decoder's rounding for
JPEG), nodata, grid and CRS; point clouds by count, every dimension and CRS.
Then our reading is written through our writer of its kind (GeoTIFF, LAS) and
the reference reads that copy: same values, grid and CRS.

Differences we keep on purpose are listed in corpus_raster_exceptions.json,
one reason each; any other difference fails, and so does a listed one that
no longer happens.
"""
import json
import math
import pathlib

import numpy as np
import pytest

from corpus_support import ChildFailed, corpus_root, run_in_child
from sweep_support import sweep_stride

from corpus_raster_probe import UNKNOWN_CRS

pytest.importorskip("rasterio", reason="rasterio (GDAL) is the raster oracle of the corpus test")
pytest.importorskip("laspy", reason="laspy is the point-cloud oracle of the corpus test")
pyproj = pytest.importorskip("pyproj", reason="pyproj compares the CRSs")

HERE = pathlib.Path(__file__).parent
PROBE = HERE / "corpus_raster_probe.py"
EXCEPTIONS = json.loads((HERE / "corpus_raster_exceptions.json").read_text())
BATCH = 24
# Lossy codecs decode to slightly different values in different decoders
# (IDCT and chroma upsampling are not fixed by the standard): a few cells at
# sharp edges differ by more, most by 0 or 1.
LOSSY_P999, LOSSY_MEAN = 8, 0.5


def corpus_files():
    root = corpus_root()
    if root is None:
        return []
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


FILES = corpus_files()
BATCHES = [FILES[i:i + BATCH] for i in range(0, len(FILES), BATCH)][::sweep_stride(1)]


def read_side(function, specs, *extra):
    """One side's summaries of `specs`; a batch whose child dies is read again
    file by file, so the failure names the file and its signal."""
    try:
        return run_in_child(PROBE, function, specs, *extra, timeout=300)
    except ChildFailed:
        out = {}
        for spec in specs:
            try:
                out.update(run_in_child(PROBE, function, [spec], *extra, timeout=120))
            except ChildFailed as e:
                out[spec[0]] = {"error": f"crash: {str(e).splitlines()[0]}", "crash": True}
        return out


# --- comparisons ------------------------------------------------------------------

def crs_differs(ours, theirs, points):
    """None when both CRSs are one, else how they differ: equal as CRSs, or
    the same ellipsoid and the sample points within 1 cm of each other when
    taken to each CRS's own geographic coordinates."""
    if ours is None and theirs is None:
        return None
    if UNKNOWN_CRS in (ours, theirs):
        other = theirs if ours == UNKNOWN_CRS else ours
        return None if other is None or other.strip() else "an empty CRS text"
    if ours is None or theirs is None:
        return f"ours {str(ours)[:80]!r} theirs {str(theirs)[:80]!r}"
    a, b = pyproj.CRS(ours), pyproj.CRS(theirs)
    if a.equals(b, ignore_axis_order=True):
        return None
    ea, eb = a.ellipsoid, b.ellipsoid
    if ea is None or eb is None or not math.isclose(ea.semi_major_metre, eb.semi_major_metre, abs_tol=1e-3) or \
            not math.isclose(ea.inverse_flattening, eb.inverse_flattening, rel_tol=1e-9, abs_tol=1e-9):
        return f"ellipsoids differ: {a.name!r} vs {b.name!r}"
    try:
        ta = pyproj.Transformer.from_crs(a, a.geodetic_crs, always_xy=True)
        tb = pyproj.Transformer.from_crs(b, b.geodetic_crs, always_xy=True)
        for x, y in points:
            la, pa = ta.transform(x, y)
            lb, pb = tb.transform(x, y)
            if not all(map(math.isfinite, (la, pa, lb, pb))):
                continue
            metres = math.hypot((la - lb) * 111320 * math.cos(math.radians(pa)), (pa - pb) * 110540)
            if metres > 0.01:
                return f"({x}, {y}) lands {metres:.3g} m apart: {a.name!r} vs {b.name!r}"
    except pyproj.exceptions.ProjError as e:
        return f"{a.name!r} vs {b.name!r}: {e}"
    return None


def grid_points(t, width, height):
    if t is None:
        return [(0.0, 0.0)]
    return [(t[0] + c * t[1] + r * t[2], t[3] + c * t[4] + r * t[5])
            for c, r in ((0, 0), (width, 0), (0, height), (width, height), (width / 2, height / 2))]


NO_GEOREFERENCING = (0.0, 1.0, 0.0, 0.0, 0.0, 1.0)


def same_nodata(a, b, dtype):
    """Nodata as the band holds it: a float32 band's value is the float32
    nearest to the tag's text."""
    if a is None or b is None:
        return a is None and b is None
    if np.dtype(dtype) == np.float32:
        a, b = float(np.float32(a)), float(np.float32(b))
    return (math.isnan(a) and math.isnan(b)) or a == b


def north_up(t):
    """The reference's reading as our north-up grids hold it: a grid stored
    south row first (positive pixel height) has its rows reversed, and the
    unit grid (0, 1, 0, 0, 0, 1) means no georeferencing."""
    g = t["transform"]
    if g is None:
        return t
    if tuple(g) == NO_GEOREFERENCING:
        return dict(t, transform=None)
    if g[2] == 0 and g[4] == 0 and g[5] > 0:
        return dict(t, values=t["values"][:, ::-1, :],
                    transform=(g[0], g[1], 0.0, g[3] + t["height"] * g[5], 0.0, -g[5]))
    return t


def compare_raster(o, t, lossy, prefix=""):
    """The aspects in which our summary `o` differs from the reference's `t`."""
    d = {}
    t = north_up(t)
    if (o["width"], o["height"], o["count"]) != (t["width"], t["height"], t["count"]):
        d["size"] = f"ours {o['count']}x{o['height']}x{o['width']} theirs {t['count']}x{t['height']}x{t['width']}"
        return {prefix + k: v for k, v in d.items()}
    if np.dtype(o["dtype"]) != np.dtype(t["dtype"]):
        d["dtype"] = f"ours {o['dtype']} theirs {t['dtype']}"
    else:
        a, b = o["values"], t["values"]
        if lossy and a.dtype.kind in "iu":
            diff = np.abs(a.astype(np.int64) - b.astype(np.int64))
            if diff.size and (np.percentile(diff, 99.9) > LOSSY_P999 or diff.mean() > LOSSY_MEAN):
                d["values"] = f"max diff {diff.max()} mean {diff.mean():.3g}"
        elif not np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"):
            bad = np.argwhere(~((a == b) | (np.isnan(a) & np.isnan(b)) if a.dtype.kind in "fc" else a == b))
            at = tuple(bad[0])
            d["values"] = f"{len(bad)} cells differ, first at {at}: ours {a[at]!r} theirs {b[at]!r}"
    if not same_nodata(o["nodata"], t["nodata"], t["dtype"]):
        d["nodata"] = f"ours {o['nodata']!r} theirs {t['nodata']!r}"
    ot = tuple(o["transform"]) if o["transform"] is not None else None
    tt = tuple(t["transform"]) if t["transform"] is not None else NO_GEOREFERENCING
    if t["transform"] is None and ot == (0.0, 1.0, 0.0, float(o["height"]), 0.0, -1.0):
        # Our grids are north-up: a raster without georeferencing has unit
        # cells with row 0 at the top.
        ot = NO_GEOREFERENCING
    if o["transform"] is None and tt == (0.0, 1.0, 0.0, float(t["height"]), 0.0, -1.0):
        # The reference's reading of our copy of an image without
        # georeferencing: the copy has none either.
        ot = tt
    scale = max(abs(tt[1]), abs(tt[2]), abs(tt[4]), abs(tt[5]), 1e-12)
    if ot is None or not np.allclose(ot, tt, rtol=1e-9, atol=1e-6 * scale):
        d["transform"] = f"ours {ot} theirs {t['transform']}"
    why = crs_differs(o["crs"], t["crs"], grid_points(t["transform"], t["width"], t["height"]))
    if why:
        d["crs"] = why
    return {prefix + k: v for k, v in d.items()}


def compare_points(o, t, prefix=""):
    d = {}
    if o["count"] != t["count"]:
        return {prefix + "count": f"ours {o['count']} theirs {t['count']}"}
    missing = sorted(set(t["dims"]) - set(o["dims"]))
    extra = sorted(set(o["dims"]) - set(t["dims"]))
    if missing or extra:
        d["dimensions"] = f"missing {missing} extra {extra}"
    for name in sorted(set(t["dims"]) & set(o["dims"])):
        a, b = np.asarray(o["dims"][name]), np.asarray(t["dims"][name])
        if name in "xyz":
            # Coordinates are the stored integers times the scale plus the
            # offset: both sides compute them in double precision.
            same = np.allclose(a, b, rtol=0, atol=1e-9 * max(1.0, float(np.max(np.abs(b), initial=0))))
        else:
            same = a.dtype == b.dtype and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
        if not same:
            d[f"dimension {name}"] = f"ours {a.dtype} {a[:3]!r} theirs {b.dtype} {b[:3]!r}"
    why = crs_differs(o["crs"], t["crs"], [(float(np.mean(t["dims"]["x"])), float(np.mean(t["dims"]["y"])))]
                      if t["count"] else [(0.0, 0.0)])
    if why:
        d["crs"] = why
    return {prefix + k: v for k, v in d.items()}


def is_lossy(t):
    return t.get("driver") in ("JPEG", "JP2OpenJPEG", "WEBP") or t.get("compression") in ("JPEG", "WEBP") or \
        bool(t.get("lossy_sources"))


def differences(name, o, t, back):
    """Every difference of one dataset, as {aspect: detail}."""
    if o.get("crash"):
        return {"crash": o["error"]}
    if t.get("crash"):
        return {"reference crash": t["error"]}
    if "error" in t and "error" in o or t.get("kind") == "container":
        return {}
    if "error" in o or "error" in t:
        return {"opens": f"ours: {o.get('error', 'opens')} | theirs: {t.get('error', 'opens')}"}
    if o["kind"] != t["kind"]:
        return {"opens": f"ours read {o['kind']}, theirs {t['kind']}"}
    points = t["kind"] == "points"
    d = compare_points(o, t) if points else compare_raster(o, t, is_lossy(t))
    if "write_error" in o:
        d["write"] = o["write_error"]
    elif back is not None:
        if "error" in back:
            d["write"] = f"the reference cannot read our copy: {back['error']}"
        else:
            # Our copy against our own reading: what the writer lost or changed.
            d.update(compare_points(back, o, "write ") if points else
                     compare_raster(back, o, False, "write "))
    return d


def subdataset_specs(name, spec, t):
    """The variables of a file the reference opens as a container, as
    (name, spec) pairs each side can open."""
    out = []
    for sub in t["subdatasets"]:
        out.append((f"{name}::{sub.rsplit(':', 1)[-1].lstrip('/')}", sub))
    return out


def run_batch(files, tmp_path):
    root = corpus_root()
    specs = [(name, str(root / name)) for name in files]
    t = read_side("theirs", specs)
    subs = [s for name, spec in specs if t[name].get("kind") == "container"
            for s in subdataset_specs(name, spec, t[name])]
    if subs:
        t.update(read_side("theirs", subs))
    o = read_side("ours", specs + subs, str(tmp_path))
    written = [(name, r["written"]) for name, r in o.items() if "written" in r]
    back = read_side("theirs", written) if written else {}
    found = {}
    for name, _ in specs + subs:
        d = differences(name, o[name], t[name], back.get(name))
        if d:
            found[name] = d
    opened = sorted(n for n, _ in specs + subs if "error" not in t[n] or "error" not in o[n])
    return found, opened


def judge(found, names):
    """Fails on a difference the exception list does not name, and on a listed
    one that no longer happens."""
    unexpected, stale = [], []
    for name in names:
        allowed = set(EXCEPTIONS.get(name, {}).get("aspects", []))
        seen = set(found.get(name, {}))
        for aspect in sorted(seen - allowed):
            unexpected.append(f"{name}: {aspect}: {found[name][aspect]}")
        for aspect in sorted(allowed - seen):
            stale.append(f"{name}: {aspect} is listed but no longer differs")
    assert not unexpected and not stale, "\n".join(unexpected + stale)


@pytest.mark.parametrize("files", BATCHES, ids=[f"batch{i}" for i in range(len(BATCHES))])
def test_corpus_files_read_as_the_reference_reads_them(files, tmp_path):
    found, opened = run_batch(files, tmp_path)
    names = set(opened) | {n for n in EXCEPTIONS if n.split("::")[0] in files}
    judge(found, sorted(names))


def test_every_exception_names_a_corpus_file_and_a_reason():
    if not FILES:
        pytest.skip("no corpus: set GORVEX_CORPUS or place it at ../shared/corpus")
    for name, entry in EXCEPTIONS.items():
        assert entry.get("aspects") and len(entry.get("reason", "")) > 20, name
        assert name.split("::")[0] in FILES, f"{name} is not in the corpus"


def test_exception_list_holds_at_most_one_in_twenty_files():
    if not FILES:
        pytest.skip("no corpus: set GORVEX_CORPUS or place it at ../shared/corpus")
    counted = run_in_child(PROBE, "count_datasets", [str(corpus_root() / f) for f in FILES], timeout=300)
    assert counted > 100
    files = {name.split("::")[0] for name in EXCEPTIONS}
    assert len(files) <= 0.05 * counted, f"{len(files)} files listed of {counted}"
