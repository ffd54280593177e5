"""A reader beside a writer process that keeps replacing the dataset with our
own writer (version 0, then version 1 with another origin, other values and
more rows, then 0 again): every read gives one version whole, never one
version's header with the other's values; the path never goes missing
between two versions. Every writable format; `make test` takes the formats
that mixed before and a stride of the rest, GORVEX_SWEEP=full takes all of
them for longer."""
import time

import pytest

import _gorvex
from gorvex.errors import GorvexError, InvalidArgumentError, NotFoundError, UnsupportedError
from shared_support import RASTER_OUTPUT, WriterProcess, raster_drivers, summary, vector_drivers, write_version
from sweep_support import sweep_is_full, sweep_stride

pytest.importorskip("pyarrow")

# Formats whose readers reopened the path or opened a set's members one by
# one: always run.
ALWAYS = {"GTiff", "netCDF", "AIG", "ESRI Shapefile", "MapInfo File (tab)", "MapInfo File", "GPKG"}
SECONDS = 8.0 if sweep_is_full() else 1.2
MIN_READS = 15

# Known faults, by driver or label: listed as xfail and not run.
OPEN_FAULTS = {}


def marks_of(name):
    return [pytest.mark.xfail(reason=OPEN_FAULTS[name], run=False)] if name in OPEN_FAULTS else []


def cases():
    stride = sweep_stride(3)
    out = []
    for i, name in enumerate(raster_drivers()):
        if name in ALWAYS or i % stride == 0:
            out.append(pytest.param("raster", name, RASTER_OUTPUT.get(name, "out.dat"), id=f"raster-{name}",
                                    marks=marks_of(name)))
    for i, (label, name, ext) in enumerate(vector_drivers()):
        if label in ALWAYS or name in ALWAYS or i % stride == 0:
            out.append(pytest.param("vector", name, f"out.{ext}", id=f"vector-{label}", marks=marks_of(label)))
    return out


@pytest.mark.parametrize("kind, driver, name", cases())
def test_a_read_beside_a_writer_gives_one_version(tmp_path, kind, driver, name):
    path = str(tmp_path / name)
    versions = []
    for v in (0, 1):
        try:
            write_version(kind, driver, path, v)
        except (UnsupportedError, InvalidArgumentError) as e:
            pytest.skip(f"{driver} does not write this dataset: {e}")
        versions.append(summary(kind, path))
    assert versions[0] != versions[1], "the two versions read alike: the test would see no mix"

    writer = WriterProcess(kind, driver, path, tmp_path / "stop")
    reads, seen, mixed, failures = 0, set(), 0, []
    deadline = time.monotonic() + SECONDS
    try:
        while time.monotonic() < deadline or reads < MIN_READS:
            reads += 1
            try:
                got = summary(kind, path)
            except Exception as e:  # noqa: BLE001 - every failure is judged below
                failures.append(e)
                continue
            if got in versions:
                seen.add(versions.index(got))
            else:
                mixed += 1
            if reads > 50 * MIN_READS:
                break
    finally:
        writes = writer.stop()
    assert writes >= 2, "the writer replaced nothing while the reads ran"
    assert mixed == 0, f"{mixed} of {reads} reads mixed the two versions"
    untyped = [e for e in failures if not isinstance(e, GorvexError) or isinstance(e, NotFoundError)]
    assert not untyped, f"{len(untyped)} of {reads} reads failed: {untyped[:3]!r}"
    # A typed error is allowed, but a reader that only ever fails proves nothing.
    assert len(failures) <= reads // 4, f"{len(failures)} of {reads} reads failed: {failures[:3]!r}"
