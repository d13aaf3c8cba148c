# tests/python/conftest.py: where the tests of the Python package find the
# build's games, assets and mallowbox-run: the variables that the ctest test
# (tests/python/run_tests.sh) sets, else the tree's build/.
import os

import pytest

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("MALLOWBOX_BUILD", os.path.join(TREE, "build"))


def _path(variable, default):
    return os.environ.get(variable, default)


@pytest.fixture(scope="session")
def guests():
    return _path("MALLOWBOX_GUEST_DIR", os.path.join(BUILD, "guests"))


@pytest.fixture(scope="session")
def assets():
    return _path("MALLOWBOX_ASSETS", os.path.join(BUILD, "assets"))


@pytest.fixture(scope="session")
def breakout(guests):
    path = os.path.join(guests, "breakout.wasm")
    if not os.path.isfile(path):
        pytest.skip(f"no {path}: build the tree first (scripts/build)")
    return path


@pytest.fixture(scope="session")
def mallowbox_run():
    path = _path("MALLOWBOX_RUN", os.path.join(BUILD, "bin", "mallowbox-run"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no {path}: build the tree first (scripts/build)")
    return path
