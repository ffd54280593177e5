"""The README's Python examples run as a new user would run them: in order, in
an empty folder, in a fresh interpreter, each block seeing the names the
blocks before it made."""
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]


def python_blocks(text: str):
    return re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)


def test_the_readme_has_an_example_per_capability():
    code = "\n".join(python_blocks((ROOT / "README.md").read_text(encoding="utf-8")))
    for call in ["open_raster(", ".read(", "write_raster(", "warp(", "translate(", "mosaic(", "calc(", "dem(",
                 "rasterize(", "polygonize(", "convert(", "sql=", ".pmtiles", "STAC:", "read_points(",
                 "transform_points("]:
        assert call in code, f"no README example uses {call}"


def test_the_readme_examples_run(tmp_path):
    blocks = python_blocks((ROOT / "README.md").read_text(encoding="utf-8"))
    # Each block's first line number in the joined script, so a failure names its block.
    script = "".join(f"# --- README block {i + 1}\n{b}" for i, b in enumerate(blocks))
    (tmp_path / "readme_examples.py").write_text(script, encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "readme_examples.py"], cwd=tmp_path, env=env, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    # The examples wrote what they say they write.
    for name in ["dem_cog.tif", "dem_4326.tif", "preview.png", "mosaic.tif", "hillshade.tif", "regions.gpkg",
                 "fields.shp", "south.gpkg", "hillshade.pmtiles", "points.laz"]:
        assert (tmp_path / name).stat().st_size > 0, name
