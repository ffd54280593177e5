"""Every vector file of the public sample corpus reads as the reference reads it.

Each file that either side opens as vector data is read by our reader and by
the reference (pyogrio's GDAL; pyarrow for GeoParquet; mapbox-vector-tile for
single tiles; the pmtiles package for PMTiles archives), each side in its own
child interpreter, so a crash is a failure naming its signal. Both ways are
compared: opens or not, layers, feature counts, field names and kinds, values,
geometries, CRS. Then each layer we read is written back by our writer of the
same format, and the reference reads what we wrote. Where the vector library
has its own reader of the format the core read a file as, that reader's
record is held to the reference too (its differences listed as "library-...").

Differences that are reviewed and kept live in corpus_vector_exceptions.json
beside this file, one reason each; any other difference fails, and so does an
entry whose difference has gone.
"""
import concurrent.futures
import datetime
import json
import math
import pathlib

import pytest

from corpus_support import ChildFailed, corpus_root, run_in_child
from corpus_vector_sides import LIBRARY_DRIVERS
from sweep_support import sweep_stride

pyogrio = pytest.importorskip("pyogrio")
pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")
pyproj = pytest.importorskip("pyproj")
pytest.importorskip("mapbox_vector_tile")
pytest.importorskip("pmtiles")

SIDES = pathlib.Path(__file__).with_name("corpus_vector_sides.py")
EXCEPTIONS = json.loads(pathlib.Path(__file__).with_name("corpus_vector_exceptions.json").read_text())

# Rasters, point clouds and side files: another test reads the first two, and
# side files are read with the file they belong to.
NOT_VECTOR = {".tif", ".tiff", ".ovr", ".msk", ".las", ".laz", ".copc", ".nc", ".h5", ".hdf", ".jp2", ".jpg",
              ".jpeg", ".png", ".webp", ".img", ".asc", ".grd", ".ptx", ".pts", ".bin", ".mat", ".obj", ".mtl",
              ".prj", ".cpg", ".qpj", ".shx", ".wld", ".rpb", ".xsd", ".md", ".r", ".gitignore", ".gitmodules",
              ".gitattributes", ".nvmrc", ".toml", ".example", ".typed", ".ts", ".js", ".in", ".py", ".sh", ".ogrinfo",
              ".dat", ".mb56", ".fbi", ".sql", ".wkt", ".feather", ".vrt", ".vpc", ".aux", ".xml"}
BATCH = 40


def candidates(root):
    """Every corpus file a vector reader might claim, as paths relative to the root."""
    out = []
    for path in sorted(root.rglob("*")):
        if not path.is_file():
            continue
        name = path.name.lower()
        ext = path.suffix.lower()
        if ext in NOT_VECTOR or name in ("license", "package.json", "package-lock.json") or "license" in name:
            continue
        if ext == ".dbf" and path.with_suffix(".shp").exists():
            continue  # read as part of its shapefile
        if path.parent.name == "bin" and not ext:
            continue  # scripts
        out.append(path.relative_to(root).as_posix())
    return out


def swept(files):
    """The files a run reads: every one, except that `make test` takes every
    tenth of the public tile samples of real cities (some two hundred tiles
    of the same kind); `make sweep` reads them all."""
    step = sweep_stride(10)
    tiles = [f for f in files if "/real-world/" in f]
    keep = set(tiles[::step])
    return [f for f in files if "/real-world/" not in f or f in keep]


def batches():
    root = corpus_root()
    if root is None:
        return [pytest.param([], id="no-corpus")]
    files = swept(candidates(root))
    return [pytest.param(files[i:i + BATCH], id=f"{files[i].split('/')[0]}-{i // BATCH}")
            for i in range(0, len(files), BATCH)]


def in_child(function, *args):
    """The child's result, or, where a batch crashed, each file's own result
    (the crash recorded against the file that caused it)."""
    paths = args[0]
    try:
        return run_in_child(SIDES, function, *args, timeout=300)
    except ChildFailed:
        out = {}
        for path in paths:
            try:
                out.update(run_in_child(SIDES, function, [path], *args[1:], timeout=120))
            except ChildFailed as e:
                out[path] = {"ok": False, "error": f"crash: {str(e)[:300]}", "crash": True}
        return out


# --- comparing records ----------------------------------------------------------------

def plain(v):
    """A cell value reduced to what it means: naive datetimes, floats as floats."""
    if isinstance(v, datetime.datetime):
        return v.replace(tzinfo=None) if v.tzinfo is None else v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    if isinstance(v, bytes):
        return v
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    return v


def as_json(v):
    """JSON text (GDAL spaces it, we write it compact) or a list, as the value it holds."""
    if isinstance(v, str) and v[:1] in ("[", "{"):
        try:
            return json.loads(v)
        except ValueError:
            return v
    return v


def same_value(a, b):
    a, b = as_json(plain(a)), as_json(plain(b))
    if isinstance(a, datetime.datetime) and isinstance(b, datetime.datetime):
        # GDAL rounds sub-millisecond digits, we cut them.
        return abs(a - b) <= datetime.timedelta(milliseconds=1)
    if {a, b} <= {"", None} if not isinstance(a, (list, dict)) and not isinstance(b, (list, dict)) else False:
        return True  # CSV has no null: GDAL reads an empty text cell as "", we as no value
    if isinstance(a, str) != isinstance(b, str) and (a is not None and b is not None):
        # A column of mixed value kinds (vector tiles allow them) is text with us.
        return str(a) == str(b) or str(a) == json.dumps(b)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same_value(a[k], b[k]) for k in a)
    if isinstance(a, float) or isinstance(b, float):
        if a is None or b is None:
            return a is b
        try:
            a, b = float(a), float(b)
        except (TypeError, ValueError):
            return False
        return (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    return a == b


class Undecodable(str):
    """WKB shapely cannot take (curves, TINs, rings left open): compared as bytes."""


def surfaces_as_polygons(wkb):
    """Little-endian WKB of a TIN, triangle or polyhedral surface with its type
    codes made MultiPolygon and Polygon: shapely reads no surfaces, and a
    surface is the multi-polygon of its faces (our readers' model of it)."""
    import struct
    codes = {15: 6, 16: 6, 17: 3}
    out = bytearray(wkb)

    def walk(at):
        if out[at] != 1:
            raise ValueError("big-endian")
        code = struct.unpack_from("<I", out, at + 1)[0]
        flags, iso = code & 0xE0000000, code & 0x1FFFFFFF  # EWKB Z/M/SRID flags, ISO code
        base, dims = iso % 1000, iso // 1000
        coords = (2, 3, 3, 4)[dims] + bool(flags & 0x80000000) + bool(flags & 0x40000000)
        if flags & 0x20000000:
            raise ValueError("SRID")
        if base in codes:
            struct.pack_into("<I", out, at + 1, flags | (codes[base] + dims * 1000))
            base = codes[base]
        at += 5
        if base == 1:
            return at + 8 * coords
        n = struct.unpack_from("<I", out, at)[0]
        at += 4
        if base == 2:
            return at + 8 * coords * n
        if base == 3:
            for _ in range(n):
                m = struct.unpack_from("<I", out, at)[0]
                at += 4 + 8 * coords * m
            return at
        for _ in range(n):
            at = walk(at)
        return at

    walk(0)
    return bytes(out)


def geometry(wkb):
    if wkb is None:
        return None
    try:
        if wkb[:1] == b"\x01" and (int.from_bytes(wkb[1:5], "little") & 0x1FFFFFFF) % 1000 in (15, 16, 17, 7):
            wkb = surfaces_as_polygons(wkb)
    except (ValueError, IndexError):
        pass
    try:
        g = shapely.from_wkb(wkb)
    except (shapely.errors.GEOSException, NotImplementedError) as e:
        return Undecodable(f"undecodable WKB ({e}) {wkb[:16].hex()}")
    return None if g is None or g.is_empty else g


def same_geometry(a, b, promote=False):
    """WKB-equal, or the same type and coordinates within 1e-9 relative.
    `promote` lets a one-part multi geometry equal its part (formats that
    store only multi kinds, or only single ones)."""
    if a == b:
        return True
    ga, gb = geometry(a), geometry(b)
    if ga is None or gb is None:
        return ga is None and gb is None
    if isinstance(ga, Undecodable) or isinstance(gb, Undecodable):
        return False
    if promote:
        ga, gb = single(ga), single(gb)
    if ga.geom_type != gb.geom_type or ga.has_z != gb.has_z:
        return False
    scale = max(1.0, float(abs(shapely.get_coordinates(ga)).max(initial=0)))
    return bool(shapely.equals_exact(ga, gb, tolerance=1e-9 * scale))


def single(g):
    if g.geom_type.startswith("Multi") and len(g.geoms) == 1:
        return g.geoms[0]
    if g.geom_type == "Polygon":
        return shapely.orient_polygons(g) if hasattr(shapely, "orient_polygons") else shapely.geometry.polygon.orient(g)
    return g


def same_crs(a, b, lonlat_default=False):
    """`lonlat_default`: the format's own rule gives WGS 84 where the file names
    no CRS (TopoJSON; CSV whose coordinates are all longitude/latitude), which
    GDAL leaves unset."""
    if lonlat_default and a and not b:
        return pyproj.CRS.from_user_input(a).to_epsg() == 4326
    if not a or not b:
        return not a and not b
    try:
        ca, cb = pyproj.CRS.from_user_input(a), pyproj.CRS.from_user_input(b)
    except pyproj.exceptions.CRSError:
        return a == b
    # A CRS bound to WGS 84 by a transformation is its source CRS here.
    ca, cb = (c.source_crs if c.is_bound else c for c in (ca, cb))
    # GDAL calls a GeoJSON CRS with heights EPSG:4979: the same horizontal CRS.
    if ca.equals(cb, ignore_axis_order=True) or ca.to_2d().equals(cb.to_2d(), ignore_axis_order=True):
        return True
    ea, eb = ca.to_epsg(min_confidence=70), cb.to_epsg(min_confidence=70)
    return ea is not None and ea == eb


# Kinds that hold the same values: numbers, and JSON kept as text or as a list.
JSON = {"text", "list", "extension<arrow.json>"}
SAME_KINDS = {"int": {"int", "real"}, "real": {"int", "real"}, **{k: JSON for k in JSON}}


def compare_layer(ours, ref, where, fields=True, promote=False, field_name=lambda n: n, lonlat_default=False,
                  skip=()):
    """The differences of one layer, as (aspect, text) pairs."""
    out = []
    if ours["count"] != ref["count"]:
        return [("count", f"{where}: {ours['count']} features, reference {ref['count']}")]
    if fields:
        ref_fields = dict(ref["fields"])
        # Field order is not compared: GDAL orders GeoJSON fields its own way.
        our_names = [field_name(n) for n, _ in ours["fields"]]
        if sorted(our_names) != sorted(n for n, _ in ref["fields"]):
            out.append(("fields", f"{where}: fields {our_names}, reference {[n for n, _ in ref['fields']]}"))
        for name, kind in ours["fields"]:
            theirs = ref_fields.get(field_name(name))
            if theirs is None or name in skip:
                continue
            if theirs != kind and not {theirs, kind} <= SAME_KINDS.get(kind, set()):
                out.append(("types", f"{where}: field {name} is {kind}, reference {theirs}"))
                continue
            got, want = ours["columns"][name], ref["columns"][field_name(name)]
            bad = [i for i, (a, b) in enumerate(zip(got, want)) if not same_value(a, b)]
            if bad:
                i = bad[0]
                out.append(("values", f"{where}: {name} row {i}: {got[i]!r}, reference {want[i]!r} "
                                      f"({len(bad)} rows)"))
    bad = [i for i, (a, b) in enumerate(zip(ours["wkb"], ref["wkb"])) if not same_geometry(a, b, promote)]
    if bad:
        i = bad[0]
        out.append(("geometry", f"{where}: row {i}: {str(geometry(ours['wkb'][i]))[:150]}, reference "
                                f"{str(geometry(ref['wkb'][i]))[:150]} ({len(bad)} rows)"))
    if not same_crs(ours["crs"], ref["crs"], lonlat_default):
        out.append(("crs", f"{where}: CRS {str(ours['crs'])[:80]!r}, reference {str(ref['crs'])[:80]!r}"))
    return out


def compare(ours, ref):
    """The differences between our record of a file and the reference's."""
    if ours.get("crash"):
        return [("crash", ours["error"])]
    if ref.get("invalid"):
        return []  # no reference reading; reading it without a crash is all that is asked
    # A dataset without layers holds no vector data, whether opened or refused.
    if not ours["ok"] and ref["ok"] and not ref.get("layers") and "archive" not in ref:
        return []
    if ours["ok"] and not ref["ok"] and not ours["layers"]:
        return []
    if ours["ok"] != ref["ok"]:
        return [("opens", f"ours {'opens' if ours['ok'] else ours['error']}; "
                          f"reference {'opens' if ref['ok'] else ref['error']}")]
    if not ours["ok"]:
        return []
    if "archive" in ref:
        # A tile archive: we read one zoom level whole (its highest), features
        # cut at tile edges joined again; the reference counts the features of
        # each tile of that level. The layer names must agree.
        names = sorted(la["name"] for la in ours["layers"])
        return [] if names == sorted(ref["archive"]) else [("layers", f"layers {names}, reference {sorted(ref['archive'])}")]
    out = []
    names, ref_names = [la["name"] for la in ours["layers"]], [la["name"] for la in ref["layers"]]
    if sorted(names) != sorted(ref_names):
        out.append(("layers", f"layers {names}, reference {ref_names}"))
        if len(names) != 1 or len(ref_names) != 1:
            return out
        pairs = [(ours["layers"][0], ref["layers"][0])]
    else:
        by_name = {la["name"]: la for la in ref["layers"]}
        pairs = [(la, by_name[la["name"]]) for la in ours["layers"]]
    lonlat_default = ours.get("driver") in ("CSV", "TopoJSON")
    # mapbox-vector-tile cannot tell a feature without an id from id 0.
    skip = ("mvt_id",) if ours.get("driver") == "MVT" and not ref.get("reader") == "gdal" else ()
    for mine, theirs in pairs:
        out += compare_layer(mine, theirs, f"layer {mine['name']}", lonlat_default=lonlat_default, skip=skip)
    return out


# Write-back: what each format keeps of a layer. Shapefile field names stop at
# ten characters; GPX and KML keep their own fixed fields; formats that store
# only multi kinds (Shapefile polygons and lines) promote.
WRITTEN_FIELDS = {".shp": lambda n: n[:10], ".gpx": None, ".kml": None}
# Columns our writers add that the reference reads as fields: the WKT column
# a CSV carries its geometries in (GDAL keeps geometry columns as fields, as
# we do). A source field of that name is written beside it as WKT_1, since a
# header names each column once.
WRITTEN_EXTRA = {".csv": {"WKT", "WKT_1"}}


def in_our_order(ours, theirs):
    """The reference's rows in our order, matched by geometry: an indexed
    FlatGeobuf stores its features in the order of its spatial index."""
    if ours["count"] != theirs["count"]:
        return theirs
    free = {}
    for i, g in enumerate(theirs["wkb"]):
        free.setdefault(g, []).append(i)
    order = []
    for g in ours["wkb"]:
        taken = free.get(g)
        if not taken:
            return theirs
        order.append(taken.pop(0))
    columns = {n: [v[i] for i in order] for n, v in theirs["columns"].items()}
    return dict(theirs, columns=columns, wkb=[theirs["wkb"][i] for i in order])


def compare_written(source, written, ref_of_written):
    out = []
    for k, target in written:
        if target.startswith("error "):
            out.append(("write", f"layer {k}: {target[6:]}"))
            continue
        got = ref_of_written[target]
        if not got["ok"]:
            out.append(("write", f"layer {k}: the reference cannot read what we wrote: {got['error']}"))
            continue
        ext = pathlib.Path(target).suffix
        rename = WRITTEN_FIELDS.get(ext, lambda n: n)
        theirs = got["layers"][0]
        extra = WRITTEN_EXTRA.get(ext, set())
        theirs = dict(theirs, fields=[f for f in theirs["fields"] if f[0] not in extra])
        source_layer = dict(source["layers"][k], fields=[f for f in source["layers"][k]["fields"] if f[0] not in extra])
        if ext == ".fgb":
            theirs = in_our_order(source_layer, theirs)
        for d in compare_layer(source_layer, theirs, f"written layer {k}", fields=rename is not None,
                               promote=True, field_name=rename or (lambda n: n),
                               lonlat_default=ext in (".csv", ".topojson")):
            out.append(("write-" + d[0], d[1]))
    return out


def check(rel, differences):
    """Fails on any difference the exception list does not name for this file,
    and on an entry whose differences are gone."""
    allowed = EXCEPTIONS.get(rel, {}).get("differs", [])
    unexpected = [f"{aspect}: {text}" for aspect, text in differences if aspect not in allowed]
    stale = rel in EXCEPTIONS and not differences
    return unexpected, stale


@pytest.mark.parametrize("files", batches())
def test_corpus_vector_file_reads_as_reference_reads_it(files, corpus, tmp_path):
    paths = [str(corpus / f) for f in files]
    ours_open = in_child("our_opens", paths)
    ref_open = in_child("reference_opens", paths)
    # A crash while probing (a dict in place of True/False) counts as opening:
    # the full read then records it against the file.
    chosen = [p for p in paths if ours_open.get(p) or ref_open.get(p)]
    if not chosen:
        return
    ours = in_child("our_batch", chosen, str(tmp_path))
    # The vector library's own readers, for each file the core read as a
    # format they read, are held to the same reference.
    drivers = {p: ours[p]["driver"] for p in chosen if ours[p]["ok"] and ours[p]["driver"] in LIBRARY_DRIVERS}
    library = in_child("our_batch", list(drivers), str(tmp_path), "library", drivers) if drivers else {}
    written = [t for p in chosen if ours[p]["ok"] for _, t in ours[p].get("written", []) if not t.startswith("error")]
    ref = in_child("reference_batch", chosen, written)
    failures = []
    for p in chosen:
        rel = pathlib.Path(p).relative_to(corpus).as_posix()
        diffs = compare(ours[p], ref[p])
        if ours[p]["ok"] and ref[p]["ok"] and not diffs and "archive" not in ref[p]:
            diffs += compare_written(ours[p], ours[p].get("written", []), ref)
        if p in library:
            diffs += [("library-" + aspect, text) for aspect, text in compare(library[p], ref[p])]
        unexpected, stale = check(rel, diffs)
        if unexpected:
            failures.append(f"{rel}:\n    " + "\n    ".join(unexpected))
        if stale:
            failures.append(f"{rel}: listed as an exception but reads as the reference reads it")
    assert not failures, "\n".join(failures)


def test_exception_list_is_small_and_reasoned(corpus):
    """Each entry has its reason and differences; the list holds at most 5% of the
    vector files compared."""
    files = candidates(corpus)
    for rel, entry in EXCEPTIONS.items():
        assert entry.get("reason") and entry.get("differs"), rel
        assert rel in files, f"{rel}: not a corpus file this test reads"
    paths = [str(corpus / f) for f in files]
    parts = [paths[i::4] for i in range(4)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        opened = [v for part in pool.map(lambda p: run_in_child(SIDES, "reference_opens", p, timeout=300), parts)
                  for v in part.values()]
    total = sum(1 for v in opened if v)
    assert len(EXCEPTIONS) <= 0.05 * total, f"{len(EXCEPTIONS)} exceptions for {total} files"
