"""SQL views registered in gpkg_contents (as QGIS and GDAL make them) are
layers of the file: listed as pyogrio lists them, while reading one by name
is refused with a clear error instead of "no layer named"."""
import sqlite3

import pytest

import _gorvex
from gorvex.errors import UnsupportedError

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) lists the layers as the reference")


def _file_with_views(path, views):
    """A GeoPackage of one point table made by our writer, with the views
    added by sqlite3: (name, data_type, geometry column or None)."""
    layer = _gorvex.Layer.from_geojson({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [float(i), 1.0]}, "properties": {"name": n}}
        for i, n in enumerate("ab")]}, crs="EPSG:4326")
    _gorvex.write_vector(layer, str(path))
    con = sqlite3.connect(path)
    (table,) = con.execute("SELECT table_name FROM gpkg_contents").fetchone()
    (geom,) = con.execute("SELECT column_name FROM gpkg_geometry_columns").fetchone()
    for name, kind, column in views:
        if column:
            con.execute(f'CREATE VIEW "{name}" AS SELECT fid AS OGC_FID, name, "{geom}" AS {column} '
                        f'FROM "{table}" WHERE name = \'a\'')
            con.execute("INSERT INTO gpkg_geometry_columns VALUES (?, ?, 'POINT', 4326, 0, 0)", (name, column))
        else:
            con.execute(f'CREATE VIEW "{name}" AS SELECT fid, name FROM "{table}"')
        con.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES (?, ?, ?, ?)",
                    (name, kind, name, 4326 if column else None))
    con.commit()
    con.close()
    return table


@pytest.mark.parametrize("views", [
    [("pts_view", "features", "geom")],
    [("attr_view", "attributes", None)],
    [("pts_view", "features", "shape"), ("attr_view", "attributes", None)],
    [],
], ids=["feature-view", "attribute-view", "both", "none"])
def test_views_in_contents_are_listed_as_pyogrio_lists_them(tmp_path, views):
    path = tmp_path / "v.gpkg"
    table = _file_with_views(path, views)
    want = [name for name, _ in pyogrio.list_layers(path)]
    assert _gorvex.list_layers(str(path)) == want
    assert want == [table] + [v[0] for v in views]
    # The tables still read as before; a view asked for by name is refused.
    assert [lay.name for lay in _gorvex.open_vector(str(path)).layers] == [table]
    for name, _, _ in views:
        with pytest.raises(UnsupportedError, match="view"):
            _gorvex.open_vector(str(path), layers=[name])
