#!/usr/bin/env bash
# The list benchmark of the Windows build under Wine: builds qv_list_split with the win32 preset and
# runs it at code pages 936, 1252 and 932, and at 65001 in a host whose application manifest makes
# UTF-8 its code page (cmake/wine-utf8-host.sh; Wine honours it on the main thread, where the
# benchmark runs, and the benchmark prints "code page by UTF-8" only when that thread really is at
# 65001). Each at 1,000 records (page of 1,000) and at the 2,107-entry page of 10,000 records, with
# the realistic records and the CJK-heavy ones, pinned to one CPU. Each run interleaves the
# library's render, the renderer before its narrowing tables and the RapidJSON-plus-conversion
# baseline in one loop (bench/list_split.cpp); docs/performance.md has the figures.
#
#   scripts/bench_wine.sh [rounds]      (default 101; QV_BENCH_CPU picks the CPU, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-101}
cpu=${QV_BENCH_CPU:-3}
build=build/win32
cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" --target qv_list_split -j6 >/dev/null
export QV_WINE_ROOT=$PWD/$build/wine
cmake/wine-run.sh --start >/dev/null
trap 'cmake/wine-run.sh --stop >/dev/null' EXIT
program=$build/bench/bin/qv_list_split.exe
for cp in 936:zh_CN 1252:en_US 932:ja_JP 65001:en_US; do
  locale=${cp#*:}.UTF-8
  run=(cmake/wine-run.sh "$program")
  [ "${cp%%:*}" = 65001 ] && run=(cmake/wine-utf8-host.sh "$build/utf8-host.manifest" "$program")
  for set in realistic cjk; do
    for shape in "1000 1000" "10000 2107"; do
      echo "== code page ${cp%%:*}, $set records, records and page: $shape"
      # shellcheck disable=SC2086
      LANG=$locale LC_ALL=$locale WINEDEBUG=-all taskset -c "$cpu" "${run[@]}" $shape "$rounds" "$set"
    done
  done
done
