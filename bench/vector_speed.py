#!/usr/bin/env python3
"""Vector reads against GDAL's Arrow path: box reads of an indexed FlatGeobuf
and GeoPackage, the GeoPackage summary, whole reads of points and polygons
and the GeoPackage polygon write, each against pyogrio on the same file.

Run by hand from the repository root after building the Python module:

    PYTHONPATH=build/dev/python:. python3 bench/vector_speed.py make DIR [--points 1000000] [--polygons 200000]
    PYTHONPATH=build/dev/python:. python3 bench/vector_speed.py run DIR [--runs 5] [--work gpkg-poly ...]

`make` writes DIR/points.fgb and DIR/points.gpkg with pyogrio: points on a
lattice with five attributes (two integers, a float, a text and a date), the
FlatGeobuf with its packed R-tree, the GeoPackage with GDAL's R-tree (about
114 MB for a million points); and DIR/points.parquet, the same table as
GeoParquet (WKB) written by pyarrow with its defaults; and the same three
files of polygons (polygons.*): star-shaped rings of 20 to 60 vertices, a
third of them with a hole, every tenth feature a multipolygon of two or three
such parts (the layer's type is left open, as files mixing both have it),
with the same five attributes. `run` times, in this process and on all cores,
the median of the runs of each pair below and prints the ratio peer / ours:

  fgb-box   open_vector(p, bbox=BOX)           pyogrio.read_arrow(p, bbox=BOX)
  gpkg-box  open_vector(p, bbox=BOX)           pyogrio.read_arrow(p, bbox=BOX)
  gpkg-info info(p)                            pyogrio.read_info(p)
  gpkg-read open_vector(p)[0].to_arrow()       pyogrio.read_arrow(p)
  fgb-read  open_vector(p)[0].to_arrow()       pyogrio.read_arrow(p)
  pq-read   open_vector(p)[0].to_arrow()       pyarrow.parquet.read_table(p)
            (ours ends in a pyarrow.Table too: .to_pyarrow(), which wraps
            the buffers without a copy)
  gpkg-where convert(p, "x.gpkg", where=WHERE)   pyogrio.read_arrow(p, where=WHERE) + write_arrow
  gpkg-sql  convert(p, "x.gpkg", sql=SQL)       pyogrio.read_arrow(p, sql=SQL) + write_arrow
  gpkg-order convert(p, "x.gpkg", sql=ORDER)   pyogrio.read_arrow(p, sql=ORDER) + write_arrow
  gpkg-copy convert(p, "x.gpkg")                pyogrio.read_arrow(p) + write_arrow
  gpkg-fgb  convert(p, "x.fgb")                 pyogrio.read_arrow(p) + write_arrow (both index)
  gpkg-pq   convert(p, "x.parquet")             pyogrio.read_arrow(p) + pyarrow.parquet.write_table
  pq-write  write_vector(layer, "x.parquet")     pyarrow.parquet.write_table(table, "x.parquet")
            (the GeoPackage's points, read before the clock starts in `run`;
            `one` times the read too; the file sizes are printed)
  gpkg-poly, fgb-poly, pq-poly   the whole reads above, of the polygons
  fgb-gdf   GeoDataFrame.from_arrow(open_vector(p)[0].to_arrow())   pyogrio.read_dataframe(p, use_arrow=True)
            (the FlatGeobuf points read into a geopandas GeoDataFrame, both through Arrow:
            Layer.to_geopandas builds the frame from Python lists and keeps dates as texts)
  gpkg-where-poly  convert(p, "x.gpkg", where=WHERE) of the polygons, as gpkg-where
  gpkg-gdf, gpkg-poly-gdf  open_vector(p)[0].to_geopandas()   pyogrio.read_dataframe(p, use_arrow=True)
  shp-gdf, shp-poly-gdf    the same of DIR/points.shp and DIR/polygons.shp
            (written by pyogrio from the GeoPackages by `shapefiles(DIR)`)
  geojson-gdf  the same of DIR/points.geojson (the points, written by pyogrio in `make`)
  gpkg-poly-write write_vector(layer, "x.gpkg")  pyogrio.write_arrow(table, "x.gpkg")
            (the GeoPackage's polygons, read as for pq-write)
  pq-write-poly  write_vector(layer, "x.parquet")  pyarrow.parquet.write_table(table, "x.parquet")
            (the GeoPackage's polygons, read as for pq-write; the file sizes are printed)

BOX is a 2 x 2 unit box (a few hundred points of the lattice). For paired
whole-process figures, with peak memory, run one side per process, on all
cores and on one core:

    python3 bench/vector_speed.py one ours gpkg-read DIR
    python3 bench/vector_speed.py one peer gpkg-read DIR
    taskset -c 0 python3 bench/vector_speed.py one ours gpkg-read DIR

with /usr/bin/time -v (or any tool that pairs two commands) around each.
"""
import argparse
import os
import sys

from timing import median_and_result

BOX = (100.0, 100.0, 102.0, 102.0)
WHERE = "code < 300 AND value > 1000"
SQL = "SELECT id, code, name FROM points WHERE code < 300 AND value > 1000 LIMIT 200000"
ORDER = "SELECT id, code, name FROM points WHERE code < 300 ORDER BY value DESC LIMIT 100000"
# Output name and peer write options of each conversion.
CONVERT = {"gpkg-where": ("where.gpkg", {"where": WHERE}), "gpkg-where-poly": ("where-poly.gpkg", {"where": WHERE}), "gpkg-sql": ("sql.gpkg", {"sql": SQL}),
           "gpkg-order": ("order.gpkg", {"sql": ORDER}),
           "gpkg-copy": ("copy.gpkg", {}), "gpkg-fgb": ("copy.fgb", {}), "gpkg-pq": ("copy.parquet", {})}


def _ring(rng, cx, cy, radius, clockwise):
    """A closed star-shaped ring of 20 to 60 vertices around (cx, cy)."""
    import numpy as np
    k = int(rng.integers(20, 61))
    t = np.linspace(0.0, 2 * np.pi, k, endpoint=False)
    if clockwise:
        t = -t
    r = radius * (0.7 + 0.3 * rng.random(k))
    xy = np.column_stack([cx + r * np.cos(t), cy + r * np.sin(t)])
    return np.vstack([xy, xy[:1]])


def _polygon_wkb(rng, cx, cy, radius):
    """Little-endian WKB of one polygon, a third of them with a hole."""
    import struct
    rings = [_ring(rng, cx, cy, radius, False)]
    if rng.random() < 1 / 3:
        rings.append(_ring(rng, cx, cy, radius * 0.3, True))
    out = [struct.pack("<BII", 1, 3, len(rings))]
    for r in rings:
        out += [struct.pack("<I", len(r)), r.astype("<f8").tobytes()]
    return b"".join(out)


def polygon_wkbs(n, seed=78):
    """n polygons on a lattice of 0.25 units, every tenth a multipolygon of
    two or three parts; the same geometries on every call."""
    import struct
    import numpy as np
    rng = np.random.default_rng(seed)
    out = np.empty(n, dtype=object)
    for i in range(n):
        cx, cy = (i % 1000) * 0.25, (i // 1000) * 0.25
        if i % 10 == 9:
            parts = int(rng.integers(2, 4))
            out[i] = struct.pack("<BII", 1, 6, parts) + b"".join(
                _polygon_wkb(rng, cx + p * 0.04, cy, 0.018) for p in range(parts))
        else:
            out[i] = _polygon_wkb(rng, cx, cy, 0.1)
    return out


def _write_set(d, stem, geoms, geometry_type, geo_types, geojson=False):
    """DIR/stem.fgb and DIR/stem.gpkg by pyogrio (both indexed), with
    `geojson` DIR/stem.geojson too, and DIR/stem.parquet by pyarrow, with the
    five attributes."""
    import numpy as np
    import pyogrio
    n = len(geoms)
    i = np.arange(n)
    fields = [i.astype("int64"), (i % 1000).astype("int32"), i * 0.5,
              np.array([f"name {k}" for k in range(n)], dtype=object),
              (np.datetime64("2000-01-01") + (i % 9000)).astype("datetime64[D]")]
    names = ["id", "code", "value", "name", "day"]
    for name, driver, options in [(stem + ".fgb", "FlatGeobuf", {"SPATIAL_INDEX": "YES"}),
                                  (stem + ".gpkg", "GPKG", {"SPATIAL_INDEX": "YES"})] + \
            ([(stem + ".geojson", "GeoJSON", {})] if geojson else []):
        path = os.path.join(d, name)
        if os.path.exists(path):
            os.remove(path)
        pyogrio.raw.write(path, geometry=geoms, field_data=fields, fields=names, geometry_type=geometry_type,
                          crs="EPSG:4326", driver=driver, layer=stem, layer_options=options)
    import pyarrow as pa
    import pyarrow.parquet as pq
    table = pa.table({**{name: pa.array(f) for name, f in zip(names, fields)},
                      "geometry": pa.array(geoms, type=pa.binary())})
    geo = ('{"version": "1.0.0", "primary_column": "geometry", "columns": {"geometry": '
           '{"encoding": "WKB", "geometry_types": %s}}}' % geo_types)
    pq.write_table(table.replace_schema_metadata({"geo": geo}), os.path.join(d, stem + ".parquet"))


def make(d, n, polygons):
    import numpy as np
    import shapely
    os.makedirs(d, exist_ok=True)
    if n:
        i = np.arange(n)
        geoms = np.asarray(shapely.to_wkb(shapely.points((i % 1000) * 0.25, (i // 1000) * 0.25)), dtype=object)
        _write_set(d, "points", geoms, "Point", '["Point"]', geojson=True)
    if polygons:
        _write_set(d, "polygons", polygon_wkbs(polygons), "Unknown", '["Polygon", "MultiPolygon"]')


def shapefiles(d):
    """DIR/points.shp and DIR/polygons.shp (with their members) by pyogrio,
    from the GeoPackages that `make` wrote."""
    import pyogrio
    for stem in ("points", "polygons"):
        src = os.path.join(d, stem + ".gpkg")
        if not os.path.exists(src) or os.path.exists(os.path.join(d, stem + ".shp")):
            continue
        meta, table = pyogrio.read_arrow(src)
        pyogrio.write_arrow(table, os.path.join(d, stem + ".shp"), driver="ESRI Shapefile",
                            geometry_name=meta["geometry_name"], geometry_type=meta["geometry_type"],
                            crs=meta["crs"])


_LOADED = {}


def loaded(side, d, stem="points"):
    """A GeoPackage's layer as our layer or pyogrio's Arrow table (with its
    metadata), read once."""
    if (side, stem) not in _LOADED:
        path = os.path.join(d, stem + ".gpkg")
        if side == "ours":
            import _gorvex
            _LOADED[side, stem] = _gorvex.open_vector(path)[0]
        else:
            import pyogrio
            _LOADED[side, stem] = pyogrio.read_arrow(path)
    return _LOADED[side, stem]


# Whole reads: work -> the file read.
READS = {"gpkg-read": "points.gpkg", "fgb-read": "points.fgb", "pq-read": "points.parquet",
         "gpkg-poly": "polygons.gpkg", "fgb-poly": "polygons.fgb", "pq-poly": "polygons.parquet"}
# Whole reads ending in a GeoDataFrame: work -> the file read.
FRAMES = {"gpkg-gdf": "points.gpkg", "gpkg-poly-gdf": "polygons.gpkg", "shp-gdf": "points.shp",
          "shp-poly-gdf": "polygons.shp", "geojson-gdf": "points.geojson"}


def _source(work):
    """The GeoPackage a conversion reads."""
    return "polygons.gpkg" if work == "gpkg-where-poly" else "points.gpkg"


def ours(work, d):
    import _gorvex
    if work == "pq-write":
        layer = loaded("ours", d)
        _gorvex.write_vector(layer, os.path.join(d, "ours.parquet"))
        return len(layer)
    if work == "pq-write-poly":
        layer = loaded("ours", d, "polygons")
        _gorvex.write_vector(layer, os.path.join(d, "ours-polygons.parquet"))
        return len(layer)
    if work == "gpkg-poly-write":
        layer = loaded("ours", d, "polygons")
        out = os.path.join(d, "ours-polygons.gpkg")
        if os.path.exists(out):
            os.remove(out)
        _gorvex.write_vector(layer, out)
        return len(layer)
    if work in READS:
        layer = _gorvex.open_vector(os.path.join(d, READS[work]))[0]
        return layer.to_arrow().to_pyarrow().num_rows
    if work == "fgb-gdf":
        import geopandas
        return len(geopandas.GeoDataFrame.from_arrow(_gorvex.open_vector(os.path.join(d, "points.fgb"))[0].to_arrow()))
    if work in FRAMES:
        return len(_gorvex.open_vector(os.path.join(d, FRAMES[work]))[0].to_geopandas())
    if work == "fgb-box":
        return len(_gorvex.open_vector(os.path.join(d, "points.fgb"), bbox=BOX)[0])
    if work == "gpkg-box":
        return len(_gorvex.open_vector(os.path.join(d, "points.gpkg"), bbox=BOX)[0])
    if work == "gpkg-info":
        return _gorvex.info(os.path.join(d, "points.gpkg"))["layers"][0]["feature_count"]
    if work in CONVERT:
        name, kw = CONVERT[work]
        out = os.path.join(d, "ours-" + name)
        if os.path.exists(out):
            os.remove(out)
        _gorvex.convert(os.path.join(d, _source(work)), out, **kw)
        if work == "gpkg-pq":
            import pyarrow.parquet as pq
            return pq.read_metadata(out).num_rows
        if out.endswith(".gpkg"):
            # The rows counted by SQLite: a summary of ours (which reads every
            # blob) would time work the peer's num_rows does not do.
            import sqlite3
            con = sqlite3.connect(out)
            try:
                return con.execute('SELECT count(*) FROM "%s"' % _source(work)[:-5]).fetchone()[0]
            finally:
                con.close()
        return _gorvex.info(out)["layers"][0]["feature_count"]
    raise ValueError(work)


def peer(work, d):
    if work in ("pq-read", "pq-poly"):
        # pyarrow alone: importing GDAL is no part of this peer's work.
        import pyarrow.parquet as pq
        return pq.read_table(os.path.join(d, READS[work])).num_rows
    import pyogrio
    if work == "pq-write":
        import pyarrow.parquet as pq
        table = loaded("peer", d)[1]
        pq.write_table(table, os.path.join(d, "peer.parquet"))
        return table.num_rows
    if work == "pq-write-poly":
        import pyarrow.parquet as pq
        table = loaded("peer", d, "polygons")[1]
        pq.write_table(table, os.path.join(d, "peer-polygons.parquet"))
        return table.num_rows
    if work == "gpkg-poly-write":
        meta, table = loaded("peer", d, "polygons")
        out = os.path.join(d, "peer-polygons.gpkg")
        if os.path.exists(out):
            os.remove(out)
        pyogrio.write_arrow(table, out, layer="polygons", driver="GPKG", geometry_name=meta["geometry_name"],
                            geometry_type="Unknown", crs=meta["crs"])
        return table.num_rows
    if work in READS:
        return pyogrio.read_arrow(os.path.join(d, READS[work]))[1].num_rows
    if work == "fgb-gdf":
        return len(pyogrio.read_dataframe(os.path.join(d, "points.fgb"), use_arrow=True))
    if work in FRAMES:
        return len(pyogrio.read_dataframe(os.path.join(d, FRAMES[work]), use_arrow=True))
    if work == "fgb-box":
        return pyogrio.read_arrow(os.path.join(d, "points.fgb"), bbox=BOX)[1].num_rows
    if work == "gpkg-box":
        return pyogrio.read_arrow(os.path.join(d, "points.gpkg"), bbox=BOX)[1].num_rows
    if work == "gpkg-info":
        return pyogrio.read_info(os.path.join(d, "points.gpkg"))["features"]
    if work in CONVERT:
        name, kw = CONVERT[work]
        out = os.path.join(d, "peer-" + name)
        if os.path.exists(out):
            os.remove(out)
        if "sql" in kw:  # the OGR dialect, as ours: the geometry comes along
            kw = dict(kw, sql_dialect="OGRSQL")
        meta, table = pyogrio.read_arrow(os.path.join(d, _source(work)), **kw)
        if work == "gpkg-pq":
            import pyarrow.parquet as pq
            pq.write_table(table, out)
        else:
            driver = "FlatGeobuf" if work == "gpkg-fgb" else "GPKG"
            poly = work == "gpkg-where-poly"
            pyogrio.write_arrow(table, out, layer="polygons" if poly else "points", driver=driver,
                                geometry_name=meta["geometry_name"], geometry_type="Unknown" if poly else "Point",
                                crs=meta["crs"])
        return table.num_rows
    raise ValueError(work)


WORK = ["fgb-box", "gpkg-box", "gpkg-info", "gpkg-read", "fgb-read", "pq-read", "gpkg-where", "gpkg-sql", "gpkg-order",
        "gpkg-copy", "gpkg-fgb", "gpkg-pq", "pq-write", "gpkg-poly", "fgb-poly", "pq-poly", "gpkg-poly-write",
        "pq-write-poly", "fgb-gdf", "gpkg-where-poly", "gpkg-gdf", "gpkg-poly-gdf", "shp-gdf", "shp-poly-gdf",
        "geojson-gdf"]


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir")
    m.add_argument("--points", type=int, default=1_000_000)
    m.add_argument("--polygons", type=int, default=200_000)
    r = sub.add_parser("run")
    r.add_argument("dir")
    r.add_argument("--runs", type=int, default=5)
    r.add_argument("--work", nargs="+", choices=WORK, default=WORK, help="only these pairs")
    o = sub.add_parser("one")
    o.add_argument("side", choices=["ours", "peer"])
    o.add_argument("work", choices=WORK)
    o.add_argument("dir")
    args = ap.parse_args()
    if args.cmd == "make":
        make(args.dir, args.points, args.polygons)
        shapefiles(args.dir)
        return 0
    if args.cmd == "one":
        print((ours if args.side == "ours" else peer)(args.work, args.dir))
        return 0
    print(f"{os.cpu_count()} cores, median of {args.runs}")
    for work in args.work:
        ours(work, args.dir), peer(work, args.dir)  # warm the page cache and the libraries
        t_ours, n1 = median_and_result(lambda: ours(work, args.dir), args.runs)
        t_peer, n2 = median_and_result(lambda: peer(work, args.dir), args.runs)
        assert n1 == n2, (work, n1, n2)
        print(f"  {work:10} ours {t_ours:8.4f} s   peer {t_peer:8.4f} s   ratio {t_peer / t_ours:6.2f}  ({n1})")
    if "pq-write" in args.work:
        sizes = [os.path.getsize(os.path.join(args.dir, f"{side}.parquet")) / 1e6 for side in ("ours", "peer")]
        print(f"  GeoParquet size ours {sizes[0]:.1f} MB, pyarrow {sizes[1]:.1f} MB")
    if "pq-write-poly" in args.work:
        sizes = [os.path.getsize(os.path.join(args.dir, f"{side}-polygons.parquet")) / 1e6 for side in ("ours", "peer")]
        print(f"  GeoParquet polygons size ours {sizes[0]:.1f} MB, pyarrow {sizes[1]:.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
