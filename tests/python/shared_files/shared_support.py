"""Two versions of a dataset for every writable format, a writer process that
keeps replacing one with the other, and a summary of a read that tells the
versions apart (and shows a read that mixes them)."""
import hashlib
import json
import os
import subprocess
import sys
import textwrap

import numpy as np

import _gorvex

# Where each raster driver is written; the reader opens the same path.
RASTER_OUTPUT = {
    "GTiff": "out.tif", "COG": "out.tif", "AAIGrid": "out.asc", "AIG": "grid/hdr.adf", "EHdr": "out.bil",
    "GRASSASCIIGrid": "out.txt", "GSBG": "out.grd", "GSAG": "out.grd", "GS7BG": "out.grd", "PCRaster": "out.map",
    "SAGA": "out.sdat", "RST": "out.rst", "ERS": "out.ers", "ENVI": "out.envi", "GPKG": "out.gpkg",
    "JP2": "out.jp2", "PNG": "out.png", "JPEG": "out.jpg", "XYZ": "out.xyz", "Zarr": "out.zarr", "DTED": "out.dt0",
    "netCDF": "out.nc", "VRT": "out.vrt", "MBTiles": "out.mbtiles", "PMTiles": "out.pmtiles", "HFA": "out.img",
}


def raster_drivers():
    return [d["name"] for d in _gorvex.drivers() if d["kind"] == "raster" and d["write"]]


def vector_drivers():
    """(label, driver, extension) of every vector writer."""
    out = []
    for d in _gorvex.drivers():
        if d["kind"] != "vector" or not d["write"]:
            continue
        exts = d["extensions"] if d["name"] == "MapInfo File" else d["extensions"][:1]
        for ext in exts:
            out.append((d["name"] if len(exts) == 1 else f"{d['name']} ({ext})", d["name"], ext))
    return out


# The script of the writer process: writes version 0, then 1, then 0, ...
# over the path until the stop file appears; prints how many it wrote.
WRITER = textwrap.dedent(r"""
    import os, sys
    sys.path.insert(0, sys.argv[1])
    import shared_support as s
    kind, driver, path, stop = sys.argv[2:6]
    s.write_version(kind, driver, path, 0)
    print("ready", flush=True)
    n = 1
    while not os.path.exists(stop):
        s.write_version(kind, driver, path, n % 2)
        n += 1
    print(n, flush=True)
""")


def raster_version(driver, v):
    """Version 0 or 1: another origin and other values, same size and type."""
    rows, cols = 24, 32
    if driver == "DTED":
        # A one-degree cell of its own grid: versions differ by values only.
        transform = (10.0, 1.0 / cols, 0.0, 51.0, 0.0, -1.0 / rows)
    else:
        x0 = 500000.0 + 10000.0 * v
        transform = (x0, 30.0, 0.0, 5000000.0 + 20000.0 * v, 0.0, -30.0)
    crs = "EPSG:4326" if driver in ("DTED",) else "EPSG:32631"
    if driver in ("MBTiles", "PMTiles", "GPKG"):
        transform = (2.0 + 0.5 * v, 0.01, 0.0, 48.0 + 0.5 * v, 0.0, -0.01)
        crs = "EPSG:4326"
    values = np.full((1, rows, cols), 40 + 150 * v, dtype=np.uint8)
    values[0, :, : cols // 2] += 7  # a step, so that a mix of two tiles shows
    dtype = {"DTED": np.int16, "AIG": np.int32, "PCRaster": np.float32}.get(driver, np.uint8)
    return _gorvex.Raster.from_array(values.astype(dtype), transform, crs=crs)


def vector_version(v):
    """Version 0 or 1: other points, other values, another CRS."""
    shift = 100.0 * v
    feats = [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [shift + i + 0.5, 10.0 + i]},
              "properties": {"name": f"v{v}-{i}", "n": i + 1000 * v}} for i in range(6 + 2 * v)]
    return _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": feats}, name="layer",
                                      crs="EPSG:4326")


def write_version(kind, driver, path, v):
    if kind == "raster":
        raster_version(driver, v).write(path, driver=driver)
    else:
        _gorvex.write_vector(vector_version(v), path, driver=driver)


def summary(kind, path):
    """What a read gives, reduced to a digest that differs between the two
    versions and between either of them and a read mixing the two."""
    if kind == "raster":
        r = _gorvex.open_raster(path)
        a = np.ascontiguousarray(np.ma.getdata(r.read()))
        h = hashlib.sha256(a.tobytes())
        h.update(json.dumps([list(r.transform), str(a.dtype), a.shape, str(r.crs)]).encode())
        return h.hexdigest()
    ds = _gorvex.open_vector(path)
    parts = []
    for layer in ds:
        table = layer.to_arrow()
        import pyarrow as pa
        t = pa.table(table)
        parts.append([layer.name, str(layer.crs), t.num_rows,
                      hashlib.sha256(repr(t.to_pydict()).encode()).hexdigest()])
    return hashlib.sha256(json.dumps(parts).encode()).hexdigest()


class WriterProcess:
    """The writer process on `path`, stopped (and waited for) by stop()."""

    def __init__(self, kind, driver, path, stop_file):
        self.stop_file = stop_file
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen([sys.executable, "-c", WRITER, here, kind, driver, str(path), str(stop_file)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Its start-up (imports on a loaded machine) is not counted in the reads' time.
        self.proc.stdout.readline()

    def stop(self):
        open(self.stop_file, "w").close()
        try:
            out, err = self.proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        assert self.proc.returncode == 0, f"the writer failed: {err[-2000:]}"
        return int(out.strip() or 0)
