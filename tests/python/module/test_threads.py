"""The interpreter lock is released around core work; objects in use by one
thread are refused to another at once."""
import threading
import time

import pytest

import _gorvex


def run_together(*calls):
    """Runs each call on its own thread, started together; returns the
    exceptions (or None) in call order and the elapsed time."""
    results = [None] * len(calls)
    barrier = threading.Barrier(len(calls))

    def worker(i, fn):
        barrier.wait()
        try:
            fn()
        except BaseException as e:  # noqa: BLE001 - reported to the test
            results[i] = e

    threads = [threading.Thread(target=worker, args=(i, fn)) for i, fn in enumerate(calls)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.monotonic() - start


def test_two_threads_run_core_work_concurrently():
    results, elapsed = run_together(lambda: _gorvex._release_gil_sleep(0.5),
                                    lambda: _gorvex._release_gil_sleep(0.5))
    assert results == [None, None]
    assert elapsed < 0.9


def test_python_thread_runs_while_core_work_is_under_way():
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    _gorvex._release_gil_sleep(0.3)
    stop.set()
    t.join()
    assert len(ticks) >= 5


def late(fn):
    def call():
        time.sleep(0.1)  # let the first thread take the object
        fn()
    return call


@pytest.mark.parametrize("first_exclusive,second_exclusive,message", [
    (True, True, "Already borrowed"),
    (True, False, "Already mutably borrowed"),
    (False, True, "Already borrowed"),
])
def test_conflicting_use_from_another_thread_fails_at_once(first_exclusive, second_exclusive, message):
    probe = _gorvex._borrow_probe()
    start = time.monotonic()
    results, _ = run_together(lambda: probe.hold(0.6, exclusive=first_exclusive),
                              late(lambda: probe.hold(0, exclusive=second_exclusive)))
    assert results[0] is None
    assert type(results[1]) is RuntimeError and str(results[1]) == message
    assert time.monotonic() - start < 1.2  # nothing waited for the holder
    probe.hold(0)  # released afterwards


def test_shared_uses_do_not_conflict():
    probe = _gorvex._borrow_probe()
    results, elapsed = run_together(lambda: probe.hold(0.4, exclusive=False),
                                    lambda: probe.hold(0.4, exclusive=False))
    assert results == [None, None]
    assert elapsed < 0.75


def test_method_binding_uses_the_class_name():
    probe = _gorvex._borrow_probe()
    with pytest.raises(TypeError, match=r"^_BorrowProbe.hold\(\) missing 1 required positional argument: 'seconds'$"):
        probe.hold()
    assert type(probe).hold.__text_signature__ == "($self, seconds, exclusive=True)"
