"""Every layer path keeps the values it is given: seeded layers (layer_gen.py:
infinities and NaN, -0.0, whole floats, dates and date-times, codes with
leading zeros, long and non-ASCII text, nulls) go through the open of every
format, convert, every vector writer, to_geopandas and from_arrow of a GeoDataFrame,
to_arrow/from_arrow of tables, and what comes out is compared with what pyogrio
(GDAL) or pyarrow give for the same path: the same columns, dtypes and
values, or a gorvex error and no output. What another branch still changes
is listed in EXCEPTIONS with its reason; any other difference fails."""
import math
import os
import warnings

import numpy as np
import pytest

import _gorvex
import gorvex.errors as gerr
from sweep_support import sweep_stride

import layer_gen

pd = pytest.importorskip("pandas")
gpd = pytest.importorskip("geopandas")
pa = pytest.importorskip("pyarrow")
pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) is the oracle of the layer path sweep")

GORVEX_ERRORS = tuple(getattr(gerr, n) for n in ("NotFoundError", "GorvexIOError", "InvalidDataError", "CRSError",
                                                  "UnsupportedError", "InvalidArgumentError"))

# (driver, extension, pyogrio's layer options for the same output, its open
# options when reading, and the columns the format cannot hold at all).
FORMATS = [
    ("GPKG", "gpkg", {}, {}, ()),
    ("GeoJSON", "geojson", {}, {}, ()),
    ("FlatGeobuf", "fgb", {}, {}, ()),
    ("ESRI Shapefile", "shp", {}, {}, ()),
    # Our CSV reader types its columns, as the reference does when asked to.
    ("CSV", "csv", {"GEOMETRY": "AS_WKT"}, {"AUTODETECT_TYPE": "YES"}, ()),
    ("GML", "gml", {}, {}, ()),
    # MapInfo text fields hold 254 bytes: the reference cuts long text inside
    # a character and then cannot read its own file.
    ("MapInfo File", "tab", {}, {}, ("long",)),
]

# "path|column" -> why the path does not give what the reference gives yet.
EXCEPTIONS = {
    # Where the reference writer loses digits and ours keeps the value.
    "write:GeoJSON|real": "the reference writes 15 significant digits (0.30000000000000004 -> 0.3); ours round-trip",
    "convert:GeoJSON|real": "the reference writes 15 significant digits (0.30000000000000004 -> 0.3); ours round-trip",
    "write:GML|real": "the reference writes 15 significant digits; ours round-trip",
    "convert:GML|real": "the reference writes 15 significant digits; ours round-trip",
    "write:CSV|real": "the reference writes 15 significant digits; ours round-trip",
    "convert:CSV|real": "the reference writes 15 significant digits; ours round-trip",
    "write:ESRI Shapefile|real": "the reference's dBase width turns 1e300 into 1e23; ours keeps it",
    "convert:ESRI Shapefile|real": "the reference's dBase width turns 1e300 into 1e23; ours keeps it",
    # Readers that differ on white space around text values.
    "open:ESRI Shapefile|text": "the reference trims white space around dBase values; ours keeps it",
}


def excepted(case, column):
    return f"{case}|{column}" in EXCEPTIONS


def quiet(f, *a, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return f(*a, **kw)


def kind_of(series):
    """The dtype family a reader gave a column: 'float', 'int', 'bool',
    'text', 'datetime64[ms]' (with its zone), or the dtype's own name."""
    dtype = series.dtype
    if pd.api.types.is_float_dtype(dtype):
        return "float"
    if pd.api.types.is_integer_dtype(dtype):
        return "int"
    if pd.api.types.is_bool_dtype(dtype):
        return "bool"
    if pd.api.types.is_string_dtype(dtype) or dtype == object:
        values = [v for v in series if v is not None and not (isinstance(v, float) and math.isnan(v))]
        return "text" if all(isinstance(v, str) for v in values) else "object"
    return str(dtype)


def same_value(a, b):
    nulls = [v is None or v is pd.NaT or (isinstance(v, float) and math.isnan(v)) for v in (a, b)]
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if any(nulls):
        return all(nulls)
    return a == b


def differences(got, want, columns):
    """The columns whose dtype family or values differ, rows matched by "n"."""
    got = got.sort_values("n").reset_index(drop=True)
    want = want.sort_values("n").reset_index(drop=True)
    out = {}
    for c in columns:
        if c not in want.columns:
            continue
        if c not in got.columns:
            out[c] = "missing"
            continue
        if kind_of(got[c]) != kind_of(want[c]):
            out[c] = f"dtype {got[c].dtype} != {want[c].dtype}"
            continue
        bad = [i for i, (a, b) in enumerate(zip(got[c].tolist(), want[c].tolist())) if not same_value(a, b)]
        if bad:
            i = bad[0]
            out[c] = f"row {i}: {got[c].tolist()[i]!r} != {want[c].tolist()[i]!r}"
    if "geometry" in want.columns and "geometry" in got.columns:
        if not all(g.equals_exact(w, 1e-9) for g, w in zip(got.geometry, want.geometry)):
            out["geometry"] = "geometries differ"
    return out


def check(case, got, want, columns=("n",) + tuple(layer_gen.COLUMNS) + ("day",)):
    found = {c: d for c, d in differences(got, want, columns).items() if not excepted(case, c)}
    assert not found, f"{case}: {found}"


def pyogrio_write(frame, path, driver, layer_options):
    quiet(pyogrio.write_dataframe, frame, path, driver=driver, **layer_options)


def read(path, **open_options):
    return quiet(pyogrio.read_dataframe, path, **open_options)


SEEDS = [11, 12, 13]
OPEN_CASES = [pytest.param(seed, f, id=f"{seed}-{f[0]}") for seed in SEEDS for f in FORMATS]


@pytest.mark.parametrize("seed,fmt", OPEN_CASES[::sweep_stride(3)])
def test_open_gives_what_pyogrio_reads(tmp_path, seed, fmt):
    driver, ext, layer_options, open_options, dropped = fmt
    src = str(tmp_path / f"src.{ext}")
    pyogrio_write(layer_gen.frame(seed).drop(columns=list(dropped)), src, driver, layer_options)
    want = read(src, **open_options)
    got = _gorvex.open_vector(src).layers[0].to_geopandas()
    check(f"open:{driver}", got, want)


@pytest.mark.parametrize("seed", SEEDS[::sweep_stride(3)])
def test_open_of_a_geojson_document_types_its_dates_as_pyogrio_does(tmp_path, seed):
    src = tmp_path / "doc.geojson"
    import json
    src.write_text(json.dumps(layer_gen.geojson(seed), ensure_ascii=False), encoding="utf-8")
    want = read(str(src))
    got = _gorvex.open_vector(str(src)).layers[0].to_geopandas()
    check("open:geojson-doc", got, want)
    assert str(got["day"].dtype) == "datetime64[ms]" and str(got["ts"].dtype) == "datetime64[ms]"


WRITE_CASES = [pytest.param(seed, how, f, id=f"{seed}-{how}-{f[0]}") for seed in SEEDS for how in ("write", "convert")
               for f in FORMATS]


@pytest.mark.parametrize("seed,how,fmt", WRITE_CASES[::sweep_stride(4)])
def test_writers_and_convert_give_what_pyogrio_writes(tmp_path, seed, how, fmt):
    # The same GeoPackage goes out through gorvex and through pyogrio; both
    # outputs are read by pyogrio.
    driver, ext, layer_options, open_options, dropped = fmt
    src = str(tmp_path / "src.gpkg")
    pyogrio_write(layer_gen.frame(seed).drop(columns=list(dropped)), src, "GPKG", {})
    ref = str(tmp_path / f"ref.{ext}")
    pyogrio_write(read(src), ref, driver, layer_options)
    out = str(tmp_path / "out" / f"out.{ext}")
    os.mkdir(tmp_path / "out")
    try:
        if how == "write":
            _gorvex.write_vector(_gorvex.open_vector(src).layers[0], out)
        else:
            _gorvex.convert(src, out)
    except GORVEX_ERRORS:
        # A refusal leaves nothing behind.
        assert os.listdir(tmp_path / "out") == []
        assert excepted(f"{how}:{driver}", "refused"), f"{how}:{driver} refused"
        return
    check(f"{how}:{driver}", read(out, **open_options), read(ref, **open_options))


@pytest.mark.parametrize("seed", SEEDS[::sweep_stride(2)])
def test_geopandas_round_trip_keeps_the_frame(seed):
    frame = layer_gen.frame(seed)
    got = _gorvex.Layer.from_arrow(frame).to_geopandas()
    check("geopandas", got, frame)
    assert list(got.columns) == list(frame.columns)


@pytest.mark.parametrize("seed", SEEDS[::sweep_stride(2)])
def test_arrow_paths_give_what_pyarrow_holds(tmp_path, seed):
    src = str(tmp_path / "src.gpkg")
    pyogrio_write(layer_gen.frame(seed), src, "GPKG", {})
    # The reference's Arrow read of the file: our own read, and the table
    # taken in and given back, must hold the same values.
    _, want = quiet(pyogrio.read_arrow, src)
    from_file = pa.table(_gorvex.open_vector(src).layers[0].to_arrow())
    back = pa.table(_gorvex.Layer.from_arrow(want).to_arrow())
    for name in ["n"] + layer_gen.COLUMNS:
        expected = want.column(name).to_pylist()
        for label, table in (("open", from_file), ("from_arrow", back)):
            got = table.column(name).to_pylist()
            assert len(got) == len(expected)
            bad = [i for i, (a, b) in enumerate(zip(got, expected)) if not same_value(a, b)]
            assert not bad or excepted(f"arrow:{label}", name), \
                f"{label}|{name}: {got[bad[0]]!r} != {expected[bad[0]]!r}"


def test_from_arrow_keeps_infinities_and_nan_apart_from_nulls():
    # Only the validity bitmap makes a null; float16/32/64 alike.
    values = [math.inf, -math.inf, math.nan, None, -0.0, 2500.0]
    table = pa.table({
        "f64": pa.array(values, pa.float64()),
        "f32": pa.array(values, pa.float32()),
        "f16": pa.array([None if v is None else np.float16(v) for v in values], pa.float16()),
    })
    layer = _gorvex.Layer.from_arrow(table)
    back = pa.table(layer.to_arrow())
    for name in ("f64", "f32", "f16"):
        got = back.column(name).to_pylist()
        assert [v is None for v in got] == [v is None for v in values], name
        assert all(same_value(float(a), float(b)) for a, b in zip(got, values) if b is not None), (name, got)
    got = layer.to_geopandas()["f64"].tolist()
    assert got[:2] == [math.inf, -math.inf] and math.isnan(got[2]) and str(got[4]) == "-0.0"


def test_exception_list_names_its_reasons():
    assert all(reason.strip() for reason in EXCEPTIONS.values())
    paths = {"open", "write", "convert", "geopandas", "arrow"}
    assert all(key.split(":")[0] in paths for key in EXCEPTIONS)
