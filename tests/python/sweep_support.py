"""The step a sweep takes through its cases."""
import os


def sweep_is_full() -> bool:
    """`make sweep` sets GORVEX_SWEEP=full: the sweeps then take every case."""
    return os.environ.get("GORVEX_SWEEP", "").lower() == "full"


def sweep_stride(stride: int) -> int:
    """The step a sweep takes through its cases: `stride` in `make test`, 1 in `make sweep`."""
    return 1 if sweep_is_full() else stride
