"""A grid the registry counts northing first keeps the axis order it was given
in: its EPSG code (northing first) or pyproj's WKT1 text of it, which names
the code but has no AXIS nodes and so counts easting first to every reader.
Both carry the code; the outputs that store a definition beside it (.prj side
files, GeoParquet and GeoArrow PROJJSON, the WKT record of LAS 1.2) must keep
the order.
"""
import json
import warnings

import numpy as np
import pytest

import _gorvex

pyproj = pytest.importorskip("pyproj", reason="pyproj writes the texts and judges the CRSs read back")
rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) reads the side files back")
pa = pytest.importorskip("pyarrow", reason="pyarrow reads the GeoParquet and GeoArrow metadata")
pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow reads the GeoParquet metadata")
laspy = pytest.importorskip("laspy", reason="laspy reads the LAS projection records")

# (code, a grid point inside its area)
GRIDS = [(3035, (4321000.0, 3210000.0)), (31467, (3500000.0, 5500000.0)), (2193, (1600000.0, 5400000.0))]
FORMATS = ["asc", "bil", "parquet", "arrow", "las12"]


def wkt1_of(code):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pyproj.CRS(code).to_wkt("WKT1_GDAL")


def write(fmt, path, crs, xy):
    """The file written (an Arrow table for GeoArrow)."""
    x, y = xy
    if fmt in ("asc", "bil"):
        r = _gorvex.Raster.from_array(np.zeros((1, 2, 2), np.uint8), (x, 10.0, 0.0, y, 0.0, -10.0), crs=crs)
        _gorvex.write_raster(r, path)
    elif fmt in ("parquet", "arrow"):
        feature = {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [x, y]}}
        layer = _gorvex.Layer.from_geojson(feature, crs=crs)
        if fmt == "arrow":
            return pa.table(layer.to_arrow())
        layer.write(path)
    else:
        pc = _gorvex.PointCloud.from_dict({"x": np.array([x]), "y": np.array([y]), "z": np.array([0.0])}, crs=crs)
        pc.write(path, point_format=3, minor_version=2)
    return path


def read_reference(fmt, path):
    if fmt in ("asc", "bil"):
        with rasterio.open(path) as src:
            return pyproj.CRS(src.crs.to_wkt())
    if fmt == "parquet":
        geo = json.loads(pq.read_metadata(path).metadata[b"geo"])
        return pyproj.CRS.from_json_dict(geo["columns"]["geometry"]["crs"])
    if fmt == "arrow":
        meta = json.loads(path.schema.field("geometry").metadata[b"ARROW:extension:metadata"])
        return pyproj.CRS.from_json_dict(meta["crs"])
    return laspy.read(path).header.parse_crs()


def read_ours(fmt, path):
    if fmt in ("asc", "bil"):
        return _gorvex.open_raster(path).crs
    if fmt == "parquet":
        return _gorvex.open_vector(path)[0].crs
    if fmt == "arrow":
        return _gorvex.Layer.from_arrow(path).crs
    return _gorvex.read_points(path).crs


@pytest.mark.parametrize("code, xy", GRIDS, ids=[str(g[0]) for g in GRIDS])
@pytest.mark.parametrize("fmt", FORMATS)
def test_given_axis_order_is_written(tmp_path, code, xy, fmt):
    for given, first in ((f"EPSG:{code}", "north"), (wkt1_of(code), "east")):
        path = write(fmt, str(tmp_path / f"{first}.{fmt.rstrip('12')}"), given, xy)
        theirs = read_reference(fmt, path)
        assert theirs.axis_info[0].direction == first, (given[:40], theirs.axis_info)
        assert theirs.equals(pyproj.CRS(given)), theirs.to_wkt()
        ident = theirs.to_json_dict().get("id") or {}
        assert (ident.get("authority"), ident.get("code")) == ("EPSG", code)
        # We read the code back either way.
        assert read_ours(fmt, path) == f"EPSG:{code}"


def test_las12_keeps_the_code_in_its_geokeys(tmp_path):
    # The text of the easting-first grid goes beside the GeoKeys, which stay
    # the file's CRS: readers of the keys alone still find the code.
    code, xy = GRIDS[0]
    path = str(tmp_path / "p.las")
    write("las12", path, wkt1_of(code), xy)
    header = laspy.read(path).header
    keys = next(v for v in header.vlrs if type(v).__name__ == "GeoKeyDirectoryVlr")
    assert {(k.id, k.value_offset) for k in keys.geo_keys} >= {(3072, code)}
    assert not header.global_encoding.wkt
    assert any(type(v).__name__ == "WktCoordinateSystemVlr" for v in header.vlrs)


def test_text_states_its_axes_and_keeps_the_code():
    # The stored text says the order readers give it; the code stays.
    text = wkt1_of(3035)
    r = _gorvex.Raster.from_array(np.zeros((1, 2, 2), np.uint8), (0.0, 1.0, 0.0, 0.0, 0.0, -1.0), crs=text)
    assert r.crs == "EPSG:3035"
    assert 'AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","3035"]]' in r.crs_wkt
    assert pyproj.CRS(r.crs_wkt).equals(pyproj.CRS(text))
    # A code alone is the registry's text with the code's own (northing-first)
    # axes, which readers name as the code.
    coded = _gorvex.Raster.from_array(np.zeros((1, 2, 2), np.uint8), (0.0, 1.0, 0.0, 0.0, 0.0, -1.0), crs="EPSG:3035")
    assert 'AXIS["Northing",NORTH],AXIS["Easting",EAST],AUTHORITY["EPSG","3035"]]' in coded.crs_wkt
    assert pyproj.CRS(coded.crs_wkt).to_epsg() == 3035


@pytest.mark.parametrize("first", ["north", "east"])
def test_side_file_read_back_keeps_the_order(tmp_path, first):
    # Our own .prj read back and written again says what was first given.
    code, xy = GRIDS[0]
    given = f"EPSG:{code}" if first == "north" else wkt1_of(code)
    write("asc", str(tmp_path / "a.asc"), given, xy)
    again = _gorvex.open_raster(str(tmp_path / "a.asc"))
    assert again.crs == f"EPSG:{code}"
    (tmp_path / "b").mkdir()
    _gorvex.write_raster(again, str(tmp_path / "b" / "b.bil"))
    assert read_reference("bil", str(tmp_path / "b" / "b.bil")).axis_info[0].direction == first


# (code, a grid point inside its area): LUREF / Luxembourg TM (3D) counts
# northing first and its registry text ends without an authority of its own,
# so the last EPSG authority in it is its UNIT's; 3035 is the ordinary case.
TAILLESS = [(9895, (80000.0, 100000.0)), (3035, (4321000.0, 3210000.0))]


@pytest.mark.parametrize("code, xy", TAILLESS, ids=[str(g[0]) for g in TAILLESS])
def test_axes_are_children_of_the_grid_not_of_its_unit(tmp_path, code, xy):
    expected = [a.direction for a in pyproj.CRS.from_epsg(code).axis_info[:2]]
    r = _gorvex.Raster.from_array(np.zeros((1, 2, 2), np.uint8), (xy[0], 10.0, 0.0, xy[1], 0.0, -10.0),
                                  crs=f"EPSG:{code}")
    layer = _gorvex.Layer.from_geojson({"type": "Point", "coordinates": list(xy)}, crs=f"EPSG:{code}")
    for text in (r.crs_wkt, layer.crs_wkt):
        assert [a.direction for a in pyproj.CRS(text).axis_info[:2]] == expected, text
    _gorvex.write_raster(r, str(tmp_path / "a.bil"))
    assert [a.direction for a in read_reference("bil", str(tmp_path / "a.bil")).axis_info[:2]] == expected
