#!/usr/bin/env python3
"""netCDF reading and writing of a 6000 x 6000 float32 grid against
netCDF4-python on the same data.

Run by hand from the repository root after building:

    PYTHONPATH=build/dev/python:. python3 bench/netcdf_io.py [--size 6000] [--repeat 5]

Reading: one classic (CDF-1) file written by netCDF4-python with CF
coordinates, latitudes descending (stored north first) or, with
--ascending, ascending (stored south first, which our reader flips so row 0
is north); open_raster(path).read() against netCDF4 Dataset(path)["v"][:]
without masking. Writing: Raster.write to a .nc file (our own encoder,
rows south first, CF attributes) against netCDF4-python creating the same
dimensions, coordinate variables and one float32 variable and assigning the
array. Prints the best time of each side and the ratios (netCDF4 time /
ours; above 1 means ours is faster). The files live in a fresh temporary
folder, so the page cache holds them for both sides.
With --only ours|peer and --op read|write one side runs alone, for paired
whole-process timings with bench/timing.py; --src reads a file made before (by
--make PATH) instead of writing one first, so such a process does little
besides the reads. --format NETCDF4 reads a netCDF-4 (HDF5) file instead
(stored contiguous as netCDF4-python makes it by default); with --chunks R,C
its variable is stored in chunks of R x C values, and --zlib LEVEL deflates
them (after a byte shuffle).
"""
import argparse
import os
import tempfile

import numpy as np
from timing import best


def peer_write(netCDF4, path, a, ascending, fmt="NETCDF3_CLASSIC", storage=None):
    rows, cols = a.shape
    with netCDF4.Dataset(path, "w", format=fmt) as ds:
        ds.set_fill_off()
        ds.createDimension("lat", rows)
        ds.createDimension("lon", cols)
        lat = ds.createVariable("lat", "f8", ("lat",))
        lon = ds.createVariable("lon", "f8", ("lon",))
        lat.units, lon.units = "degrees_north", "degrees_east"
        lats = 60 - (np.arange(rows) + 0.5) * 0.01
        lat[:] = lats[::-1] if ascending else lats
        lon[:] = (np.arange(cols) + 0.5) * 0.01
        v = ds.createVariable("v", "f4", ("lat", "lon"), **(storage or {}))
        v.set_auto_maskandscale(False)
        v[:] = a[::-1] if ascending else a


def peer_read(netCDF4, path):
    with netCDF4.Dataset(path) as ds:
        v = ds["v"]
        v.set_auto_maskandscale(False)
        return v[:]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=6000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--ascending", action="store_true")
    p.add_argument("--only", choices=["ours", "peer"])
    p.add_argument("--op", choices=["read", "write"])
    p.add_argument("--format", choices=["NETCDF3_CLASSIC", "NETCDF4"], default="NETCDF3_CLASSIC")
    p.add_argument("--chunks", metavar="R,C", help="netCDF-4 chunk shape")
    p.add_argument("--zlib", type=int, metavar="LEVEL", help="deflate netCDF-4 chunks at this level")
    p.add_argument("--make", metavar="PATH", help="write the source file there and stop")
    p.add_argument("--src", metavar="PATH", help="read this file made by --make")
    args = p.parse_args()
    import netCDF4

    import _gorvex

    n = args.size
    storage = {}
    if args.chunks:
        storage["chunksizes"] = tuple(int(x) for x in args.chunks.split(","))
    if args.zlib is not None:
        storage.update(zlib=True, shuffle=True, complevel=args.zlib)
    if storage and args.format != "NETCDF4":
        p.error("--chunks and --zlib need --format NETCDF4")
    if args.src and args.op == "read":
        for _ in range(args.repeat):
            if args.only == "ours":
                _gorvex.open_raster(args.src).read()
            else:
                peer_read(netCDF4, args.src)
        return
    a = np.random.default_rng(1).random((n, n), dtype=np.float32)
    if args.make:
        peer_write(netCDF4, args.make, a, args.ascending, args.format, storage)
        return
    if args.only and args.op == "write":
        # One side's writes alone, for paired whole-process timings.
        raster = _gorvex.Raster.from_array(a, (0.0, 0.01, 0.0, 60.0, 0.0, -0.01), crs="EPSG:4326")
        with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
            out = os.path.join(tmp, "out.nc")
            for _ in range(args.repeat):
                if args.only == "ours":
                    raster.write(out)
                else:
                    peer_write(netCDF4, out, a, True)
        return
    gt = (0.0, 0.01, 0.0, 60.0, 0.0, -0.01)
    raster = _gorvex.Raster.from_array(a, gt, crs="EPSG:4326")
    with tempfile.TemporaryDirectory(prefix="gorvex-bench-") as tmp:
        src = os.path.join(tmp, "src.nc")
        peer_write(netCDF4, src, a, args.ascending, args.format, storage)
        ours_out, peer_out = os.path.join(tmp, "ours.nc"), os.path.join(tmp, "peer.nc")
        # Both read the same values the same way up.
        assert np.array_equal(_gorvex.open_raster(src).read()[0], peer_read(netCDF4, src)[::-1] if args.ascending
                              else peer_read(netCDF4, src))
        ratios = {}
        for op in ("read", "write"):
            if args.op and op != args.op:
                continue
            if op == "read":
                ours = lambda: _gorvex.open_raster(src).read()  # noqa: E731
                peer = lambda: peer_read(netCDF4, src)  # noqa: E731
            else:
                ours = lambda: raster.write(ours_out)  # noqa: E731
                peer = lambda: peer_write(netCDF4, peer_out, a, True)  # noqa: E731
            t_ours = best(ours, args.repeat) if args.only != "peer" else None
            t_peer = best(peer, args.repeat) if args.only != "ours" else None
            if t_ours is not None:
                print(f"{op} ours: {t_ours * 1000:.1f} ms")
            if t_peer is not None:
                print(f"{op} netCDF4: {t_peer * 1000:.1f} ms")
            if t_ours and t_peer:
                ratios[op] = t_peer / t_ours
        for op, r in ratios.items():
            print(f"{op} ratio (netCDF4 / ours): {r:.2f}")


if __name__ == "__main__":
    main()
