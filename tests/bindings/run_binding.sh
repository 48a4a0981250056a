#!/usr/bin/env bash
# Runs one language's binding test as a host would: a fresh folder holding libQuenvar.so, the
# bundled center and the test's feed, the test program compiled against bindings/ and run under a
# UTF-8 locale (Mono and .NET marshal CharSet.Ansi as UTF-8 on Linux, so the library's code page
# must be UTF-8 too).
#
#   run_binding.sh csharp|pascal|python BINDINGS_DIR TEST_DIR BIN_DIR WORK_DIR
#
# Exits 77 (skipped) when the language's tool is missing, except under CI, where that fails.
set -euo pipefail
language=$1 bindings=$2 tests=$3 bin=$4 work=$5

need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool not found: install it with 'bash scripts/setup.sh --bindings'"
      if [ "${CI:-}" = true ]; then
        echo "FAIL: CI must run every binding test"
        exit 1
      fi
      echo "SKIPPED"
      exit 77
    fi
  done
}

case "$language" in
  csharp) need mcs mono ;;
  pascal) need fpc ;;
esac

rm -rf "$work"
mkdir -p "$work/lib" "$work/out"
# The library under its soname too, which a host linked with -lQuenvar asks for.
cp -P "$bin"/libQuenvar.so* "$bin/libHalvorne.so" "$work/lib/"
cp "$tests/bindings.feed" "$work/lib/Halvorne.feed"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export LD_LIBRARY_PATH="$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cd "$work"

case "$language" in
  csharp)
    mcs -nologo -warnaserror -out:out/binding_test.exe "$bindings/Quenvar.cs" "$tests/binding_test.cs"
    exec mono --debug out/binding_test.exe
    ;;
  pascal)
    fpc -Mdelphi -Sew -vwn -l- -Fu"$bindings" -Fl"$work/lib" -FUout -FEout "$tests/binding_test.pas" >out/fpc.log 2>&1 ||
      { cat out/fpc.log; exit 1; }
    exec out/binding_test
    ;;
  python)
    # The system interpreter, as CI has it (a developer's shell may put another one first).
    python=/usr/bin/python3
    [ -x "$python" ] || python=$(command -v python3 || true)
    [ -n "$python" ] || need python3
    exec "$python" "$tests/binding_test.py" "$bindings" "$work/lib/libQuenvar.so"
    ;;
  *)
    echo "unknown language $language"
    exit 2
    ;;
esac
