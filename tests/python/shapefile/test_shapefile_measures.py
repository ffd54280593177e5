"""Measures (m) of geometries without heights are written as the M shape
types (21, 23, 25, 28), read back by GDAL (pyogrio) with their m values
(with heights the Z types carry them, as before)."""
import struct

import pytest

import _gorvex

pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the Shapefile reference")
shapely = pytest.importorskip("shapely")
pyogrio_raw = pytest.importorskip("pyogrio.raw")

CASES = [
    # geometries as WKT, expected shape type, expected GDAL read
    (["POINT M (1 2 3)", "POINT M (4 5 6)"], 21, None),
    (["LINESTRING M (0 0 5,1 1 6)", "MULTILINESTRING M ((2 2 7,3 3 8),(4 4 9,5 5 10))"], 23, None),
    (["POLYGON M ((0 0 1,0 1 2,1 1 3,1 0 4,0 0 1))"], 25, None),
    (["MULTIPOINT M ((1 2 3),(4 5 6))"], 28, None),
    # A feature without measures beside measured ones gets the format's
    # no-data measure (any value below -1e38), which GDAL reports as it stands.
    (["LINESTRING M (0 0 5,1 1 6)", "LINESTRING (2 2,3 3)"], 23, ["LINESTRING M (0 0 5, 1 1 6)",
                                                               "LINESTRING M (2 2 -1e39, 3 3 -1e39)"]),
]


@pytest.mark.parametrize("wkts, shape_type, expected", CASES, ids=[str(c[1]) + "-" + c[0][0].split()[0] for c in CASES])
def test_measures_are_written_as_gdal_reads_them(tmp_path, wkts, shape_type, expected):
    src = tmp_path / "src.csv"
    src.write_text("WKT,i\n" + "".join(f'"{w}",{i}\n' for i, w in enumerate(wkts)))
    out = str(tmp_path / "out.shp")
    _gorvex.write_vector(_gorvex.open_vector(str(src)).layers[0], out)
    head = open(out, "rb").read(100)
    assert struct.unpack("<i", head[32:36])[0] == shape_type
    meta, table = pyogrio_raw.read_arrow(out)
    got = [shapely.from_wkb(b) for b in table.column(meta["geometry_name"] or "wkb_geometry").to_pylist()]
    want = [shapely.from_wkt(w) for w in (expected or wkts)]
    for g, w in zip(got, want):
        assert g.has_m and g.has_z == w.has_z
        assert shapely.get_coordinates(g, include_z=g.has_z, include_m=True).ravel().tolist() == pytest.approx(
            shapely.get_coordinates(w, include_z=w.has_z, include_m=True).ravel().tolist(), nan_ok=True)
        assert g.normalize().equals(w.normalize())
    # The header's m range spans the measures written.
    ms = [v for w in want for v in shapely.get_coordinates(w, include_m=True)[:, -1] if v > -1e38]
    assert struct.unpack("<2d", head[84:100]) == (min(ms), max(ms))
    # And we read the set back with them, as GDAL does (the Arrow export
    # carries measures; to_wkb is 2D/3D WKB by design).
    pa = pytest.importorskip("pyarrow")
    table = pa.table(_gorvex.open_vector(out).layers[0].to_arrow())
    ours = [shapely.from_wkb(b) for b in table.column("geometry").to_pylist()]
    # (a no-data measure reads as no measure).
    for o, g in zip(ours, got):
        theirs = shapely.get_coordinates(g, include_z=g.has_z, include_m=True)
        if not o.has_m:
            assert (theirs[:, -1] <= -1e38).all()
            theirs = theirs[:, :-1]
        assert shapely.get_coordinates(o, include_z=o.has_z, include_m=o.has_m).ravel().tolist() == theirs.ravel().tolist()
