"""Replacing a file keeps what its owner set on it, as `cp -p` would: a file
another user may not write is refused (a PermissionError naming it, the old
file untouched) even in a folder that user may write; a file of mode 0640
and group "users" stays 0640 and in that group when its owner (a member of
the group) replaces it, and a private file replaced by root stays its
owner's. Every writable format. The other user is uid 65534 in a
subprocess that drops root's rights (os.setuid), so these run only as root."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError, UnsupportedError
from shared_support import RASTER_OUTPUT, raster_drivers, summary, vector_drivers, write_version

pytest.importorskip("pyarrow")

OTHER_UID = 65534
GROUP = 100  # "users" on Debian; any group root can hand out will do

if os.geteuid() != 0:
    pytest.skip("writing as another user (os.setuid to 65534) needs root", allow_module_level=True)

# Writes version 1 of each job's dataset as another user, after importing
# everything it needs (the interpreter's own folders may not be readable by
# that user). Prints one result per job: null, or [class, message,
# isinstance PermissionError].
AS_OTHER = textwrap.dedent(r"""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import shared_support as s
    import gorvex.errors
    import numpy, pyarrow
    uid, gid, groups = int(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
    jobs = json.loads(sys.argv[5])
    # One write of each job as root first, into a folder of its own, so that
    # every module a write imports on the way is in already: the other user
    # may not be able to read the interpreter's folders (a checkout in a
    # private temporary folder).
    import shutil, tempfile
    warm = tempfile.mkdtemp()
    for kind, driver, path in jobs:
        try:
            s.write_version(kind, driver, os.path.join(warm, os.path.basename(path)), 1)
        except Exception:
            pass
    shutil.rmtree(warm, ignore_errors=True)
    os.setgroups(groups)
    os.setgid(gid)
    os.setuid(uid)
    out = []
    for kind, driver, path in jobs:
        try:
            s.write_version(kind, driver, path, 1)
            out.append(None)
        except Exception as e:
            out.append([type(e).__name__, str(e), isinstance(e, PermissionError)])
    print(json.dumps(out))
""")


def as_other(jobs, gid=OTHER_UID, groups=()):
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run([sys.executable, "-c", AS_OTHER, here, str(OTHER_UID), str(gid), json.dumps(list(groups)),
                        json.dumps(jobs)], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout.strip().splitlines()[-1])


def all_formats():
    """Every writable format that writes the versions of shared_support
    (a writer that declines them has nothing to replace)."""
    out = [("raster", d, RASTER_OUTPUT.get(d, "out.dat")) for d in raster_drivers()]
    out += [("vector", d, f"out.{ext}") for _, d, ext in vector_drivers()]
    taken = []
    with tempfile.TemporaryDirectory() as d:
        for i, (kind, driver, name) in enumerate(out):
            os.makedirs(os.path.join(d, str(i)))
            try:
                write_version(kind, driver, os.path.join(d, str(i), name), 0)
            except (UnsupportedError, InvalidArgumentError):
                continue
            taken.append((kind, driver, name))
    return taken


@pytest.fixture
def shared_folder():
    """A folder under /tmp (whose parents another user may pass through) that
    everyone may write: only the files' own modes protect them."""
    d = tempfile.mkdtemp(prefix="gorvex-perm-")
    os.chmod(d, 0o777)
    yield d
    shutil.rmtree(d, ignore_errors=True)


def dataset_files(folder):
    """Every file and folder below `folder` with its mode, owner and group."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(root, n)
            st = os.lstat(p)
            out[os.path.relpath(p, folder)] = (st.st_mode & 0o7777, st.st_uid, st.st_gid)
    return out


def test_a_file_another_user_may_not_write_is_refused(shared_folder):
    jobs, before = [], []
    for i, (kind, driver, name) in enumerate(all_formats()):
        folder = os.path.join(shared_folder, f"f{i}")
        os.makedirs(folder)
        os.chmod(folder, 0o777)
        path = os.path.join(folder, name)
        write_version(kind, driver, path, 0)
        # Every file of the dataset read-only for all; its folders (a store,
        # a grid) too, as a read-only copy would be.
        for root, dirs, files in os.walk(folder):
            for n in files:
                os.chmod(os.path.join(root, n), 0o444)
            for n in dirs:
                os.chmod(os.path.join(root, n), 0o555)
        jobs.append([kind, driver, path])
        before.append((folder, summary(kind, path), dataset_files(folder)))
    results = as_other(jobs)
    wrong = []
    for (kind, driver, path), (folder, old, files), got in zip(jobs, before, results):
        if got is None:
            wrong.append(f"{driver}: replaced")
        elif got[0] != "PermissionDeniedError" or not got[2]:
            wrong.append(f"{driver}: {got[0]}: {got[1]}")
        elif folder not in got[1]:
            wrong.append(f"{driver}: the message names no file of the dataset: {got[1]}")
        if summary(kind, path) != old:
            wrong.append(f"{driver}: the old dataset changed")
        if dataset_files(folder) != files:
            wrong.append(f"{driver}: files changed or left behind: {sorted(set(dataset_files(folder)) ^ set(files))}")
    assert not wrong, "\n".join(wrong)


def test_a_replaced_file_keeps_its_mode_owner_and_group(shared_folder):
    """0640 in group 100, owned by the other user, replaced by that user (a
    member of group 100, whose own group is another): still 0640 and in group
    100. Then 0600 and replaced by root: still the other user's, 0600."""
    jobs, folders = [], []
    # A Zarr store or a tile folder is replaced as a whole folder, and each
    # file in it keeps what its old counterpart had.
    for i, (kind, driver, name) in enumerate(all_formats()):
        folder = os.path.join(shared_folder, f"g{i}")
        os.makedirs(folder)
        path = os.path.join(folder, name)
        write_version(kind, driver, path, 0)
        # No set-group-ID folders: a new file must get the group from the
        # writer, not from its folder.
        for root, dirs, files in os.walk(folder):
            for n in dirs:
                os.chown(os.path.join(root, n), OTHER_UID, GROUP)
                os.chmod(os.path.join(root, n), 0o750)
            for n in files:
                os.chown(os.path.join(root, n), OTHER_UID, GROUP)
                os.chmod(os.path.join(root, n), 0o640)
        os.chown(folder, OTHER_UID, GROUP)
        os.chmod(folder, 0o770)
        jobs.append([kind, driver, path])
        folders.append((folder, dataset_files(folder)))
    results = as_other(jobs, gid=OTHER_UID, groups=[GROUP])
    wrong = []
    for (kind, driver, path), (folder, files), got in zip(jobs, folders, results):
        if got is not None:
            wrong.append(f"{driver}: {got[0]}: {got[1]}")
            continue
        now = dataset_files(folder)
        for rel, attrs in files.items():
            if rel in now and now[rel][:3] != attrs and not os.path.isdir(os.path.join(folder, rel)):
                wrong.append(f"{driver}: {rel} was {oct(attrs[0])} {attrs[1]}:{attrs[2]}, "
                             f"now {oct(now[rel][0])} {now[rel][1]}:{now[rel][2]}")
    assert not wrong, "\n".join(wrong)

    # Root replaces a private file of the other user: it stays theirs.
    wrong = []
    for (kind, driver, path), (folder, _) in zip(jobs, folders):
        for root, dirs, files in os.walk(folder):
            for n in files:
                os.chmod(os.path.join(root, n), 0o600)
        files = dataset_files(folder)
        write_version(kind, driver, path, 0)
        now = dataset_files(folder)
        for rel, attrs in files.items():
            if rel in now and now[rel] != attrs and not os.path.isdir(os.path.join(folder, rel)):
                wrong.append(f"{driver}: {rel} was {oct(attrs[0])} {attrs[1]}:{attrs[2]}, "
                             f"now {oct(now[rel][0])} {now[rel][1]}:{now[rel][2]}")
    assert not wrong, "\n".join(wrong)


def test_a_folder_another_user_may_not_write_is_named(shared_folder):
    """A new output in root's folder (mode 0755), written by the other user:
    PermissionDeniedError naming the output; nothing is made."""
    jobs = []
    for i, (kind, driver, name) in enumerate(all_formats()):
        folder = os.path.join(shared_folder, f"r{i}")
        os.makedirs(folder, mode=0o755)
        os.chmod(folder, 0o755)
        jobs.append([kind, driver, os.path.join(folder, name)])
    wrong = []
    for (kind, driver, path), got in zip(jobs, as_other(jobs)):
        folder = path[:path.index("/", len(shared_folder) + 1)]
        if got is None:
            wrong.append(f"{driver}: written")
        elif got[0] != "PermissionDeniedError" or not got[2]:
            wrong.append(f"{driver}: {got[0]}: {got[1]}")
        elif folder not in got[1]:
            wrong.append(f"{driver}: the message names no file: {got[1]}")
        if os.listdir(folder):
            wrong.append(f"{driver}: left {os.listdir(folder)}")
    assert not wrong, "\n".join(wrong)
