"""Box reads keep the features whose geometry meets the box, as pyogrio (GDAL)
keeps them: a feature whose envelope meets the box but whose geometry passes
by is dropped; geometries on the box's outline and polygons around it are
kept, polygons whose hole holds the box are not. Each format that takes
bbox= is compared with pyogrio's read_dataframe(bbox=...) of the same file;
GeoParquet (no Parquet driver in pyogrio's GDAL) with shapely's intersects,
which selects exactly what GDAL selects in the other formats."""
import pytest

import _gorvex

gpd = pytest.importorskip("geopandas")
pyarrow = pytest.importorskip("pyarrow")
pyogrio = pytest.importorskip("pyogrio")
shapely = pytest.importorskip("shapely")

BOX = (0.0, 0.0, 10.0, 10.0)

# name: WKT. Every "miss" has an envelope that meets BOX.
CASES = {
    "point_inside": "POINT (5 5)",
    "point_on_edge": "POINT (10 5)",
    "point_on_corner": "POINT (10 10)",
    "point_outside": "POINT (11 5)",
    "line_envelope_meets_line_misses": "LINESTRING (9 12, 12 9)",
    "line_through_corner": "LINESTRING (8 12, 12 8)",
    "line_crossing": "LINESTRING (-5 5, 15 5)",
    "line_around_box": "LINESTRING (-1 -1, 11 -1, 11 11, -1 11, -1 -1)",
    "polygon_envelope_meets_polygon_misses": "POLYGON ((11 9.5, 12 10.5, 11 11.5, 9.5 11, 11 9.5))",
    "polygon_corner_in_box": "POLYGON ((10.5 9, 12 10.5, 10.5 12, 9 10.5, 10.5 9))",
    "polygon_around_box": "POLYGON ((-100 -100, 100 -100, 100 100, -100 100, -100 -100))",
    "polygon_hole_holds_box": "POLYGON ((-100 -100, 100 -100, 100 100, -100 100, -100 -100), "
                              "(-50 -50, 50 -50, 50 50, -50 50, -50 -50))",
    "polygon_touching_edge": "POLYGON ((10 0, 20 0, 20 5, 10 5, 10 0))",
    "multipoint_around_box": "MULTIPOINT ((-1 -1), (11 11))",
    "multipoint_one_inside": "MULTIPOINT ((-1 -1), (5 5))",
    "multiline_misses": "MULTILINESTRING ((9 12, 12 9), (20 20, 21 21))",
    "multiline_one_crossing": "MULTILINESTRING ((9 12, 12 9), (-1 5, 1 5))",
    "multipolygon_misses": "MULTIPOLYGON (((-3 -1, -1 -3, -1 -1, -3 -1)), ((11 12, 12 11, 12 12, 11 12)))",
    "multipolygon_one_in": "MULTIPOLYGON (((-3 -1, -1 -3, -1 -1, -3 -1)), ((1 1, 2 1, 2 2, 1 1)))",
    "collection_misses": "GEOMETRYCOLLECTION (POINT (-1 -1), LINESTRING (9 12, 12 9))",
    "collection_one_in": "GEOMETRYCOLLECTION (POINT (-1 -1), POINT (3 3))",
}

SHAPE_KINDS = {"Point": ("POINT",), "MultiPoint": ("MULTIPOINT",), "Line": ("LINESTRING", "MULTILINESTRING"),
               "Polygon": ("POLYGON", "MULTIPOLYGON")}


def frame(names):
    return gpd.GeoDataFrame({"name": names}, geometry=[shapely.from_wkt(CASES[n]) for n in names], crs="EPSG:4326")


def kept_by_ours(path):
    ds = _gorvex.open_vector(str(path), bbox=BOX)
    return sorted(name for layer in ds for name in pyarrow.table(layer.to_arrow()).column("name").to_pylist())


@pytest.mark.parametrize("driver,ext", [("GPKG", "gpkg"), ("FlatGeobuf", "fgb"), ("GeoJSON", "geojson")])
def test_box_reads_keep_what_pyogrio_keeps(tmp_path, driver, ext):
    path = tmp_path / f"cases.{ext}"
    pyogrio.write_dataframe(frame(list(CASES)), path, driver=driver)
    want = sorted(pyogrio.read_dataframe(path, bbox=BOX)["name"])
    assert "line_envelope_meets_line_misses" not in want and "point_on_corner" in want
    assert kept_by_ours(path) == want


@pytest.mark.parametrize("kind", sorted(SHAPE_KINDS))
def test_shapefile_box_reads_keep_what_pyogrio_keeps(tmp_path, kind):
    names = [n for n, w in CASES.items() if w.split(" (")[0] in SHAPE_KINDS[kind]]
    path = tmp_path / f"{kind}.shp"
    pyogrio.write_dataframe(frame(names), path, driver="ESRI Shapefile")
    assert kept_by_ours(path) == sorted(pyogrio.read_dataframe(path, bbox=BOX)["name"])


@pytest.mark.parametrize("covering", [False, True])
def test_geoparquet_box_reads_keep_what_intersects(tmp_path, covering):
    names = list(CASES)
    path = tmp_path / "cases.parquet"
    frame(names).to_parquet(path, write_covering_bbox=covering)
    want = sorted(n for n in names if shapely.intersects(shapely.from_wkt(CASES[n]), shapely.box(*BOX)))
    assert kept_by_ours(path) == want
