"""Pieces shared by the generators of the committed EPSG data files."""
import os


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
