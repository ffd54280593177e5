"""`help()` is the reference a user reads: every public callable says what it
takes, what it gives back and which gorvex.errors classes it raises, and names
only things that exist."""
import inspect
import re

import pytest

import _gorvex
import gorvex
from gorvex import errors

ERROR_CLASSES = set(errors.__all__)


def public_callables():
    """(qualified name, object) of every public function of the module and
    every public method of its classes."""
    out = []
    for name, obj in vars(_gorvex).items():
        if name.startswith("_"):
            continue
        if isinstance(obj, type):
            for mname, member in vars(obj).items():
                if mname.startswith("_"):
                    continue
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if callable(member):
                    out.append((f"{name}.{mname}", member))
        elif callable(obj):
            out.append((name, obj))
    return out


CALLABLES = public_callables()


def test_the_module_has_its_public_callables():
    names = {n for n, _ in CALLABLES}
    # A few anchors: a binding that loses its method table would empty the list.
    assert {"open_raster", "write_vector", "warp", "calc", "Raster.read", "Layer.to_crs",
            "PointCloud.reproject"} <= names
    assert "help(gorvex." in gorvex.__doc__, "help(gorvex) says where the reference is"


def sections(doc: str):
    """The names of the Google-style sections of a docstring."""
    return set(re.findall(r"^(Args|Returns|Raises|Yields|Example|Examples):\s*$", doc, re.M))


@pytest.mark.parametrize("name, obj", CALLABLES, ids=[n for n, _ in CALLABLES])
def test_every_public_callable_documents_its_contract(name, obj):
    doc = inspect.getdoc(obj) or ""
    found = sections(doc)
    assert "Raises" in found, f"{name}: no Raises section"
    raised = re.split(r"^\w+:\s*$", doc.split("Raises:", 1)[1], flags=re.M)[0]
    named = set(re.findall(r"^\s+(\w+):", raised, re.M))
    assert named and named <= ERROR_CLASSES | {"TypeError", "ValueError", "KeyError", "IndexError", "RuntimeError", "ImportError", "MemoryError"}, \
        f"{name}: Raises names {sorted(named)}"
    assert "Returns" in found, f"{name}: no Returns section"
    try:
        params = [p for p in inspect.signature(obj).parameters.values() if p.name not in ("self", "$self")]
    except (TypeError, ValueError):
        params = []
    if params:
        assert "Args" in found, f"{name}: parameters {[p.name for p in params]} but no Args section"
        args = re.split(r"^\w+:\s*$", doc.split("Args:", 1)[1], flags=re.M)[0]
        for p in params:
            if p.kind in (p.VAR_KEYWORD, p.VAR_POSITIONAL):
                continue
            assert re.search(rf"\b{re.escape(p.name)}\b", args), f"{name}: parameter {p.name} undocumented"


def all_docstrings():
    yield "_gorvex", _gorvex.__doc__ or ""
    yield "gorvex", gorvex.__doc__ or ""
    for name, obj in vars(_gorvex).items():
        if isinstance(obj, type):
            yield name, obj.__doc__ or ""
            for mname, member in vars(obj).items():
                doc = getattr(member, "__doc__", None)
                if doc and not mname.startswith("__"):
                    yield f"{name}.{mname}", doc
    for name, obj in CALLABLES:
        yield name, obj.__doc__ or ""


def test_no_docstring_names_a_missing_command_or_function():
    known = set(vars(_gorvex)) | set(vars(gorvex)) | ERROR_CLASSES
    for cls in (o for o in vars(_gorvex).values() if isinstance(o, type)):
        known |= set(dir(cls))
    bad = []
    for where, doc in all_docstrings():
        # There is no command-line program: `gorvex <word>` in a text is a command that does not exist.
        for cmd in re.findall(r"`gorvex (\w+)", doc):
            bad.append(f"{where}: command `gorvex {cmd}`")
        for fn in re.findall(r"\bgorvex\.(\w+)", doc):
            if fn not in known:
                bad.append(f"{where}: gorvex.{fn}")
        # `name(...)` in backticks is one of ours unless it is plainly a Python or NumPy call.
        for fn in re.findall(r"`(?:\w+\.)*?(\w+)\(", doc):
            if fn not in known and fn not in PYTHON_NAMES:
                bad.append(f"{where}: `{fn}(`")
    assert not bad, "\n".join(bad)


# Names a docstring may call that are not ours (Python built-ins, NumPy, the
# expression functions of calc).
PYTHON_NAMES = {"help", "open", "len", "str", "float", "int", "list", "dict", "tuple", "bytes", "astype", "where",
                "min", "max", "abs", "sqrt", "log", "exp", "sin", "cos", "tan", "isnan", "to_wkt", "read_dataframe",
                "from_arrow", "to_arrow", "GeoDataFrame", "array", "asarray", "round", "floor", "ceil", "pow",
                "clip", "log10", "arctan2", "atan2", "mean", "sum", "nanmean", "table", "DataFrame",
                "float32", "float64", "int16", "int32", "uint8", "uint16"}


def test_calc_ndvi_example_is_right_on_integer_bands():
    """The NDVI example of calc's docstring, run as written on uint16 bands
    (red as band 3 of a 3-band raster), gives the NDVI of float arithmetic,
    negative values included."""
    np = pytest.importorskip("numpy")
    example = re.search(r"^\s*(calc\(.*\))\s*$", inspect.getdoc(_gorvex.calc), re.M)
    assert example, "calc's docstring has a one-line example call"
    rng = np.random.default_rng(3)
    nir = rng.integers(0, 10000, (20, 30), dtype=np.uint16)
    red = rng.integers(0, 10000, (20, 30), dtype=np.uint16)
    red[0, 0], nir[0, 0] = 9000, 100  # red > nir: a difference that unsigned arithmetic would wrap
    t = (0.0, 1.0, 0.0, 30.0, 0.0, -1.0)
    bands = np.stack([np.zeros_like(red), np.ones_like(red), red])
    out = eval(example.group(1), {"calc": _gorvex.calc, "red": _gorvex.Raster.from_array(bands, t),
                                  "nir": _gorvex.Raster.from_array(nir, t)}).read(band=1)
    n, r = nir.astype("float64"), red.astype("float64")
    with np.errstate(invalid="ignore", divide="ignore"):
        want = (n - r) / (n + r)
    assert np.allclose(out, want, rtol=1e-6, equal_nan=True)
    assert out[0, 0] < 0
