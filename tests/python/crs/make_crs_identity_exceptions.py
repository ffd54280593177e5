"""Writes crs_identity_table_exceptions.json from the cells a table run
recorded as failing, each with the reason its kind of failure has.

    echo '[]' > tests/python/crs/crs_identity_table_exceptions.json
    mkdir /tmp/found
    GORVEX_CRS_TABLE_FOUND=/tmp/found pytest tests/python/crs/test_crs_identity_table.py
    python3 tests/python/crs/make_crs_identity_exceptions.py /tmp/found

(A listed cell is marked xfail before it could be recorded, hence the empty
list first.)

Only run it to record what a change leaves failing: every listed cell is a
fault to mend, and a listed cell that holds fails the table until taken off.
"""
import glob
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


# Grids the registry counts northing first, whose WKT1 text (as pyproj writes
# it) has no AXIS nodes, so pyproj reads the text as easting first.
NORTHING_FIRST_WKT1 = ("tm-gk-dhdn", "tm-nztm", "laea-europe")

# Formats where GDAL's own file of such a text, written through rasterio or
# pyogrio, reads back the same way: a GeoTIFF key, a GPKG (tiles or features)
# or FlatGeobuf code or a .prj names the code, which readers take with the
# registry's northing-first axes (or name the "(E-N)" copy of the grid
# instead). These formats store the code, and the code is written.
GDAL_READS_CODE_NORTHING_FIRST = ("gtiff", "cog", "jp2", "jp2-library", "zarr", "gpkg", "gpkg-raster", "fgb", "shp")

# Formats GDAL reads, whose own files of the ESRI text of the custom Hotine
# grid (written through rasterio or pyogrio) read back as another datum.
GDAL_RENAMES_ESRI_UNKNOWN_DATUM = ("aaigrid", "ehdr", "fgb", "gpkg", "gpkg-raster", "shp", "zarr")

NAD83_HARN = ("geog-harn", "utm10n-harn", "lcc2sp-harn-ftus")


def why(row):
    fmt, form, found = row["format"], row["form"], row["found"]
    if row["crs"] in NAD83_HARN and fmt in ("tab", "mif"):
        return ("MapInfo: no CoordSys datum stands for NAD83(HARN) (GDAL itself writes datum 104 and reads "
                "EPSG:4326 back), so no reader can name the code")
    if row["crs"] in NORTHING_FIRST_WKT1 and form == "wkt1":
        if fmt in GDAL_READS_CODE_NORTHING_FIRST:
            return ("the reference reader's own behaviour: a WKT1 text of a northing-first grid without AXIS "
                    "nodes is easting first to pyproj, but any file carrying the code reads as the registry's "
                    "northing-first grid (GDAL's own file of the text gives the same answer)")
        return ("a WKT1 text of a northing-first grid without AXIS nodes is easting first to pyproj, but the "
                "file we write of it does not say so where the format keeps a definition beside the code")
    if row["crs"] == "custom-omerc" and form == "esri" and fmt in ("gtiff", "cog", "jp2", "jp2-library"):
        return ("the reference reader's own behaviour: GDAL takes ESRI's XY_Plane_Rotation of a Hotine grid "
                "otherwise than pyproj (GDAL's own GeoTIFF of the text gives the same answer)")
    if row["crs"] == "custom-omerc" and form == "esri" and fmt in GDAL_RENAMES_ESRI_UNKNOWN_DATUM:
        return ("the reference reader's own behaviour: GDAL reads ESRI's 'D_Unknown_based_on_WGS_84_ellipsoid' "
                "of this Hotine grid as 'Unknown based on WGS 84 ellipsoid', another datum to pyproj (GDAL's own "
                "file of the text gives the same answer)")
    if row["crs"] == "custom-omerc" and form == "esri" and fmt == "netcdf":
        return ("no WKT1 text holds ESRI's Hotine grid with its 'D_Unknown_based_on_...' datum: with that name "
                "pyproj reads the text in ESRI's dialect and drops the OGC rectified_grid_angle, without it the "
                "datum differs (pyproj's own WKT1 of the CRS does not read back equal)")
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
