"""Timing helpers shared by the benchmark scripts (run by hand, from any folder)."""

import statistics
import time


def _times(fn, runs, before=None):
    out = []
    result = None
    for _ in range(runs):
        if before:
            before()
        t0 = time.perf_counter()
        result = fn()
        out.append(time.perf_counter() - t0)
    return out, result


def best(fn, runs=3, before=None):
    """Shortest wall time of `runs` calls, in seconds; `before` runs untimed ahead of each."""
    return min(_times(fn, runs, before)[0])


def median(fn, runs=3, before=None):
    """Median wall time of `runs` calls, in seconds."""
    return statistics.median(_times(fn, runs, before)[0])


def median_and_result(fn, runs=3):
    """Median wall time of `runs` calls and the last call's result."""
    times, result = _times(fn, runs)
    return statistics.median(times), result
