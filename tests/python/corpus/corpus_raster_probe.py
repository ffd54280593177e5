"""What each side makes of a corpus file, run inside a child interpreter.

`ours(...)` reads files with gorvex (rasters with `open_raster`, point clouds
with `read_points`) and writes each back through our writer of its kind;
`theirs(...)` reads files with the reference readers (rasterio for rasters,
laspy for LAS/LAZ/COPC; a zip of rasters through rasterio's member path and a
raster PMTiles archive through the `pmtiles` package, where rasterio cannot
open the file itself). Both return plain picklable summaries, one per file,
so that a crash in one reader cannot hide the other's answer.
"""
import io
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

LOSSY_DRIVERS = ("JPEG", "JP2OpenJPEG", "WEBP")


def _lossy_sources(ds):
    """Whether a VRT draws on a lossily compressed file: its values are that
    file's decoded samples, and decoders differ."""
    import rasterio
    for source in ds.files[1:]:
        try:
            with rasterio.open(source) as src:
                if src.driver in LOSSY_DRIVERS or (src.compression and src.compression.value in ("JPEG", "WEBP")):
                    return True
        except Exception:  # noqa: BLE001 (not a raster: nothing decoded)
            pass
    return False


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
                    "lossy_sources": ds.driver == "VRT" and _lossy_sources(ds),
                    "values": values}


def _zip_member(path):
    """The reference reads a zip of rasters through a member path: the first
    member, in name order, that it opens. None when it opens none."""
    import zipfile

    import rasterio
    try:
        with zipfile.ZipFile(path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
    except (zipfile.BadZipFile, OSError):
        return None
    for name in names:
        spec = f"zip://{path}!{name}"
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                with rasterio.open(spec):
                    return spec
        except Exception:  # noqa: BLE001 (not a raster member)
            continue
    return None


# Web Mercator's half extent and the latitude where its square ends.
_MERCATOR_HALF = 20037508.342789244
_MERCATOR_MAX_LAT = 85.0511287798066
_MAX_PMTILES_TILES = 4096


def _pmtiles_raster(path):
    """A raster PMTiles archive as the `pmtiles` package reads it: the tiles of
    its deepest zoom decoded (Pillow) into RGBA and placed on the Web Mercator
    tile grid, cut to the header's bounds (outward to whole pixels). None for
    an archive of vector tiles."""
    import math

    from PIL import Image
    from pmtiles.reader import MmapSource, Reader, all_tiles
    from pmtiles.tile import TileType
    with open(path, "rb") as f:
        if f.read(7) != b"PMTiles":
            return None
        f.seek(0)
        reader = Reader(MmapSource(f))
        header = reader.header()
        if header["tile_type"] not in (TileType.PNG, TileType.JPEG, TileType.WEBP, TileType.AVIF):
            return None
        z = header["max_zoom"]
        tiles = {(x, y): data for (tz, x, y), data in all_tiles(reader.get_bytes) if tz == z}
    if not tiles or len(tiles) > _MAX_PMTILES_TILES:
        raise ValueError(f"{len(tiles)} tiles at zoom {z}")
    images = {k: np.asarray(Image.open(io.BytesIO(v)).convert("RGBA")) for k, v in tiles.items()}
    size = next(iter(images.values())).shape[0]
    x0, y0 = min(x for x, _ in tiles), min(y for _, y in tiles)
    x1, y1 = max(x for x, _ in tiles) + 1, max(y for _, y in tiles) + 1
    mosaic = np.zeros((4, (y1 - y0) * size, (x1 - x0) * size), np.uint8)
    for (x, y), im in images.items():
        mosaic[:, (y - y0) * size:(y - y0 + 1) * size, (x - x0) * size:(x - x0 + 1) * size] = im.transpose(2, 0, 1)
    res = 2 * _MERCATOR_HALF / (size * 2 ** z)
    left, top = -_MERCATOR_HALF + x0 * size * res, _MERCATOR_HALF - y0 * size * res

    def mercator(lon, lat):
        lat = max(-_MERCATOR_MAX_LAT, min(_MERCATOR_MAX_LAT, lat))
        return (math.radians(lon) * 6378137.0,
                math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * 6378137.0)
    west, south = mercator(header["min_lon_e7"] / 1e7, header["min_lat_e7"] / 1e7)
    east, north = mercator(header["max_lon_e7"] / 1e7, header["max_lat_e7"] / 1e7)
    c0 = max(0, math.floor((west - left) / res))
    c1 = min(mosaic.shape[2], math.ceil((east - left) / res))
    r0 = max(0, math.floor((top - north) / res))
    r1 = min(mosaic.shape[1], math.ceil((top - south) / res))
    values = mosaic[:, r0:r1, c0:c1]
    kind = header["tile_type"].name
    return {"kind": "raster", "driver": f"PMTiles ({kind} tiles)", "count": 4, "width": c1 - c0,
            "height": r1 - r0, "dtype": "uint8", "nodata": None,
            "transform": (left + c0 * res, res, 0.0, top - r0 * res, 0.0, -res),
            "crs": "EPSG:3857", "gcps": 0, "compression": "WEBP" if kind in ("WEBP", "JPEG", "AVIF") else None,
            "values": values}


def _reference_fallback(spec):
    """A reading of a file rasterio cannot open itself: a zip of rasters
    through its member, a raster PMTiles archive through `pmtiles`."""
    if spec.lower().endswith(".zip"):
        member = _zip_member(spec)
        return _their_raster(member) if member else None
    if spec.lower().endswith(".pmtiles"):
        try:
            import pmtiles  # noqa: F401
        except ImportError:
            return None
        return _pmtiles_raster(spec)
    return None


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
            if is_las(spec):
                continue
            try:
                fallback = _reference_fallback(spec)
            except Exception as e2:  # noqa: BLE001 (the fallback's failure is the answer)
                out[name] = {"error": _error(e2)}
                continue
            if fallback is not None:
                out[name] = fallback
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
        except Exception:  # noqa: BLE001 (not a raster, unless a fallback reads it)
            if path.lower().endswith(".zip") and _zip_member(path):
                n += 1
            elif path.lower().endswith(".pmtiles"):
                try:
                    n += _pmtiles_raster(path) is not None
                except Exception:  # noqa: BLE001 (unreadable archive)
                    pass
    return n
