"""Every projection method pyproj knows, with generated parameters, against
pyproj: a seeded generator draws the origin, standard parallels, true-scale
latitude, scale, false origin and an ellipsoid or sphere for each method; the
PROJ string and pyproj's WKT of the same CRS are both projected by
transform_points and must land within 1 mm of pyproj's points. A method we
refuse while pyproj projects it is a failure unless it is in the reviewed
list of unsupported methods; a known difference of ours stays visible in the
table of known faults, with its size. `make test` takes a stride of the
cases, `make sweep` all of them."""
import math
import random
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexError
from sweep_support import sweep_is_full, sweep_stride

pyproj = pytest.importorskip("pyproj", reason="pyproj is the oracle of this sweep")

TOLERANCE_M = 1e-3

# Operations that are not map projections, or that need parameters of their
# own the generator does not draw (satellite tracks, oblique transformations,
# perspective heights, grids and pipelines); each has its own tests or is
# refused for want of them.
NOT_DRAWN = {
    "latlong": "geographic", "lonlat": "geographic", "longlat": "geographic", "latlon": "geographic",
    "geocent": "geocentric", "cart": "geocentric", "pipeline": "not a projection", "push": "not a projection",
    "pop": "not a projection", "axisswap": "not a projection", "unitconvert": "not a projection",
    "noop": "not a projection", "helmert": "datum step", "molodensky": "datum step", "molobadekas": "datum step",
    "hgridshift": "grid step", "vgridshift": "grid step", "deformation": "grid step", "affine": "not a projection",
    "set": "not a projection", "gridshift": "grid step", "xyzgridshift": "grid step", "tinshift": "grid step",
    "vertoffset": "vertical step", "defmodel": "grid step", "topocentric": "not a projection",
    "geogoffset": "not a projection", "horner": "polynomial step",
    "som": "satellite track: needs inc_angle, ps_rev, asc_lon", "misrsom": "satellite track: needs path",
    "lsat": "satellite track: needs lsat, path", "ob_tran": "rotation: needs o_proj and the new pole",
    "tpers": "needs the height h", "nsper": "needs the height h", "isea": "icosahedral grid",
    "s2": "cell grid", "healpix": "cell grid", "rhealpix": "cell grid", "qsc": "cube faces",
    "col_urban": "needs h_0 (has its own tests)", "krovak": "fixed parameters (has its own tests)",
    "mod_krovak": "fixed parameters (has its own tests)", "labrd": "needs azi (has its own tests)",
    "chamb": "needs three points",
    "tpeqd": "needs two points (has its own tests)", "oea": "needs m and n", "lagrng": "needs W",
}

# Methods PROJ has and the projection engine does not: refused with
# UnsupportedError (or another typed error), never projected wrongly.
_UNSUPPORTED_GROUPS = {
    "conics and cylindricals not implemented": ["calcofi"],
}
UNSUPPORTED = {op: why for why, ops in _UNSUPPORTED_GROUPS.items() for op in ops}

# Forms of supported methods that are refused with a clear error, by
# condition on the drawn parameters: (method, condition, reason).
UNSUPPORTED_FORMS = [
    ("omerc", lambda p, ell: "lat_1" in p or "lat_2" in p,
     "a parallel without an azimuth asks for the two-point form, which is refused (the reference's CRS "
     "drops lat_1 and takes azimuth 0)"),
]

# Known differences from pyproj, each with its condition and size. A case
# that matches is expected to differ (a strict xfail: fixing the fault makes
# the case pass and the entry must go).
KNOWN_FAULTS = [
    # (method, condition on the drawn parameters, reason)
    # The reference's CRS import reads these texts otherwise than its own
    # projection step does; ours follows the projection step (what the
    # PROJ string itself says) on purpose.
    ("lcc", lambda p, ell: "lat_2" not in p and "lat_0" not in p,
     "one parallel, no lat_0: the reference's CRS puts the origin on the equator with lat_2 = 0, its "
     "projection step (and ours) on lat_1 as a tangent cone; up to 8,000 km"),
    # (A lat_0 or k_0, which Winkel tripel has not, makes the reference's
    # CRS keep the bare projection step, so those texts agree.)
    # The reference lifts Van der Grinten II off its equator: it takes
    # √(1 − X(X + 2A) + 1e-10) for the height on the meridian circle, which
    # moves every point by about 1e-10 πR/(2Y) (over 1 mm everywhere, 200 m
    # on the equator); ours takes the exact height.
    ("vandg2", lambda p, ell: True,
     "the reference's 1e-10 under the root of the height: 1 mm to 200 m (on the equator)"),
    # The reference evaluates the elliptic integral of the square conformal
    # maps by a series good to about 1e-7 of the radius; ours is exact (held
    # to 1 mm against the integral itself in their own tests).
    *[(op, lambda p, ell: True, "the reference's series for the elliptic integral: 0.1 to 0.4 m here, 0.6 m at most")
      for op in ("adams_hemi", "adams_ws1", "adams_ws2", "guyou", "peirce_q")],
    ("wintri", lambda p, ell: not {"lat_1", "lat_0", "k_0"} & set(p),
     "no lat_1: the reference's CRS takes 0, its projection step (and ours) acos(2/pi); x up to 25 %"),
]

OPS = sorted(op for op in pyproj.list.get_proj_operations_map() if op not in NOT_DRAWN)
TRIALS = 24 if sweep_is_full() else 8  # the sweep draws more cases than the stride skips
LATS = [-40.0, -10.0, 0.0, 25.0, 48.0]
OFFSETS = [-20.0, -5.0, 0.0, 3.0, 17.0]
ELLIPSOIDS = ["+ellps=WGS84", "+R=6371000", "+ellps=intl", "+ellps=clrk66"]


def draw(op, trial):
    """The parameters of one case: a fixed generator per (method, trial)."""
    r = random.Random(f"{op}/{trial}")
    values = {"lon_0": r.choice([0, 10, -73.5, 150]), "lat_0": r.choice([0, 30, -45, 52.5]),
              "lat_1": r.choice([20, 33, 45, -30]), "lat_2": r.choice([60, 45.5, -10]),
              "lat_ts": r.choice([0, 20, 33.3, 60]), "k_0": r.choice([1, 0.9996]),
              "x_0": r.choice([0, 500000]), "y_0": r.choice([0, -1000000])}
    keys = r.sample(sorted(values), r.randint(0, 5))
    params = {k: values[k] for k in keys}
    ell = ELLIPSOIDS[r.randrange(len(ELLIPSOIDS))]
    return params, ell


def proj_text(op, params, ell):
    return " ".join([f"+proj={op}"] + [f"+{k}={v}" for k, v in params.items()] + [ell, "+no_defs"])


def known_fault(op, params, ell):
    for method, condition, why in KNOWN_FAULTS:
        if method == op and condition(params, ell):
            return why
    return None


def _cases():
    cases = [(op, trial) for op in OPS for trial in range(TRIALS)]
    return cases[:: sweep_stride(4)]


def _oracle(text, ell, lons, lats):
    """pyproj's CRS of `text`, its geographic source and the projected points;
    None where pyproj refuses the text itself."""
    try:
        crs = pyproj.CRS(text + " +type=crs")
        geog = pyproj.CRS(f"+proj=longlat {ell} +no_defs +type=crs")
        t = pyproj.Transformer.from_crs(geog, crs, always_xy=True)
    except pyproj.exceptions.CRSError:
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tx, ty = t.transform(lons, lats, errcheck=False)
    return crs, geog, np.array(tx, float), np.array(ty, float)


def _project(crs, geog, lons, lats):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tx, ty = pyproj.Transformer.from_crs(geog, crs, always_xy=True).transform(lons, lats, errcheck=False)
    return np.array(tx, float), np.array(ty, float)


def _worst(tx, ty, gx, gy):
    """The largest distance over the points pyproj projects, and how many of
    those we leave out (inf or NaN)."""
    fin = np.isfinite(tx) & np.isfinite(ty) & (np.abs(tx) < 1e15) & (np.abs(ty) < 1e15)
    ours = np.isfinite(gx) & np.isfinite(gy)
    with np.errstate(invalid="ignore"):
        d = np.hypot(gx - tx, gy - ty)
    both = fin & ours
    return (float(d[both].max()) if both.any() else 0.0), int((fin & ~ours).sum()), bool(fin.any())


def _refusal_reviewed(op, params, ell):
    return op in UNSUPPORTED or any(m == op and cond(params, ell) for m, cond, _ in UNSUPPORTED_FORMS)


def _check(op, form, src, dst, lons, lats, tx, ty, refusal_reviewed):
    """None when ours agrees (or refuses what is reviewed as unsupported),
    else the difference described."""
    try:
        gx, gy = _gorvex.transform_points(lons, lats, src, dst)
    except GorvexError as e:
        if not (np.isfinite(tx).any() and np.isfinite(ty).any()):
            return None
        if refusal_reviewed:
            return None
        return f"{form}: refused ({type(e).__name__}: {str(e)[:120]}) where pyproj projects"
    worst, missing, _ = _worst(tx, ty, np.asarray(gx, float), np.asarray(gy, float))
    if worst > TOLERANCE_M or missing:
        return f"{form}: worst {worst:.4g} m, {missing} point(s) missing"
    return None


@pytest.mark.parametrize("op,trial", _cases(), ids=[f"{op}-{t}" for op, t in _cases()])
def test_method_with_drawn_parameters(op, trial):
    params, ell = draw(op, trial)
    text = proj_text(op, params, ell)
    lons = [params.get("lon_0", 0) + d for d in OFFSETS]
    oracle = _oracle(text, ell, lons, LATS)
    if oracle is None:
        pytest.skip(f"pyproj refuses {text}")
    crs, geog, tx, ty = oracle
    src = " ".join(["+proj=longlat", ell, "+no_defs"])
    reviewed = _refusal_reviewed(op, params, ell)
    problems = [_check(op, "PROJ string", src, text, lons, LATS, tx, ty, reviewed)]
    # The same CRS as pyproj writes it in WKT, where PROJ has a WKT method
    # for it (not a PROJ-string extension).
    # pyproj's own reading of its WKT is the expected value of that form
    # (a text like +R_V that WKT cannot carry may come back otherwise).
    wkt = crs.to_wkt()
    if wkt and 'METHOD["PROJ ' not in wkt and "+proj=" not in wkt:
        wx, wy = _project(pyproj.CRS(wkt), geog, lons, LATS)
        problems.append(_check(op, "WKT", geog.to_wkt(), wkt, lons, LATS, wx, wy, reviewed))
    problems = [p for p in problems if p]
    why = known_fault(op, params, ell)
    if why:
        assert problems, f"{text}: now agrees with pyproj; remove its known fault ({why})"
        pytest.xfail(f"{why}: {'; '.join(problems)}")
    assert not problems, f"{text}: " + "; ".join(problems)


def test_unsupported_list_is_reviewed():
    # Every entry names a method pyproj has, and one we really refuse: a
    # method that now projects leaves the list.
    for op, why in sorted(UNSUPPORTED.items()):
        assert why and op in pyproj.list.get_proj_operations_map(), op
        with pytest.raises(GorvexError):
            _gorvex.transform_points([10.0], [20.0], "+proj=longlat +ellps=WGS84 +no_defs",
                                     f"+proj={op} +ellps=WGS84 +no_defs")


# Fixed cases of the radius options and of the methods the reference puts
# on the authalic sphere whatever the text says, in each text form pyproj
# writes: (text, why it is a known fault or None).
RADIUS_CASES = [
    ("+proj=mill +ellps=WGS84", None),
    ("+proj=vandg +ellps=intl +lon_0=10", None),
    ("+proj=mill +R=6371000", None),
    ("+proj=mill +ellps=WGS84 +R_A", None),
    ("+proj=mill +ellps=WGS84 +R_V", None),
    ("+proj=vandg +ellps=WGS84 +R_a", None),
    ("+proj=mill +datum=WGS84 +R_A",
     "with +datum the reference takes the sphere's latitudes through geocentric coordinates (geocentric "
     "latitude), with +ellps as they are; ours as they are in both: 25 km"),
]


@pytest.mark.parametrize("text,why", RADIUS_CASES, ids=[c[0] for c in RADIUS_CASES])
@pytest.mark.parametrize("form", ["proj", "WKT2_2019", "WKT1_GDAL", "WKT1_ESRI"])
def test_radius_options_and_authalic_methods(text, why, form):
    crs = pyproj.CRS(text + " +type=crs")
    geog = crs.geodetic_crs
    given = text if form == "proj" else crs.to_wkt(form)
    if not given:
        pytest.skip(f"pyproj writes no {form} for {text}")
    if form != "proj" and "+proj=" in given:
        # The structured WKT says the method and the ellipsoid only; pyproj
        # reads the radius option back from the PROJ string it embeds in a
        # REMARK or EXTENSION, which is no part of the WKT's definition.
        pytest.skip(f"{form} of {text} carries the radius option only in an embedded PROJ string")
    lons, lats = [10.0, -70.0, 150.0], [40.0, -50.0, 5.0]
    tx, ty = _project(pyproj.CRS(given), geog, lons, lats)
    gx, gy = _gorvex.transform_points(lons, lats, geog.to_wkt(), given)
    worst = float(np.max(np.hypot(np.asarray(gx) - tx, np.asarray(gy) - ty)))
    if why and form == "proj":
        assert worst > TOLERANCE_M, f"{text} now agrees; remove its known fault"
        pytest.xfail(f"{why} (worst {worst:.4g} m)")
    assert worst <= TOLERANCE_M, f"{text} as {form}: worst {worst:.4g} m"


def test_gauss_schreiber_is_written_as_itself_or_refused():
    # A CRS text written for a raster must put points where the given CRS
    # does; Gauss-Schreiber transverse Mercator was once written as Gall's
    # stereographic, thousands of kilometres away.
    text = "+proj=gstmerc +lat_0=-21.1166666667 +lon_0=55.5333333333 +k_0=1 +x_0=160000 +y_0=50000 +ellps=intl +no_defs"
    try:
        wkt = _gorvex.Raster.from_array(np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=text).crs_wkt
    except GorvexError:
        return
    crs = pyproj.CRS(text + " +type=crs")
    want = _project(crs, crs.geodetic_crs, [55.5], [-21.0])
    got = _project(pyproj.CRS(wkt), pyproj.CRS(wkt).geodetic_crs, [55.5], [-21.0])
    assert float(np.hypot(want[0] - got[0], want[1] - got[1])[0]) <= TOLERANCE_M, wkt
