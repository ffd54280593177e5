#!/usr/bin/env bash
# Runs ctest and pytest on the AddressSanitizer + UndefinedBehaviorSanitizer
# build (`make sanitize` builds it first). The pass condition is zero reports:
# UBSan does not recover (-fno-sanitize-recover), and every report is also
# written to a log folder that is counted at the end, so a report from a child
# process that a test tolerated still fails the run.
#
#   bash tools/sanitize_run.sh build/sanitize [jobs]
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build/sanitize}"
jobs="${2:-4}"
python="${PYTHON:-python3}"

logs="$(mktemp -d "${TMPDIR:-/tmp}/gorvex-sanitize-XXXXXX")"
suppressions="$(pwd)/tools/sanitize_suppressions.txt"
# Leaks of the Python interpreter itself are not ours; the C++ tests are
# checked for leaks, the Python run is not.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
# allocator_may_return_null: some tests ask for allocations no machine can make
# and check the refusal, which the sanitizer would otherwise turn into an abort.
cpp_asan="abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_string_checks=1:log_path=$logs/asan"
py_asan="abort_on_error=1:allocator_may_return_null=1:detect_leaks=0:log_path=$logs/asan"
[ -f "$suppressions" ] && export LSAN_OPTIONS="suppressions=$suppressions"

# The stack is left at the system's default, as `make fuzz-sanitize` leaves
# it: instrumented frames are several times larger, and the nesting caps must
# hold there too (deep capped work asks for a larger stack of its own).

status=0
echo "== ctest ($build)"
(cd "$build" && ASAN_OPTIONS="$cpp_asan" ctest --output-on-failure -j "$jobs") || status=1

echo "== pytest ($build/python, sanitizer runtimes preloaded)"
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" ASAN_OPTIONS="$py_asan" GORVEX_SANITIZER=address,undefined \
  PYTHONPATH="$build/python:$(pwd)" "$python" -m pytest -q -p no:cacheprovider -n "$jobs" tests/python || status=1

reports=$(find "$logs" -type f | wc -l)
if [ "$reports" -ne 0 ]; then
  echo "sanitize: $reports report file(s):"
  for f in "$logs"/*; do
    echo "--- $f"
    head -n 40 "$f"
  done
  status=1
fi
echo "sanitize: $reports sanitizer reports; $([ $status -eq 0 ] && echo passed || echo FAILED)"
rm -rf "$logs"
exit $status
