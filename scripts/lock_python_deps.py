"""Writes requirements-lock.txt: the exact version of every Python package that
requirements-dev.txt brings in, its own dependencies included, as installed in
the running interpreter.

Moving the pins: install the new versions (`pip install -U name`), run this
script, run `make test`, and commit requirements-lock.txt with the fixes the
new versions asked for.

    python3 scripts/lock_python_deps.py            # rewrite the lock
    python3 scripts/lock_python_deps.py --check    # exit 1 if it would change
"""
import pathlib
import sys
from importlib import metadata

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

HERE = pathlib.Path(__file__).resolve().parent.parent
HEADER = """\
# Exact versions of every Python package the build, the tests and the demo use,
# dependencies included. Written by scripts/lock_python_deps.py from the
# interpreter that passed `make test`; scripts/install-deps installs exactly these.
"""


def requirements(path: pathlib.Path):
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield Requirement(line)


def closure(roots):
    """Installed name -> version of the roots and everything they need here."""
    found = {}
    stack = [(r, tuple(sorted(r.extras))) for r in roots]
    seen = set()
    while stack:
        req, extras = stack.pop()
        key = (canonicalize_name(req.name), extras)
        if key in seen:
            continue
        seen.add(key)
        try:
            dist = metadata.distribution(req.name)
        except metadata.PackageNotFoundError:
            sys.exit(f"{req.name} is not installed: install requirements-dev.txt first")
        found[dist.metadata["Name"]] = dist.version
        for text in dist.requires or []:
            dep = Requirement(text)
            if dep.marker and not any(dep.marker.evaluate({"extra": e}) for e in (extras or ("",))):
                continue
            stack.append((dep, tuple(sorted(dep.extras))))
    return found


def main(argv) -> int:
    pins = closure(requirements(HERE / "requirements-dev.txt"))
    text = HEADER + "".join(f"{n}=={v}\n" for n, v in sorted(pins.items(), key=lambda p: p[0].lower()))
    lock = HERE / "requirements-lock.txt"
    if "--check" in argv:
        same = lock.exists() and lock.read_text(encoding="utf-8") == text
        print("the lock matches the installed packages" if same else "the lock differs from the installed packages")
        return 0 if same else 1
    lock.write_text(text, encoding="utf-8")
    print(f"{lock.name}: {len(pins)} packages")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
