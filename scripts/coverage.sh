#!/usr/bin/env bash
# Line and branch coverage of src/ for the native test suite: a gcc --coverage debug build in its
# own folder, a ctest run of every test but the checks on the build's files (label "script": the
# package, the install, the exports, the layers, which the presets' suites run), then gcovr over
# src/ (summary and per-file table in the log).
#
#   scripts/coverage.sh [build-folder]     default build/coverage
# QV_COVERAGE_HTML=1 also writes <build-folder>/coverage/index.html; QV_JOBS (nproc): parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/coverage}
jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# A debug build without debug information (-O0 alone): gcov reads its notes files, not DWARF, and
# the build takes a fifth less processor time without it.
cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DQV_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" -DCMAKE_C_FLAGS="--coverage" \
  -DCMAKE_EXE_LINKER_FLAGS="--coverage" -DCMAKE_SHARED_LINKER_FLAGS="--coverage" \
  -DCMAKE_MODULE_LINKER_FLAGS="--coverage" >/dev/null
# At a lower priority than tests (the test command runs it beside other suites).
nice -n 10 cmake --build "$build" -j "$jobs"
find "$build" -name '*.gcda' -delete
# A short soak is enough for coverage; the full one runs in the sanitizer builds.
# The fork and exit rows (qv_test_core_forks, _exit) end processes while other threads are inside
# the library: gcov then writes counters taken mid-update, which gcovr refuses as negative branch
# counts. Every preset's suite runs them.
QV_SOAK_SECONDS=1 QV_SOAK_CYCLES=100 ctest --test-dir "$build" -j "$jobs" --label-exclude script \
  -E '^qv_test_core_(forks|exit)$' \
  --output-on-failure --timeout 900 || echo "[coverage] some tests failed; coverage is still reported"

gcovr_args=(--root "$root" --filter "$root/src/" --object-directory "$build"
            --exclude-unreachable-branches --exclude-throw-branches "$build/src")
echo "[coverage] lines of src/, by file:"
gcovr "${gcovr_args[@]}" --sort-percentage
echo "[coverage] branches of src/, by file:"
gcovr "${gcovr_args[@]}" --branches --sort-percentage
echo "[coverage] summary of src/:"
# The report into a file of the build: gcovr replaces its output file, which as root turns
# /dev/null into a regular file (and leaves the machine without it for a moment).
gcovr "${gcovr_args[@]}" --print-summary -o "$build/coverage-summary.txt"
if [ "${QV_COVERAGE_HTML:-0}" = 1 ]; then
  mkdir -p "$build/coverage"
  gcovr "${gcovr_args[@]}" --html-details "$build/coverage/index.html"
  echo "[coverage] $build/coverage/index.html"
fi
