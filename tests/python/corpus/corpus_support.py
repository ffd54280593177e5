"""Where the public sample corpus lives, and a child-process runner for reading it.

The corpus (public projects' test data) is read in place: `GORVEX_CORPUS`, or
`../shared/corpus` from the project's root. Reading a file nobody here wrote may
crash a reader; each read runs in a child interpreter so a signal is reported
as a failure of that file instead of ending the test run.
"""
import os
import pathlib
import pickle
import signal
import subprocess
import sys

import pytest

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[3]


def corpus_root():
    """The corpus folder, or None where there is none."""
    env = os.environ.get("GORVEX_CORPUS")
    path = pathlib.Path(env) if env else PROJECT_ROOT.parent / "shared" / "corpus"
    return path if path.is_dir() else None


def require_corpus():
    """The corpus folder; skips the calling test where there is none."""
    root = corpus_root()
    if root is None:
        pytest.skip("no corpus: set GORVEX_CORPUS or place it at ../shared/corpus")
    return root


class ChildFailed(Exception):
    """The child interpreter died by a signal, timed out, or failed to report."""


_CHILD = r"""
import importlib, pickle, sys
sys.path.insert(0, sys.argv[1])
mod = importlib.import_module(sys.argv[2])
args = pickle.loads(sys.stdin.buffer.read())
out = getattr(mod, sys.argv[3])(*args)
sys.stdout.flush()
sys.stdout.buffer.write(b"\n--CHILD-RESULT--\n" + pickle.dumps(out))
"""


def run_in_child(module_file, function, *args, timeout=120):
    """Calls `function(*args)` of the module at `module_file` in a fresh interpreter
    and returns its (picklable) result. A signal, a time-out or a child that
    reported nothing raises ChildFailed naming what happened."""
    module_file = pathlib.Path(module_file)
    env = dict(os.environ)
    try:
        done = subprocess.run(
            [sys.executable, "-c", _CHILD, str(module_file.parent), module_file.stem, function],
            input=pickle.dumps(args), capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise ChildFailed(f"{function}{args!r:.200}: timed out after {timeout} s") from None
    if done.returncode < 0:
        name = signal.Signals(-done.returncode).name
        raise ChildFailed(f"{function}{args!r:.200}: killed by {name}\n{done.stderr.decode(errors='replace')[-2000:]}")
    marker = done.stdout.rfind(b"\n--CHILD-RESULT--\n")
    if done.returncode != 0 or marker < 0:
        raise ChildFailed(f"{function}{args!r:.200}: exit {done.returncode}\n"
                          f"{done.stderr.decode(errors='replace')[-2000:]}")
    return pickle.loads(done.stdout[marker + len(b"\n--CHILD-RESULT--\n"):])
