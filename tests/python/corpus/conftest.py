import pytest

from corpus_support import require_corpus


@pytest.fixture(scope="session")
def corpus():
    """The corpus folder (skips where there is none)."""
    return require_corpus()
