#!/usr/bin/env bash
# Runs win32 programs of this build under Wine, in a private prefix kept inside the build folder.
#
#   wine-run.sh <program.exe> [args...]   run a program (CMake's cross-compiling emulator)
#   wine-run.sh --start                   create the prefix if needed, start a persistent wineserver
#   wine-run.sh --stop                    stop that wineserver and everything running under it
#
# QV_WINE_ROOT names the folder holding prefix/, locale/ and logs/; without it the build folder is
# found by walking up from the program to its CMakeCache.txt. Always headless: DISPLAY is dropped so
# Wine never tries to open a window, which also makes it work on machines without an X server.
set -euo pipefail

find_root() {
  local d
  d=$(cd "$(dirname -- "$1")" 2>/dev/null && pwd) || return 1
  while [ "$d" != "/" ]; do
    if [ -f "$d/CMakeCache.txt" ]; then
      echo "$d/wine"
      return 0
    fi
    d=$(dirname "$d")
  done
  return 1
}

if [ -z "${QV_WINE_ROOT:-}" ]; then
  QV_WINE_ROOT=$(find_root "${1:-$PWD/x}") || QV_WINE_ROOT=$(find_root "$PWD/x") || {
    echo "wine-run: QV_WINE_ROOT is not set and no build folder was found" >&2
    exit 2
  }
fi
mkdir -p "$QV_WINE_ROOT/logs"

export WINEPREFIX="$QV_WINE_ROOT/prefix"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono/Gecko install prompts, no menu entries or file associations written into $HOME, and no
# crash debugger: with winedbg attached a crashing program exits with status 0, which would let a
# crashing test pass; without it Wine ends the program with the exception code (non-zero).
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d}"
export HOME="${HOME:-$QV_WINE_ROOT}"
unset DISPLAY WAYLAND_DISPLAY
[ -d "$QV_WINE_ROOT/locale" ] && export LOCPATH="$QV_WINE_ROOT/locale"

log() { echo "wine-run: $*" >&2; }

# Wine takes the ANSI code page from the Unix locale (zh_CN gives 936, en_US 1252, ja_JP 932), and a locale
# that the C library cannot load silently falls back to C. So the test locales are compiled
# into the build folder instead of relying on what the host has generated.
make_locales() {
  local loc name
  for loc in zh_CN en_US ja_JP; do
    name="$loc.UTF-8"
    [ -f "$QV_WINE_ROOT/locale/$name/LC_CTYPE" ] && continue
    if [ ! -f "/usr/share/i18n/locales/$loc" ]; then
      log "cannot build locale $name: /usr/share/i18n/locales/$loc is missing (install 'locales')"
      return 1
    fi
    mkdir -p "$QV_WINE_ROOT/locale"
    # localedef exits 1 on mere warnings; the compiled LC_CTYPE is what counts.
    localedef -i "$loc" -f UTF-8 "$QV_WINE_ROOT/locale/$name" >>"$QV_WINE_ROOT/logs/localedef.log" 2>&1 || true
    if [ ! -f "$QV_WINE_ROOT/locale/$name/LC_CTYPE" ]; then
      log "localedef failed for $name, see $QV_WINE_ROOT/logs/localedef.log"
      return 1
    fi
  done
  export LOCPATH="$QV_WINE_ROOT/locale"
}

make_prefix() {
  [ -f "$WINEPREFIX/.qv-ready" ] && return 0
  local t0=$SECONDS
  log "creating Wine prefix $WINEPREFIX"
  # A half-made prefix from an interrupted run: stop whatever still serves it, then start over.
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    rm -rf "$WINEPREFIX"
  fi
  if ! wineboot -i </dev/null >>"$QV_WINE_ROOT/logs/wineboot.log" 2>&1 9>&-; then
    log "wineboot -i failed, see $QV_WINE_ROOT/logs/wineboot.log"
    return 1
  fi
  # The registry is only complete on disk once the server that wrote it has gone.
  wineserver -w 9>&-
  touch "$WINEPREFIX/.qv-ready"
  log "prefix ready in $((SECONDS - t0)) s"
}

case "${1:-}" in
  --start)
    # One start at a time per build folder, even if two test runs overlap.
    exec 9>"$QV_WINE_ROOT/.lock"
    flock 9
    make_locales
    make_prefix
    # Started detached from the test's output pipes (and from the lock), so nothing waits on it.
    # A server left by an earlier run that never reached wine_stop refuses a second -p; reuse it.
    wineserver -p </dev/null >>"$QV_WINE_ROOT/logs/wineserver.log" 2>&1 9>&- || true
    # Boot the prefix's own services now, with no pipe of ours, rather than inside the first test.
    if ! wineboot </dev/null >>"$QV_WINE_ROOT/logs/wineboot.log" 2>&1 9>&-; then
      log "wineboot failed, see $QV_WINE_ROOT/logs/wineboot.log"
      exit 1
    fi
    log "wineserver running for $WINEPREFIX"
    ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    log "wineserver stopped for $WINEPREFIX"
    ;;
  "")
    echo "usage: wine-run.sh <program.exe> [args...] | --start | --stop" >&2
    exit 2
    ;;
  *)
    if [ ! -f "$WINEPREFIX/.qv-ready" ]; then
      exec 9>"$QV_WINE_ROOT/.lock"
      flock 9
      make_locales
      make_prefix
      exec 9>&-
    fi
    exec wine "$@"
    ;;
esac
