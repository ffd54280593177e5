"""The C++ benchmark programs of bench/: built with g++ against the static
libraries of a build folder (run by hand, from any folder)."""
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
