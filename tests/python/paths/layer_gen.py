"""Seeded layers for the layer path sweep: the values that paths drop or
change (infinities and NaN, -0.0, floats that are whole numbers, dates and
date-times, codes with leading zeros, long and non-ASCII text, nulls) as a
GeoDataFrame, and the same rows as a GeoJSON document, whose texts every
reader types itself (dates become Date fields). The same seed gives the
same layer on every machine."""
import math
import random

REALS = [math.inf, -math.inf, math.nan, -0.0, 2500.0, 1 / 3, 1e300, -7.0, 0.1 + 0.2]
WHOLES = [2500.0, -3.0, 0.0, 1e15, 42.0]
CODES = ["001", "0042", "000", "7", "0"]
TEXTS = ["Łódź", "Ελλάδα", "İstanbul ğüşöç", "Rīga ķēņiņš", "東京 🌍", "a,b;\"c\" <d> & e", " lead and trail "]
DAYS = ["2024-02-29", "1969-12-31", "1970-01-01", "1900-03-01", "2262-04-11"]
TIMES = ["2024-02-29T12:00:00", "1900-01-01T00:00:00.123", "2038-01-19T03:14:08", "1970-01-01T00:00:00"]

COLUMNS = ["real", "whole", "count", "code", "text", "long", "ts"]


def _pick(rng, pool, n):
    """Every value of the pool once (as many as fit), then random draws."""
    values = list(pool[:n])
    while len(values) < n:
        values.append(rng.choice(pool))
    rng.shuffle(values)
    return values


def _long_text(rng):
    # Past the 254 bytes of a dBase field, with characters of several scripts.
    letters = "abcdefghij ŁóźĘλμνπ日本"
    return "".join(rng.choice(letters) for _ in range(rng.randrange(260, 400)))


def rows(seed, n=9):
    """The rows of one layer: dicts of plain Python values (None for null),
    with "n", the row's number, and "x", "y" of its point."""
    rng = random.Random(seed)
    real = _pick(rng, REALS, n)
    whole = _pick(rng, WHOLES, n)
    code = _pick(rng, CODES, n)
    text = _pick(rng, TEXTS, n)
    ts = _pick(rng, TIMES, n)
    out = []
    for i in range(n):
        out.append({
            "n": i,
            "real": real[i],
            "whole": whole[i],
            "count": rng.choice([0, -1, 2**31, -(2**40), 7]),
            "code": code[i] if i == 0 or rng.random() > 0.2 else None,
            "text": text[i] if i == 0 or rng.random() > 0.2 else None,
            "long": _long_text(rng),
            "ts": ts[i] if i == 0 or rng.random() > 0.2 else None,
            "day": DAYS[i % len(DAYS)] if i == 0 or rng.random() > 0.2 else None,
            "x": round(rng.uniform(-170, 170), 6),
            "y": round(rng.uniform(-80, 80), 6),
        })
    return out


def frame(seed, n=9, columns=COLUMNS):
    """The rows as a GeoDataFrame in EPSG:4326: float64, int64, str and
    datetime64[ms] columns."""
    import geopandas as gpd
    import numpy as np
    import pandas as pd
    r = rows(seed, n)
    data = {"n": np.array([x["n"] for x in r], dtype="int64")}
    for c in columns:
        values = [x[c] for x in r]
        if c in ("real", "whole"):
            data[c] = np.array(values, dtype="float64")
        elif c == "count":
            data[c] = np.array(values, dtype="int64")
        elif c == "ts":
            data[c] = pd.Series([pd.NaT if v is None else pd.Timestamp(v) for v in values]).astype("datetime64[ms]")
        else:
            data[c] = pd.Series(values, dtype="object")
    return gpd.GeoDataFrame(data, geometry=gpd.points_from_xy([x["x"] for x in r], [x["y"] for x in r]),
                            crs="EPSG:4326")


def geojson(seed, n=9):
    """The rows as a GeoJSON document with finite numbers only (JSON has no
    others) and the dates as texts, which readers type as Date fields."""
    feats = []
    for x in rows(seed, n):
        props = {k: x[k] for k in ("n", "whole", "count", "code", "text", "ts", "day")}
        props["real"] = x["real"] if math.isfinite(x["real"]) else None
        feats.append({"type": "Feature", "properties": props,
                      "geometry": {"type": "Point", "coordinates": [x["x"], x["y"]]}})
    return {"type": "FeatureCollection", "features": feats}

