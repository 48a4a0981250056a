#!/usr/bin/env bash
# The main job, the README's first command: installs what is missing, builds both libraries (the
# Linux libQuenvar.so and the win32 Quenvar.dll) with the bundled center and qvhost, checks the
# DLL's imports and exports, then runs `qvhost demo` against each: natively, and on the real
# Quenvar.dll under Wine. Exits non-zero when any step fails or the demo does not give the results
# it expects.
#
# Build folders: build/run-native and build/run-win32 (the tests are not built here).
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
banner() { echo; echo "== [$((SECONDS - started)) s] $* =="; }
jobs=$(nproc 2>/dev/null || echo 2)

banner "setup: installing what is missing (scripts/setup.sh)"
bash scripts/setup.sh

mkdir -p build
for preset in native win32; do
  dir=build/run-$preset
  banner "configuring $preset in $dir"
  if ! cmake --preset "$preset" -B "$dir" -DQV_BUILD_TESTS=OFF >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    echo "configure of $preset failed"
    exit 1
  fi
  banner "building $preset"
  cmake --build "$dir" -j "$jobs"
done

native_bin=build/run-native/bin
win_bin=build/run-win32/bin
banner "built"
ls -l "$native_bin/libQuenvar.so" "$native_bin/libHalvorne.so" "$native_bin/qvhost" \
  "$win_bin/Quenvar.dll" "$win_bin/Halvorne.dll" "$win_bin/qvhost.exe"

banner "Quenvar.dll: system DLL imports only, the seventeen exports at their ordinals"
bash scripts/check_imports.sh "$win_bin/Quenvar.dll" build/run-win32/quenvar.def

banner "qvhost demo (native, build/run-native/bin)"
"$native_bin/qvhost" demo

# The hosts' usual ANSI code page is 936, so the Wine run uses the zh_CN locale. The first run
# creates a private Wine prefix in build/run-win32/wine (about 10 s).
banner "qvhost demo (win32: qvhost.exe on Quenvar.dll under Wine, code page 936)"
export QV_WINE_ROOT=$PWD/build/run-win32/wine
trap 'bash cmake/wine-run.sh --stop >/dev/null 2>&1 || true' EXIT
bash cmake/wine-run.sh --start
LOCPATH=$QV_WINE_ROOT/locale LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 bash cmake/wine-run.sh "$win_bin/qvhost.exe" demo

banner "done: the demo ran natively and under Wine"
