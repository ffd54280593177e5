"""The C++ benchmark programs of bench/: built with g++ against the static
libraries of a build folder (run by hand, from any folder)."""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def require(libs, target):
    """Exits naming the first missing library and the target that builds it."""
    for lib in libs:
        if not os.path.exists(lib):
            sys.exit(f"missing {lib}: build the {target} target first")


def build_bench(name, folder, libs, link):
    """Compiles bench/<name>_bench.cpp with the libraries and link flags into
    `folder`; returns the program's path."""
    exe = os.path.join(folder, f"{name}_bench")
    subprocess.run(["g++", "-O2", "-std=c++20", "-I", ROOT, os.path.join(ROOT, "bench", f"{name}_bench.cpp"),
                    *libs, *link, "-o", exe], check=True)
    return exe


def run(cmd):
    """Runs a program to completion; returns its standard output."""
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def image_bench_args(default_side=4096):
    """The options of the image codec benches: --build, --side, --runs."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--side", type=int, default=default_side)
    ap.add_argument("--runs", type=int, default=3)
    return ap.parse_args()


def build_kxraster_bench(name, folder, build):
    """Compiles bench/<name>_bench.cpp against the raster library of `build`."""
    libs = [os.path.join(build, p) for p in ("raster_lib/libkxraster.a", "base/libkxbase.a")]
    require(libs, "kxraster")
    return build_bench(name, folder, libs, ["-lpthread"])
