#!/usr/bin/env bash
# The main job: builds both libraries (Linux libQuenvar.so and the win32 Quenvar.dll), then runs the
# example host against each, natively and under Wine. Until the example host exists it prints the
# DLL's import and export tables instead.
set -euo pipefail
cd "$(dirname "$0")/.."

banner() { echo "== $* =="; }
jobs=$(nproc 2>/dev/null || echo 2)

banner "setup"
bash scripts/setup.sh

for preset in native win32; do
  banner "building $preset"
  cmake --preset "$preset" -B "build/run-$preset" -DQV_BUILD_TESTS=OFF >/dev/null
  cmake --build "build/run-$preset" -j "$jobs"
done

native_bin=build/run-native/bin
win_bin=build/run-win32/bin
dll=$win_bin/Quenvar.dll
banner "built"
ls -l "$native_bin/libQuenvar.so" "$dll"
file "$dll" || true

if [ -x "$native_bin/qvhost" ] && [ -f "$win_bin/qvhost.exe" ]; then
  banner "qvhost demo (native)"
  "$native_bin/qvhost" demo

  # The hosts' usual ANSI code page is 936, so the Wine run uses the zh_CN locale.
  banner "qvhost demo (win32 under Wine, code page 936)"
  export QV_WINE_ROOT=$PWD/build/run-win32/wine
  trap 'bash cmake/wine-run.sh --stop || true' EXIT
  bash cmake/wine-run.sh --start
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 bash cmake/wine-run.sh "$win_bin/qvhost.exe" demo
else
  banner "Quenvar.dll imports"
  i686-w64-mingw32-objdump -p "$dll" | awk '/^[ \t]*DLL Name:/ { print "  " $3 }'
  banner "Quenvar.dll exports"
  # Ordinal and name, in ordinal order (objdump numbers its name table from zero).
  i686-w64-mingw32-objdump -p "$dll" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && NF == 0 { exit }
    names {
      if (match($0, /\+base\[ *[0-9]+\]/)) { ord = substr($0, RSTART + 6, RLENGTH - 7) + 0 }
      else { match($0, /\[ *[0-9]+\]/); ord = substr($0, RSTART + 1, RLENGTH - 2) + base }
      printf "  @%-3d %s\n", ord, $NF
    }' | sort -t@ -k2 -n
fi
banner "done"
