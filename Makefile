# Two entry points for a fresh machine:
#   make demo   install everything, build, run the tour
#   make test   install everything, build, run ctest, pytest and a short fuzz pass
# For the hand runs (see README, Development):
#   make sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build, ctest and pytest on it
#   make fuzz       mutation fuzzing of every reader, bounded by FUZZ_SECONDS
#   make fuzz-sanitize   the same over the sanitizer build
BUILD_DIR ?= build/dev
SANITIZE_DIR ?= build/sanitize
JOBS ?= $(shell nproc)
PYTHON ?= python3
# pytest worker processes (pytest-xdist); each has its own temporary folder.
PYTEST_WORKERS ?= $(JOBS)
BUILD_TYPE ?= Release
# The pass of `make test`; `make fuzz FUZZ_SECONDS=600` for a long one.
FUZZ_SECONDS ?= 60
# Worktrees and build folders share compiled objects through ccache.
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR ?= 1

# Runner logs, read by the summary at the end of `make test`.
REPORT_DIR = $(BUILD_DIR)/test-reports
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: deps build demo test sweep cpp-test py-test fuzz-test fuzz fuzz-sanitize sanitize sanitize-build clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython3_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) examples/tour.py

cpp-test:
	@mkdir -p $(REPORT_DIR)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --output-junit $(abspath $(REPORT_DIR))/ctest.xml

py-test:
	@mkdir -p $(REPORT_DIR)
	PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) -m pytest -q -rs -p no:cacheprovider -n $(PYTEST_WORKERS) \
	  --junitxml=$(REPORT_DIR)/pytest.xml tests/python

fuzz-test:
	@mkdir -p $(REPORT_DIR)
	PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) tools/fuzz.py --seconds $(FUZZ_SECONDS) \
	  --jobs $(JOBS) --report $(REPORT_DIR)/fuzz.json

# Every runner runs even when one before it failed, so the closing summary
# always has a line per runner; the target fails when any of them did.
test: build
	@rm -rf $(REPORT_DIR)
	@status=0; \
	$(MAKE) --no-print-directory cpp-test || status=1; \
	$(MAKE) --no-print-directory py-test || status=1; \
	$(MAKE) --no-print-directory fuzz-test || status=1; \
	$(PYTHON) tools/test_summary.py $(REPORT_DIR) || status=1; \
	exit $$status

# The sweeps whole: every EPSG code in every text form, every corpus file,
# every writer over more generated values. `make test` runs a stride of each.
SWEEP_DIRS = tests/python/crs tests/python/corpus tests/python/writers
sweep: build
	GORVEX_SWEEP=full PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) -m pytest -q -rs -p no:cacheprovider \
	  -n $(PYTEST_WORKERS) $(wildcard $(SWEEP_DIRS))

fuzz: build
	PYTHONPATH=$(BUILD_DIR)/python:$(CURDIR) $(PYTHON) tools/fuzz.py --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

sanitize-build: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$$(command -v $(PYTHON)) \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

sanitize: sanitize-build
	bash tools/sanitize_run.sh $(SANITIZE_DIR) $(JOBS)

# The fuzzer over the sanitizer build: memory errors that do not crash show too.
# Like `make sanitize`, it runs on the default stack.
fuzz-sanitize: sanitize-build
	LD_PRELOAD=$$(gcc -print-file-name=libasan.so):$$(gcc -print-file-name=libubsan.so) \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(SANITIZE_DIR)/python:$(CURDIR) $(PYTHON) tools/fuzz.py --seconds $(FUZZ_SECONDS) --jobs $(JOBS)

clean:
	rm -rf build
