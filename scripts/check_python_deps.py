"""Compares the installed Python packages with the exact versions of a lock file.

Exits 0 when every pinned package is installed at its pinned version, 1
otherwise, printing each difference as `name: installed X, locked Y` (stderr).
Lets a repeated `make test` skip pip when the machine already has the pins,
and makes a machine with other versions install the pinned ones.

    python3 scripts/check_python_deps.py requirements-lock.txt
"""
import re
import sys
from importlib import metadata


def locked(path: str):
    """(name, version) of every `name==version` line of a lock file."""
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        m = re.fullmatch(r"([A-Za-z0-9._-]+)\s*==\s*([^\s;]+)", line)
        if not m:
            raise ValueError(f"{path}: not an exact pin: {line!r}")
        yield m.group(1), m.group(2)


def differences(path: str):
    """`name: installed X, locked Y` for every pin the interpreter does not have."""
    out = []
    for name, version in locked(path):
        try:
            installed = metadata.version(name)
        except metadata.PackageNotFoundError:
            installed = "nothing"
        if installed != version:
            out.append(f"{name}: installed {installed}, locked {version}")
    return out


def main(path: str) -> int:
    diffs = differences(path)
    for d in diffs:
        print(d, file=sys.stderr)
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
