"""Every raster writer that drivers() lists, fed seeded rasters of every
sample type with values and nodata at the type's edges, odd sizes and several
bands, read back by GDAL (through rasterio): each value, the nodata, the grid
and the CRS come back as written, or the write is refused with a clear error
and no file is left. Known limits of the reader are in
raster_writer_exceptions.json, one reason each."""
import json
import math
import os
import pathlib

import numpy as np
import pytest

import _gorvex
from gorvex import errors
from raster_gen import cases_for
from sweep_support import sweep_stride

rasterio = pytest.importorskip("rasterio")
import rasterio.errors  # noqa: E402

HERE = pathlib.Path(__file__).parent
EXCEPTIONS = json.loads((HERE / "raster_writer_exceptions.json").read_text())

# The file each driver is written to; the reader opens the same path.
OUTPUT = {
    "GTiff": "out.tif", "COG": "out.tif", "AAIGrid": "out.asc", "AIG": "grid/hdr.adf", "EHdr": "out.bil",
    "GRASSASCIIGrid": "out.txt", "GSBG": "out.grd", "GSAG": "out.grd", "GS7BG": "out.grd", "PCRaster": "out.map",
    "SAGA": "out.sdat", "RST": "out.rst", "ERS": "out.ers", "ENVI": "out.envi", "GPKG": "out.gpkg",
    "JP2": "out.jp2", "PNG": "out.png", "JPEG": "out.jpg", "XYZ": "out.xyz", "Zarr": "out.zarr", "DTED": "out.dt0",
    "netCDF": "out.nc", "VRT": "out.vrt", "MBTiles": "out.mbtiles", "PMTiles": "out.pmtiles",
}
# Lossy encoders: values within this of the source on the smooth part.
LOSSY = {"JPEG"}


def writable():
    return [r["name"] for r in _gorvex.drivers() if r["kind"] == "raster" and r["write"]]


def all_cases():
    out = []
    for i, name in enumerate(writable()):
        for case in cases_for(name, i, sweep_stride(10)):
            out.append(pytest.param(case, id=case.id))
    return out


def exception_for(case):
    """The reviewed reason a case may differ, if any: entries name a driver and
    optionally a dtype, a band count, a shape and a nodata kind."""
    for e in EXCEPTIONS:
        if e["driver"] != case.driver:
            continue
        if "dtype" in e and case.dtype not in e["dtype"]:
            continue
        if "bands" in e and case.shape[0] not in e["bands"]:
            continue
        if "shape" in e and list(case.shape) not in e["shape"]:
            continue
        if "nodata" in e and case.nodata_kind not in e["nodata"]:
            continue
        return e
    return None


def same_values(src, back):
    """Equal in the source's own type: float text read as float64 counts
    when it rounds to the written float32; integers compare exactly."""
    if src.dtype.kind == "f":
        # A wider read narrowed to the source's type; a narrower one widened
        # (exactly) to it, so a value the file changed still differs.
        if back.dtype.kind == "f" and back.dtype != src.dtype:
            back = back.astype(src.dtype)
        return back.dtype == src.dtype and np.array_equal(src, back, equal_nan=True) and \
            np.array_equal(np.signbit(src), np.signbit(back))
    if back.dtype == src.dtype:
        return np.array_equal(src, back)
    return np.array_equal(src.astype(object), back.astype(object))


def same_nodata(back, want, dtype):
    """Nodata compared in the raster's type: a float32 nodata read as the
    shortest float32 text widened counts as the same value."""
    if back is None or want is None:
        return back is None and want is None
    if np.dtype(dtype).kind == "f":
        a, b = np.asarray(back, dtype=dtype), np.asarray(want, dtype=dtype)
        return bool(a == b or (np.isnan(a) and np.isnan(b)))
    return float(back).is_integer() and int(back) == int(want)


def written(tmp_path):
    return sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))


def source_missing(case):
    """The cells the source declares missing."""
    if case.nodata is None:
        return np.zeros(case.data.shape, dtype=bool)
    if isinstance(case.nodata, float) and math.isnan(case.nodata):
        return np.isnan(case.data)
    return case.data == case.nodata


def check(case, path, marker=False, crs=True):
    """The differences between the case and what GDAL reads at path. With
    `marker` the format stores missing cells as a fixed value of its own,
    which the reader always declares: the cells it reads as missing must be
    exactly the source's nodata cells, and every other cell equal. Without
    `crs` the format holds no CRS."""
    diffs = []
    with rasterio.open(path) as ds:
        back = ds.read()
        if back.shape != case.data.shape:
            return [f"shape {back.shape} != {case.data.shape}"]
        want, got = case.data, back
        if marker:
            missing = source_missing(case)
            read_missing = np.zeros(back.shape, dtype=bool) if ds.nodata is None else (
                np.isnan(back) if math.isnan(ds.nodata) else back == np.asarray(ds.nodata).astype(back.dtype))
            if not np.array_equal(missing, read_missing):
                at = tuple(np.argwhere(missing != read_missing)[0])
                diffs.append(f"missing cells: {case.data[at]!r} read as {back[at]!r} (nodata {ds.nodata!r}) at {at}")
            # The valid cells, in the source's order.
            want, got = case.data[~missing], back[~missing]
        if case.driver in LOSSY:
            if np.abs(back.astype(float) - case.data.astype(float)).max() > 8:
                diffs.append("values beyond the lossy tolerance")
        elif not same_values(want, got) and want.size:
            bad = np.argwhere(~np.isclose(got.astype(float), want.astype(float), equal_nan=True, rtol=0, atol=0))
            first = tuple(bad[0]) if len(bad) else (0,) * want.ndim
            diffs.append(f"values: {want.dtype} {want[first]!r} read as {got.dtype} {got[first]!r} "
                         f"at {first}")
        if not marker and not same_nodata(ds.nodata, case.nodata, case.data.dtype):
            diffs.append(f"nodata {ds.nodata!r} != {case.nodata!r}")
        t = tuple(ds.transform)[:6]
        gdal = (t[2], t[0], t[1], t[5], t[3], t[4])
        if not all(math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9) for a, b in zip(gdal, case.transform)):
            diffs.append(f"transform {gdal} != {case.transform}")
        epsg = ds.crs.to_epsg() if ds.crs else None
        if crs and f"EPSG:{epsg}" != case.crs:
            diffs.append(f"crs {epsg} != {case.crs}")
    return diffs


@pytest.mark.parametrize("case", all_cases())
def test_raster_writer_round_trip(tmp_path, case):
    target = tmp_path / OUTPUT[case.driver]
    target.parent.mkdir(exist_ok=True)
    r = _gorvex.Raster.from_array(case.data, case.transform, crs=case.crs, nodata=case.nodata)
    exception = exception_for(case)
    try:
        _gorvex.write_raster(r, str(target), driver=case.driver)
    except (errors.InvalidArgumentError, errors.UnsupportedError) as e:
        # A refusal names what it refuses and leaves nothing behind.
        assert str(e), "empty refusal"
        assert [p for p in written(tmp_path) if p != "grid"] == [], f"refused ({e}) but left files"
        return
    # An entry with "marker" or "crs" names what is not compared; the rest is.
    narrowed = exception is not None and ("marker" in exception or "crs" in exception)
    try:
        if narrowed:
            diffs = check(case, str(target), marker=exception.get("marker", False), crs=exception.get("crs", True))
        else:
            diffs = check(case, str(target))
    except rasterio.errors.RasterioIOError as e:
        diffs = [f"GDAL cannot open it: {e}"]
    if exception is not None and not narrowed:
        return
    assert not diffs, "; ".join(diffs)
