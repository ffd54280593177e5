"""A damaged geometry blob is an InvalidDataError naming the layer, the
feature and what is wrong with the blob, on every path that reads it.

(GDAL reads such a feature with a null geometry; we keep the error, as a
geometry that is there but cannot be read is not a null one.)
"""
import os
import sqlite3
import struct

import pytest

import _gorvex
from gorvex.errors import InvalidDataError

pyogrio = pytest.importorskip("pyogrio", reason="pyogrio (GDAL) writes the GeoPackage")
shapely = pytest.importorskip("shapely")
gpd = pytest.importorskip("geopandas")

WKB_POINT = struct.pack("<BI2d", 1, 1, 1.0, 2.0)


def _gp(flags, envelope=b""):
    return b"GP\x00" + bytes([flags]) + struct.pack("<i", 4326) + envelope


# (case, blob, what the message says is wrong)
DAMAGED = [
    ("bad magic", b"XY\x00\x01" + struct.pack("<i", 4326) + WKB_POINT, 'neither the "GP" magic nor a WKB byte order'),
    ("truncated header", b"GP\x00\x01\xe6", "5 bytes is shorter than its header"),
    ("envelope code 5", _gp(0x01 | 5 << 1) + WKB_POINT, "envelope code 5"),
    ("envelope code 7", _gp(0x01 | 7 << 1) + WKB_POINT, "envelope code 7"),
    ("envelope cut short", _gp(0x01 | 1 << 1, struct.pack("<2d", 0, 1)), "shorter than its header"),
    ("truncated WKB", _gp(0x01) + WKB_POINT[:10], "WKB of 10 bytes is truncated"),
    ("unknown WKB type", _gp(0x01) + struct.pack("<BI2d", 1, 99, 1.0, 2.0), "unknown geometry type code 99"),
    ("empty blob", b"", "the geometry blob is empty"),
]

READS = {
    "open_vector": lambda src, tmp: _gorvex.open_vector(src),
    "convert to GeoJSON": lambda src, tmp: _gorvex.convert(src, str(tmp / "out.geojson")),
    "convert to GeoPackage": lambda src, tmp: _gorvex.convert(src, str(tmp / "out.gpkg")),
    "convert to GeoParquet": lambda src, tmp: _gorvex.convert(src, str(tmp / "out.parquet")),
    "convert to FlatGeobuf": lambda src, tmp: _gorvex.convert(src, str(tmp / "out.fgb")),
}


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("gpkg") / "base.gpkg")
    frame = gpd.GeoDataFrame({"v": [1, 2, 3]}, geometry=[shapely.Point(1, 2), shapely.Point(3, 4), shapely.Point(5, 6)],
                             crs=4326)
    pyogrio.write_dataframe(frame, path, layer="pts", driver="GPKG")
    with open(path, "rb") as f:
        return f.read()


def _damaged(tmp_path, base, blob):
    path = tmp_path / "damaged.gpkg"
    path.write_bytes(base)
    con = sqlite3.connect(path)
    # The file's own R-tree triggers call these; their values do not matter here.
    for name in ("ST_IsEmpty", "ST_MinX", "ST_MaxX", "ST_MinY", "ST_MaxY"):
        con.create_function(name, 1, lambda b: 0)
    con.execute("UPDATE pts SET geom = ? WHERE fid = 2", (blob,))
    con.commit()
    con.close()
    return str(path)


@pytest.mark.parametrize("read", list(READS), ids=list(READS))
@pytest.mark.parametrize("case, blob, what", DAMAGED, ids=[c[0] for c in DAMAGED])
def test_damaged_blob_is_invalid_data_naming_layer_feature_and_fault(tmp_path, base, read, case, blob, what):
    src = _damaged(tmp_path, base, blob)
    with pytest.raises(InvalidDataError) as err:
        READS[read](src, tmp_path)
    text = str(err.value)
    assert "layer 'pts', feature 2: " in text
    assert what in text
    assert not any(n.startswith("out.") for n in os.listdir(tmp_path)), "a failed convert left its output behind"
