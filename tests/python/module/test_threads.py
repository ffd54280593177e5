"""The interpreter lock is released around core work; an object in use by
one thread makes a conflicting use from another wait, and one from the same
thread fail at once."""
import threading
import time

import pytest

import _gorvex
from gorvex.errors import InvalidArgumentError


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


@pytest.mark.parametrize("first_exclusive,second_exclusive", [(True, True), (True, False), (False, True)])
def test_conflicting_use_from_another_thread_waits_for_the_holder(first_exclusive, second_exclusive):
    probe = _gorvex._borrow_probe()
    start = time.monotonic()
    results, _ = run_together(lambda: probe.hold(0.6, exclusive=first_exclusive),
                              late(lambda: probe.hold(0.2, exclusive=second_exclusive)))
    assert results == [None, None]
    assert time.monotonic() - start >= 0.75  # the second began once the first was done
    probe.hold(0)  # released afterwards


def test_a_waiting_writer_goes_before_later_readers():
    probe = _gorvex._borrow_probe()
    order = []

    def use(name, seconds, exclusive, delay):
        time.sleep(delay)
        probe.hold(seconds, exclusive=exclusive)
        order.append(name)

    run_together(lambda: use("reader1", 0.5, False, 0), lambda: use("writer", 0.1, True, 0.1),
                 lambda: use("reader2", 0.1, False, 0.2))
    assert order == ["reader1", "writer", "reader2"]


@pytest.mark.parametrize("first_exclusive,nested,how", [
    (True, True, "being changed"), (True, False, "being changed"), (False, True, "being read")])
def test_conflicting_use_on_the_same_thread_fails_at_once_with_a_typed_error(first_exclusive, nested, how):
    probe = _gorvex._borrow_probe()
    start = time.monotonic()
    with pytest.raises(InvalidArgumentError, match=f"^this _BorrowProbe is {how} by the same thread"):
        probe.hold(0, exclusive=first_exclusive, nested=nested)
    assert time.monotonic() - start < 0.5
    probe.hold(0, exclusive=False, nested=False)  # nested reads are fine
    probe.hold(0)  # and everything was released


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
    assert type(probe).hold.__text_signature__ == "($self, seconds, exclusive=True, nested=None)"
