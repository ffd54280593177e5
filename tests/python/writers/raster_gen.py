"""Seeded rasters for the writer sweep: every sample type, values at the
type's edges, nodata at the type's edges, odd sizes and several bands.

A case is fully determined by its (driver, dtype, shape, nodata kind) and a
seed, so a failure can be replayed by its id alone."""
import dataclasses
import itertools

import numpy as np

DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64", "float32", "float64"]
# (bands, rows, cols)
SHAPES = [(1, 1, 1), (1, 7, 5), (3, 4, 6), (1, 601, 1001)]
NODATA_KINDS = ["none", "low", "high"]

# Float values that catch short number text: 17 significant digits, tiny
# magnitudes, subnormals and the largest finite values.
FLOAT_PROBES = [1.2345678901234567, 1e-7, -2.5e-300, 5e-324, 0.1, -0.0, 123456789.123456789]


@dataclasses.dataclass
class RasterCase:
    driver: str
    dtype: str
    shape: tuple
    nodata_kind: str
    seed: int
    data: np.ndarray
    nodata: object  # None or a number of the type
    transform: tuple
    crs: str

    @property
    def id(self):
        b, r, c = self.shape
        return f"{self.driver}-{self.dtype}-{b}x{r}x{c}-nodata_{self.nodata_kind}-seed{self.seed}"


def type_edges(dtype):
    t = np.dtype(dtype)
    if t.kind == "f":
        info = np.finfo(t)
        return float(-info.max), float(info.max)
    info = np.iinfo(t)
    return int(info.min), int(info.max)


def nodata_for(dtype, kind):
    if kind == "none":
        return None
    low, high = type_edges(dtype)
    return low if kind == "low" else high


def values(rng, dtype, shape, nodata):
    """Random samples over the type's whole range with its edges, the float
    probes and (when declared) one nodata cell at the start of band 1."""
    t = np.dtype(dtype)
    low, high = type_edges(dtype)
    n = int(np.prod(shape))
    if t.kind == "f":
        # Spread over magnitudes, not just around zero.
        mant = rng.uniform(-1, 1, n)
        exp_max = 38 if t == np.float32 else 300
        data = (mant * 10.0 ** rng.integers(-exp_max, exp_max, n)).astype(t)
        special = [low, high] + [np.asarray(p, dtype=t).item() for p in FLOAT_PROBES]
    else:
        data = rng.integers(low, high, n, dtype=t, endpoint=True)
        special = [low, high, low + 1, high - 1, 0]
    data = data.reshape(shape)
    flat = data.reshape(-1)
    # The edges go in the last cells; the nodata cell (if any) is the first.
    k = min(len(special), max(n - 1, 0))
    if k:
        flat[n - k:] = np.asarray(special[:k], dtype=t)
    if nodata is not None:
        # No valid cell may take the nodata value by chance.
        while True:
            hits = flat == nodata
            hits[0] = False
            if not hits.any():
                break
            flat[hits] = np.asarray(0 if nodata != 0 else 1, dtype=t)
        flat[0] = nodata
    return data


def grid_for(driver, shape):
    """Transform and CRS: DTED gets its own cell's grid (level 0 at 7°E 45°N)."""
    if driver == "DTED":
        step = 30 / 3600
        return (1, 121, 121), (7 - step / 2, step, 0.0, 46 + step / 2, 0.0, -step), "EPSG:4326"
    b, rows, cols = shape
    if rows * cols > 1000:
        return shape, (10.0, 0.05, 0.0, 60.0, 0.0, -0.05), "EPSG:4326"
    return shape, (500000.0, 30.0, 0.0, 5500020.0, 0.0, -30.0), "EPSG:32633"


def combos():
    return list(itertools.product(DTYPES, SHAPES, NODATA_KINDS))


def make_case(driver, dtype, shape, nodata_kind, seed):
    rng = np.random.default_rng([seed, DTYPES.index(dtype), SHAPES.index(shape), NODATA_KINDS.index(nodata_kind)])
    shape, transform, crs = grid_for(driver, shape)
    nodata = nodata_for(dtype, nodata_kind)
    data = values(rng, dtype, shape, nodata)
    if driver == "JPEG" and dtype == "uint8":
        # A lossy encoder is judged on a smooth image, not on noise.
        b, rows, cols = shape
        yy, xx = np.mgrid[0:rows, 0:cols]
        ramp = (xx * 200 // max(cols, 2) + yy * 50 // max(rows, 2)).astype(dtype)
        data = np.stack([ramp] * b)
    if driver == "JPEG" and dtype == "uint8":
        # A lossy encoder is judged on a smooth image, not on noise.
        b, rows, cols = shape
        yy, xx = np.mgrid[0:rows, 0:cols]
        ramp = (xx * 200 // max(cols, 2) + yy * 50 // max(rows, 2)).astype(dtype)
        data = np.stack([ramp] * b)
    if driver == "DTED":
        # Elevations: the type's range cut to what DTED holds, except now and then.
        if rng.random() < 0.7:
            data = np.clip(data.astype(np.float64), -32767, 32767).astype(dtype)
            if nodata is not None:
                data.reshape(-1)[0] = nodata
    return RasterCase(driver, dtype, shape, nodata_kind, seed, data, nodata, transform, crs)


def cases_for(driver, driver_index, stride, seed=0):
    """Every `stride`-th combination, the start turned by the driver's index
    so that the drivers together see every combination."""
    all_combos = combos()
    start = (driver_index * 7) % stride if stride > 1 else 0
    return [make_case(driver, d, s, k, seed) for d, s, k in all_combos[start::stride]]
