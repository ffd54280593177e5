"""Curved geometries (CircularString, CompoundCurve, CurvePolygon, MultiCurve,
MultiSurface) read as straight-line geometries, and geometry kinds the model
has no form for refused by name, through every reader of WKB and FlatGeobuf:
the drivers' own (.gpkg, .fgb, .parquet) and the vector library's (the same
files under names no driver claims). The curved files are GDAL's: pyogrio
writes them from WKB built here and reads them back linearised, and shapely
measures both sides."""
import shutil
import struct

import numpy as np
import pytest

import _gorvex
from gorvex.errors import UnsupportedError

pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

FIXTURES = pyogrio.__path__[0] + "/tests/fixtures"

# Readers route by name: the driver's own for the usual extension, the
# vector library's when no driver claims the name.
ROUTES = {
    "GPKG": {"driver": "g.gpkg", "library": "g.sqlite"},
    "FlatGeobuf": {"driver": "g.fgb", "library": "g_fgb"},
}


def header(code):
    return struct.pack("<BI", 1, code)


def points(coords):
    return struct.pack("<I", len(coords)) + b"".join(struct.pack("<" + "d" * len(c), *c) for c in coords)


def members(code, parts):
    return header(code) + struct.pack("<I", len(parts)) + b"".join(parts)


def circular(coords, code=8):
    return header(code) + points(coords)


def line(coords, code=2):
    return header(code) + points(coords)


def polygon(rings, code=3):
    return header(code) + struct.pack("<I", len(rings)) + b"".join(points(r) for r in rings)


# A half disc: an arc over (0,0)-(2,0) and the straight diameter back.
D_CURVE = members(9, [circular([(0, 0), (1, 1), (2, 0)]), line([(2, 0), (0, 0)])])
CURVES = {
    "two arcs": circular([(0, 0), (1, 1), (2, 0), (3, -1), (4, 0)]),
    "full circle": circular([(10, 0), (12, 0), (10, 0)]),
    "far-off arc in metres": circular([(4.5e6, 5.5e6), (4.5e6 + 300, 5.5e6 + 120), (4.5e6 + 600, 5.5e6)]),
    "arc with z": circular([(0, 0, 1), (1, 1, 2), (2, 0, 3)], 1008),
    "arc with m": circular([(0, 0, 7), (1, 1, 8), (2, 0, 9)], 2008),
    "compound curve": D_CURVE,
    "curve polygon with a circular hole": members(10, [D_CURVE, circular([(0.5, 0.2), (1.5, 0.2), (0.5, 0.2)])]),
    "multicurve": members(11, [circular([(0, 0), (1, 1), (2, 0)]), line([(5, 5), (6, 6)]), D_CURVE]),
    "multisurface": members(12, [members(10, [circular([(20, 0), (22, 0), (20, 0)])]),
                                 polygon([[(0, 0), (1, 0), (1, 1), (0, 0)]])]),
    "multisurface with z": members(1012, [members(1010, [circular([(20, 0, 5), (22, 0, 5), (20, 0, 5)], 1008)])]),
}


def assert_same_measures(ours, theirs):
    """Same kind, and area and length within 0.1% of GDAL's linearisation."""
    assert len(ours) == len(theirs)
    for a, b in zip(ours, theirs):
        a, b = shapely.from_wkb(a), shapely.from_wkb(b)
        assert a.geom_type == b.geom_type
        assert a.has_z == b.has_z
        assert a.length == pytest.approx(b.length, rel=1e-3)
        assert a.area == pytest.approx(b.area, rel=1e-3, abs=1e-12)
        assert a.bounds == pytest.approx(b.bounds, rel=1e-6, abs=1e-3)


def write(path, driver, wkbs, crs="EPSG:3857"):
    pyogrio.raw.write(str(path), np.array(wkbs, dtype=object), field_data=[], fields=[], geometry_type="Unknown",
                      driver=driver, crs=crs)


def routed(tmp_path, written, driver, route):
    """The written file under the name that sends it to the given reader."""
    path = tmp_path / ROUTES[driver][route]
    if path != written:
        shutil.copyfile(written, path)
    return path


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("route", ["driver", "library"])
@pytest.mark.parametrize("driver", ["GPKG", "FlatGeobuf"])
def test_gdal_curves_read_as_gdal_linearises_them(tmp_path, driver, route):
    written = tmp_path / ROUTES[driver]["driver"]
    write(written, driver, list(CURVES.values()))
    theirs = pyogrio.raw.read(str(written))[2]
    path = routed(tmp_path, written, driver, route)
    layer = _gorvex.open_vector(str(path))[0]
    assert len(layer) == len(CURVES)
    ours = layer.to_wkb()
    assert all(g is not None for g in ours)
    assert_same_measures(ours, theirs)


@pytest.mark.parametrize("route", ["driver", "library"])
@pytest.mark.parametrize("name", ["curve", "curvepolygon", "multisurface"])
def test_curve_fixtures_of_the_pyogrio_wheel(tmp_path, name, route):
    source = f"{FIXTURES}/{name}.gpkg"
    theirs = pyogrio.raw.read(source)[2]
    path = routed(tmp_path, source, "GPKG", route) if route == "library" else source
    layer = _gorvex.open_vector(str(path))[0]
    info = pyogrio.read_info(source)
    assert layer.geometry_type == info["geometry_type"]
    assert_same_measures(layer.to_wkb(), theirs)


# Kinds the model has no form for, as GDAL writes them.
TRIANGLE = members(17, [points([(0, 0), (1, 0), (0, 1), (0, 0)])])
UNSUPPORTED = {
    "Triangle": TRIANGLE,
    "TIN": members(16, [TRIANGLE]),
    "PolyhedralSurface": members(15, [polygon([[(0, 0), (1, 0), (0, 1), (0, 0)]])]),
}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("route", ["driver", "library"])
@pytest.mark.parametrize("driver", ["GPKG", "FlatGeobuf"])
@pytest.mark.parametrize("kind", list(UNSUPPORTED))
def test_kinds_without_a_form_are_refused_by_name(tmp_path, kind, driver, route):
    written = tmp_path / ROUTES[driver]["driver"]
    write(written, driver, [line([(0, 0), (1, 1)]), UNSUPPORTED[kind]])
    path = routed(tmp_path, written, driver, route)
    with pytest.raises(UnsupportedError, match=kind):
        _gorvex.open_vector(str(path))


def geoparquet_table(wkbs):
    pa = pytest.importorskip("pyarrow")
    import json

    meta = {"version": "1.0.0", "primary_column": "geometry",
            "columns": {"geometry": {"encoding": "WKB", "geometry_types": []}}}
    table = pa.table({"id": pa.array(range(len(wkbs)), pa.int64()), "geometry": pa.array(wkbs, pa.binary())})
    return table.replace_schema_metadata({b"geo": json.dumps(meta).encode()})


@pytest.mark.parametrize("name", ["g.parquet", "g_parquet"])
def test_geoparquet_wkb_curves_and_unknown_kinds(tmp_path, name):
    pq = pytest.importorskip("pyarrow.parquet")
    curves = list(CURVES.values())
    path = tmp_path / name
    pq.write_table(geoparquet_table(curves), path)
    ours = _gorvex.open_vector(str(path))[0].to_wkb()
    # The same WKB through GDAL's GeoPackage writer and reader.
    gpkg = tmp_path / "same.gpkg"
    write(gpkg, "GPKG", curves)
    assert_same_measures(ours, pyogrio.raw.read(str(gpkg))[2])

    pq.write_table(geoparquet_table([line([(0, 0), (1, 1)]), UNSUPPORTED["TIN"]]), path)
    with pytest.raises(UnsupportedError, match="TIN"):
        _gorvex.open_vector(str(path))


def test_arrow_wkb_column_with_a_kind_without_a_form_is_refused():
    pa = pytest.importorskip("pyarrow")
    table = pa.table({"geometry": pa.array([circular([(0, 0), (1, 1), (2, 0)]), UNSUPPORTED["Triangle"]],
                                           pa.binary())})
    with pytest.raises(UnsupportedError, match="Triangle"):
        _gorvex.from_arrow(table)
    layer = _gorvex.from_arrow(table.slice(0, 1))
    assert shapely.from_wkb(layer.to_wkb()[0]).length == pytest.approx(np.pi, rel=1e-3)


def test_shapefile_multipatch_reads_as_the_multipolygon_of_its_faces(tmp_path):
    # One MultiPatch record (type 31): box, a triangle strip of four points
    # (two triangles) and an outer ring, with z.
    points = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 2), (5, 5, 1), (6, 5, 1), (6, 6, 1), (5, 5, 1)]
    content = struct.pack("<i4d2i", 31, 0, 0, 6, 6, 2, len(points)) + struct.pack("<2i", 0, 4) + struct.pack("<2i", 0, 2)
    content += b"".join(struct.pack("<2d", x, y) for x, y, _ in points)
    content += struct.pack("<2d", 0, 2) + b"".join(struct.pack("<d", z) for _, _, z in points)
    shp_header = struct.pack(">7i", 9994, 0, 0, 0, 0, 0, (100 + 8 + len(content)) // 2)
    shp_header += struct.pack("<2i4d4d", 1000, 31, 0, 0, 6, 6, 0, 2, 0, 0)
    record = struct.pack(">2i", 1, len(content) // 2) + content
    path = tmp_path / "p.shp"
    path.write_bytes(shp_header + record)
    shx_header = shp_header[:24] + struct.pack(">i", (100 + 8) // 2) + shp_header[28:]
    (tmp_path / "p.shx").write_bytes(shx_header + struct.pack(">2i", 50, len(content) // 2))
    # A table of one record with one numeric field.
    dbf = struct.pack("<4BIHH20x", 3, 124, 1, 1, 1, 32 + 32 + 1, 1 + 5)
    dbf += b"id".ljust(11, b"\0") + b"N" + bytes(4) + bytes([5, 0]) + bytes(14) + b"\r" + b"     7" + b"\x1a"
    (tmp_path / "p.dbf").write_bytes(dbf)
    want = shapely.from_wkt("MULTIPOLYGON Z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)), ((1 0 0, 0 1 0, 1 1 2, 1 0 0)), "
                            "((5 5 1, 6 5 1, 6 6 1, 5 5 1)))")
    # The corpus test holds a MultiPatch file GDAL wrote to GDAL's reading.
    for ds in (_gorvex.open_vector(str(path)), _gorvex._library_open(str(path), "ESRI Shapefile")):
        got = shapely.from_wkb(ds.layers[0].to_wkb()[0])
        assert shapely.equals_exact(got, want, 0), got


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_csv_wkt_curves_read_as_gdal_linearises_them(tmp_path):
    # GDAL writes the curves as WKT text in the column it reads back.
    path = tmp_path / "curves.csv"
    pyogrio.raw.write(str(path), np.array(list(CURVES.values()), dtype=object), field_data=[], fields=[],
                      geometry_type="Unknown", driver="CSV", layer_options={"GEOMETRY": "AS_WKT"})
    assert "CIRCULARSTRING" in path.read_text()
    ours = _gorvex.open_vector(str(path))[0].to_wkb()
    assert_same_measures(ours, pyogrio.raw.read(str(path))[2])


def test_gml_arcs_and_circles_read_as_gdal_linearises_them(tmp_path):
    # GDAL writes curves as GML 3 Curve segments (ArcString, Circle) and
    # composite curves; its GeoPackage of the same curves is the oracle.
    path = tmp_path / "curves.gml"
    write(path, "GML", list(CURVES.values()))
    text = path.read_text()
    assert "<gml:ArcString>" in text and "<gml:Circle>" in text
    gpkg = tmp_path / "same.gpkg"
    write(gpkg, "GPKG", list(CURVES.values()))
    ours = _gorvex.open_vector(str(path))[0].to_wkb()
    assert_same_measures(ours, pyogrio.raw.read(str(gpkg))[2])
    # The vector library's GML reader (a name no driver claims) linearises
    # them the same way.
    unclaimed = tmp_path / "curves.xml"
    shutil.copyfile(path, unclaimed)
    assert_same_measures(_gorvex.open_vector(str(unclaimed))[0].to_wkb(), pyogrio.raw.read(str(gpkg))[2])
