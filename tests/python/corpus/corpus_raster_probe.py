"""What each side makes of a corpus file, run inside a child interpreter.

`ours(...)` reads files with gorvex (rasters with `open_raster`, point clouds
with `read_points`) and writes each back through our writer of its kind;
`theirs(...)` reads files with the reference readers (rasterio for rasters,
laspy for LAS/LAZ/COPC). Both return plain picklable summaries, one per file,
so that a crash in one reader cannot hide the other's answer.
"""
import os
import warnings

import numpy as np

UNKNOWN_CRS = "(CRS records the reference cannot read)"

# Rasterio's names for complex integers; NumPy has none, so both sides are
# compared as the complex type NumPy widens them to.
_COMPLEX_INT = {"complex_int16": "complex64"}


def _error(e):
    return f"{type(e).__name__}: {str(e)[:300]}"


def is_las(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"LASF"
    except OSError:
        return False


# --- gorvex -------------------------------------------------------------------

def _our_raster(spec):
    import _gorvex
    r = _gorvex.open_raster(spec)
    values = np.array(r.read())
    return {"kind": "raster", "driver": r.driver, "count": r.count, "width": r.width, "height": r.height,
            "dtype": r.dtype, "nodata": r.nodata, "transform": tuple(r.transform), "crs": r.crs_wkt,
            "values": values}, r


def _our_points(path):
    import _gorvex
    pc = _gorvex.read_points(path)
    return {"kind": "points", "count": len(pc["x"]), "crs": pc.crs,
            "dims": {k: np.asarray(v) for k, v in pc.to_dict().items()}}, pc


def ours(specs, outdir):
    """Our reading of each (name, spec): a summary with `written`, the path of
    the copy our writer made of it (or `write_error`), or `error`."""
    out = {}
    for i, (name, spec) in enumerate(specs):
        las = is_las(spec)
        try:
            summary, obj = (_our_points if las else _our_raster)(spec)
        except BaseException as e:  # noqa: BLE001 (every failure is the answer)
            out[name] = {"error": _error(e)}
            continue
        target = os.path.join(outdir, f"{i}.{'las' if las else 'tif'}")
        try:
            obj.write(target)
            summary["written"] = target
        except BaseException as e:  # noqa: BLE001 (a Rust panic of lazrs is no Exception)
            summary["write_error"] = _error(e)
        out[name] = summary
    return out


# --- reference readers ----------------------------------------------------------

def _their_raster(spec):
    import rasterio
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(spec) as ds:
            if ds.count == 0:
                return {"kind": "container", "subdatasets": list(ds.subdatasets)}
            dtype = _COMPLEX_INT.get(ds.dtypes[0], ds.dtypes[0])
            values = ds.read().astype(dtype, copy=False)
            georef = not ds.transform.is_identity or ds.crs is not None
            nodata = ds.nodatavals[0]
            return {"kind": "raster", "driver": ds.driver, "count": ds.count, "width": ds.width,
                    "height": ds.height, "dtype": dtype, "nodata": nodata,
                    "transform": ds.transform.to_gdal() if georef else None,
                    "crs": ds.crs.to_wkt() if ds.crs else None, "gcps": len(ds.gcps[0]),
                    "compression": str(ds.compression.value) if ds.compression else None,
                    "values": values}


def _their_points(path):
    import struct

    import laspy
    # laspy walks a damaged VLR count record by record for ever: a count the
    # space before the points cannot hold is refused here instead.
    with open(path, "rb") as f:
        head = f.read(104)
    header_size, point_offset, vlrs = struct.unpack_from("<HII", head, 94)
    if vlrs * 54 > max(0, point_offset - header_size):
        raise ValueError(f"{vlrs} VLRs do not fit before the points at {point_offset}")
    las = laspy.read(path)
    dims = {}
    for name in las.point_format.dimension_names:
        if name in ("X", "Y", "Z"):
            continue
        v = np.asarray(las[name])
        if v.ndim == 2:
            for j in range(v.shape[1]):
                dims[f"{name}_{j}"] = v[:, j]
        else:
            dims[name] = v
    for axis in "xyz":
        dims[axis] = np.asarray(las[axis])
    try:
        crs = las.header.parse_crs()
        crs = crs.to_wkt() if crs is not None else None
    except Exception:  # noqa: BLE001 (a CRS laspy cannot parse counts as none)
        crs = None
    if crs is None and any(v.record_id in (34735, 2112) for v in las.header.vlrs):
        # CRS records laspy cannot turn into a CRS (user-defined GeoKeys):
        # the reference gives no answer to compare with.
        crs = UNKNOWN_CRS
    return {"kind": "points", "count": int(las.header.point_count), "crs": crs, "dims": dims,
            "point_format": las.point_format.id}


def theirs(specs):
    out = {}
    for name, spec in specs:
        try:
            out[name] = (_their_points if is_las(spec) else _their_raster)(spec)
        except BaseException as e:  # noqa: BLE001 (a Rust panic of lazrs is no Exception)
            out[name] = {"error": _error(e)}
    return out


def count_datasets(paths):
    """How many of `paths` the reference readers open: the files this test covers."""
    import rasterio
    n = 0
    for path in paths:
        if is_las(path):
            n += 1
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                with rasterio.open(path):
                    n += 1
        except Exception:  # noqa: BLE001 (not a raster)
            pass
    return n
