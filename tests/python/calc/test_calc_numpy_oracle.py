"""calc against NumPy 2 evaluating the same expression text on the same arrays.

Each expression is evaluated twice: by `_gorvex.calc` over rasters made with
`Raster.from_array`, and by Python's own evaluator over the NumPy arrays with
NumPy's functions and dtypes in scope (NEP 50 weak scalars). NumPy's result
then goes through the calculator's documented output rule (round half away
from zero, clamp, truncate for integer outputs; float32 rounding), and the
two rasters must be equal: exactly, or within a few units in the last place
for transcendental functions, whose last bits are the C library's.
"""
import random
import re
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError

TRANSFORM = (100.0, 1.0, 0.0, 200.0, 0.0, -1.0)
SHAPE = (4, 6)

# One input per raster type, with values that keep every cast in range.
_rng = np.random.default_rng(20261214)
INPUTS = {
    "A": _rng.integers(-40, 40, SHAPE).astype(np.int8),
    "B": _rng.integers(0, 250, SHAPE).astype(np.uint8),
    "C": _rng.integers(-3000, 3000, SHAPE).astype(np.int16),
    "D": _rng.integers(0, 60000, SHAPE).astype(np.uint16),
    "E": _rng.integers(-100000, 100000, SHAPE).astype(np.int32),
    "F": _rng.integers(0, 4000000, SHAPE).astype(np.uint32),
    "G": _rng.integers(-(10**12), 10**12, SHAPE).astype(np.int64),
    "H": _rng.integers(0, 10**12, SHAPE).astype(np.uint64),
    "I": (_rng.standard_normal(SHAPE) * 50).astype(np.float32),
    "J": _rng.standard_normal(SHAPE) * 1000,
    # Small values for powers, shifts of sign and divisions by zero.
    "K": np.array([0, 1, 2, 3, -1, -2] * 4, np.int16).reshape(SHAPE),
    "L": np.array([0.0, 0.5, -0.5, 1.5, 2.5, -2.5, np.nan, np.inf] * 3, np.float64).reshape(SHAPE),
    "M": np.array([0.25, 0.75, -0.9, 0.1, 0.5, -0.3] * 4, np.float32).reshape(SHAPE),
}
INPUTS["A"].flat[0] = 0
INPUTS["B"].flat[1] = 0

# The names the calculator knows, as NumPy objects.
FUNCTIONS = {
    name: getattr(np, name)
    for name in (
        "exp exp2 expm1 log log2 log10 log1p sqrt cbrt sin cos tan arcsin arccos arctan sinh cosh tanh "
        "arcsinh arccosh arctanh degrees radians rint fabs reciprocal ceil floor trunc fix round around sign "
        "abs absolute square negative positive invert bitwise_not isnan isinf isfinite signbit add subtract "
        "multiply divide floor_divide mod remainder power bitwise_and bitwise_or bitwise_xor fmod hypot arctan2 "
        "copysign minimum maximum fmin fmax clip where logical_not logical_and logical_or logical_xor "
        "true_divide deg2rad rad2deg pow"
    ).split()
}
FUNCTIONS.update(
    {
        "ln": np.log, "asin": np.arcsin, "acos": np.arccos, "atan": np.arctan, "atan2": np.arctan2,
        "asinh": np.arcsinh, "acosh": np.arccosh, "atanh": np.arctanh, "clamp": np.clip,
        "pi": np.pi, "e": np.e, "nan": np.nan, "inf": np.inf, "np": np, "numpy": np, "math": np,
        "astype": lambda x, dtype: np.asarray(x).astype(dtype),
        "min": lambda *a: _fold(np.minimum, a), "max": lambda *a: _fold(np.maximum, a),
        "amin": lambda *a: _fold(np.minimum, a), "amax": lambda *a: _fold(np.maximum, a),
    }
)
for _t in ("bool_ uint8 int8 uint16 int16 uint32 int32 uint64 int64 float16 float32 float64 half single double "
           "ubyte short ushort intc uintc").split():
    FUNCTIONS[_t] = getattr(np, _t)


def _fold(f, args):
    out = args[0]
    for a in args[1:]:
        out = f(out, a)
    return out


# Functions whose last bits are the maths library's: NumPy evaluates them with
# its own SIMD code, which may round differently from the C library and from
# one NumPy release to the next. Matched by name (a digit in `atan2` or `log10`
# must not hide one), and float powers with them.
LIBM_FUNCTIONS = frozenset(
    "exp exp2 expm1 log log2 log10 log1p ln cbrt sin cos tan sinh cosh tanh arcsin arccos arctan arcsinh "
    "arccosh arctanh asin acos atan asinh acosh atanh arctan2 atan2 hypot power pow degrees radians deg2rad "
    "rad2deg".split()
)
_FLOAT_POWER = re.compile(r"\*\*\s*[(\d.]*\.\d|\*\* *[IJLM]")


def _uses_libm(text):
    return bool(LIBM_FUNCTIONS.intersection(re.findall(r"[A-Za-z_]\w*", text))) or bool(_FLOAT_POWER.search(text))


HAND_PICKED = [
    "(B - A) / (B + A)", "(I - J) / (I + J)", "A + B", "A - B", "A * B", "A / B", "A // B", "A % B",
    "B + 100", "B + 300", "B - 300", "B * 2", "B < 300", "B == -1", "A + 1.5", "I + 1.5", "I * 2",
    "I / 3", "J // 7", "J % 7", "I // 0.0", "L % 0.0", "K // 0", "K % 0", "-K // 2", "-K % 3", "C // K",
    "C % K", "K ** 2", "K ** 3", "A ** 2", "B ** 2", "I ** 2", "I ** 0.5", "M ** -1", "M ** 3", "L ** 2",
    "abs(K) ** abs(K)", "2 ** K * 1", "2.0 ** K", "A & B", "A | B", "A ^ B", "~A", "~B", "-B", "-A", "+C",
    "D & 255", "E ^ -1", "G | 1", "H & 7", "K * K * K", "(A > 0) & (B < 100)",
    "(A > 0) | (B < 100)", "(A > 0) ^ (B < 100)", "~(A > 0)", "A < B", "A <= B", "C > D", "E >= F", "G == H",
    "G != H", "I < J", "L != nan", "L == nan", "L > 1", "H > -1", "G < 2 ** 70", "B + A * C - D // 3",
    "(E - F) * 3", "F - 5000000", "D * D", "C * C * C", "G * G", "H * 3", "G + H", "H - 1", "A + H", "G / H",
    "E + I", "F + I", "C + I", "B + I", "G + I", "sqrt(A)", "sqrt(C)", "sqrt(E)", "sqrt(I)", "sqrt(J)",
    "sqrt(4)", "exp(M)", "exp(A / 10)", "log(B + 1)", "log10(D + 1)", "log2(F + 1)", "log1p(M)", "expm1(M)",
    "exp2(K)", "cbrt(J)", "sin(I)", "cos(J)", "tan(M)", "arcsin(M)", "arccos(M)", "arctan(I)", "sinh(M)",
    "cosh(M)", "tanh(I)", "arcsinh(J)", "arccosh(abs(J) + 1)", "arctanh(M)", "degrees(M)", "radians(J)",
    "rint(L)", "rint(I)", "fabs(L)", "reciprocal(M)", "reciprocal(J)", "ceil(I)", "floor(J)", "trunc(L)",
    "fix(I)", "floor(C)", "round(I)", "round(J, 2)", "round(L)", "around(I, decimals=1)", "round(C, 1)",
    "sign(I)", "sign(C)", "sign(L)", "abs(A)", "abs(I)", "absolute(E)", "square(A)", "square(I)",
    "negative(B)", "positive(C)", "invert(D)", "bitwise_not(A)", "isnan(L)", "isinf(L)", "isfinite(L)",
    "signbit(I)", "signbit(C)", "add(A, 3)", "subtract(B, 5)", "multiply(I, 2)", "divide(C, 7)",
    "floor_divide(E, 9)", "mod(E, 9)", "remainder(J, 3)", "power(K, 2)", "bitwise_and(B, 15)",
    "bitwise_or(A, 8)", "bitwise_xor(C, D)", "fmod(E, 7)", "fmod(J, 7.5)", "fmod(C, K + 10)", "hypot(I, J)",
    "hypot(B, B + 1)", "arctan2(I, J)", "arctan2(C, K)", "copysign(I, J)", "copysign(3, C)", "minimum(A, B)",
    "maximum(I, J)", "minimum(L, 1)", "maximum(L, 1.5)", "fmin(L, 1)", "fmax(L, 0.5)", "min(A, B, C)",
    "max(I, J, 0)", "amin(E, F)", "amax(G, 5)", "clip(C, -100, 100)", "clip(I, 0, 1)", "clip(J, -1.5, 2)",
    "clamp(E, 0, 50000)", "where(A > 0, A, B)", "where(I > 0, I, 0)", "where(L != L, -1, L)",
    "where(K, C, D)", "where(B > 100, 1, 2.5)", "logical_not(K)", "logical_and(A, B)", "logical_or(K, L)",
    "logical_xor(A > 0, B > 0)", "uint8(C)", "int8(B)", "float32(J)", "float16(I)", "half(M)", "int16(D)",
    "uint16(E)", "int32(F)", "uint32(E + 100000)", "int64(I)", "bool_(K)", "A.astype(float32)",
    "B.astype(int8)", "astype(J, dtype=float32)", "I.astype(int16)", "np.sqrt(I) + numpy.abs(J)",
    "np.where(np.isnan(L), 0, L)", "math.pi * M", "pi * 2 + e", "A * pi", "2 + 3", "2 * 3.5", "7 // 2",
    "1 / 4", "-7 % 3", "2 ** 10", "True + B", "True * I", "(B > 10) + (B > 20)", "(A > 0) * 1.5",
    "single(D) / 7", "double(A) / 7", "short(B) * 300", "ushort(A)", "intc(J)", "uintc(B)", "ubyte(C)",
    "deg2rad(J)", "rad2deg(M)", "atan2(M, 2)", "asin(M)", "acos(M)", "atan(J)", "asinh(M)", "atanh(M)",
    "ln(B + 1)", "true_divide(C, 3)", "pow(K, 2)",
    # where(...) over comparisons of float inputs (the typed lanes).
    "where(I > M, I - M, M * 0.5)", "where(L > 1, L, 2.5)", "where(M <= I, 1.5, J)", "where(L != L, M, I)",
    "where(I >= 0.5, I / M, -I)", "where(J < I, J, I)", "where(L == 0.5, 3, 4.25)", "where(M < 0, M, 1e40)",
    # True division runs in float64 whatever the integer type of the array:
    # a weak integer outside that type divides as the number it is.
    "B / 300", "300 / B", "A / 200", "B / -1", "D / 100000", "H / -1", "G / 2 ** 70", "divide(B, 1000)",
    "true_divide(A, -129)", "B // 300",
    # 64-bit integers beyond 2^53 reach a 64-bit output exactly.
    "G * 9007", "H * 18446", "G * 2 ** 20 + 1", "H + 2 ** 63", "-G * 2 ** 23 - 3",
    # 0, 1 and -1 to any power stay small, as in Python.
    "B + 1 ** 4294967296", "C * (-1) ** 4294967297", "C + 0 ** 4294967296", "B * (-1) ** 4294967297",
]

_OPS = ["+", "-", "*", "/", "//", "%"]
_SCALARS = ["2", "7", "-3", "0.5", "1.25", "-2.5", "100", "1e3"]


def _generated(count=120, seed=7):
    rnd = random.Random(seed)
    names = [n for n in INPUTS if n not in "KLM"]
    out = []
    while len(out) < count:
        a, b = rnd.choice(names), rnd.choice(names)
        op1, op2 = rnd.choice(_OPS), rnd.choice(_OPS)
        s = rnd.choice(_SCALARS)
        form = rnd.randrange(6)
        if form == 0:
            text = f"{a} {op1} {b}"
        elif form == 1:
            text = f"({a} {op1} {s}) {op2} {b}"
        elif form == 2:
            text = f"{s} {op1} {a}"
        elif form == 3:
            text = f"where({a} > {b}, {a} {op1} {s}, {b})"
        elif form == 4:
            text = f"{rnd.choice(['uint8', 'int16', 'float32', 'int32', 'float64'])}({a}) {op1} {b}"
        else:
            text = f"minimum({a}, {b}) {op1} maximum({a}, {s})"
        if text not in out:
            out.append(text)
    return out


EXPRESSIONS = list(dict.fromkeys(HAND_PICKED + _generated()))

_RASTER_TYPES = {np.dtype(t) for t in "uint8 int8 uint16 int16 uint32 int32 uint64 int64 float32 float64".split()}
_LIMITS = {
    np.dtype(t): (float(np.iinfo(t).min), float(np.iinfo(t).max))
    for t in "uint8 int8 uint16 int16 uint32 int32 uint64 int64".split()
}


def _names(text):
    return [n for n in INPUTS if re.search(rf"\b{n}\b", text)]


def _order(names):
    return sorted(names, key=lambda n: ord(n[0]) - ord("a") if n.islower() else 26 + ord(n[0]) - ord("A"))


def _out_type(names):
    t = INPUTS[names[0]].dtype
    for n in names:
        t = np.promote_types(t, INPUTS[n].dtype)
    return t


def _to_output(result, out, n):
    """The calculator's conversion of a chunk result into the output type."""
    r = np.asarray(result)
    if r.ndim == 0 or r.size != n:
        r = np.ones(n) * result  # scalars meet float64 ones
    r = r.reshape(-1)
    if r.dtype == np.float16:
        r = r.astype(np.float32)
    if r.dtype == np.bool_:
        return r.astype(out)
    if r.dtype.kind in "iu":
        if out.kind == "f":
            return r.astype(out)
        info = np.iinfo(out)
        clamped = [min(max(int(x), info.min), info.max) for x in r]
        if out.itemsize == 8:
            # Integers reach a 64-bit integer output exactly.
            return np.array(clamped, dtype=out)
        return _store(np.array([float(x) for x in clamped]), out)
    if out.kind == "f":
        return r.astype(out)
    lo, hi = _LIMITS[out]
    up = (r > 0) | (out.kind == "u")
    v = np.where(up, r + r.dtype.type(0.5), r - r.dtype.type(0.5))
    return _store(np.where(np.isnan(r), 0, np.trunc(np.clip(v.astype(np.float64), lo, hi))), out)


def _store(v, out):
    """64-bit floats stored into an integer type, saturating at its limits."""
    info = np.iinfo(out)
    return np.array([min(max(int(x), info.min), info.max) for x in v], dtype=out)


def _numpy_eval(text, names):
    scope = dict(FUNCTIONS)
    scope.update({n: INPUTS[n].reshape(-1) for n in names})
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        return eval(text, {"__builtins__": __builtins__}, scope)  # noqa: S307 - the texts are this file's own


@pytest.mark.parametrize("text", EXPRESSIONS)
def test_calc_equals_numpy_on_the_same_arrays(text):
    names = _order(_names(text))
    rasters = {n: _gorvex.Raster.from_array(INPUTS[n], TRANSFORM) for n in names}
    if not rasters:  # an expression over constants alone still needs a grid
        names, rasters = ["A"], {"A": _gorvex.Raster.from_array(INPUTS["A"], TRANSFORM)}
    out = _out_type(names)
    assert out in _RASTER_TYPES
    try:
        expected = _numpy_eval(text, [n for n in names if re.search(rf"\b{n}\b", text)])
    except OverflowError as exc:
        with pytest.raises(InvalidArgumentError) as info:
            _gorvex.calc(text, **rasters)
        assert str(info.value) == str(exc)
        return
    except ValueError as exc:  # NumPy capitalises and ends with a period
        with pytest.raises(InvalidArgumentError) as info:
            _gorvex.calc(text, **rasters)
        assert str(info.value) == str(exc)[0].lower() + str(exc)[1:].rstrip(".")
        return
    n = INPUTS["A"].size
    want = _to_output(expected, out, n)
    got = _gorvex.calc(text, **rasters)
    assert got.dtype == out.name
    values = got.read()[0].reshape(-1)
    if _uses_libm(text) and out.kind == "f":
        precision = np.asarray(expected).dtype
        rtol = {np.dtype(np.float16): 2e-3, np.dtype(np.float32): 4e-6}.get(precision, 1e-13)
        np.testing.assert_allclose(values, want, rtol=rtol, atol=0, equal_nan=True, err_msg=text)
    elif _uses_libm(text):
        # A last-bit difference may move a value across a rounding boundary.
        np.testing.assert_allclose(values.astype(np.float64), want.astype(np.float64), rtol=0, atol=1, err_msg=text)
    else:
        np.testing.assert_array_equal(values, want, err_msg=text)


def test_the_oracle_covers_two_hundred_expressions():
    assert len(EXPRESSIONS) >= 200


@pytest.mark.parametrize(
    "text, inputs, expected",
    [
        ("hypot(A, B)", "AB", None),  # computed in float32, the float type of int16
    ],
)
def test_where_the_calculator_types_differently_from_numpy(text, inputs, expected):
    rasters = {n: _gorvex.Raster.from_array(INPUTS[n], TRANSFORM) for n in inputs}
    if expected:
        with pytest.raises(InvalidArgumentError, match=re.escape(expected)):
            _gorvex.calc(text, **rasters)
        return
    got = _gorvex.calc(text, **rasters).read()[0].reshape(-1)
    h = np.hypot(INPUTS["A"].astype(np.float32), INPUTS["B"].astype(np.float32)).reshape(-1)
    np.testing.assert_array_equal(got, _to_output(h, np.dtype(np.int16), h.size))
