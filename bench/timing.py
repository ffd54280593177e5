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


def _one_process(cmd, env):
    """Wall seconds and peak resident memory (MiB) of one whole process."""
    import os
    import subprocess

    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if status != 0:
        raise SystemExit(f"{' '.join(cmd)} failed with status {status}")
    return wall, usage.ru_maxrss / 1024


def paired_processes(ours, peer, runs=5, one_core=False, env=None):
    """Times two commands as whole processes in turn (ours, peer, ours, ...)
    after one untimed run of each, optionally pinned to the first core with
    taskset; prints the median wall time and peak memory of each and the
    median of the pair-by-pair ratios peer / ours (above 1: ours is faster).
    Pairs keep the comparison fair when the machine's speed drifts."""
    pin = ["taskset", "-c", "0"] if one_core else []
    ours, peer = pin + list(ours), pin + list(peer)
    _one_process(ours, env)
    _one_process(peer, env)
    a, b = [], []
    for _ in range(runs):
        a.append(_one_process(ours, env))
        b.append(_one_process(peer, env))
    ratios = [pb[0] / pa[0] for pa, pb in zip(a, b)]
    med = statistics.median
    print(f"  ours: {med(t for t, _ in a):.3f} s, {max(m for _, m in a):.0f} MiB;"
          f" peer: {med(t for t, _ in b):.3f} s, {max(m for _, m in b):.0f} MiB;"
          f" peer/ours median {med(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})", flush=True)
    return med(ratios)


def alternating(ours, peer, runs=5):
    """Runs ours and the peer in turn in this process, `runs` times each after
    one untimed call of each; returns (best of ours, best of peer) in seconds.
    Turns keep the comparison fair when the machine's speed drifts."""
    ours()
    peer()
    a, b = [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        ours()
        a.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        peer()
        b.append(time.perf_counter() - t0)
    return min(a), min(b)


def one_core_and_all(script_args, runs=5):
    """Runs this script's `time` mode as a child on one core (taskset -c 0)
    and on all, and prints both rows; the child prints one line each."""
    import subprocess
    import sys

    for label, pin in (("all cores", []), ("one core", ["taskset", "-c", "0"])):
        out = subprocess.run(pin + [sys.executable] + list(script_args) + [str(runs)], capture_output=True, text=True,
                             check=True).stdout.strip()
        print(f"  {label}: {out}", flush=True)


def main(argv=None):
    """Command line: python3 bench/timing.py [--runs N] [--one-core] --peer 'PEER CMD' -- OUR CMD ..."""
    import argparse
    import shlex

    p = argparse.ArgumentParser(description="paired whole-process timings, ours against a peer")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--one-core", action="store_true", help="pin both sides to the first core")
    p.add_argument("--peer", required=True, help="the peer's command, one string split as a shell splits words")
    p.add_argument("ours", nargs=argparse.REMAINDER, help="-- then our command")
    a = p.parse_args(argv)
    ours = a.ours[1:] if a.ours[:1] == ["--"] else a.ours
    if not ours:
        p.error("give our command after --")
    paired_processes(ours, shlex.split(a.peer), runs=a.runs, one_core=a.one_core)


if __name__ == "__main__":
    main()
