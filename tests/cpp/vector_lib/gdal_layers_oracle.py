"""GDAL (through pyogrio) reads a vector file as the layers our reader gave.

usage: gdal_layers_oracle.py PATH EXPECTED [--mif]

EXPECTED is a JSON file: {"layers": [{"name", "fields": [[name, type]],
"features": [{"values": [...], "wkb": hex or null}]}]}, what our reader made
of PATH or what our writer put into it. GDAL must list the same layers, and
in each the same fields (types compatible), features and values; geometries
are compared with shapely's topological equality (rings may start elsewhere
or wind the other way). Features GDAL drops because they have no geometry
(TopoJSON objects of null type) are skipped on our side too.

Values compare as GDAL types them: dates and date-times as ISO texts (a
TopoJSON string GDAL takes for a date matches our text), integers exactly
(arrow keeps 64-bit values whole), reals to the last bit. --mif: the pair has
no nulls for numbers, texts or flags, GDAL reads an empty value as 0, "" or
false, so our nulls in such columns match those.

Prints OK, or one line per difference. Exit 77 when pyogrio, pyarrow or
shapely is missing.
"""
import datetime
import json
import sys
import warnings

# GDAL warns about integers near the 64-bit bounds; a clamped value would
# still show as a difference below.
warnings.filterwarnings("ignore", category=RuntimeWarning)

try:
    import pyogrio
    import pyogrio.raw
    import shapely
except ImportError:
    sys.exit(77)

# Our field types and the GDAL types they may come back as.
COMPATIBLE = {
    "Integer": {"OFTInteger", "OFTInteger64"},
    "Float": {"OFTReal"},
    "Text": {"OFTString", "OFTDate", "OFTDateTime"},  # ISO texts GDAL recognises
    "Json": {"OFTString"},
    "Boolean": {"OFTInteger"},  # with the boolean subtype
    "Date": {"OFTDate"},
    "DateTime": {"OFTDateTime"},
    "Blob": {"OFTBinary", "OFTString"},
}

MIF_EMPTY = {"Integer": 0, "Float": 0.0, "Text": "", "Boolean": False}


def normal(value):
    if isinstance(value, datetime.datetime):
        text = value.strftime("%Y-%m-%dT%H:%M:%S")
        if value.microsecond:
            text += ".%03d" % (value.microsecond // 1000)
        return text
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bool):
        return value
    if isinstance(value, float) and value.is_integer() and abs(value) < 2**53:
        return value  # keep 1.0 a float: types are compared apart
    return value


def same_value(ours, theirs, field_type, mif):
    if ours is None and mif and field_type in MIF_EMPTY:
        ours = MIF_EMPTY[field_type]
    theirs = normal(theirs)
    if field_type == "DateTime" and isinstance(ours, str):
        ours = ours.replace(" ", "T")
    if field_type == "Boolean" and theirs in (0, 1):
        theirs = bool(theirs)
    if isinstance(ours, float) and isinstance(theirs, (int, float)) and not isinstance(theirs, bool):
        return ours == theirs
    return type(ours) is type(theirs) and ours == theirs


def same_geometry(ours_hex, theirs_wkb):
    if ours_hex is None or theirs_wkb is None:
        return ours_hex is None and theirs_wkb is None
    ours = shapely.from_wkb(bytes.fromhex(ours_hex))
    theirs = shapely.from_wkb(theirs_wkb)
    if ours.is_empty or theirs.is_empty:
        return ours.is_empty and theirs.is_empty
    return shapely.normalize(ours).equals(shapely.normalize(theirs))


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    mif = "--mif" in sys.argv[3:]
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    problems = []
    names = [str(n) for n in pyogrio.list_layers(path)[:, 0]]
    want_names = [layer["name"] for layer in expected["layers"]]
    if names != want_names:
        problems.append(f"layers: GDAL {names}, ours {want_names}")
    for layer in expected["layers"]:
        if layer["name"] not in names:
            continue
        meta, table = pyogrio.raw.read_arrow(path, layer=layer["name"])
        gdal_fields = list(meta["fields"])
        ogr_types = pyogrio.read_info(path, layer=layer["name"])["ogr_types"]
        ours_fields = [name for name, _ in layer["fields"]]
        if gdal_fields != ours_fields:
            problems.append(f"{layer['name']}: fields GDAL {gdal_fields}, ours {ours_fields}")
            continue
        for (name, field_type), ogr in zip(layer["fields"], ogr_types):
            if ogr not in COMPATIBLE[field_type]:
                problems.append(f"{layer['name']}.{name}: GDAL {ogr}, ours {field_type}")
        ours_features = [f for f in layer["features"] if f["wkb"] is not None or mif]
        geometry_column = meta.get("geometry_name") or "wkb_geometry"
        geometries = table.column(geometry_column).to_pylist()
        columns = [table.column(name).to_pylist() for name in gdal_fields]
        if len(geometries) != len(ours_features):
            problems.append(f"{layer['name']}: GDAL {len(geometries)} features, ours {len(ours_features)}")
            continue
        for i, feature in enumerate(ours_features):
            if not same_geometry(feature["wkb"], geometries[i]):
                theirs = shapely.from_wkb(geometries[i]) if geometries[i] else None
                problems.append(f"{layer['name']}[{i}] geometry: GDAL {theirs}, ours {feature['wkb']}")
            for k, (name, field_type) in enumerate(layer["fields"]):
                if not same_value(feature["values"][k], columns[k][i], field_type, mif):
                    problems.append(f"{layer['name']}[{i}].{name}: GDAL {columns[k][i]!r}, "
                                    f"ours {feature['values'][k]!r}")
    print("OK" if not problems else "\n".join(problems))


main()
