"""PointCloud.to_layer and convert_points: field types and values, 3-D
points and CRS, and conversions to vector formats (read back by pyogrio) and
to LAS with assigned or changed CRSs (pyproj as the oracle)."""
import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError, InvalidArgumentError, NotFoundError

laspy = pytest.importorskip("laspy", reason="laspy writes the Extra Bytes fixture")
pyproj = pytest.importorskip("pyproj", reason="pyproj is the reprojection oracle")


def small(n=5, crs="EPSG:32633", **extra):
    arrays = {"x": 500000 + np.arange(n, dtype="f8") * 10, "y": 5000000 + np.arange(n, dtype="f8") * 5,
              "z": np.arange(n, dtype="f8") + 0.25, "intensity": np.arange(n) * 100}
    arrays.update(extra)
    return _gorvex.PointCloud.from_dict(arrays, crs=crs)


@pytest.fixture
def scaled_las(tmp_path):
    """A LAS file with an Extra Bytes u2 field scaled by 0.1, written by laspy."""
    h = laspy.LasHeader(point_format=6, version="1.4")
    h.scales = [0.01] * 3
    h.offsets = [0, 0, 0]
    h.add_extra_dim(laspy.ExtraBytesParams(name="depth", type="u2", scales=np.array([0.1]), offsets=np.array([0.0])))
    las = laspy.LasData(h)
    las.x = np.array([1.0, 2.0, 3.0])
    las.y = np.array([4.0, 5.0, 6.0])
    las.z = np.array([7.0, 8.0, 9.0])
    las.intensity = np.array([10, 20, 30])
    las.depth = np.array([2.5, 0.1, 6553.5])
    path = str(tmp_path / "scaled.las")
    las.write(path)
    return path


def test_default_fields_and_3d_points():
    layer = small(intensity=np.array([1, 2, 3, 4, 5], dtype="u2"),
                  big=np.array([2 ** 63, 0, 1, 2, 3], dtype="u8"),
                  small_int=np.array([-5, 0, 1, 2, 3], dtype="i8")).to_layer()
    assert layer.name == "points" and layer.geometry_type == "Point Z" and layer.crs == "EPSG:32633"
    assert layer.fields == {"z": "Float", "intensity": "Integer", "big": "Float", "small_int": "Integer"}
    f = layer.to_geojson()["features"]
    assert f[0]["geometry"]["coordinates"] == [500000.0, 5000000.0, 0.25]
    props = f[0]["properties"]
    assert {k: props[k] for k in ("z", "intensity", "small_int")} == {"z": 0.25, "intensity": 1, "small_int": -5}
    assert float(props["big"]) == pytest.approx(9.223372036854776e18, rel=1e-15)


def test_64_bit_integer_extra_bytes_keep_every_digit(tmp_path):
    # Values beyond 2^53 came out rounded to the nearest double.
    values = np.array([9007199254740993, -9007199254740993, 2 ** 62 + 1, -(2 ** 63), 2 ** 63 - 1, -1], dtype="i8")
    h = laspy.LasHeader(point_format=6, version="1.4")
    h.add_extra_dim(laspy.ExtraBytesParams(name="id64", type="i8"))
    las = laspy.LasData(h)
    las.x = las.y = las.z = np.arange(len(values), dtype="f8")
    las.id64 = values
    path = tmp_path / "ids.las"
    las.write(str(path))
    want = [int(v) for v in laspy.read(str(path)).id64]
    layer = _gorvex.read_points(str(path)).to_layer(dimensions=["id64"])
    assert layer.fields == {"id64": "Integer"}
    assert [f["properties"]["id64"] for f in layer.to_geojson()["features"]] == want
    pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) reads the GeoPackage written")
    _gorvex.write_vector(layer, str(tmp_path / "ids.gpkg"))
    assert pyogrio.read_dataframe(str(tmp_path / "ids.gpkg"))["id64"].tolist() == want


def test_scaled_extra_bytes_are_floats(scaled_las):
    pc = _gorvex.read_points(scaled_las)
    layer = pc.to_layer(dimensions=["depth", "intensity", "x"], name="pts")
    assert layer.name == "pts"
    assert layer.fields == {"depth": "Float", "intensity": "Integer", "x": "Float"}
    props = [f["properties"] for f in layer.to_geojson()["features"]]
    assert [p["depth"] for p in props] == pytest.approx([2.5, 0.1, 6553.5])
    assert [p["x"] for p in props] == [1.0, 2.0, 3.0]


def test_repeated_names_give_one_field():
    layer = small().to_layer(dimensions=["intensity", "intensity", "z"])
    assert layer.fields == {"intensity": "Integer", "z": "Float"}
    props = layer.to_geojson()["features"][2]["properties"]
    assert props == {"intensity": 200, "z": 2.25}


def test_empty_cloud_keeps_fields_and_crs():
    pc = _gorvex.PointCloud.from_dict({"x": np.zeros(0), "y": np.zeros(0), "z": np.zeros(0)}, crs="EPSG:4326")
    layer = pc.to_layer()
    assert layer.fields == {"z": "Float"} and layer.crs == "EPSG:4326" and len(layer.to_geojson()["features"]) == 0


def test_missing_dimension():
    base = {"x": np.zeros(2), "y": np.zeros(2), "z": np.zeros(2), "intensity": np.zeros(2, "u2")}
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.PointCloud.from_dict(base).to_layer(dimensions=["nir"])
    assert str(e.value) == "no dimension 'nir' (dimensions: x, y, z, intensity)"


# --- convert_points -------------------------------------------------------------

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio reads the converted vector files")
shapely = pytest.importorskip("shapely", reason="shapely decodes pyogrio's geometries")


@pytest.mark.parametrize("name", ["p.geojson", "p.shp", "p.gpkg"])
def test_convert_to_vector_formats(tmp_path, name):
    src = str(tmp_path / "in.laz")
    small(classification=np.array([2, 2, 6, 6, 1], dtype="u1")).write(src)
    dst = str(tmp_path / name)
    _gorvex.convert_points(src, dst, dimensions=["intensity", "classification"], classes=[2, 6])
    meta, _, geometry, fields = pyogrio.raw.read(dst)
    # A Shapefile keeps 10 characters of a name.
    assert list(meta["fields"]) == ["intensity", "classifica" if name.endswith(".shp") else "classification"]
    pts = shapely.from_wkb(geometry)
    assert [(p.x, p.y) for p in pts] == [(500000.0 + 10 * i, 5000000.0 + 5 * i) for i in range(4)]
    assert fields[0].tolist() == [0, 100, 200, 300] and fields[1].tolist() == [2, 2, 6, 6]
    if not name.endswith(".geojson"):
        assert pyproj.CRS.from_user_input(meta["crs"]).to_epsg() == 32633


def test_convert_with_t_srs_matches_pyproj_and_a_srs_keeps_points(tmp_path):
    src = str(tmp_path / "in.las")
    pc = small()
    pc.write(src)
    dst = str(tmp_path / "wgs.las")
    _gorvex.convert_points(src, dst, t_srs="EPSG:4326")
    out = _gorvex.read_points(dst)
    lon, lat = pyproj.Transformer.from_crs(32633, 4326, always_xy=True).transform(pc["x"], pc["y"])
    np.testing.assert_allclose(out["x"], lon, atol=1e-7)
    np.testing.assert_allclose(out["y"], lat, atol=1e-7)
    assert out.crs == "EPSG:4326"
    dst = str(tmp_path / "assigned.laz")
    _gorvex.convert_points(src, dst, a_srs="EPSG:25833")
    out = _gorvex.read_points(dst)
    assert out.crs == "EPSG:25833"
    for name in ("x", "y", "z", "intensity"):
        np.testing.assert_array_equal(out[name], pc[name])


def test_convert_errors_in_order(tmp_path):
    src = str(tmp_path / "in.las")
    small().write(src)
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.convert_points(src, str(tmp_path / "b.xyz"))
    assert str(e.value) == ("cannot tell the output format of '%s': use .las, .laz, .copc.laz or a vector format"
                            % (tmp_path / "b.xyz"))
    assert not (tmp_path / "b.xyz").exists()
    # The source is read before the destination is examined ...
    with pytest.raises(NotFoundError):
        _gorvex.convert_points(str(tmp_path / "missing.las"), str(tmp_path / "b.xyz"))
    # ... and a CRS that does not parse fails before the source is opened.
    with pytest.raises(CRSError):
        _gorvex.convert_points(str(tmp_path / "missing.las"), str(tmp_path / "o.las"), t_srs="not a crs")
