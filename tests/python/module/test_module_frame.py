"""The module's members, their order, classes and signatures."""
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import _gorvex

PUBLIC_MEMBERS = [
    "__version__",
    "Raster", "Layer", "VectorDataset", "ArrowTable", "from_arrow",
    "open", "open_raster", "open_vector", "open_bytes", "list_layers", "info", "drivers",
    "write_raster", "write_vector", "convert", "rasterize", "polygonize", "transform_points",
    "translate", "warp", "mosaic",
    "dem", "calc", "proximity", "sieve",
    "PointCloud", "PointCloudFile",
    "open_points", "read_points", "read_points_bytes", "convert_points",
]

CLASSES = {
    "Raster": "A raster dataset: a grid of pixels in one or more bands, with georeferencing.",
    "Layer": "A vector layer: features with geometries and attributes, in memory.",
    "VectorDataset": "A vector dataset: one or more layers.",
    "ArrowTable": "A layer as Arrow data: a schema and record batches, readable by any library that takes",
    "PointCloud": "A point cloud in memory: columns of values, one per dimension.",
    "PointCloudFile": "An open LAS, LAZ or COPC file: its header is read, its points on demand.",
}

SIGNATURES = {
    "from_arrow": "(data, name=None, crs=None)",
    "open": "(path)",
    "open_raster": "(path, lazy=False)",
    "open_vector": "(path, layers=None, bbox=None)",
    "open_bytes": "(data, filename, lazy=False)",
    "list_layers": "(path)",
    "info": "(path, stats=False, layers=None)",
    "drivers": "()",
    "write_raster": "(raster, path, driver=None, compress=None, tile_size=None, bigtiff=False)",
    "write_vector": "(data, path, driver=None, layer_name=None, crs=None, append=False, overwrite=False, "
                    "options=None)",
    "convert": "(src, dst, *, format=None, layers=None, t_srs=None, compress=None, tile_size=None, "
               "bigtiff=False, srcwin=None, overview=None, where=None, spat=None, spat_srs=None, "
               "select=None, limit=None, sql=None, nln=None, nlt=None, explodecollections=False, "
               "s_srs=None, a_srs=None, append=False, overwrite=False, options=None)",
    "rasterize": "(src, dst=None, *, layers=None, sql=None, burn=None, attribute=None, where=None, "
                 "tr=None, ts=None, te=None, tap=False, like=None, ot=None, init=None, nodata=None, "
                 "all_touched=False, add=False, a_srs=None, format=None, compress=None)",
    "polygonize": "(src, dst=None, *, band=1, field='DN', layer_name=None, connectedness=4, "
                  "nomask=False, mask=None, format=None, append=False, overwrite=False)",
    "transform_points": "(xs, ys, src_crs, dst_crs)",
    "translate": "(src, dst=None, *, bands=None, ot=None, srcwin=None, projwin=None, projwin_srs=None, "
                 "outsize=None, tr=None, resampling=None, scale=None, exponent=None, a_nodata=None, "
                 "a_srs=None, a_ullr=None, format=None, compress=None, tile_size=None, bigtiff=False)",
    "warp": "(src, dst=None, *, s_srs=None, t_srs=None, tr=None, te=None, te_srs=None, ts=None, "
            "tap=False, resampling='near', srcnodata=None, dstnodata=None, ot=None, cutline=None, "
            "crop_to_cutline=False, et=0.125, format=None, compress=None, tile_size=None, bigtiff=False)",
    "mosaic": "(srcs, dst=None, *, resolution='average', tr=None, te=None, tap=False, separate=False, "
              "bands=None, nodata=None, srcnodata=None, dstnodata=None, resampling='near', t_srs=None, "
              "format=None, compress=None, tile_size=None, bigtiff=False)",
    "dem": "(src, processing, dst=None, *, color_file=None, band=1, z=1.0, scale=None, xscale=None, "
           "yscale=None, azimuth=None, altitude=None, combined=False, multidirectional=False, igor=False, "
           "alg=None, percent=False, trigonometric=False, zero_for_flat=False, compute_edges=False, "
           "alpha=False, exact_color_entry=False, nearest_color_entry=False, format=None, compress=None, "
           "tile_size=None, bigtiff=False)",
    "calc": "(calc, dst=None, *, type=None, nodata=None, hide_nodata=False, extent=None, projwin=None, "
            "all_bands=None, projection_check=False, format=None, compress=None, tile_size=None, "
            "bigtiff=False, **inputs)",
    "proximity": "(src, dst=None, *, band=1, values=None, distunits='PIXEL', maxdist=None, nodata=None, "
                 "use_input_nodata=False, fixed_buf_val=None, ot='Float32', format=None, compress=None, "
                 "tile_size=None, bigtiff=False)",
    "sieve": "(src, dst=None, *, band=1, threshold=2, connectedness=4, mask=None, format=None, "
             "compress=None, tile_size=None, bigtiff=False)",
    "open_points": "(path)",
    "read_points": "(path, *, bounds=None, z_range=None, classes=None, returns=None, max_level=None, "
                   "resolution=None, max_points=None)",
    "read_points_bytes": "(data)",
    "convert_points": "(src, dst, *, bounds=None, z_range=None, classes=None, returns=None, "
                      "max_level=None, resolution=None, max_points=None, a_srs=None, t_srs=None, "
                      "point_format=None, minor_version=None, scale=None, offset=None, dimensions=None)",
}


def test_version():
    assert _gorvex.__version__ == "0.1.1"


def test_public_members_are_the_32_names_in_order():
    public = [n for n in vars(_gorvex) if not n.startswith("_") or n == "__version__"]
    assert public == PUBLIC_MEMBERS


def test_every_function_has_its_documented_signature():
    functions = [n for n in PUBLIC_MEMBERS if n != "__version__" and n not in CLASSES]
    assert sorted(functions) == sorted(SIGNATURES)
    for name, expected in SIGNATURES.items():
        fn = getattr(_gorvex, name)
        assert str(inspect.signature(fn)) == expected, name
        assert fn.__text_signature__ == expected.replace("'", '"'), name
        assert fn.__doc__.strip(), name


@pytest.mark.parametrize("name", [n for n in PUBLIC_MEMBERS if n != "__version__" and n not in CLASSES])
def test_functions_are_builtins_bound_to_the_module(name):
    fn = getattr(_gorvex, name)
    assert inspect.isbuiltin(fn)
    assert fn.__self__ is _gorvex
    assert fn.__module__ == "_gorvex"


@pytest.mark.parametrize("name,first_sentence", CLASSES.items())
def test_classes(name, first_sentence):
    cls = getattr(_gorvex, name)
    assert cls.__module__ == "gorvex"
    assert cls.__qualname__ == name
    assert repr(cls) == f"<class 'gorvex.{name}'>"
    assert cls.__bases__ == (object,)
    assert cls.__doc__.startswith(first_sentence)
    assert cls.__flags__ & (1 << 14)  # takes part in cyclic garbage collection
    with pytest.raises(TypeError, match=f"cannot create 'gorvex.{name}' instances"):
        cls()


def test_raster_and_open_module_names():
    assert _gorvex.Raster.__module__ == "gorvex"
    assert _gorvex.open.__module__ == "_gorvex"


def test_module_docstring_is_empty():
    assert _gorvex.__doc__ == ""


def test_package_reexports_the_members():
    import gorvex

    for name in PUBLIC_MEMBERS:
        assert getattr(gorvex, name) is getattr(_gorvex, name)


def run_python(code):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)


def test_import_needs_no_numpy_and_starts_no_thread():
    # Run in a fresh interpreter: NumPy and pyarrow blocked, threads counted
    # at the OS level so threads of C++ code are seen too.
    r = run_python("""
        import os, sys, threading
        sys.modules['numpy'] = None
        sys.modules['pyarrow'] = None
        before = len(os.listdir('/proc/self/task'))
        import _gorvex
        after = len(os.listdir('/proc/self/task'))
        assert after == before, (before, after)
        assert threading.active_count() == 1
        assert 'gorvex.errors' not in sys.modules
        assert _gorvex.__version__ == '0.1.1'
        # The registry needs neither NumPy nor another thread either.
        assert len(_gorvex.drivers()) == 47
        assert len(os.listdir('/proc/self/task')) == before
        print('ok')
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_import_does_not_import_numpy():
    r = run_python("""
        import sys
        import _gorvex
        print('numpy' in sys.modules)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "False"


def test_numpy_is_imported_by_the_first_call_that_needs_it():
    r = run_python("""
        import sys
        import _gorvex
        assert 'numpy' not in sys.modules
        assert list(_gorvex._numpy_zeros(2)) == [0.0, 0.0]
        assert 'numpy' in sys.modules
        print('ok')
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_without_numpy_only_the_calls_that_need_it_fail():
    r = run_python("""
        import sys
        sys.modules['numpy'] = None
        import _gorvex
        assert len(_gorvex.drivers()) == 47
        try:
            _gorvex._numpy_zeros(2)
        except ImportError:
            print('ImportError')
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ImportError"


def test_a_second_module_object_shares_the_classes_but_not_the_functions():
    import importlib.util

    spec = importlib.util.find_spec("_gorvex")
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not _gorvex
    for name in CLASSES:
        assert getattr(again, name) is getattr(_gorvex, name)
    assert again.open is not _gorvex.open
    assert again.open.__self__ is again
    assert [n for n in vars(again) if not n.startswith("_") or n == "__version__"] == PUBLIC_MEMBERS
