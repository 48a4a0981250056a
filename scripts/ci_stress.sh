#!/usr/bin/env bash
# The stress stage of CI: fuzzing for a bounded time, the allocation-failure torture, the bad-input
# catalogue and the soak under ASan+UBSan, the soak and the torture under TSan, the native suite
# under valgrind memcheck, and line/branch coverage of src/. Prints the figures; exits non-zero
# when any part fails. Each part has its own build folder: build/fuzz (the fuzz preset), the others
# under build/ (ci-*).
#
#   scripts/ci_stress.sh [part...]   parts: fuzz asan tsan valgrind coverage (default: all)
#
# Environment: QV_FUZZ_SECONDS (60 per target, 30 below five cores), QV_SOAK_SECONDS (2.5), QV_JOBS (nproc),
# QV_MEMCHECK_BUILD (a built native tree whose suite valgrind runs, used as it is; without it the
# part configures and builds the native preset in build/ci-memcheck).
# The win32 soak and catalogue run with the win32 suite (ctest of the win32 build under Wine).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Below five cores the targets run one after the other: 30 s each keeps the stage bounded.
fuzz_seconds=${QV_FUZZ_SECONDS:-$([ "$jobs" -ge 5 ] && echo 60 || echo 30)}
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(fuzz asan tsan valgrind coverage)
failed=()
summary=()
log=build/ci-stress-logs
mkdir -p "$log"

want() { local p; for p in "${parts[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }
note() { echo "[ci-stress] $*"; }
fail() { note "FAILED: $*"; failed+=("$*"); }

# ---- Fuzzing --------------------------------------------------------------------------------------
if want fuzz; then
  # The folder and the commands docs/testing.md shows; the build yields to tests running beside it.
  b=build/fuzz
  if cmake --preset fuzz >"$log/fuzz-configure.log" 2>&1 &&
     nice -n 10 cmake --build --preset fuzz -j "$jobs" >"$log/fuzz-build.log" 2>&1; then
    targets=(fuzz_frame fuzz_mask fuzz_json fuzz_ini fuzz_codepage)
    declare -A dict=([fuzz_frame]=params [fuzz_mask]=params [fuzz_json]=json [fuzz_ini]=ini
                     [fuzz_codepage]=codepage)
    # All five at once when the cores allow it, else one after the other.
    parallel=$(( jobs >= ${#targets[@]} ? ${#targets[@]} : 1 ))
    note "fuzzing ${#targets[@]} targets for ${fuzz_seconds}s each, $parallel at a time"
    run_target() {
      local t=$1 work=$b/corpus-work/$1
      rm -rf "$work"; mkdir -p "$work"
      (cd $b/fuzz-bin && ./"$t" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 \
         -print_final_stats=1 -artifact_prefix="$root/$log/$t-" \
         -dict="$root/fuzz/dict/${dict[$t]}.dict" "$root/$work" "$root/fuzz/corpus/$t") \
        >"$log/$t.log" 2>&1
    }
    pids=()
    for t in "${targets[@]}"; do
      run_target "$t" &
      pids+=("$!:$t")
      if [ "$parallel" -eq 1 ]; then wait "$!"; fi
    done
    for entry in "${pids[@]}"; do
      pid=${entry%%:*}; t=${entry#*:}
      wait "$pid"; rc=$?
      execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log/$t.log" | grep -o '[0-9]*$' | tail -1)
      summary+=("fuzz $t: ${execs:-?} executions in ${fuzz_seconds}s")
      if [ "$rc" -ne 0 ]; then
        grep -E 'property failed|ERROR|SUMMARY' "$log/$t.log" | head -5
        fail "fuzz target $t (exit $rc, see $log/$t.log and $log/$t-crash-*)"
      fi
    done
  else
    tail -30 "$log/fuzz-build.log"; fail "fuzz build"
  fi
fi

# Builds the stress executables (and what they load) of a preset into build/ci-<preset>.
build_stress() {
  local preset=$1 b=build/ci-$1
  cmake --preset "$preset" -B "$b" >"$log/$preset-configure.log" 2>&1 &&
    cmake --build "$b" -j "$jobs" --target qv_test_stress_oom qv_test_stress_soak qv_test_stress_inputs \
      >"$log/$preset-build.log" 2>&1 || { tail -30 "$log/$preset-build.log"; return 1; }
}

# Runs one stress executable, keeps its log and its "[oom]"/"[soak]" figures.
run_stress() {
  local preset=$1 exe=$2; shift 2
  if (cd build/ci-$preset/bin && env "$@" ./"$exe") >"$log/$preset-$exe.log" 2>&1; then
    note "$preset $exe passed"
  else
    grep -E 'Failure|FAILED|ERROR|WARNING: ThreadSanitizer|SUMMARY' "$log/$preset-$exe.log" | head -20
    fail "$preset $exe (see $log/$preset-$exe.log)"
  fi
  while IFS= read -r line; do summary+=("$preset $line"); done \
    < <(grep -E '^\[(oom|soak)\] .*(in all|host threads)' "$log/$preset-$exe.log")
}

# ---- ASan + UBSan: torture, catalogue, soak ---------------------------------------------------------
if want asan; then
  if build_stress native-asan; then
    a=(ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
    run_stress native-asan qv_test_stress_oom "${a[@]}" &
    p1=$!
    run_stress native-asan qv_test_stress_inputs "${a[@]}" &
    p2=$!
    run_stress native-asan qv_test_stress_soak "${a[@]}"
    wait $p1 $p2
    # Subshell failures are not seen by this shell: re-read the logs.
    for exe in qv_test_stress_oom qv_test_stress_inputs; do
      grep -q '^\[  PASSED  \]' "$log/native-asan-$exe.log" && ! grep -q 'FAILED\|ERROR: ' "$log/native-asan-$exe.log" ||
        fail "native-asan $exe (see $log/native-asan-$exe.log)"
      while IFS= read -r line; do summary+=("native-asan $line"); done \
        < <(grep -E '^\[oom\] .*in all' "$log/native-asan-$exe.log")
    done
    grep -E '^\[oom\] ' "$log/native-asan-qv_test_stress_oom.log" | grep -v 'in all' > "$log/oom-points.txt" || true
  else
    fail "native-asan build"
  fi
fi

# ---- TSan: soak (and the torture, which also races the sink) ----------------------------------------
if want tsan; then
  if build_stress native-tsan; then
    run_stress native-tsan qv_test_stress_soak TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  else
    fail "native-tsan build"
  fi
fi

# ---- valgrind memcheck over the native suite ----------------------------------------------------------
if want valgrind; then
  # QV_MEMCHECK_BUILD: a built native tree (the test command passes build/native once its stage
  # is done), neither configured nor built again here.
  b=${QV_MEMCHECK_BUILD:-build/ci-memcheck}
  : >"$log/memcheck-build.log"
  if [ -n "${QV_MEMCHECK_BUILD:-}" ] ||
     { cmake --preset native -B $b >"$log/memcheck-configure.log" 2>&1 &&
       cmake --build $b -j "$jobs" >"$log/memcheck-build.log" 2>&1; }; then
    # Every registered test's command and environment, as ctest knows them.
    ctest --test-dir $b --show-only=json-v1 > "$log/memcheck-tests.json"
    # Only the test executables the build made: script checks (bash, cmake) are not ours to memcheck.
    python3 - "$log/memcheck-tests.json" "$root/$b/bin/" > "$log/memcheck-commands.txt" <<'PY'
import json, shlex, sys
data = json.load(open(sys.argv[1]))
for t in data.get("tests", []):
    cmd = t.get("command")
    if not cmd or not cmd[0].startswith(sys.argv[2]):
        continue
    env, cwd = [], None
    for p in t.get("properties", []):
        if p.get("name") == "ENVIRONMENT":
            env = p.get("value", [])
        if p.get("name") == "WORKING_DIRECTORY":
            cwd = p.get("value")
    print("\t".join([t["name"], cwd or "", shlex.join(env), shlex.join(cmd)]))
PY
    mkdir -p "$log/memcheck"
    count=$(wc -l < "$log/memcheck-commands.txt")
    note "valgrind memcheck over $count test executables, $jobs at a time"
    export QV_ROOT_LOG="$root/$log/memcheck"
    export QV_VALGRIND_SUPP="$root/scripts/valgrind.supp"
    # Shorter soak under valgrind: it serialises threads; the full soak runs under the sanitizers.
    QV_SOAK_SECONDS=0.5 QV_SOAK_CYCLES=100 xargs -d '\n' -P "$jobs" -I{} bash -c '
      IFS=$'"'"'\t'"'"' read -r name cwd env cmd <<< "$1"
      cd "${cwd:-.}" 2>/dev/null || true
      if eval "env $env timeout 1800 valgrind --quiet --error-exitcode=97 --leak-check=full \
           --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
           --track-origins=no --trace-children=no --suppressions=$QV_VALGRIND_SUPP $cmd" > "$QV_ROOT_LOG/$name.log" 2>&1; then
        echo "ok $name"
      else
        echo "FAIL $name (exit $?)"
      fi' _ {} < "$log/memcheck-commands.txt" | tee "$log/memcheck-results.txt"
    bad=$(grep -c '^FAIL' "$log/memcheck-results.txt")
    summary+=("valgrind: $((count - bad)) of $count test executables clean")
    if [ "$bad" -ne 0 ]; then
      for f in $(grep '^FAIL' "$log/memcheck-results.txt" | awk '{print $2}'); do
        grep -E '==[0-9]+== (Invalid|Conditional|[0-9,]+ bytes in|  (at|by))|FAILED' \
          "$log/memcheck/$f.log" | head -20
      done
      fail "valgrind ($bad executables, logs in $log/memcheck/)"
    fi
  else
    tail -30 "$log/memcheck-build.log"; fail "memcheck build"
  fi
fi

# ---- Coverage -----------------------------------------------------------------------------------------
if want coverage; then
  if scripts/coverage.sh "$root/build/ci-coverage" > "$log/coverage.log" 2>&1; then
    sed -n '/\[coverage\] summary/,$p' "$log/coverage.log"
    while IFS= read -r line; do summary+=("coverage $line"); done \
      < <(grep -E '^(lines|branches|functions):' "$log/coverage.log")
  else
    tail -30 "$log/coverage.log"; fail "coverage"
  fi
fi

echo
note "figures:"
for s in "${summary[@]}"; do echo "  $s"; done
[ -f "$log/oom-points.txt" ] && { note "allocation-failure points per export path:"; sed 's/^/  /' "$log/oom-points.txt"; }
if [ ${#failed[@]} -ne 0 ]; then
  note "${#failed[@]} part(s) failed:"
  for f in "${failed[@]}"; do echo "  $f"; done
  exit 1
fi
note "all parts passed"
