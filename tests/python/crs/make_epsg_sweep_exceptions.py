"""Writes epsg_sweep_exceptions.json from a whole sweep run, each failing
(code, form) with the reason its kind of failure has.

    PYTHONPATH=build/dev/python:$PWD:$PWD/tests/python \\
        python3 tests/python/crs/make_epsg_sweep_exceptions.py

An entry already listed keeps its reason (a reviewed reason is not
overwritten); an entry that holds now is dropped. Only run it to record what
a change leaves failing: every listed entry is a fault to mend.
"""
import json
import multiprocessing
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import test_epsg_sweep as sweep  # noqa: E402

NO_IDS = ("wkt1_gdal_noauth", "wkt2_noid", "projjson_noid")


def reason(form, found):
    m = re.search(r"unsupported WKT projection method '([^']*)'", found)
    if m:
        return f"the WKT reader has no method '{m.group(1)}'"
    if "prime meridian other than Greenwich" in found:
        return "a geographic text with a prime meridian other than Greenwich is refused"
    if found.startswith("refused") and form.startswith("projjson"):
        return "the PROJJSON reader does not cover this CRS (method, unit or datum outside its tables)"
    if found.startswith("refused"):
        return f"refused: {found[9:100]}"
    if form in NO_IDS:
        return f"without ids the datum or the conversion is read as another: {found}"
    if form == "wkt1_esri":
        return f"the ESRI text's datum or method is read as another: {found}"
    if form == "raster_crs_wkt":
        return f"the WKT we write puts points elsewhere: {found}"
    if form == "arrow_projjson":
        return f"the PROJJSON we write puts points elsewhere: {found}"
    return found


def main():
    with multiprocessing.Pool(int(os.environ.get("JOBS", "4"))) as pool:
        results = pool.map(sweep._count, sweep.ALL_CODES, chunksize=8)
    rows = []
    for code, (_, failures) in results:
        for form, found in sorted(failures.items()):
            why = sweep.EXCEPTIONS.get((code, form)) or reason(form, found)
            rows.append({"code": code, "form": form, "why": why})
    with open(sweep.EXCEPTIONS_FILE, "w") as f:
        f.write("[\n" + ",\n".join(json.dumps(r) for r in rows) + "\n]\n")
    print(f"{len(rows)} exceptions written")


if __name__ == "__main__":
    main()
