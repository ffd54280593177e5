# Two entry points for a fresh machine:
#   make demo   install the system packages and NumPy, build, run the tour
#   make test   install the system packages and the pinned test packages, build,
#               run ctest, pytest and a short fuzz pass
# Python packages go into the checkout's own environment, .venv (ignored by
# git; made by the python3 first on PATH, reused when present), and every
# Python run below uses its interpreter; nothing is installed into the system's.
# For the hand runs (see README, Development):
#   make sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build, ctest and pytest on it
#   make fuzz       mutation fuzzing of every reader, bounded by FUZZ_SECONDS
#   make fuzz-sanitize   the same over the sanitizer build
BUILD_DIR ?= build/dev
SANITIZE_DIR ?= build/sanitize
JOBS ?= $(shell nproc)
VENV ?= .venv
PYTHON = $(VENV)/bin/python
# pytest worker processes (pytest-xdist); each has its own temporary folder.
PYTEST_WORKERS ?= $(JOBS)
BUILD_TYPE ?= Release
# The pass of `make test`; `make fuzz FUZZ_SECONDS=600` for a long one.
FUZZ_SECONDS ?= 60
# Worktrees and build folders share compiled objects through ccache.
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR ?= 1

# How every Python run (and ctest, whose oracles call `python3`) is started:
# the environment's interpreter first on PATH, the build's module importable,
# and byte-code caches kept under build/ so runs leave the checkout clean.
RUN = PATH="$(abspath $(VENV))/bin:$$PATH" VIRTUAL_ENV="$(abspath $(VENV))" \
  PYTHONPYCACHEPREFIX="$(abspath build)/pycache" PYTHONPATH="$(abspath $(BUILD_DIR))/python:$(CURDIR)"

# Runner logs, read by the summary at the end of `make test`.
REPORT_DIR = $(BUILD_DIR)/test-reports
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: deps deps-test build demo test sweep cpp-test py-test fuzz-test fuzz fuzz-sanitize sanitize sanitize-build clean

# What the build and the demo need (NumPy); the tests need the whole lock.
deps:
	VENV="$(abspath $(VENV))" bash scripts/install-deps demo

deps-test:
	VENV="$(abspath $(VENV))" bash scripts/install-deps test

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython3_EXECUTABLE=$(abspath $(PYTHON))
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	$(RUN) $(PYTHON) examples/tour.py

cpp-test:
	@mkdir -p $(REPORT_DIR)
	cd $(BUILD_DIR) && $(RUN) ctest --output-on-failure -j $(JOBS) --output-junit $(abspath $(REPORT_DIR))/ctest.xml

py-test:
	@mkdir -p $(REPORT_DIR)
	$(RUN) $(PYTHON) -m pytest -q -rs -p no:cacheprovider -n $(PYTEST_WORKERS) \
	  --junitxml=$(REPORT_DIR)/pytest.xml tests/python

fuzz-test:
	@mkdir -p $(REPORT_DIR)
	$(RUN) $(PYTHON) tools/fuzz.py --seconds $(FUZZ_SECONDS) \
	  --jobs $(JOBS) --report $(REPORT_DIR)/fuzz.json

# Every runner runs even when one before it failed, so the closing summary
# always has a line per runner; the target fails when any of them did.
test: deps-test build
	@rm -rf $(REPORT_DIR)
	@status=0; \
	$(MAKE) --no-print-directory cpp-test || status=1; \
	$(MAKE) --no-print-directory py-test || status=1; \
	$(MAKE) --no-print-directory fuzz-test || status=1; \
	$(RUN) $(PYTHON) tools/test_summary.py $(REPORT_DIR) || status=1; \
	exit $$status

# The sweeps whole: every EPSG code in every text form, every corpus file,
# every writer over more generated values. `make test` runs a stride of each.
SWEEP_DIRS = tests/python/crs tests/python/corpus tests/python/writers tests/python/paths \
  tests/python/geotiff/test_geokeys_sweep.py tests/python/ops/test_sql_null_logic.py \
  tests/python/vector/test_truncated_while_read.py tests/python/shared_files/test_concurrent_replace.py
sweep: deps-test build
	GORVEX_SWEEP=full $(RUN) $(PYTHON) -m pytest -q -rs -p no:cacheprovider \
	  -n $(PYTEST_WORKERS) $(wildcard $(SWEEP_DIRS))

fuzz: deps-test build
	$(RUN) $(PYTHON) tools/fuzz.py --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

sanitize-build: deps-test
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(abspath $(PYTHON)) \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

sanitize: sanitize-build
	$(RUN) PYTHON="$(abspath $(PYTHON))" bash tools/sanitize_run.sh $(SANITIZE_DIR) $(JOBS)

# The fuzzer over the sanitizer build: memory errors that do not crash show too.
# Like `make sanitize`, it runs on the default stack.
fuzz-sanitize: sanitize-build
	LD_PRELOAD=$$(gcc -print-file-name=libasan.so):$$(gcc -print-file-name=libubsan.so) \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(RUN) PYTHONPATH="$(abspath $(SANITIZE_DIR))/python:$(CURDIR)" $(PYTHON) tools/fuzz.py --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

clean:
	rm -rf build
