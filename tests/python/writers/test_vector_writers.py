"""Every vector writer keeps the values it is given, or refuses before it
writes anything.

Seeded layers of edge values (vector_gen.py: int64 extremes, floats that
need 17 digits, leap, far and impossible dates, zoned and naive date-times,
empty and non-ASCII text, nulls, Z, M, empty and collection geometries) go
through every writer `drivers()` lists for vectors and every writer of the
vector library, and come back through the reference reader: GDAL (pyogrio)
for every format, pyarrow for Parquet. Each value must come back equal, or
the write must fail with a gorvex error and leave no file. What a format
itself cannot hold is listed, with its reason, in vector_writer_exceptions.json
(keys "writer|column", "writer|geometry:Kind" or "writer|geometry:*",
"writer|refuses:text|arrow", "writer|unreadable" and "writer|unreadable:Kind"
for layers of one geometry kind); any other difference fails.
"""
import copy
import json
import pathlib

import pytest

import _gorvex
import gorvex.errors as gerr
from sweep_support import sweep_stride

import vector_gen

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

HERE = pathlib.Path(__file__).parent
EXCEPTIONS = json.loads((HERE / "vector_writer_exceptions.json").read_text())
GORVEX_ERRORS = tuple(getattr(gerr, n) for n in ("NotFoundError", "GorvexIOError", "InvalidDataError", "CRSError",
                                                  "UnsupportedError", "InvalidArgumentError"))

# Tile archives quantise coordinates to their tile grids and carry no
# Z or M: they are written but their geometries are not compared.
TILED = {"MBTiles", "PMTiles", "MVT"}
# The vector library's writers, reached where the core's own writers decline.
LIBRARY = ["FlatGeobuf", "GeoJSON", "TopoJSON", "GeoPackage", "GeoParquet", "GML", "GPX", "KML", "KMZ", "MapInfo",
           "Shapefile"]
LIBRARY_EXT = {"FlatGeobuf": "fgb", "GeoJSON": "geojson", "TopoJSON": "topojson", "GeoPackage": "gpkg",
               "GeoParquet": "parquet", "GML": "gml", "GPX": "gpx", "KML": "kml", "KMZ": "kmz", "MapInfo": "mif",
               "Shapefile": "shp"}


def core_writers():
    out = []
    for d in _gorvex.drivers():
        if d["kind"] != "vector" or not d["write"] or d["name"] in ("MVT",):
            continue
        exts = d["extensions"] if d["name"] == "MapInfo File" else d["extensions"][:1]
        for ext in exts:
            label = d["name"] if len(exts) == 1 else f"{d['name']} ({ext})"
            out.append((label, d["name"], ext))
    return out


WRITERS = [("core", *w) for w in core_writers()] + [("library", f"library {n}", n, LIBRARY_EXT[n]) for n in LIBRARY]


def cases():
    stride = sweep_stride(10)
    seeds = range(0, 40, stride)
    out = []
    for seed in seeds:
        kind = vector_gen.GEOMETRY_KINDS[seed % len(vector_gen.GEOMETRY_KINDS)]
        out.append(vector_gen.text_case(seed, kind=kind, dims=2 + (seed // 7) % 2))
    out += [vector_gen.arrow_case(seed) for seed in range(100, 120, stride * 2)]
    return out


CASES = cases()


def write(source_layer, origin, driver, path):
    if origin == "core":
        _gorvex.write_vector(source_layer, str(path), driver=driver)
    else:
        _gorvex._library_write_vector(source_layer, str(path), driver)


def inside_the_tile_square(source):
    """The GeoJSON source with latitudes within +-85: points beyond the web
    mercator square (85.0511 degrees) are in no tile, as GDAL's writer drops
    them too, and this sweep is about the values of the rows."""
    def limit(c):
        if c and isinstance(c[0], (int, float)):
            return [c[0], max(-85.0, min(85.0, c[1]))] + list(c[2:])
        return [limit(p) for p in c]
    out = copy.deepcopy(source)
    for f in out["features"]:
        if f.get("geometry") and "coordinates" in f["geometry"]:
            f["geometry"]["coordinates"] = limit(f["geometry"]["coordinates"])
    return out


def layer_of(case, driver=None):
    if isinstance(case.source, dict):
        source = inside_the_tile_square(case.source) if driver in TILED else case.source
        # Through the Python front door: gorvex types the texts as it reads them.
        return _gorvex.Layer.from_geojson(source, name="layer", crs="EPSG:4326")
    return _gorvex.from_arrow(case.source, name="layer", crs="EPSG:4326")


def read_back(driver, path, rows):
    """{column: values}, [shapely geometries or None] as the reference reads them."""
    if driver in ("Parquet", "GeoParquet"):
        table = pq.read_table(path)
        # The file's key-value metadata: pyarrow's table schema leaves "geo"
        # out when the stored Arrow schema carries no metadata of its own.
        geo = json.loads(pq.read_metadata(path).metadata[b"geo"])
        gcol = geo["primary_column"]
        geoms = [None if g is None else shapely.from_wkb(g) for g in table.column(gcol).to_pylist()]
        cols = {n: table.column(n).to_pylist() for n in table.column_names if n != gcol}
        return cols, geoms
    layers = [name for name, _ in pyogrio.list_layers(path)]
    chosen = layers[0]
    for name in layers:
        if pyogrio.read_info(path, layer=name)["features"] == rows:
            chosen = name
            break
    _meta, table = pyogrio.read_arrow(path, layer=chosen, datetime_as_string=True)
    gname = _meta.get("geometry_name") or "wkb_geometry"
    cols = {}
    geoms = None
    for n in table.column_names:
        if n == gname:
            geoms = [None if g is None else shapely.from_wkb(g) for g in table.column(n).to_pylist()]
        else:
            cols[n] = table.column(n).to_pylist()
    return cols, geoms


def geometry_same(expected, got):
    if expected is None:
        return got is None or got.is_empty
    want = shapely.from_wkb(expected) if isinstance(expected, bytes) else shapely.geometry.shape(expected)
    if got is None:
        return want.is_empty
    if want.is_empty or got.is_empty:
        return want.is_empty and got.is_empty
    if shapely.has_z(want) != shapely.has_z(got) or shapely.has_m(want) != shapely.has_m(got):
        return False
    if shapely.has_m(want):
        # m values: every ordinate compared, in order.
        a = shapely.get_coordinates(want, include_z=shapely.has_z(want), include_m=True)
        b = shapely.get_coordinates(got, include_z=shapely.has_z(got), include_m=True)
        return a.shape == b.shape and bool((a == b).all())
    a, b = shapely.normalize(want), shapely.normalize(got)
    if shapely.equals_exact(a, b, tolerance=0):
        return True
    # A single part read back as its multi form (or the reverse) is the same value.
    parts_a = [shapely.normalize(p) for p in getattr(a, "geoms", [a])]
    parts_b = [shapely.normalize(p) for p in getattr(b, "geoms", [b])]
    return len(parts_a) == len(parts_b) and all(shapely.equals_exact(x, y, tolerance=0)
                                                and shapely.has_z(x) == shapely.has_z(y)
                                                for x, y in zip(parts_a, parts_b))


def in_row_order(cols, geoms):
    """The rows in the order written: some formats (a FlatGeobuf with its
    spatial index) store features in another order; `rid` numbers them."""
    rid = next((v for k, v in cols.items() if k.lower() in ("rid", "ogr_rid")), None)
    if rid is None or any(r is None for r in rid):
        return cols, geoms
    # Tile archives repeat a feature in every tile it touches: its first copy.
    first = {}
    for i, r in enumerate(rid):
        first.setdefault(int(r), i)
    order = [first[r] for r in sorted(first)]
    cols = {k: [v[i] for i in order] for k, v in cols.items()}
    return cols, None if geoms is None else [geoms[i] for i in order]


def differences(case, driver_label, cols, geoms):
    """{key: first mismatch} for every column and the geometries."""
    cols, geoms = in_row_order(cols, geoms)
    out = {}
    for name, want in case.columns.items():
        got = cols.get(name)
        if got is None:
            # Case-folded or cut names: the one column whose name starts alike.
            # GDAL reads GPX extension elements as "ogr_" fields.
            match = [k for k in cols if k.lower() in (name.lower(), "ogr_" + name.lower())]
            got = cols[match[0]] if match else None
        if got is None:
            out[f"{driver_label}|{name}"] = "column missing"
            continue
        if len(got) != len(want):
            out[f"{driver_label}|{name}"] = f"{len(got)} rows, not {len(want)}"
            continue
        for i, (w, g) in enumerate(zip(want, got)):
            if not vector_gen.same(w, g):
                out[f"{driver_label}|{name}"] = f"row {i}: wrote {w!r}, read {g!r}"
                break
    if case.geometries is not None and geoms is not None:
        for i, (w, g) in enumerate(zip(case.geometries, geoms)):
            if not geometry_same(w, g):
                shown = w.hex() if isinstance(w, bytes) else w
                out[f"{driver_label}|geometry:{case.kind}{'Z' * (case.dims == 3)}"] = f"row {i}: wrote {shown}, read {g}"
                break
    return out


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir())


@pytest.mark.parametrize("origin,label,driver,ext", WRITERS, ids=[w[1] for w in WRITERS])
def test_writer_keeps_values_or_refuses(tmp_path, origin, label, driver, ext):
    problems = {}
    for case in CASES:
        folder = tmp_path / case.name
        folder.mkdir()
        path = folder / f"out.{ext}"
        layer = layer_of(case, driver)
        try:
            write(layer, origin, driver, path)
        except GORVEX_ERRORS as e:
            # A refusal names what it cannot hold and leaves nothing behind.
            assert str(e), f"{label} refused {case} without a message"
            assert leftovers(folder) == [], f"{label} refused {case} ({e}) but left {leftovers(folder)}"
            if f"{label}|refuses:{case.name.split('-')[0]}" not in EXCEPTIONS:
                problems[f"{label}|refuses:{case.name}"] = str(e)
            continue
        if f"{label}|unreadable:{case.kind}" in EXCEPTIONS:
            # The reference reads no features of this kind from the format.
            continue
        reader = "Parquet" if label in ("Parquet", "library GeoParquet") else label
        rows = len(next(iter(case.columns.values())))
        try:
            cols, geoms = read_back(reader, str(path), rows)
        except Exception as e:  # the reference could not read the file at all
            if f"{label}|unreadable" not in EXCEPTIONS:
                problems[f"{label}|unreadable"] = f"{case}: {type(e).__name__}: {e}"
            continue
        if driver in TILED:
            geoms = None
        for key, what in differences(case, label, cols, geoms).items():
            if key not in EXCEPTIONS and key.split(":")[0] + ":*" not in EXCEPTIONS:
                problems.setdefault(key, f"{case}: {what}")
    assert not problems, "\n".join(f"{k}: {v}" for k, v in sorted(problems.items()))


def test_exception_list_is_reviewed():
    # One reason per entry, naming a writer this sweep runs.
    labels = {w[1] for w in WRITERS}
    for key, reason in EXCEPTIONS.items():
        assert key.split("|")[0] in labels, key
        assert isinstance(reason, str) and len(reason) > 10, key
