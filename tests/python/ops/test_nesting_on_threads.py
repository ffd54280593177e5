"""Nested input on Python threads with small stacks: every recursive parser
holds its nesting cap there with its usual error, never a crash.

`threading.stack_size()` lets a program run its work on 256 KiB stacks,
where a cap sized for the main thread's 8 MiB would overflow. Each case runs
in a child interpreter so that a crash shows as a failure of that case
alone; the child tries the texts nested at the cap, one past it and far past
it on threads of each stack size and on the main thread, and reports the
outcomes."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

STACKS = [256 * 1024, 1024 * 1024]

CHILD = textwrap.dedent("""
    import json, sys, threading
    import numpy as np
    import _gorvex
    from gorvex.errors import GorvexError

    setup, call, cap, stacks = sys.argv[1], sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4])
    scope = {"_gorvex": _gorvex, "np": np, "folder": sys.argv[5]}
    exec(setup, scope)
    run = eval("lambda depth: " + call, scope)

    def outcome(depth):
        try:
            run(depth)
            return "ok"
        except GorvexError as e:
            return type(e).__name__ + ": " + str(e)

    def all_depths():
        return [outcome(d) for d in (cap, cap + 1, cap * 100)]

    results = {"main": all_depths()}
    for size in stacks:
        threading.stack_size(size)
        box = []
        t = threading.Thread(target=lambda: box.append(all_depths()))
        t.start()
        t.join()
        results[str(size)] = box[0]
    print(json.dumps(results))
""")

NESTED_VRT = """
def write_vrt(depth):
    # A chain of VRTs, each drawing the next; the last draws a GeoTIFF.
    import os
    tif = os.path.join(folder, "base.tif")
    if not os.path.exists(tif):
        _gorvex.write_raster(_gorvex.Raster.from_array(np.zeros((2, 2), np.uint8), (0, 1, 0, 2, 0, -1)), tif)
    name = tif
    for i in range(depth):
        vrt = os.path.join(folder, f"level{depth}_{i}.vrt")
        with open(vrt, "w") as f:
            f.write('<VRTDataset rasterXSize="2" rasterYSize="2"><VRTRasterBand dataType="Byte">'
                    f'<SimpleSource><SourceFilename>{name}</SourceFilename></SimpleSource>'
                    '</VRTRasterBand></VRTDataset>')
        name = vrt
    return name
"""

GEOJSON = """
import os
def write_geojson(depth):
    geometry = ('{"type": "GeometryCollection", "geometries": [' * depth + '{"type": "Point", "coordinates": [1, 2]}'
                + ']}' * depth)
    path = os.path.join(folder, f"nested{depth}.geojson")
    with open(path, "w") as f:
        f.write('{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {}, "geometry": '
                + geometry + '}]}')
    return path
"""

ROWS = """
import os
rows = os.path.join(folder, "rows.geojson")
with open(rows, "w") as f:
    f.write('{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"x": 1}, '
            '"geometry": {"type": "Point", "coordinates": [0, 0]}}]}')
def convert(**kw):
    _gorvex.convert(rows, os.path.join(folder, "out.geojson"), **kw)
"""

CASES = {
    # name: (setup, call on depth, cap, error beyond the cap)
    "calc": ("A = _gorvex.Raster.from_array(np.zeros((2, 2), np.uint8), (0, 1, 0, 2, 0, -1))",
             "_gorvex.calc('(' * depth + 'A' + ')' * depth, A=A)", 255,
             "InvalidArgumentError: invalid expression"),
    "calc unary": ("A = _gorvex.Raster.from_array(np.zeros((2, 2), np.uint8), (0, 1, 0, 2, 0, -1))",
                   "_gorvex.calc('-' * depth + 'A', A=A)", 255, "InvalidArgumentError: invalid expression"),
    "where": (ROWS, "convert(where='(' * depth + 'x = 1' + ')' * depth)", 256,
              "InvalidArgumentError: SQL: expression nested too deeply"),
    "sql": (ROWS, "convert(sql='SELECT * FROM rows WHERE ' + 'NOT ' * depth + 'x = 1')", 256,
            "InvalidArgumentError: SQL: expression nested too deeply"),
    # Each collection is two levels of JSON: the document's cap is met first.
    "geojson": (GEOJSON, "_gorvex.open_vector(write_geojson(depth)).layers[0].to_geojson()", 61,
                "InvalidDataError: GeoJSON: nesting deeper than 127 levels"),
    "vrt": (NESTED_VRT, "_gorvex.open_raster(write_vrt(depth)).read()", 16,
            "InvalidDataError: VRT: sources nested too deeply"),
    # No CRS is nested like this: every depth is refused, none may crash.
    "wkt": ("", "_gorvex.transform_points([0.0], [0.0], 'A[' * depth + ']' * depth, 'EPSG:4326')", 64,
            "CRSError: coordinate reference system: cannot parse"),
}
REFUSED_AT_CAP = {"wkt"}


def run_child(case, tmp_path):
    setup, call, cap, _ = CASES[case]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    proc = subprocess.run([sys.executable, "-c", CHILD, setup, call, str(cap), json.dumps(STACKS), str(tmp_path)],
                          capture_output=True, text=True, env=env, timeout=600)
    assert proc.returncode == 0, f"{case}: exit {proc.returncode}\n{proc.stderr[-3000:]}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case", list(CASES))
def test_nesting_caps_hold_on_small_thread_stacks(case, tmp_path):
    refusal = CASES[case][3]
    results = run_child(case, tmp_path)
    at_cap, past, far = results["main"]
    assert at_cap == "ok" or (case in REFUSED_AT_CAP and at_cap.startswith(refusal)), at_cap
    assert past.startswith(refusal) and far.startswith(refusal), (past, far)
    for size in map(str, STACKS):
        at_cap, past, far = results[size]
        # At the cap a small stack may refuse the text, the same way.
        assert at_cap == "ok" or at_cap.startswith(refusal), (size, at_cap)
        assert past.startswith(refusal) and far.startswith(refusal), (size, past, far)
