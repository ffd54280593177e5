"""pyproj's transformation of points to WGS 84 with the one operation a
registry datum's shift stands for.

Arguments: "code tx ty tz rx ry rz ds convention" per datum, convention PV or
CF. For each, the transformations pyproj offers from EPSG:code to EPSG:4326
are searched for a single Helmert with the same seven numbers and rotation
convention; three points inside that operation's area of use are transformed
with it. Prints "code lon lat lon84 lat84" per point, or "code none" when
pyproj offers no such operation.
"""
import re
import sys
import warnings

import pyproj
from pyproj.transformer import TransformerGroup

warnings.simplefilter("ignore")
CONVENTIONS = {"PV": "position_vector", "CF": "coordinate_frame"}


def helmerts(definition):
    return [dict(re.findall(r"(\w+)=([^ ]+)", step)) for step in definition.split("step")
            if "proj=helmert" in step]


def matches(step, want, convention):
    got = [float(step.get(k, 0)) for k in ("x", "y", "z", "rx", "ry", "rz", "s")]
    if any(abs(a - b) > 1e-12 for a, b in zip(got, want)):
        return False
    rotated = any(want[3:])
    return not rotated or step.get("convention") == convention


for arg in sys.argv[1:]:
    parts = arg.split()
    code, want, convention = int(parts[0]), [float(v) for v in parts[1:8]], CONVENTIONS[parts[8]]
    chosen = None
    group = TransformerGroup(pyproj.CRS.from_epsg(code), pyproj.CRS.from_epsg(4326), always_xy=True)
    for t in group.transformers:
        steps = helmerts(t.definition)
        if len(steps) == 1 and matches(steps[0], want, convention):
            chosen = t
            break
    if chosen is None or chosen.area_of_use is None:
        print(code, "none")
        continue
    w, s, e, n = chosen.area_of_use.bounds
    if e < w:
        e += 360
    for fx, fy in ((0.5, 0.5), (0.25, 0.3), (0.75, 0.7)):
        lon, lat = w + (e - w) * fx, s + (n - s) * fy
        lon = lon - 360 if lon > 180 else lon
        x, y = chosen.transform(lon, lat)
        print(code, repr(lon), repr(lat), repr(x), repr(y))
