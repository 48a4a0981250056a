#!/usr/bin/env bash
# The test command: what a developer runs and what CI runs (.ci/run).
# Installs what is missing, then for each preset configures, builds and runs its tests, then checks
# the formatting. Ends with one line "N passed, N failed" summed over every test run; a configure,
# build or format step that fails counts as one failure. Exits non-zero on any failure.
#
#   QV_PRESETS="native win32" bash scripts/run_tests.sh    run only some presets
#   QV_SKIP_STRESS=1 bash scripts/run_tests.sh              leave out fuzzing, valgrind and coverage
#   QV_SKIP_PLAIN=1 bash scripts/run_tests.sh               leave out the plain default-options build
#   QV_SKIP_DOC_BUILDS=1 bash scripts/run_tests.sh          leave out the build commands of the docs
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
read -r -a presets <<<"${QV_PRESETS:-native native-clang native-asan native-tsan win32}"
passed=0
failed=0
started=$SECONDS

banner() { echo "== $* =="; }
elapsed() { echo "$((SECONDS - started)) s"; }

banner "setup"
if ! bash scripts/setup.sh --bindings; then
  echo "setup failed"
  echo "0 passed, 1 failed"
  exit 1
fi

summary_of() {
  # "100% tests passed, 0 tests failed out of 42"
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1
}

for preset in "${presets[@]}"; do
  banner "configuring $preset"
  if ! cmake --preset "$preset"; then
    echo "configure of $preset FAILED"
    failed=$((failed + 1))
    continue
  fi

  banner "building $preset"
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "build of $preset FAILED"
    failed=$((failed + 1))
    continue
  fi

  banner "testing $preset ($(elapsed) so far)"
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" --timeout 600 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # The library folders the tests made: a loaded DLL keeps its folder under Wine until the test
  # process ends, so the suites cannot remove them themselves (a win32 run leaves gigabytes).
  rm -rf "build/$preset/bin/tmp"
  read -r f total <<<"$(summary_of "$log")"
  rm -f "$log"
  if [ -z "${total:-}" ]; then
    echo "tests of $preset did not report a summary (exit $rc)"
    failed=$((failed + 1))
  else
    passed=$((passed + total - f))
    failed=$((failed + f))
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
      failed=$((failed + 1))
    fi
  fi
  unset f total
done

# What a user without the presets does: `cmake -B b -DCMAKE_BUILD_TYPE=Release && cmake --build b`
# with the default compiler. Warnings are not errors there, so a newer compiler's new warning cannot
# break it; everything (tests included, this being the top-level project) must build.
if [ "${QV_SKIP_PLAIN:-0}" != 1 ]; then
  banner "plain build with default options ($(elapsed) so far)"
  rm -rf build/plain
  mkdir -p build
  if cmake -B build/plain -DCMAKE_BUILD_TYPE=Release >build/plain.log 2>&1 &&
     cmake --build build/plain -j "$jobs" >>build/plain.log 2>&1; then
    echo "plain build ok ($(grep -c 'warning:' build/plain.log || true) warning lines)"
    passed=$((passed + 1))
  else
    tail -n 40 build/plain.log
    echo "plain build FAILED (build/plain.log)"
    failed=$((failed + 1))
  fi
fi

# Every build command README.md and docs/ show, in folders of their own (scripts/check_doc_builds.sh):
# the Release builds of the packages among them. After the presets, so that a command on a
# preset's own folder finds it built.
if [ "${QV_SKIP_DOC_BUILDS:-0}" != 1 ]; then
  banner "documented build commands ($(elapsed) so far)"
  if CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}" bash scripts/check_doc_builds.sh; then
    passed=$((passed + 1))
  else
    echo "documented build commands FAILED"
    failed=$((failed + 1))
  fi
fi

# Fuzzing, valgrind, coverage and the sanitizer soak runs, bounded in time (scripts/ci_stress.sh).
if [ "${QV_SKIP_STRESS:-0}" != 1 ]; then
  banner "stress: fuzzing, valgrind, coverage ($(elapsed) so far)"
  # The torture, catalogue and soak already ran as tests of the sanitizer presets above; valgrind
  # reuses the native build.
  if QV_MEMCHECK_BUILD=build/native bash scripts/ci_stress.sh fuzz valgrind coverage; then
    passed=$((passed + 1))
  else
    echo "stress checks FAILED"
    failed=$((failed + 1))
  fi
fi

banner "checking format"
if ! bash scripts/check_format.sh; then
  failed=$((failed + 1))
fi
bash scripts/check_layers.sh || failed=$((failed + 1))

banner "done in $(elapsed)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
