#!/usr/bin/env bash
# The test command: what a developer runs and what CI runs (.ci/run).
# Installs what is missing, then runs the stages below, independent ones side by side. Each stage
# writes its own log (build/test-logs/<stage>.log), printed whole when the stage ends. The run ends
# with a table, one row per stage, "stage NAME: S s, P passed, F failed", and then one line
# "N passed, N failed", the sum of the rows. A configure, build or check step that fails counts as
# one failure. Exits non-zero on any failure.
#
#   setup                 scripts/setup.sh --bindings
#   native native-clang native-asan native-tsan win32
#                         configure, build and run the tests of the preset in build/<preset>
#   plain                 the default-options build, from scratch (build/plain)
#   docs                  every build command of README.md and docs/ (scripts/check_doc_builds.sh);
#                         one on a preset's folder that a stage of this run built reuses that build
#   fuzz                  the fuzz targets for a bounded time (scripts/ci_stress.sh fuzz, build/fuzz)
#   valgrind              memcheck over the native suite, in build/native once its stage is done
#   coverage              line and branch coverage of src/ (scripts/coverage.sh, build/ci-coverage)
#   format                scripts/check_format.sh
#
#   QV_PRESETS="native win32" bash scripts/run_tests.sh    run only some presets
#   QV_SKIP_STRESS=1 bash scripts/run_tests.sh              leave out fuzz, valgrind and coverage
#   QV_SKIP_PLAIN=1 bash scripts/run_tests.sh               leave out the plain default-options build
#   QV_SKIP_DOC_BUILDS=1 bash scripts/run_tests.sh          leave out the build commands of the docs
#   QV_STAGE_SLOTS=N bash scripts/run_tests.sh              at most N stages at once (default: 4
#                                                           from 8 cores, else 2; 1: in turn)
#   QV_CCACHE=0 bash scripts/run_tests.sh                   compile without the compiler cache
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
read -r -a presets <<<"${QV_PRESETS:-native native-clang native-asan native-tsan win32}"
logs=build/test-logs
started=$SECONDS

# ---- The stages -----------------------------------------------------------------------------------
# Each runs in a subshell of its own, its output in its log; it records what it checked with
# passed/failed, which append to the stage's counts file. Compilers run at a lower priority
# (nice 10) than tests and fuzzers, whose waits are bounded in time and whose fuzzing is bounded
# by it: a build beside them takes what they leave.
passed() { echo "${1:-1} 0" >>"$counts"; }
failed() { echo "0 ${1:-1}" >>"$counts"; }

stage_setup() {
  bash scripts/setup.sh --bindings || { echo "setup FAILED"; failed; }
}

summary_of() {
  # "100% tests passed, 0 tests failed out of 42"
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1
}

# One preset: configure, build, every test CTest registers. Once the build is done, <preset>.built
# (or .failed) in the logs' folder tells the documented commands that reuse it.
stage_preset() {
  local preset=$1 out f total rc
  if ! cmake --preset "$preset" || ! nice -n 10 cmake --build --preset "$preset" -j "$stage_jobs"; then
    echo "configure or build of $preset FAILED"
    touch "$logs/$preset.failed"
    failed
    return
  fi
  touch "$logs/$preset.built"
  out=$(mktemp)
  ctest --preset "$preset" -j "$stage_jobs" --timeout 600 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  # The library folders the tests made: a loaded DLL keeps its folder under Wine until the test
  # process ends, so the suites cannot remove them themselves (a win32 run leaves gigabytes).
  rm -rf "build/$preset/bin/tmp"
  read -r f total <<<"$(summary_of "$out")"
  rm -f "$out"
  if [ -z "${total:-}" ]; then
    echo "tests of $preset did not report a summary (exit $rc)"
    failed
    return
  fi
  passed $((total - f))
  failed "$f"
  # A non-zero exit with every test passed (a fixture or the test list failing) is one failure.
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then failed; fi
}

# What a user without the presets does: `cmake -B b -DCMAKE_BUILD_TYPE=Release && cmake --build b`
# with the default compiler. Warnings are not errors there, so a newer compiler's new warning cannot
# break it; everything (tests included, this being the top-level project) must build.
stage_plain() {
  rm -rf build/plain
  if cmake -B build/plain -DCMAKE_BUILD_TYPE=Release >build/plain.log 2>&1 &&
     nice -n 10 cmake --build build/plain -j "$stage_jobs" >>build/plain.log 2>&1; then
    echo "plain build ok ($(grep -c 'warning:' build/plain.log || true) warning lines)"
    passed
  else
    tail -n 40 build/plain.log
    echo "plain build FAILED (build/plain.log)"
    failed
  fi
}

# Every build command README.md and docs/ show. A command on a folder that a stage of this run
# builds waits for that build (the stage's mark) and configures nothing.
stage_docs() {
  if QV_DOC_REUSE="${reused_presets[*]}" QV_DOC_WAIT_DIR=$logs \
     CMAKE_BUILD_PARALLEL_LEVEL=$stage_jobs nice -n 10 bash scripts/check_doc_builds.sh; then
    passed
  else
    echo "documented build commands FAILED"
    failed
  fi
}

# Fuzzing, valgrind and coverage are parts of scripts/ci_stress.sh, each a stage of its own here.
# The torture, the catalogue and the soak already run as tests of the sanitizer presets.
stress_part() {
  if bash scripts/ci_stress.sh "$1"; then passed; else echo "stress part $1 FAILED"; failed; fi
}
stage_fuzz() {
  stress_part fuzz
  touch "$logs/fuzz.built" # the fuzz preset's folder: done with
}
stage_valgrind() {
  # The native stage's build, as it is; without that stage the part builds its own.
  if has_stage native; then export QV_MEMCHECK_BUILD=build/native; fi
  stress_part valgrind
}
stage_coverage() { stress_part coverage; }

stage_format() {
  if bash scripts/check_format.sh; then passed; else failed; fi
}

# ---- The plan -------------------------------------------------------------------------------------
# The order in which stages start when a slot is free: first those whose tests end in one long
# process (the TSan suite, coverage's log tests), so that others overlap it; the builds that run
# no tests (plain, the documented commands) last. valgrind runs the native stage's executables, so
# it waits for that stage's tests to end (they share the build's library folders). Fuzzing, which keeps one core per target busy for a fixed
# time (one target at a time below five cores), starts beside the plain build, without a slot of
# its own: the build takes what the fuzzers leave and runs no test that could be starved.
start_order=(native-tsan coverage win32 native native-asan native-clang)
for preset in "${presets[@]}"; do
  [[ " ${start_order[*]} " == *" $preset "* ]] || start_order+=("$preset")
done
start_order+=(valgrind plain fuzz docs format)
declare -A after=([valgrind]=native)
declare -A beside=([fuzz]=plain)

wanted() {
  case $1 in
    native* | win32) [[ " ${presets[*]} " == *" $1 "* ]] ;;
    coverage | fuzz | valgrind) [ "${QV_SKIP_STRESS:-0}" != 1 ] ;;
    plain) [ "${QV_SKIP_PLAIN:-0}" != 1 ] ;;
    docs) [ "${QV_SKIP_DOC_BUILDS:-0}" != 1 ] ;;
  esac
}
plan=()
for name in "${start_order[@]}"; do
  if [ "$name" = format ] || wanted "$name"; then plan+=("$name"); fi
done
# The presets whose folders the documented commands reuse: those this run builds.
reused_presets=()
for name in fuzz win32; do
  wanted "$name" && reused_presets+=("$name")
done

has_stage() { [[ " ${plan[*]} " == *" $1 "* ]]; }

# Four stages at a time from 8 cores (all at once, each compiling on every core, ran out of memory
# on 15 cores), two below; each stage builds and tests with its share of the cores (at least two),
# and so do the scripts it runs (QV_JOBS).
if [ -n "${QV_STAGE_SLOTS:-}" ]; then
  slots=$QV_STAGE_SLOTS
elif [ "$jobs" -ge 8 ]; then
  slots=4
else
  slots=2
fi
stage_jobs=$jobs
if [ "$slots" -gt 2 ]; then
  stage_jobs=$((2 * jobs / slots))
  [ "$stage_jobs" -ge 2 ] || stage_jobs=2
fi
export QV_JOBS=$stage_jobs

# ---- Running them ---------------------------------------------------------------------------------
declare -A stage_pid=() stage_start=() stage_seconds=() stage_passed=() stage_failed=()

# Runs a stage in the background; its output goes to its log.
start_stage() {
  local name=$1
  stage_start[$name]=$SECONDS
  rm -f "$logs/$name.log" "$logs/$name.counts"
  (
    counts=$logs/$name.counts
    : >"$counts"
    case $name in
      native* | win32) stage_preset "$name" ;;
      *) "stage_$name" ;;
    esac
    # The processor time of what the stage ran ("user system", children's line of `times`).
    times >"$logs/$name.times"
  ) >"$logs/$name.log" 2>&1 &
  stage_pid[$name]=$!
  echo "[$((SECONDS - started)) s] $name started"
}

# Prints a finished stage's log whole and takes its counts.
finish_stage() {
  local name=$1 p=0 f=0 a b
  stage_seconds[$name]=$((SECONDS - stage_start[$name]))
  unset "stage_pid[$name]"
  if [ -s "$logs/$name.counts" ]; then
    while read -r a b; do p=$((p + a)); f=$((f + b)); done <"$logs/$name.counts"
  elif [ "$name" != setup ]; then
    f=1 # it ended without recording anything: it broke
  fi
  stage_passed[$name]=$p
  stage_failed[$name]=$f
  echo "== $name ($((stage_start[$name] - started)) s to $((SECONDS - started)) s) =="
  cat "$logs/$name.log"
  echo "== $name: ${stage_seconds[$name]} s ($(cpu_seconds "$name") s of processor time), $p passed, $f failed =="
}

# "1m2.500s 0m0.250s" -> 63
cpu_seconds() {
  local line
  line=$(tail -n 1 "$logs/$1.times" 2>/dev/null) || { echo "?"; return; }
  awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%d", t + 0.5 }' <<<"$line"
}

done_stage() { [ -n "${stage_seconds[$1]:-}" ]; }

# The compiler cache, once setup has installed it: most of a run's processor time is compiling,
# and a run compiles what the previous one did. CMake takes the launchers from the environment
# when it first configures a tree (the presets, the plain build, the documented commands alike).
# Paths below the checkout are hashed relative to it and the build folder is not hashed, so that a
# fresh clone elsewhere (CI's) finds what an earlier run compiled. The coverage build is compiled
# anew each run: ccache passes -fprofile-update=atomic through uncached.
use_ccache() {
  local dir
  [ "${QV_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null || return 0
  # A cache that cannot be written would fail every compile: compile without it then.
  dir=$(ccache -k cache_dir 2>/dev/null) && mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ] || {
    echo "[ccache] no writable cache folder (${dir:-none}): compiling without it"
    return 0
  }
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  echo "[ccache] $(ccache --version | head -n 1), cache $dir"
}

mkdir -p "$logs"
rm -f "$logs"/*.built "$logs"/*.failed
trap 'kill "${stage_pid[@]}" 2>/dev/null; exit 130' INT TERM

start_stage setup
wait "${stage_pid[setup]}"
finish_stage setup
if [ "${stage_failed[setup]}" -ne 0 ]; then
  echo "stage setup: ${stage_seconds[setup]} s, 0 passed, 1 failed"
  echo "0 passed, 1 failed"
  exit 1
fi
use_ccache

# Whether a waiting stage may start now: what it runs after has ended, and a slot is free (a stage
# that starts beside another needs none, and waits for that one).
may_start() {
  local dep host=${beside[$1]:-}
  for dep in ${after[$1]:-}; do
    has_stage "$dep" && ! done_stage "$dep" && return 1
  done
  if [ -n "$host" ] && has_stage "$host"; then
    [ -n "${stage_start[$host]:-}" ]
  else
    [ $((${#stage_pid[@]} - ${#started_beside[@]})) -lt "$slots" ]
  fi
}

declare -A started_beside=()
waiting=("${plan[@]}")
while [ ${#waiting[@]} -gt 0 ] || [ ${#stage_pid[@]} -gt 0 ]; do
  # Start what may start, in plan order.
  rest=()
  for name in "${waiting[@]}"; do
    if may_start "$name"; then
      start_stage "$name"
      if [ -n "${beside[$name]:-}" ] && has_stage "${beside[$name]}"; then started_beside[$name]=1; fi
    else
      rest+=("$name")
    fi
  done
  waiting=("${rest[@]}")
  [ ${#stage_pid[@]} -eq 0 ] && break
  wait -n -p ended "${stage_pid[@]}"
  for name in "${!stage_pid[@]}"; do
    if [ "${stage_pid[$name]}" = "$ended" ]; then
      finish_stage "$name"
      unset "started_beside[$name]"
    fi
  done
done

echo "== done in $((SECONDS - started)) s =="
total_passed=0
total_failed=0
for name in setup "${plan[@]}"; do
  echo "stage $name: ${stage_seconds[$name]} s, ${stage_passed[$name]} passed, ${stage_failed[$name]} failed"
  total_passed=$((total_passed + stage_passed[$name]))
  total_failed=$((total_failed + stage_failed[$name]))
done
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
