"""The Python packages the tests run against are the pinned ones.

An oracle of another release can disagree with ours in the last bit or change
its API; a run on such a machine would test something other than what CI tests.
Under CI=true a difference fails, naming each package; a developer trying new
releases gets a skip that names them instead.
"""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "scripts"))
import check_python_deps  # noqa: E402

LOCK = ROOT / "requirements-lock.txt"


def oracles_required() -> bool:
    return os.environ.get("CI", "").lower() in ("true", "1")


def canonical(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def test_every_requirement_is_pinned_exactly():
    pinned = {canonical(n) for n, _ in check_python_deps.locked(str(LOCK))}
    wanted = []
    for line in (ROOT / "requirements-dev.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            wanted.append(canonical(re.split(r"[<>=!~\[; ]", line, maxsplit=1)[0]))
    assert wanted and not [w for w in wanted if w not in pinned]


def test_installed_packages_are_the_locked_versions():
    diffs = check_python_deps.differences(str(LOCK))
    if diffs and not oracles_required():
        pytest.skip("other releases installed than requirements-lock.txt: " + "; ".join(diffs))
    assert not diffs, "installed releases differ from requirements-lock.txt: " + "; ".join(diffs)


def test_the_lock_covers_every_dependency():
    """Rewriting the lock from this interpreter changes nothing: no package the
    requirements pull in is left to float."""
    if check_python_deps.differences(str(LOCK)) and not oracles_required():
        pytest.skip("other releases installed than requirements-lock.txt")
    run = subprocess.run([sys.executable, str(ROOT / "scripts" / "lock_python_deps.py"), "--check"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_check_names_a_differing_package(tmp_path):
    lock = tmp_path / "lock.txt"
    lock.write_text("pytest==0.0.1\nno-such-package-here==1.0\n")
    diffs = check_python_deps.differences(str(lock))
    assert diffs == [f"pytest: installed {pytest.__version__}, locked 0.0.1",
                     "no-such-package-here: installed nothing, locked 1.0"]
    bad = tmp_path / "loose.txt"
    bad.write_text("numpy>=2\n")
    with pytest.raises(ValueError, match="not an exact pin"):
        list(check_python_deps.locked(str(bad)))
