"""Compares the installed Python packages with the exact versions of a lock file.

Exits 0 when every pinned package is installed at its pinned version, 1
otherwise, printing each difference as `name: installed X, locked Y` (stderr).
Lets a repeated `make test` skip pip when the environment already has the
pins, and makes one with other versions install the pinned ones. `--only`
narrows both the check and `--pins` (which prints the `name==version` lines
for pip) to some of the locked packages, as `make demo` needs only a few.

    python3 scripts/check_python_deps.py requirements-lock.txt
    python3 scripts/check_python_deps.py requirements-lock.txt --only numpy --pins
"""
import argparse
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


def canonical(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def selected(path: str, only=None):
    """The pins of a lock file, or those of the named packages; a name the lock
    does not pin is an error rather than a package silently left out."""
    pins = list(locked(path))
    if only is None:
        return pins
    have = {canonical(n): (n, v) for n, v in pins}
    missing = [n for n in only if canonical(n) not in have]
    if missing:
        raise ValueError(f"{path}: no pin for {', '.join(missing)}")
    return [have[canonical(n)] for n in only]


def differences(path: str, only=None):
    """`name: installed X, locked Y` for every pin the interpreter does not have."""
    out = []
    for name, version in selected(path, only):
        try:
            installed = metadata.version(name)
        except metadata.PackageNotFoundError:
            installed = "nothing"
        if installed != version:
            out.append(f"{name}: installed {installed}, locked {version}")
    return out


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lock")
    parser.add_argument("--only", nargs="+", metavar="NAME", help="check only these locked packages")
    parser.add_argument("--pins", action="store_true", help="print the name==version lines instead of checking")
    args = parser.parse_args(argv)
    try:
        if args.pins:
            print("\n".join(f"{n}=={v}" for n, v in selected(args.lock, args.only)))
            return 0
        diffs = differences(args.lock, args.only)
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 2
    for d in diffs:
        print(d, file=sys.stderr)
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
