# Two entry points for a fresh machine:
#   make demo   install everything, build, run the tour
#   make test   install everything, build, run ctest and pytest
BUILD_DIR ?= build/dev
JOBS ?= $(shell nproc)
PYTHON ?= python3
BUILD_TYPE ?= Release
# Worktrees and build folders share compiled objects through ccache.
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps build demo test cpp-test py-test clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython3_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) examples/tour.py

cpp-test:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

py-test:
	PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) -m pytest -q tests/python

test: build
	$(MAKE) --no-print-directory cpp-test
	$(MAKE) --no-print-directory py-test

clean:
	rm -rf build
