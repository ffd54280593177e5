"""Exits 0 when every requirement of the given file is installed, 1 otherwise.

Keeps a repeated `make test` from calling pip when nothing is missing."""
import sys
from importlib import metadata

import re


def main(path: str) -> int:
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name = re.split(r"[<>=!~\[; ]", line, maxsplit=1)[0]
        try:
            installed = metadata.version(name)
        except metadata.PackageNotFoundError:
            return 1
        pinned = re.search(r"==\s*([^\s;]+)", line)
        if pinned and installed != pinned.group(1):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
