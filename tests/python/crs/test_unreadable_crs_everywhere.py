"""Every argument that takes a CRS refuses one it cannot read: a CRSError
naming what was not understood, raised before anything is written (no
output file, no raster or layer holding no CRS or the text as it stands)."""
import json
import re

import numpy as np
import pytest

import _gorvex
from gorvex.errors import CRSError

pyproj = pytest.importorskip("pyproj", reason="pyproj writes the PROJJSON of these tests")


def _projjson_unknown_method():
    doc = json.loads(pyproj.CRS.from_epsg(32631).to_json())
    doc.pop("id", None)
    doc["conversion"].pop("id", None)
    doc["conversion"]["method"] = {"name": "Wobbly Cylindrical"}
    return json.dumps(doc)


# (CRS text, a pattern of what the message must name)
BAD = [
    ("+proj=tmerc +lon_0=3 +ellps=GRS80 +units=furlong", "furlong"),
    ("+proj=longlat +ellps=WGS84 +pm=nowhere", "nowhere"),
    ("GEOGCS[garbage", re.escape("GEOGCS[garbage")),
    ("EPSG:999999", "999999"),
    (_projjson_unknown_method(), "(?i)wobbly ?cylindrical"),
]


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    d = tmp_path_factory.mktemp("sources")
    tif, geojson, las = str(d / "r.tif"), str(d / "v.geojson"), str(d / "p.las")
    _gorvex.write_raster(_gorvex.Raster.from_array(np.arange(16, dtype="uint8").reshape(4, 4),
                                                   (2.0, 0.25, 0.0, 49.0, 0.0, -0.25), crs="EPSG:4326"), tif)
    layer = _gorvex.Layer.from_geojson({"type": "Feature", "properties": {"n": 1},
                                        "geometry": {"type": "Point", "coordinates": [2.5, 48.5]}}, crs="EPSG:4326")
    _gorvex.write_vector(layer, geojson)
    cloud = _gorvex.PointCloud.from_dict({"x": np.array([2.5]), "y": np.array([48.5]), "z": np.array([1.0])},
                                         crs="EPSG:4326")
    cloud.write(las)
    return {"tif": tif, "geojson": geojson, "las": las, "layer": layer, "cloud": cloud}


def _arrow_table(s):
    return s["layer"].to_arrow().to_pyarrow()


# (entry point, call with the bad CRS and an output path, output suffix)
ENTRY_POINTS = {
    "Raster.from_array": (lambda s, c, out: _gorvex.Raster.from_array(
        np.zeros((1, 1), "uint8"), (0, 1, 0, 0, 0, -1), crs=c), None),
    "Layer.from_geojson": (lambda s, c, out: _gorvex.Layer.from_geojson(
        {"type": "Point", "coordinates": [0.0, 0.0]}, crs=c), None),
    "Layer.from_arrow": (lambda s, c, out: _gorvex.Layer.from_arrow(_arrow_table(s), crs=c), None),
    "PointCloud.from_dict": (lambda s, c, out: _gorvex.PointCloud.from_dict(
        {"x": np.array([1.0]), "y": np.array([2.0]), "z": np.array([3.0])}, crs=c), None),
    "Layer.to_crs": (lambda s, c, out: s["layer"].to_crs(c), None),
    "PointCloud.reproject": (lambda s, c, out: s["cloud"].reproject(c), None),
    "transform_points src": (lambda s, c, out: _gorvex.transform_points([0.0], [0.0], c, "EPSG:4326"), None),
    "transform_points dst": (lambda s, c, out: _gorvex.transform_points([0.0], [0.0], "EPSG:4326", c), None),
    "write_vector crs": (lambda s, c, out: _gorvex.write_vector(s["layer"], out, crs=c), ".gpkg"),
    "warp t_srs": (lambda s, c, out: _gorvex.warp(s["tif"], out, t_srs=c), ".tif"),
    "warp s_srs": (lambda s, c, out: _gorvex.warp(s["tif"], out, s_srs=c, t_srs="EPSG:3857"), ".tif"),
    "warp te_srs": (lambda s, c, out: _gorvex.warp(s["tif"], out, te=(2, 48, 3, 49), te_srs=c), ".tif"),
    "translate a_srs": (lambda s, c, out: _gorvex.translate(s["tif"], out, a_srs=c), ".tif"),
    "translate projwin_srs": (lambda s, c, out: _gorvex.translate(s["tif"], out, projwin=(2, 49, 3, 48),
                                                                  projwin_srs=c), ".tif"),
    "mosaic t_srs": (lambda s, c, out: _gorvex.mosaic([s["tif"]], out, t_srs=c), ".tif"),
    "rasterize a_srs": (lambda s, c, out: _gorvex.rasterize(s["geojson"], out, a_srs=c, burn=1, tr=(0.25, 0.25),
                                                            te=(2, 48, 3, 49)), ".tif"),
    "convert t_srs": (lambda s, c, out: _gorvex.convert(s["geojson"], out, t_srs=c), ".gpkg"),
    "convert s_srs": (lambda s, c, out: _gorvex.convert(s["geojson"], out, s_srs=c, t_srs="EPSG:3857"), ".gpkg"),
    "convert a_srs": (lambda s, c, out: _gorvex.convert(s["geojson"], out, a_srs=c), ".gpkg"),
    "convert raster t_srs": (lambda s, c, out: _gorvex.convert(s["tif"], out, t_srs=c), ".tif"),
    "convert_points a_srs": (lambda s, c, out: _gorvex.convert_points(s["las"], out, a_srs=c), ".las"),
    "convert_points t_srs": (lambda s, c, out: _gorvex.convert_points(s["las"], out, t_srs=c), ".las"),
}


@pytest.mark.parametrize("entry", sorted(ENTRY_POINTS))
@pytest.mark.parametrize("text,named", BAD, ids=["furlong", "pm-nowhere", "garbage", "unknown-code",
                                                  "projjson-method"])
def test_unreadable_crs_is_refused_before_any_output(tmp_path, sources, entry, text, named):
    call, suffix = ENTRY_POINTS[entry]
    out = str(tmp_path / f"out{suffix or ''}")
    with pytest.raises(CRSError, match=named):
        call(sources, text, out)
    assert list(tmp_path.iterdir()) == [], "a refused CRS left a file behind"
