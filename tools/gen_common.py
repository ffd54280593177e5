"""Pieces shared by the generators of the committed EPSG data files."""
import os
import sys


def parse_ranges(text):
    """The codes of a list such as "2000-2007, 2062, 3016-3030" (line breaks
    allowed), in the order written."""
    codes = []
    for part in text.replace("\n", " ").split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            lo, hi = part.split("-")
            codes.extend(range(int(lo), int(hi) + 1))
        else:
            codes.append(int(part))
    return codes


def proj_db_path():
    """The EPSG dataset as pyproj ships it."""
    import pyproj  # noqa: PLC0415

    return os.path.join(pyproj.datadir.get_data_dir(), "proj.db")


def fnv1a64(data):
    """64-bit FNV-1a of a bytes object (the checksum the C++ guards recompute)."""
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def write_or_check(out_dir, files, check):
    """Writes each name -> bytes of `files` into `out_dir` (through a temporary
    file renamed into place), or with `check` only compares them with what is
    committed. Returns the names whose committed copy differs or is missing."""
    stale = []
    for name, data in files.items():
        path = os.path.join(out_dir, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        else:
            os.makedirs(out_dir, exist_ok=True)
            tmp = path + ".tmp"
            with open(tmp, "wb") as f:
                f.write(data)
            os.replace(tmp, path)
    return stale


def generator_main(argv, out_dir, out_name, build, render):
    """The command line of a table generator: `build()` gives (rows, pyproj
    version), `render(rows, version)` the file's bytes; with --check only
    compares them with what is committed (exit 1 when it differs)."""
    check = "--check" in argv
    rows, version = build()
    stale = write_or_check(out_dir, {out_name: render(rows, version)}, check)
    if check:
        if stale:
            print(f"{out_name} differs from the generator's output", file=sys.stderr)
            return 1
        print(f"{out_name} is up to date")
        return 0
    print(f"{len(rows)} rows")
    return 0
