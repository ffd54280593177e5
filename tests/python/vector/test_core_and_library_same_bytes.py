"""Where the core's drivers and the secondary libraries both read a format,
the same bytes give the same layers, fields, values, geometries and CRS by
either path. The core reads a file under its format's own extension; the
library reads the identical bytes under a name no driver claims (found by
content). Files come from pyogrio (GDAL), pyarrow and rasterio."""
import json
import shutil

import numpy as np
import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

NAMES = ["Fidji — Île", "a" * 200, "Zürich", "東京"]


def polygons():
    """Natural Earth-like features: multi-polygons with holes, long and
    non-ASCII names, 64-bit integers, decimals and dates."""
    hole = shapely.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], [[(2, 2), (4, 2), (4, 4), (2, 4)]])
    geoms = [shapely.MultiPolygon([hole, shapely.box(20, 20, 21.5, 22.25)]),
             shapely.MultiPolygon([shapely.box(-179.5, -80, -170, -70)]),
             shapely.MultiPolygon([shapely.box(8.5, 47.25, 8.75, 47.5)]),
             shapely.MultiPolygon([shapely.box(139.5, 35.5, 140, 36)])]
    fields = {"name": np.array(NAMES, dtype=object),
              "pop": np.array([9_007_199_254_740_993, -5, 0, 37_000_000], dtype="int64"),
              "area": np.array([906.5, 0.125, -3.75, 1e10]),
              "founded": np.array(["2001-01-31", "1291-08-01", "1868-10-23", "1999-12-31"], dtype="datetime64[D]")}
    return geoms, fields


def points():
    geoms, fields = polygons()
    return [shapely.Point(8.5, 47.25), shapely.Point(-122.25, 37.75), shapely.Point(139.75, 35.5),
            shapely.Point(-179.5, -80)], fields


def waypoints():
    geoms = [shapely.Point(8.5, 47.25), shapely.Point(-122.25, 37.75), shapely.Point(139.75, 35.5)]
    return geoms, {"name": np.array(NAMES[:1] + NAMES[2:], dtype=object), "ele": np.array([408.5, -3.25, 40.0])}


def ogr(tmp_path, driver, ext, make=polygons, **options):
    geoms, fields = make()
    path = tmp_path / f"made.{ext}"
    gtype = "MultiPolygon" if make is polygons else "Point"
    pyogrio.raw.write(str(path), np.array(shapely.to_wkb(geoms), dtype=object), list(fields.values()),
                      list(fields), geometry_type=gtype, crs="EPSG:4326", driver=driver, **options)
    return path


def copy_as(path, name):
    """The same bytes under a name no driver claims."""
    other = path.with_name(name)
    shutil.copyfile(path, other)
    return other


def flatgeobuf(tmp_path):
    core = ogr(tmp_path, "FlatGeobuf", "fgb")
    return core, copy_as(core, "made.data")


def shapefile(tmp_path):
    core = ogr(tmp_path, "ESRI Shapefile", "shp", ENCODING="UTF-8")
    base = tmp_path / "made"  # the base path of the set, a file of its own
    base.write_bytes(b"")
    return core, base


def geopackage(tmp_path):
    core = ogr(tmp_path, "GPKG", "gpkg")
    return core, copy_as(core, "made.data")


def geoparquet(tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    pyproj = pytest.importorskip("pyproj")
    geoms, fields = polygons()
    geo = {"version": "1.1.0", "primary_column": "geometry",
           "columns": {"geometry": {"encoding": "WKB", "geometry_types": ["MultiPolygon"],
                                    "crs": pyproj.CRS.from_epsg(4326).to_json_dict()}}}
    table = pa.table({**{k: pa.array(v) for k, v in fields.items()},
                      "geometry": pa.array(shapely.to_wkb(geoms), pa.binary())})
    core = tmp_path / "made.parquet"
    pq.write_table(table.replace_schema_metadata({"geo": json.dumps(geo)}), core)
    return core, copy_as(core, "made.pq")


def kml(tmp_path):
    core = ogr(tmp_path, "KML", "kml")
    return core, copy_as(core, "made.xml")


def kmz(tmp_path):
    core = ogr(tmp_path, "LIBKML", "kmz")
    return core, copy_as(core, "made.data")


def gpx(tmp_path):
    core = ogr(tmp_path, "GPX", "gpx", make=waypoints, layer="waypoints")
    return core, copy_as(core, "made.xml")


def gml(tmp_path):
    core = ogr(tmp_path, "GML", "gml", make=points, FORMAT="GML3")
    return core, copy_as(core, "made.xml")


def snapshot(path):
    """What a reader made of a file, in comparable form."""
    ds = _gorvex.open_vector(str(path))
    out = []
    for layer in ds.layers:
        out.append({"name": layer.name, "crs": layer.crs, "geometry_type": layer.geometry_type,
                    "fields": layer.fields, "columns": layer.columns(),
                    "wkb": [None if g is None else shapely.normalize(shapely.from_wkb(g)).wkt for g in layer.to_wkb()]})
    return ds.driver, out


FORMATS = [flatgeobuf, shapefile, geopackage, geoparquet, kml, kmz, gpx, gml]
IDS = [m.__name__ for m in FORMATS]

# Where the two readers model a format differently. The core follows the
# layer model other programs give these formats; the library keeps one layer
# with the fields the file itself holds. The data both read is the same.
MODEL_DIFFERS = {
    "kml": "the core adds the fixed KML fields (id, Name, description, timestamp, ...) and declares the layer "
           "type; the library keeps the data fields, the placemark name as 'name'",
    "kmz": "as for KML",
    "gpx": "the core gives the five GPX layers with their fixed fields; the library one layer with gpx_type "
           "and elevations as z",
    "gml": "the core keeps gml_id as a field; the library drops it",
}


def data_layers(snap):
    return [layer for layer in snap if layer["wkb"]]


@pytest.mark.parametrize("make", FORMATS, ids=IDS)
def test_core_and_library_read_the_same_data(tmp_path, make):
    """Features, geometries, CRS and the values (and types) of every field the
    library reads agree with the core's field of that name."""
    core_path, library_path = make(tmp_path)
    core_driver, core = snapshot(core_path)
    library_driver, library = snapshot(library_path)
    assert library_driver == core_driver
    core, library = data_layers(core), data_layers(library)
    assert len(core) == len(library) == 1
    want, got = core[0], library[0]
    if make is gpx:
        # The library takes a waypoint's elevation as its z, the core keeps
        # it in the 'ele' field, as other readers do.
        z = [shapely.get_coordinates(shapely.from_wkt(g), include_z=True)[0][2] for g in got["wkb"]]
        assert z == want["columns"]["ele"]
        got = {**got, "wkb": [shapely.force_2d(shapely.from_wkt(g)).wkt for g in got["wkb"]]}
    assert got["wkb"] == want["wkb"]
    assert got["crs"] == want["crs"] == "EPSG:4326"
    by_folded_name = {name.casefold(): name for name in want["fields"]}
    assert got["fields"]
    for name, kind in got["fields"].items():
        if make is gpx and name == "gpx_type":
            continue  # the library's own record of the element kind
        theirs = by_folded_name[name.casefold()]
        assert (name, kind) == (name, want["fields"][theirs])
        assert got["columns"][name] == want["columns"][theirs], name


@pytest.mark.parametrize("make", [pytest.param(m, marks=pytest.mark.xfail(reason=MODEL_DIFFERS[m.__name__],
                                                                           strict=True))
                                  if m.__name__ in MODEL_DIFFERS else m for m in FORMATS], ids=IDS)
def test_core_and_library_give_the_same_layers_and_fields(tmp_path, make):
    core_path, library_path = make(tmp_path)
    assert snapshot(library_path) == snapshot(core_path)


def test_esri_ascii_grid_reads_alike_by_the_core_and_the_library(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    a = np.array([[1.5, -2.25, 3.0], [-9999.0, 5.0, 6.125]], dtype="float32")
    core = tmp_path / "grid.asc"
    with rasterio.open(core, "w", driver="AAIGrid", width=3, height=2, count=1, dtype="float32", crs="EPSG:32633",
                       transform=rasterio.Affine(30.0, 0, 500000.0, 0, -30.0, 4000000.0), nodata=-9999.0) as dst:
        dst.write(a, 1)
    library = copy_as(core, "grid.txt")  # grid.prj serves both
    want, got = _gorvex.open_raster(str(core)), _gorvex.open_raster(str(library))
    assert (got.driver, got.transform, got.nodata, got.crs) == (want.driver, want.transform, want.nodata, want.crs)
    # Same values; the library's reader holds every Esri ASCII grid as
    # float64 where the core, like other readers, picks int32 or float32.
    np.testing.assert_array_equal(got.read(), want.read().astype("float64"))
