"""Writes crs_identity_table_exceptions.json from the cells a table run
recorded as failing, each with the reason its kind of failure has.

    mkdir /tmp/found
    GORVEX_CRS_TABLE_FOUND=/tmp/found pytest tests/python/crs/test_crs_identity_table.py
    python3 tests/python/crs/make_crs_identity_exceptions.py /tmp/found

Only run it to record what a change leaves failing: every listed cell is a
fault to mend, and a listed cell that holds fails the table until taken off.
"""
import glob
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def why(row):
    fmt, form, found = row["format"], row["form"], row["found"]
    if fmt in ("tab", "mif"):
        if "no CRS" in found:
            return "MapInfo: the reference reader finds no CRS in the CoordSys we write"
        return "MapInfo: the CoordSys read back places points elsewhere (datum shift or projection parameters)"
    if found.startswith("gorvex: EPSG"):
        return "we read the file back without the input's EPSG code"
    if found.startswith("gorvex"):
        return "we read the file back as another CRS"
    if fmt == "las12" and ("EPSG None" in found or found.endswith("no CRS")):
        return "laspy: LAS 1.2 GeoKeys without the code (laspy reads nothing else)"
    if "EPSG None" in found:
        return "the file does not carry the input's EPSG code in a form the reference reader names"
    if 'DATUM["Custom' in found or 'DATUM["D_Custom' in found or "GCS_Custom" in found:
        return ("a datum known by its figure alone is written as 'Custom' (pyproj: 'Unknown based on ... "
                "ellipsoid'), so the reference reader sees a differently named datum")
    if form == "esri" and ("Unknown based on" in found or "Unknown_based_on" in found):
        return ("pyproj reads ESRI's 'D_Unknown_based_on_...' datum under that name, which no OGC text or "
                "GeoKey citation equals (pyproj's own ESRI form of the CRS does not equal its PROJ form)")
    if form == "proj" and "Unknown based on" not in found:
        return ("a PROJ string names no datum: the CRS is written as a registry code or named datum, which is "
                "not the PROJ string's unnamed one")
    return "the reference reader reads another CRS: " + found[len("reference reader: "):][:80]


def main(folder):
    rows = []
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as f:
            row = json.load(f)
        rows.append({"crs": row["crs"], "form": row["form"], "format": row["format"], "why": why(row)})
    rows.sort(key=lambda r: (r["format"], r["crs"], r["form"]))
    with open(os.path.join(HERE, "crs_identity_table_exceptions.json"), "w") as f:
        json.dump(rows, f, indent=1)
        f.write("\n")
    print(f"{len(rows)} cells listed")


if __name__ == "__main__":
    main(sys.argv[1])
