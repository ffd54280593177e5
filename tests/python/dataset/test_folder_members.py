"""Datasets that are folders (a Zarr store, an ArcInfo grid, a tree of vector
tiles) read only the regular files inside them: a member replaced by a link to
/dev/zero, a FIFO or a loop of links is a typed error at once, never an
endless read, a hang or an untyped failure."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _gorvex

# "At once": a second, several times that under the sanitizer build.
AT_ONCE = 4.0 if os.environ.get("GORVEX_SANITIZER") else 1.0

# Opens the dataset in a child (a hang must not hang the suite) and says how
# it ended and how long it took.
CHILD = textwrap.dedent("""
    import sys, time
    import _gorvex
    from gorvex.errors import GorvexError
    kind, path = sys.argv[1], sys.argv[2]
    start = time.monotonic()
    try:
        if kind == "raster":
            _gorvex.open_raster(path).read()
        else:
            _gorvex.open_vector(path)
        outcome = "read"
    except GorvexError as e:
        outcome = "typed " + type(e).__name__
    except BaseException as e:
        outcome = "untyped " + type(e).__name__ + ": " + str(e)[:200]
    print(f"{time.monotonic() - start:.3f} {outcome}")
""")


def make_zarr(root):
    r = _gorvex.Raster.from_array(np.ones((1, 20, 30), "float32"), (0, 1, 0, 0, 0, -1), crs="EPSG:4326")
    path = root / "a.zarr"
    _gorvex.write_raster(r, str(path))
    # Without the consolidated copy, the array's own metadata is read.
    (path / ".zmetadata").unlink()
    return "raster", path, path / "a" / ".zarray"


def make_grid(root):
    r = _gorvex.Raster.from_array(np.ones((1, 20, 30), "float32"), (0, 1, 0, 0, 0, -1), crs="EPSG:4326")
    _gorvex.write_raster(r, str(root / "grid" / "w001001.adf"), driver="AIG")
    return "raster", root / "grid", root / "grid" / "w001001.adf"


def make_tiles(root):
    line = {"type": "Feature", "properties": {"a": 1},
            "geometry": {"type": "LineString", "coordinates": [[0, 0], [10, 10]]}}
    tree = root / "tiles"
    _gorvex.write_vector(line, str(tree), driver="MVT")
    # A tile of the deepest level, the one read by default.
    z = max(int(n) for n in os.listdir(tree) if n.isdigit())
    x = sorted(os.listdir(tree / str(z)))[0]
    return "vector", tree, tree / str(z) / x / sorted(os.listdir(tree / str(z) / x))[0]


def swap(member, how, root):
    member.unlink()
    if how == "dev-zero":
        member.symlink_to("/dev/zero")
    elif how == "fifo":
        os.mkfifo(member)
    else:
        loop = root / "loop-b"
        loop.symlink_to(member)
        member.symlink_to(loop)


@pytest.mark.parametrize("how", ["dev-zero", "fifo", "loop"])
@pytest.mark.parametrize("make", [make_zarr, make_grid, make_tiles], ids=["zarr", "arcinfo-grid", "mvt-tree"])
def test_a_member_that_is_no_regular_file_is_a_typed_error_at_once(tmp_path, make, how):
    kind, dataset, member = make(tmp_path)
    swap(member, how, tmp_path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", CHILD, kind, str(dataset)], capture_output=True, text=True,
                          env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    seconds, outcome = done.stdout.split(" ", 1)
    assert outcome.startswith("typed "), outcome
    assert float(seconds) < AT_ONCE, outcome


def test_a_loop_of_folders_in_a_tile_tree_is_a_typed_error(tmp_path):
    _, dataset, _ = make_tiles(tmp_path)
    (dataset / "0" / "7").symlink_to(dataset / "0" / "7")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", CHILD, "vector", str(dataset / "0")], capture_output=True,
                          text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split(" ", 1)[1].startswith("typed "), done.stdout
