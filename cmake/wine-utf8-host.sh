#!/usr/bin/env bash
# Runs a win32 test program as a host whose application manifest makes UTF-8 its active code page:
# a copy <name>.utf8.exe beside the program, with <name>.utf8.exe.manifest, under wine-run.sh.
#
#   wine-utf8-host.sh <manifest> <program.exe> [args...]
set -euo pipefail
manifest=$1
program=$2
shift 2
copy=${program%.exe}.utf8.exe
# Renamed into place, so that runs of the same program at once never see half a copy.
if [ ! -f "$copy" ] || [ "$program" -nt "$copy" ]; then
  cp "$program" "$copy.$$" && mv -f "$copy.$$" "$copy"
fi
if ! cmp -s "$manifest" "$copy.manifest"; then
  cp "$manifest" "$copy.manifest.$$" && mv -f "$copy.manifest.$$" "$copy.manifest"
fi
exec "$(dirname "$0")/wine-run.sh" "$copy" "$@"
