"""The step a sweep takes through its cases."""
import os


def sweep_is_full() -> bool:
    """`make sweep` sets GORVEX_SWEEP=full: the sweeps then take every case."""
    return os.environ.get("GORVEX_SWEEP", "").lower() == "full"


def sweep_stride(stride: int) -> int:
    """The step a sweep takes through its cases: `stride` in `make test`, 1 in `make sweep`."""
    return 1 if sweep_is_full() else stride


def load_exceptions(path, *key_fields):
    """A sweep's reviewed exception list, {key: why}: each row of the JSON
    list at `path` keyed by its `key_fields` (one field: the value itself),
    and every row giving its reason."""
    import json

    with open(path) as f:
        rows = json.load(f)
    out = {}
    for row in rows:
        assert row.get("why"), f"an exception without a reason: {row}"
        key = tuple(row[k] for k in key_fields)
        out[key[0] if len(key) == 1 else key] = row["why"]
    return out


def area_of_use_points(crs):
    """Five longitudes and latitudes spread over a pyproj CRS's area of use
    (its centre and the centres of its quarters), across the antimeridian
    where the area crosses it; None where the CRS names no area."""
    area = crs.area_of_use
    if area is None:
        return None
    west, south, east, north = area.bounds
    if east < west:
        east += 360
    lon, lat = [], []
    for fx, fy in [(0.5, 0.5), (0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)]:
        x = west + (east - west) * fx
        lon.append(x - 360 if x > 180 else x)
        lat.append(south + (north - south) * fy)
    return lon, lat
